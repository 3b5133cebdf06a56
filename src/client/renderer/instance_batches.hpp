#pragma once
// Placed models that share a mesh, gathered for instanced drawing: the kept instances of a pass
// in one contiguous array of per-instance transforms, and over it one batch per model and level
// of detail. The array is what the frame copies into its instance buffer; a batch is one draw.

#include <cstdint>
#include <span>
#include <vector>

#include "client/math/math.hpp"

namespace kestrove::renderer {

// Instances [first, first + count) of the transform array, all of one model at one level.
struct InstanceBatch {
  std::uint32_t model = 0;  // the caller's index of the model
  std::uint32_t level = 0;  // the mesh level drawn, already clamped to the mesh's last
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const InstanceBatch&, const InstanceBatch&) = default;
};

// Collects models one at a time: begin_model, add for each kept instance, end_model. A model's
// batches come out in increasing level order and hold its instances in the order they were added;
// models keep the order they were begun in. Once reserved for the largest pass, clearing and
// refilling allocates nothing.
class InstanceBatcher {
 public:
  void reserve(std::size_t instances, std::size_t batches);
  // Forgets every batch and transform (and a model begun but not ended).
  void clear();
  // Starts `model`, whose mesh has `levels` levels; 0 is taken as 1.
  void begin_model(std::uint32_t model, std::size_t levels);
  // One kept instance of the current model; a level past the mesh's last is drawn as the last.
  void add(std::size_t level, const math::Mat4& transform);
  // Emits the current model's batches.
  void end_model();

  std::span<const InstanceBatch> batches() const { return batches_; }
  std::span<const math::Mat4> transforms() const { return transforms_; }

 private:
  struct Pending {
    std::uint32_t level = 0;
    math::Mat4 transform{};
  };
  std::vector<Pending> pending_;
  std::vector<InstanceBatch> batches_;
  std::vector<math::Mat4> transforms_;
  std::uint32_t model_ = 0;
  std::uint32_t levels_ = 1;
};

// Calls fn(first_index, index_count) once for each run of index ranges (with `first_index` and
// `index_count`) in which each range starts where the one before it ends: one draw instead of
// several where nothing is bound between them. Empty ranges are skipped.
template <class Range, class Fn>
void for_each_joined_range(std::span<const Range> ranges, Fn&& fn) {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  for (const Range& r : ranges) {
    if (r.index_count == 0) continue;
    if (count > 0 && first + count == r.first_index) {
      count += r.index_count;
      continue;
    }
    if (count > 0) fn(first, count);
    first = r.first_index;
    count = r.index_count;
  }
  if (count > 0) fn(first, count);
}

}  // namespace kestrove::renderer
