/*
 * Builds fixed lists of protocol messages by plain aggregate initialisation, with no randomness or
 * shared state. The zone edits come from one list that the client and the server control builders
 * each wrap in their own message type, so an edit added there reaches both directions. Many values
 * sit at limits: empty strings and lists, full-width integers, infinity and NaN. Because a NaN is
 * unequal to itself, a round trip can't be judged by floating-point equality on those samples.
 */
#pragma once
// One or more values of every variant of the four message types, for round trips and fuzz seeds.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "net/protocol/messages.hpp"

namespace kestrove::test {

// Byte i is seed * 17 + i modulo 256: seed 1 gives 17, 18, 19 and so on, while seed 15 starts at
// 255 and wraps to 0. As 17 is odd, two different seeds already differ in the first byte.
inline Uuid sample_uuid(std::uint8_t seed) {
  Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(seed * 17 + i);
  return id;
}

// 43 URL-safe Base64 characters, the last one with its spare bits zero.
inline constexpr std::string_view kSampleTicket = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";

// The result of parse is dereferenced unchecked, so kSampleTicket has to stay a string that parse
// accepts.
inline protocol::GameTicket sample_ticket() { return *protocol::GameTicket::parse(kSampleTicket); }

// Every variant of ZoneEdit at least once.
inline std::vector<zone::ZoneEdit> sample_zone_edits() {
  using E = zone::ZoneEdit;
  using namespace building;
  environment::ZoneEnvironment env{};
  env.fog.density = 0.25f;
  // Shared by the door in AddBuilding and both SetBuildingOpening samples; its tile (4, 5) is one
  // of the tiles of that building.
  const BuildingEdge edge{.tile = {.tile_x = 4, .tile_y = 5}, .side = EdgeSide::West};
  return {
      E::PaintTiles{.tiles = {{1, 2}, {3, 4}}, .preset = zone::GroundTilePreset::StonePath},
      E::PaintTiles{.tiles = {}, .preset = zone::GroundTilePreset::Default},
      E::SetEnvironment{.environment = env},
      E::Resize{.width = 64, .height = 32, .direction = zone::SceneResizeDirection::West},
      E::PlaceAsset{.path = "models/trees/old_oak.glb", .world_x = 1.5f, .world_z = -2.25f, .rotation_degrees = 90.0f},
      E::MoveAsset{.placement_index = 3, .world_x = std::numeric_limits<float>::quiet_NaN(), .world_z = 0.0f},
      E::RotateAsset{.placement_index = 4, .rotation_degrees = -45.0f},
      E::RemoveAsset{.placement_index = 5},
      E::SetSpawnPoint{.position = {.tile_x = 7, .tile_y = 8}},
      E::ClearAssets{.tiles = {{9, 9}}},
      E::AddBuilding{.building = {.style = BuildingStyle::StoneCastle,
                                  .tiles = {{4, 5}, {5, 5}},
                                  .openings = {{.edge = edge, .kind = OpeningKind::Door}},
                                  .chimney = {.tile = {.tile_x = 5, .tile_y = 5}, .side = EdgeSide::East},
                                  .storeys = 2}},
      E::RemoveBuilding{.building_index = 0},
      E::SetBuildingTiles{.building_index = 1, .tiles = {{1, 1}, {1, 2}}},
      E::MoveBuilding{.building_index = 2, .offset = {-3, 4}, .quarter_turns = 3},
      E::SetBuildingStyle{.building_index = 3, .style = BuildingStyle::StoneTiled},
      E::SetBuildingStoreys{.building_index = 4, .storeys = 3},
      E::SetBuildingOpening{.building_index = 5, .edge = edge, .opening = OpeningKind::Window},
      E::SetBuildingOpening{.building_index = 5, .edge = edge, .opening = std::nullopt},
  };
}

inline std::vector<protocol::ClientControlMessage> sample_client_control_messages() {
  using M = protocol::ClientControlMessage;
  using A = protocol::GameAction;
  // The tile_y of 4000000000 is above the signed 32-bit maximum of 2147483647, so decoding it as
  // signed would show. ~0 sets all 64 bits of a request id. The chat text is 11 bytes for 9
  // characters; its hex escapes end correctly only because "t" is not a hex digit, and a letter
  // from a to f there would be absorbed into the escape.
  std::vector<M> out{
      M::Hello{.protocol_version = protocol::PROTOCOL_VERSION, .game_ticket = sample_ticket()},
      M::ActionRequest{.request_id = 1, .action = A::MoveTo{.destination = {.tile_x = 3, .tile_y = 4000000000u}}},
      M::ActionRequest{.request_id = 2, .action = A::Interact{.entity_id = sample_uuid(1)}},
      M::ActionRequest{.request_id = 3, .action = A::Examine{.entity_id = sample_uuid(2)}},
      M::ActionRequest{.request_id = 4, .action = A::EquipBestAvailable{}},
      M::ActionRequest{.request_id = ~std::uint64_t{0}, .action = A::RequestPlayerState{}},
      M::SaveSceneRequest{.request_id = 6, .base_revision = 41},
      M::SetDayNightCyclePosition{.request_id = 7, .position_seconds = 1234.5},
      M::SetDayNightCyclePosition{.request_id = 8, .position_seconds = -std::numeric_limits<double>::infinity()},
      M::RequestZoneSnapshot{},
      M::ChatSend{.text = "hello \xC3\xA9t\xC3\xA9"},
      M::ChatSend{.text = ""},
  };
  // The 18 edits take ids 100 to 117, clear of the ids written out above.
  std::uint64_t id = 100;
  for (auto& edit : sample_zone_edits()) {
    // Moving is fine here because the loop owns the temporary vector and visits each edit once.
    out.push_back(M::ZoneEditRequest{.request_id = id++, .base_revision = 12, .edit = std::move(edit)});
  }
  return out;
}

inline std::vector<protocol::ServerControlMessage> sample_server_control_messages() {
  using M = protocol::ServerControlMessage;
  // Slots 0 and 27 are the first and last for a capacity of 28. The experience value needs more
  // than 32 bits, the hit points are negative, and 65535 is the largest 16-bit quantity.
  protocol::PlayerStateSnapshot sheet{
      .display_name = "Ada",
      .inventory_capacity = 28,
      .stats = {{.stat_id = "hp", .display_name = "Hit points", .value = -1},
                {.stat_id = "xp", .display_name = "Experience", .value = 1234567890123}},
      .inventory = {{.slot = 0, .item_id = "bronze_axe", .display_name = "Bronze axe", .quantity = 1},
                    {.slot = 27, .item_id = "coins", .display_name = "Coins", .quantity = 65535}},
      .equipment = {{.slot = "weapon", .item_id = "bronze_axe", .display_name = "Bronze axe"}},
  };
  // Variants with optional content appear both filled and empty, such as PlayerState and
  // ConnectedPlayers. The first chunk payload stops in the middle of a JSON object, since a chunk
  // is only a slice of bytes. The last chat text holds quotation marks, which a text encoding
  // would have to escape.
  std::vector<M> out{
      M::Welcome{.session_id = 9,
                 .player_id = sample_uuid(3),
                 .server_tick_rate = 20,
                 .zone_id = "greenfield",
                 .player_location = {.tile_x = 12, .tile_y = 34},
                 .display_name = "Ada",
                 .is_game_admin = true},
      M::ProtocolError{.supported_version = protocol::PROTOCOL_VERSION},
      M::SessionRejected{.message = "That game ticket has expired."},
      M::ActionResult{.request_id = 1, .accepted = true, .message = ""},
      M::PlayerState{.snapshot = sheet},
      M::PlayerState{},
      M::ZoneSnapshotChunk{.revision = 3, .chunk_index = 0, .chunk_count = 2, .payload = {'{', '"', 'i', 'd', '"'}},
      // The decoder checks no relation between the fields.
      M::ZoneSnapshotChunk{.revision = 3, .chunk_index = 9, .chunk_count = 2, .payload = {}},
      M::ZoneEditResult{.request_id = 5, .accepted = false, .revision = 8, .message = "Only administrators may edit."},
      M::SaveSceneResult{.request_id = 6, .accepted = true, .revision = 8, .message = "saved"},
      M::DayNightCyclePositionResult{
          .request_id = 7, .accepted = true, .position_seconds = std::nan("0x5"), .message = ""},
      M::ConnectedPlayers{},
      M::ConnectedPlayers{.players = {{.player_id = sample_uuid(4), .display_name = "Ada"},
                                      {.player_id = sample_uuid(5), .display_name = "Brin"}}},
      M::ChatMessage{.channel = protocol::ChatChannel::System,
                     .sender_id = std::nullopt,
                     .sender_name = "",
                     .text = "The server restarts soon."},
      M::ChatMessage{.channel = protocol::ChatChannel::Zone,
                     .sender_id = sample_uuid(6),
                     .sender_name = "Brin",
                     .text = "hi \"all\""},
  };
  std::uint64_t id = 200;
  for (auto& edit : sample_zone_edits()) {
    out.push_back(M::ZoneEditApplied{.request_id = id, .editor_id = sample_uuid(7), .revision = id, .edit = edit});
    // The id is advanced on its own because the message uses it twice: the first edit has
    // request_id 200 and revision 200, the next 201 for both.
    ++id;
  }
  return out;
}

inline std::vector<protocol::ClientDatagram> sample_client_datagrams() {
  using D = protocol::ClientDatagram;
  // The second input has the highest 32-bit sequence, a tick of 2^40 that doesn't fit in 32 bits,
  // and buttons with the lowest and highest of 16 bits set.
  return {
      D::PlayerInput{.sequence = 1, .client_tick = 1, .input = {}},
      D::PlayerInput{.sequence = 0xFFFFFFFFu, .client_tick = 1ull << 40,
                     .input = {.move_x = -1, .move_y = 1, .buttons = 0x8001}},
  };
}

// Derives the fields from the seed so that neighbouring seeds differ in kind, sign and flag. Seed
// 6 gives kind 2, tile (6000, 11), quantity 18 and opened true; seed 7 gives kind 3, tile (-7,
// 10), quantity 21 and opened false. The largest quantity, 255 * 3 = 765, fits in 16 bits.
inline protocol::EntitySnapshot sample_entity(std::uint8_t seed, std::string name) {
  return {.entity_id = sample_uuid(seed),
          .kind = static_cast<protocol::WorldEntityKind>(seed % 4),
          .display_name = std::move(name),
          .tile_x = seed % 2 ? -static_cast<std::int32_t>(seed) : seed * 1000,
          .tile_y = 17 - seed,
          .quantity = static_cast<std::uint16_t>(seed * 3),
          .opened = seed % 3 == 0};
}

inline std::vector<protocol::ServerDatagram> sample_server_datagrams() {
  using D = protocol::ServerDatagram;
  D::WorldSnapshot crowded{.server_tick = 123456, .day_night_cycle_tick = 47999, .acknowledged_input = 88};
  // Seeds 0 to 7 pass through the four kind values twice and include both signs of tile_x and both
  // states of opened.
  for (std::uint8_t i = 0; i < 8; ++i) crowded.entities.push_back(sample_entity(i, "Goblin " + std::to_string(i)));
  return {
      D::WorldSnapshot{},
      D::WorldSnapshot{.server_tick = 1, .day_night_cycle_tick = 2, .acknowledged_input = 3,
                       .entities = {sample_entity(1, "Ada")}},
      crowded,
  };
}

}  // namespace kestrove::test
