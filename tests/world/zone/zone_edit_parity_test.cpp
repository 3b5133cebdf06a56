// Server and clients apply the same edits to the same zone and must end identical. Here one
// zone takes random edits directly and another takes the same edits after a trip through the
// binary form, both the way the server does (on a copy, kept only on success); after every
// edit the results and the zones must agree byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "core/codec.hpp"
#include "core/json.hpp"
#include "world/zone/edit_fixture.hpp"
#include "world/zone/edit_maker.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {
namespace {

using namespace edit_testing;

std::string compact(const ZoneDefinition& z) {
  json::Writer w(json::Layout::Compact);
  z.serialize(w);
  return w.take();
}

// Applies on a copy and keeps it only on success, as the server does.
Result<ZoneEditOutcome> apply_as_server(ZoneDefinition& zone, const ZoneEdit& edit) {
  ZoneDefinition copy = zone.clone();
  auto r = copy.apply_edit(edit);
  if (r) zone = std::move(copy);
  return r;
}

TEST(ZoneEditParity, DirectAndDecodedEditsGiveIdenticalZones) {
  ZoneDefinition start = field(16, 12);
  start.tile_size = 1.5f;
  start.buildings = {house(2, 2, 4, 4, 3), house(9, 5, 5, 4, 10)};
  start.assets = {decoration(0, 11), solid(14, 1, 0.9f, 0.4f), decoration(7, 7), solid(1, 8)};
  ASSERT_TRUE(start.validate());

  for (std::uint32_t seed : {1u, 2u, 3u}) {
    ZoneDefinition direct = start;
    ZoneDefinition decoded = start;
    EditMaker maker(seed);
    std::size_t accepted = 0;
    for (int step = 0; step < 400; ++step) {
      const ZoneEdit edit = maker.next(direct);
      auto bytes = codec::encode(edit, std::size_t{1} << 20);
      ASSERT_TRUE(bytes);
      codec::Reader reader(*bytes);
      auto received = ZoneEdit::deserialize(reader);
      ASSERT_TRUE(received) << received.error().chain();
      ASSERT_EQ(reader.remaining(), 0u);

      const auto a = apply_as_server(direct, edit);
      const auto b = apply_as_server(decoded, *received);
      ASSERT_EQ(a.has_value(), b.has_value()) << "seed " << seed << " step " << step;
      if (a) {
        ++accepted;
        ASSERT_EQ(*a, *b);
      } else {
        ASSERT_EQ(a.error().chain(), b.error().chain());
      }
      ASSERT_EQ(compact(direct), compact(decoded)) << "seed " << seed << " step " << step;
      ASSERT_EQ(direct, decoded);
      ASSERT_TRUE(direct.validate()) << "seed " << seed << " step " << step;
    }
    // Enough of the edits went through for the comparison to mean something.
    EXPECT_GT(accepted, 100u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace kestrove::zone
