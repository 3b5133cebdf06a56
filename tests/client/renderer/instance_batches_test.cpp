// Gathering shadow casters into one instanced draw per model and level, and joining index ranges
// into fewer draws, without a GPU.

#include "client/renderer/instance_batches.hpp"

#include <gtest/gtest.h>

#include <span>
#include <utility>
#include <vector>

namespace kestrove::renderer {
namespace {

// A transform that names its instance: element 12 (the x translation) holds the id.
math::Mat4 tagged(float id) {
  math::Mat4 m = math::kIdentity;
  m[12] = id;
  return m;
}

// Reads the tags back in buffer order, so comparing the result with a list of ids checks where
// each instance landed, not just that it is present.
std::vector<float> ids(const InstanceBatcher& b) {
  std::vector<float> out;
  for (const math::Mat4& m : b.transforms()) out.push_back(m[12]);
  return out;
}

// One add() call: the level is passed on as written and may lie past the model's last level.
struct Kept {
  std::size_t level;
  float id;
};
// One begin_model/end_model pair; levels may be 0, and kept is in the order the instances are
// added.
struct Model {
  std::uint32_t index;
  std::size_t levels;
  std::vector<Kept> kept;
};
// The models go in and the rest is expected back. A batch reads model, level, first transform,
// count: {4, 1, 1, 3} is model 4 at level 1, drawing transforms 1 to 3.
struct BatchCase {
  const char* name;
  std::vector<Model> models;
  std::vector<InstanceBatch> batches;
  std::vector<float> order;  // the transforms' ids, in buffer order
};

TEST(InstanceBatcher, OneBatchPerModelAndLevelWithInstancesInPlacementOrder) {
  // In the case with levels 2, 1, 0, 7 on a two-level mesh, 2 and 7 become level 1. Level 0 then
  // holds id 3, and level 1 holds 1, 2, 4 in the order they were added.
  const BatchCase cases[] = {
      {"one model, one level", {{0, 1, {{0, 1}, {0, 2}, {0, 3}}}}, {{0, 0, 0, 3}}, {1, 2, 3}},
      {"levels interleaved: each level keeps its own order",
       {{0, 3, {{1, 1}, {0, 2}, {2, 3}, {0, 4}, {1, 5}}}},
       {{0, 0, 0, 2}, {0, 1, 2, 2}, {0, 2, 4, 1}},
       {2, 4, 1, 5, 3}},
      {"a level past the mesh's last joins the last level's batch",
       {{4, 2, {{2, 1}, {1, 2}, {0, 3}, {7, 4}}}},
       {{4, 0, 0, 1}, {4, 1, 1, 3}},
       {3, 1, 2, 4}},
      {"a mesh without levels counts as one", {{0, 0, {{1, 1}, {0, 2}}}}, {{0, 0, 0, 2}}, {1, 2}},
      {"a model with nothing kept makes no batch; models keep their order",
       {{2, 1, {{0, 1}}}, {0, 2, {}}, {1, 2, {{1, 2}, {1, 3}}}},
       {{2, 0, 0, 1}, {1, 1, 1, 2}},
       {1, 2, 3}},
      {"levels with no instances in between are skipped",
       {{0, 3, {{2, 1}, {0, 2}, {2, 3}}}},
       {{0, 0, 0, 1}, {0, 2, 1, 2}},
       {2, 1, 3}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new batcher for each case, because first-transform offsets run on across models and would
    // otherwise not start at 0.
    InstanceBatcher b;
    for (const Model& m : c.models) {
      b.begin_model(m.index, m.levels);
      for (const Kept& k : m.kept) b.add(k.level, tagged(k.id));
      b.end_model();
    }
    EXPECT_EQ(std::vector<InstanceBatch>(b.batches().begin(), b.batches().end()), c.batches);
    EXPECT_EQ(ids(b), c.order);
  }
}

TEST(InstanceBatcher, ClearStartsOverAndRefillingAReservedBatcherKeepsItsMemory) {
  InstanceBatcher b;
  b.reserve(8, 4);
  b.begin_model(0, 2);
  b.add(1, tagged(1));
  b.add(0, tagged(2));
  b.end_model();
  // Taken after the first fill, to be compared with the address after the clear and refill.
  const math::Mat4* storage = b.transforms().data();
  // A model begun but not ended before the clear leaves nothing behind.
  b.begin_model(1, 1);
  b.add(0, tagged(9));
  b.clear();
  EXPECT_TRUE(b.batches().empty());
  EXPECT_TRUE(b.transforms().empty());
  b.begin_model(3, 1);
  // Eight instances match the eight passed to reserve, so the refill has to fit without moving the
  // array.
  for (int i = 0; i < 8; ++i) b.add(0, tagged(static_cast<float>(i)));
  b.end_model();
  EXPECT_EQ(b.transforms().data(), storage);
  ASSERT_EQ(b.batches().size(), 1u);
  // A first transform of 0 and a count of 8 show that neither the ended model nor the unended one
  // still counts.
  EXPECT_EQ(b.batches()[0], (InstanceBatch{3, 0, 0, 8}));
  // Batches of a second pass follow on in the same arrays.
  b.begin_model(3, 1);
  b.add(0, tagged(20));
  b.end_model();
  EXPECT_EQ(b.batches().back(), (InstanceBatch{3, 0, 8, 1}));
}

// Covers first_index up to, but not including, first_index + index_count: {3, 6} ends at 9, so a
// range starting at 9 follows on.
struct Range {
  std::uint32_t first_index;
  std::uint32_t index_count;
};

TEST(JoinedRanges, RangesThatFollowEachOtherAreDrawnAsOne) {
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draws;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {{6, 3}}, {{6, 3}}},
      {"three in a row", {{0, 3}, {3, 6}, {9, 3}}, {{0, 12}}},
      {"a gap starts a new draw", {{0, 3}, {6, 3}, {9, 3}}, {{0, 3}, {6, 6}}},
      {"out of order is not joined", {{3, 3}, {0, 3}}, {{3, 3}, {0, 3}}},
      {"empty ranges are skipped, also between joined ones", {{0, 0}, {0, 3}, {3, 0}, {3, 3}}, {{0, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draws;
    // Draws are collected in call order, so the comparison checks their sequence as well as their
    // extents.
    for_each_joined_range(std::span<const Range>(c.ranges),
                          [&](std::uint32_t first, std::uint32_t count) { draws.emplace_back(first, count); });
    EXPECT_EQ(draws, c.draws);
  }
}

}  // namespace
}  // namespace kestrove::renderer
