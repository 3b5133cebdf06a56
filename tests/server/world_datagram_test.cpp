// The world snapshot datagram of one player: which entities, in which order, and the cut to 1,200
// bytes, checked against the plain form of the rule (sort everything, encode, drop the farthest,
// encode again) on random crowds.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "net/protocol/wire.hpp"
#include "server/session/world_datagram.hpp"
#include "server/simulation/snapshot_index.hpp"

namespace kestrove::server {
namespace {

using protocol::EntitySnapshot;
using protocol::ServerDatagram;
using protocol::WorldEntityKind;
using simulation::WorldSnapshot;

Uuid id_of(std::uint8_t first, std::uint8_t last = 0) {
  Uuid u;
  u.bytes[0] = first;
  u.bytes[15] = last;
  return u;
}

EntitySnapshot entity(const Uuid& id, std::int32_t x, std::int32_t y, std::string name = "e",
                      WorldEntityKind kind = WorldEntityKind::Npc) {
  return EntitySnapshot{id, kind, std::move(name), x, y, 0, false};
}

const Uuid kPlayer = id_of(0x50);

// The rule as written: everything near, stably sorted, then encoded again after every removal.
Result<ServerDatagram> plain_datagram(const WorldSnapshot& s, const Uuid& player, std::uint32_t ack) {
  ServerDatagram::WorldSnapshot out{s.server_tick, static_cast<std::uint32_t>(s.day_night_cycle_tick), ack, {}};
  const EntitySnapshot* self = nullptr;
  for (const auto& e : s.entities) {
    if (e.entity_id == player && e.kind == WorldEntityKind::Player) {
      self = &e;
      break;
    }
  }
  if (!self) return ServerDatagram(out);
  auto distance = [&](const EntitySnapshot& e) {
    auto d = [](std::int32_t a, std::int32_t b) {
      return static_cast<std::uint64_t>(a > b ? std::int64_t{a} - b : std::int64_t{b} - a);
    };
    return d(e.tile_x, self->tile_x) + d(e.tile_y, self->tile_y);
  };
  for (const auto& e : s.entities) {
    if (e.entity_id == player || distance(e) <= 32) out.entities.push_back(e);
  }
  std::stable_sort(out.entities.begin(), out.entities.end(), [&](const EntitySnapshot& a, const EntitySnapshot& b) {
    auto key = [&](const EntitySnapshot& e) { return std::tuple(e.entity_id != player, distance(e), e.entity_id); };
    return key(a) < key(b);
  });
  for (;;) {
    ServerDatagram d(out);
    auto bytes = protocol::encode(d);
    if (!bytes) return tl::unexpected(bytes.error());
    if (bytes->size() <= 1200) return d;
    auto last = std::find_if(out.entities.rbegin(), out.entities.rend(),
                             [&](const EntitySnapshot& e) { return e.entity_id != player; });
    if (last == out.entities.rend()) return d;
    out.entities.erase(std::next(last).base());
  }
}

std::vector<std::uint8_t> built_bytes(const WorldSnapshot& s, const Uuid& player, std::uint32_t ack) {
  WorldDatagramBuilder builder;
  auto bytes = builder.encode(s, player, ack);
  EXPECT_TRUE(bytes) << bytes.error().chain();
  return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
}

// The snapshot as the simulation publishes it: with its index by tile.
WorldSnapshot indexed(WorldSnapshot s) {
  s.index = std::make_shared<const simulation::SnapshotIndex>(simulation::SnapshotIndex::build(s.entities));
  return s;
}

std::vector<Uuid> ids_of(const ServerDatagram& d) {
  std::vector<Uuid> ids;
  for (const auto& e : std::get<0>(d).entities) ids.push_back(e.entity_id);
  return ids;
}

TEST(WorldDatagram, RandomCrowdsGiveTheBytesOfThePlainRule) {
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    WorldSnapshot s;
    s.server_tick = rng();
    s.day_night_cycle_tick = rng() % 48000;
    const std::int32_t ox = static_cast<std::int32_t>(rng() % 200) - 100;
    const std::int32_t oy = static_cast<std::int32_t>(rng() % 200) - 100;
    const int crowd = static_cast<int>(rng() % 250);
    // A narrow id space makes equal ids and equal distances common.
    for (int i = 0; i < crowd; ++i) {
      const std::int32_t x = ox + static_cast<std::int32_t>(rng() % 81) - 40;
      const std::int32_t y = oy + static_cast<std::int32_t>(rng() % 81) - 40;
      const Uuid id = rng() % 10 == 0 ? kPlayer : id_of(static_cast<std::uint8_t>(rng() % 64), static_cast<std::uint8_t>(rng() % 4));
      const auto kind = static_cast<WorldEntityKind>(rng() % 4);
      s.entities.push_back(entity(id, x, y, std::string(rng() % 40, 'n'), kind));
    }
    // The player itself, somewhere in the list, unless this round has none.
    if (round % 7 != 0) {
      auto at = s.entities.begin() + static_cast<std::ptrdiff_t>(s.entities.empty() ? 0 : rng() % s.entities.size());
      s.entities.insert(at, entity(kPlayer, ox, oy, std::string(rng() % 60, 'p'), WorldEntityKind::Player));
    }
    const std::uint32_t ack = static_cast<std::uint32_t>(rng());
    auto plain = plain_datagram(s, kPlayer, ack);
    ASSERT_TRUE(plain) << plain.error().chain();
    auto expected = protocol::encode(*plain);
    ASSERT_TRUE(expected);
    EXPECT_EQ(built_bytes(s, kPlayer, ack), *expected);
    EXPECT_EQ(world_datagram_for_player(s, kPlayer, ack), *plain);
    // The index by tile finds the same entities in the same order.
    const WorldSnapshot with_index = indexed(s);
    EXPECT_EQ(built_bytes(with_index, kPlayer, ack), *expected);
    EXPECT_EQ(world_datagram_for_player(with_index, kPlayer, ack), *plain);
  }
}

TEST(WorldDatagram, TheIndexAndTheScanAgreeForEveryPlayerOfARandomWorld) {
  // Players, NPCs and drops spread over a zone and crowded on a few tiles, some on the edges of
  // each other's radius; every player's datagram the same both ways.
  std::mt19937_64 rng(77);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    WorldSnapshot s;
    std::vector<Uuid> players;
    const int count = 50 + static_cast<int>(rng() % 300);
    const std::int32_t span = 10 + static_cast<std::int32_t>(rng() % 120);
    for (int i = 0; i < count; ++i) {
      const bool crowd = rng() % 3 == 0;
      const std::int32_t x = crowd ? 7 : static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(span));
      const std::int32_t y = crowd ? 7 : static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(span));
      const auto kind = static_cast<WorldEntityKind>(rng() % 4);
      Uuid id = id_of(static_cast<std::uint8_t>(rng() % 200), static_cast<std::uint8_t>(rng() % 200));
      id.bytes[7] = static_cast<std::uint8_t>(i);
      if (kind == WorldEntityKind::Player) players.push_back(id);
      s.entities.push_back(entity(id, x, y, std::string(rng() % 20, 'n'), kind));
    }
    std::sort(s.entities.begin(), s.entities.end(),
              [](const EntitySnapshot& a, const EntitySnapshot& b) { return a.entity_id < b.entity_id; });
    const WorldSnapshot with_index = indexed(s);
    for (const Uuid& p : players) {
      WorldDatagramBuilder scan, index;
      scan.choose_by_scan(s, p);
      index.choose(with_index, p);
      ASSERT_EQ(index.chosen(), scan.chosen());
    }
  }
}

TEST(WorldDatagram, TheInterestRadiusAndItsOrder) {
  WorldSnapshot s;
  s.entities = {
      entity(id_of(9), 10 + 33, 10, "thirty-three away"),
      entity(id_of(8), 10 + 20, 10 + 12, "thirty-two away"),
      entity(kPlayer, 10, 10, "me", WorldEntityKind::Player),
      entity(id_of(3), 10 - 1, 10, "one away, greater id"),
      entity(id_of(2), 10, 10 + 1, "one away"),
      entity(kPlayer, 90, 90, "my drop far away", WorldEntityKind::GroundDrop),
  };
  auto d = world_datagram_for_player(s, kPlayer, 0);
  // The player's id first (its entities ordered by distance), then by distance, then by id.
  const std::vector<Uuid> expected{kPlayer, kPlayer, id_of(2), id_of(3), id_of(8)};
  EXPECT_EQ(ids_of(d), expected);
  EXPECT_EQ(std::get<0>(d).entities[1].display_name, "my drop far away");
  EXPECT_EQ(ids_of(world_datagram_for_player(indexed(s), kPlayer, 0)), expected);
}

TEST(WorldDatagram, DistancesCannotWrap) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  WorldSnapshot s;
  // 4,294,967,295 + 1 tiles away: a 32-bit sum would come to 0.
  s.entities = {entity(kPlayer, kMin, 0, "me", WorldEntityKind::Player), entity(id_of(1), kMax, 1, "far"),
                entity(id_of(2), kMin + 32, 0, "near")};
  EXPECT_EQ(ids_of(world_datagram_for_player(s, kPlayer, 0)), (std::vector<Uuid>{kPlayer, id_of(2)}));
  EXPECT_EQ(ids_of(world_datagram_for_player(indexed(s), kPlayer, 0)), (std::vector<Uuid>{kPlayer, id_of(2)}));
}

TEST(WorldDatagram, WithoutItsOwnEntityADatagramCarriesOnlyTheTicks) {
  WorldSnapshot s;
  s.server_tick = 77;
  s.day_night_cycle_tick = 47999;
  // The player's id on a drop only: not its own entity, which must be a Player.
  s.entities = {entity(kPlayer, 0, 0, "drop", WorldEntityKind::GroundDrop), entity(id_of(1), 0, 0)};
  auto d = std::get<0>(world_datagram_for_player(s, kPlayer, 5));
  EXPECT_TRUE(d.entities.empty());
  EXPECT_EQ(d.server_tick, 77u);
  EXPECT_EQ(d.day_night_cycle_tick, 47999u);
  EXPECT_EQ(d.acknowledged_input, 5u);
}

TEST(WorldDatagram, TheCutKeepsTheNearestAndCutsTheGreaterIdFirst) {
  WorldSnapshot s;
  s.entities.push_back(entity(kPlayer, 0, 0, "me", WorldEntityKind::Player));
  // 30 entities at distance 1 with 10-byte names, 57 bytes each: 28 + 49 + 20 x 57 = 1,217 bytes
  // is over the limit, so 19 of them stay, those with the smallest ids.
  for (std::uint8_t i = 0; i < 30; ++i) s.entities.push_back(entity(id_of(200 - i), 1, 0, std::string(10, 'x')));
  auto bytes = built_bytes(s, kPlayer, 0);
  EXPECT_LE(bytes.size(), 1200u);
  auto d = std::get<0>(world_datagram_for_player(s, kPlayer, 0));
  ASSERT_EQ(d.entities.size(), 20u);
  EXPECT_EQ(d.entities[0].entity_id, kPlayer);
  for (std::size_t i = 1; i < d.entities.size(); ++i) EXPECT_EQ(d.entities[i].entity_id, id_of(static_cast<std::uint8_t>(171 + i - 1)));
}

TEST(WorldDatagram, AnOwnEntityTooLargeAloneStaysAndGoesOverTheLimit) {
  WorldSnapshot s;
  s.entities = {entity(kPlayer, 0, 0, std::string(1200, 'n'), WorldEntityKind::Player), entity(id_of(1), 0, 0)};
  auto bytes = built_bytes(s, kPlayer, 0);
  EXPECT_EQ(bytes.size(), 28u + 47u + 1200u);
  EXPECT_EQ(ids_of(world_datagram_for_player(s, kPlayer, 0)), std::vector<Uuid>{kPlayer});
}

TEST(WorldDatagram, ACrowdBeyondTheEncodingLimitIsStillCut) {
  // 2,000 entities on the player's own tile encode to about 150 KB, more than any message may be:
  // encoding all of them first would fail; the cut never encodes them.
  WorldSnapshot s;
  s.entities.push_back(entity(kPlayer, 5, 5, "me", WorldEntityKind::Player));
  for (int i = 0; i < 2000; ++i) {
    // Last byte 1 or more: none of them carries the player's id.
    s.entities.push_back(entity(id_of(static_cast<std::uint8_t>(i % 250), static_cast<std::uint8_t>(1 + i / 250)), 5,
                                5, std::string(30, 'c')));
  }
  auto whole = plain_datagram(s, kPlayer, 0);
  EXPECT_FALSE(whole);
  const WorldSnapshot with_index = indexed(s);
  // The same as the plain rule on the crowd's 100 nearest, which nothing else could displace.
  WorldSnapshot nearest = s;
  std::sort(nearest.entities.begin() + 1, nearest.entities.end(),
            [](const EntitySnapshot& a, const EntitySnapshot& b) { return a.entity_id < b.entity_id; });
  nearest.entities.resize(101);
  auto plain = plain_datagram(nearest, kPlayer, 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(built_bytes(s, kPlayer, 0), *protocol::encode(*plain));
  EXPECT_EQ(built_bytes(with_index, kPlayer, 0), *protocol::encode(*plain));
}

}  // namespace
}  // namespace kestrove::server
