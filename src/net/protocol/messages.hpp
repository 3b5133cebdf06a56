#pragma once
// The game wire's four message types and the values they carry.
//
// Every message is one value in the compact binary encoding (core/codec.hpp): little-endian
// numbers, u32 variant index first, u64 counts, strings as u64 count + UTF-8, UUID as u64 16 +
// 16 bytes ("uuid" below, 24 bytes), optional as u8 tag 0/1 + value. n, m: byte lengths of texts.
//
// ClientControlMessage (control stream, client -> server; index 7 or more refused)
//   0 Hello                     u32 0 | u16 protocol_version | str game_ticket          57 (43-char ticket)
//   1 ActionRequest             u32 1 | u64 request_id | GameAction                     24 / 40 / 16
//   2 ZoneEditRequest           u32 2 | u64 request_id | u64 base_revision | ZoneEdit
//   3 SaveSceneRequest          u32 3 | u64 request_id | u64 base_revision              20
//   4 SetDayNightCyclePosition  u32 4 | u64 request_id | f64 position_seconds           20
//   5 RequestZoneSnapshot       u32 5                                                    4
//   6 ChatSend                  u32 6 | str text                                         12 + n
//
// GameAction (index 5 or more refused)
//   0 MoveTo                    u32 0 | u32 tile_x | u32 tile_y                          12
//   1 Interact / 2 Examine      u32 i | uuid entity_id                                   28
//   3 EquipBestAvailable / 4 RequestPlayerState   u32 i                                  4
//
// ServerControlMessage (control stream, server -> client; index 12 or more refused)
//   0 Welcome                   u32 0 | u64 session_id | uuid player_id | u16 server_tick_rate |
//                               str zone_id | u32 tile_x | u32 tile_y | str display_name |
//                               bool is_game_admin                                       63 + n + m
//   1 ProtocolError             u32 1 | u16 supported_version                            6
//   2 SessionRejected           u32 2 | str message                                      12 + n
//   3 ActionResult              u32 3 | u64 request_id | bool accepted | str message     21 + n
//   4 PlayerState               u32 4 | str display_name | u16 inventory_capacity |
//                               u64 k | k x (str stat_id | str display_name | i64 value) |
//                               u64 k | k x (u16 slot | str item_id | str display_name | u16 quantity) |
//                               u64 k | k x (str slot | str item_id | str display_name)
//   5 ZoneSnapshotChunk         u32 5 | u64 revision | u32 chunk_index | u32 chunk_count |
//                               u64 n | n payload bytes                                  28 + n
//   6 ZoneEditResult            u32 6 | u64 request_id | bool accepted | u64 revision | str message   29 + n
//   7 ZoneEditApplied           u32 7 | u64 request_id | uuid editor_id | u64 revision | ZoneEdit
//   8 SaveSceneResult           u32 8 | u64 request_id | bool accepted | u64 revision | str message   29 + n
//   9 DayNightCyclePositionResult  u32 9 | u64 request_id | bool accepted | f64 position_seconds |
//                               str message                                              29 + n
//  10 ConnectedPlayers          u32 10 | u64 k | k x (uuid player_id | str display_name)  12 + k x (32 + n)
//  11 ChatMessage               u32 11 | u32 channel (0 System, 1 Zone) | u8 0 | u8 1 uuid sender_id |
//                               str sender_name | str text                               25 / 49 + n + m
//
// ClientDatagram (one QUIC datagram, client -> server; index other than 0 refused)
//   0 PlayerInput               u32 0 | u32 sequence | u64 client_tick | u8 move_x | u8 move_y |
//                               u16 buttons                                              20
//
// ServerDatagram (one QUIC datagram, server -> client; index other than 0 refused)
//   0 WorldSnapshot             u32 0 | u64 server_tick | u32 day_night_cycle_tick |
//                               u32 acknowledged_input | u64 k | k x EntitySnapshot      28 + ...
//   EntitySnapshot              uuid entity_id | u32 kind (0 Player, 1 Npc, 2 Object, 3 GroundDrop) |
//                               str display_name | i32 tile_x | i32 tile_y | u16 quantity |
//                               bool opened                                              47 + n
//
// Each message type is a std::variant of its alternatives, with the alternatives also reachable as
// members (ServerControlMessage::Welcome), so `std::visit` and `std::get_if` work on it directly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/describe.hpp"
#include "core/uuid.hpp"
#include "net/protocol/game_ticket.hpp"
#include "world/tile/tile_position.hpp"
#include "world/zone/zone_edit.hpp"

namespace kestrove::protocol {

// The protocol version the client sends in Hello and the server requires.
inline constexpr std::uint16_t PROTOCOL_VERSION = 17;
// The one UDP port a game server listens on and a client connects to.
inline constexpr std::uint16_t GAME_SERVER_PORT = 4455;
// The largest encoded message, counting every byte; also the largest control frame body.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 65536;
// The reason phrase of the server's close of a connection whose character a later sign-in of
// the same account took over: the client tells its player that the account signed in elsewhere.
inline constexpr std::string_view kSessionSupersededReason = "session superseded";

// ---- Values carried by the control messages ---------------------------------------------------

namespace game_action {
struct MoveTo {
  zone::TilePosition destination{};
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct Interact {
  Uuid entity_id{};
  friend bool operator==(const Interact&, const Interact&) = default;
};
struct Examine {
  Uuid entity_id{};
  friend bool operator==(const Examine&, const Examine&) = default;
};
struct EquipBestAvailable {
  friend bool operator==(const EquipBestAvailable&, const EquipBestAvailable&) = default;
};
struct RequestPlayerState {
  friend bool operator==(const RequestPlayerState&, const RequestPlayerState&) = default;
};
}  // namespace game_action

struct GameAction : std::variant<game_action::MoveTo, game_action::Interact, game_action::Examine,
                                 game_action::EquipBestAvailable, game_action::RequestPlayerState> {
  using variant::variant;
  using MoveTo = game_action::MoveTo;
  using Interact = game_action::Interact;
  using Examine = game_action::Examine;
  using EquipBestAvailable = game_action::EquipBestAvailable;
  using RequestPlayerState = game_action::RequestPlayerState;
};

enum class ChatChannel : std::uint32_t { System, Zone };

struct PlayerStatSnapshot {
  std::string stat_id{};
  std::string display_name{};
  std::int64_t value = 0;
  friend bool operator==(const PlayerStatSnapshot&, const PlayerStatSnapshot&) = default;
};

struct InventorySlotSnapshot {
  std::uint16_t slot = 0;
  std::string item_id{};
  std::string display_name{};
  std::uint16_t quantity = 0;
  friend bool operator==(const InventorySlotSnapshot&, const InventorySlotSnapshot&) = default;
};

struct EquipmentSlotSnapshot {
  std::string slot{};  // the equipment slot's name
  std::string item_id{};
  std::string display_name{};
  friend bool operator==(const EquipmentSlotSnapshot&, const EquipmentSlotSnapshot&) = default;
};

struct PlayerStateSnapshot {
  std::string display_name{};
  std::uint16_t inventory_capacity = 0;
  std::vector<PlayerStatSnapshot> stats{};
  std::vector<InventorySlotSnapshot> inventory{};
  std::vector<EquipmentSlotSnapshot> equipment{};
  friend bool operator==(const PlayerStateSnapshot&, const PlayerStateSnapshot&) = default;
};

struct ConnectedPlayerSnapshot {
  Uuid player_id{};
  std::string display_name{};
  friend bool operator==(const ConnectedPlayerSnapshot&, const ConnectedPlayerSnapshot&) = default;
};

// Printed form of the player-state rows, for log lines:
//   PlayerStatSnapshot { stat_id: "hp", display_name: "Hit \"points\"", value: -1 }
// and a list of rows as "[row, row]" ("[]" when empty).
std::string debug_string(const PlayerStatSnapshot&);
std::string debug_string(const InventorySlotSnapshot&);
std::string debug_string(const EquipmentSlotSnapshot&);
std::string debug_string(const std::vector<PlayerStatSnapshot>&);
std::string debug_string(const std::vector<InventorySlotSnapshot>&);
std::string debug_string(const std::vector<EquipmentSlotSnapshot>&);

// ---- Control messages -------------------------------------------------------------------------

namespace client_control {
struct Hello {
  std::uint16_t protocol_version = 0;
  GameTicket game_ticket{};
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct ActionRequest {
  std::uint64_t request_id = 0;
  GameAction action{};
  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};
struct ZoneEditRequest {
  std::uint64_t request_id = 0;
  std::uint64_t base_revision = 0;
  zone::ZoneEdit edit{};
  friend bool operator==(const ZoneEditRequest&, const ZoneEditRequest&) = default;
};
struct SaveSceneRequest {
  std::uint64_t request_id = 0;
  std::uint64_t base_revision = 0;
  friend bool operator==(const SaveSceneRequest&, const SaveSceneRequest&) = default;
};
struct SetDayNightCyclePosition {
  std::uint64_t request_id = 0;
  double position_seconds = 0;
  friend bool operator==(const SetDayNightCyclePosition&, const SetDayNightCyclePosition&) = default;
};
struct RequestZoneSnapshot {
  friend bool operator==(const RequestZoneSnapshot&, const RequestZoneSnapshot&) = default;
};
struct ChatSend {
  std::string text{};
  friend bool operator==(const ChatSend&, const ChatSend&) = default;
};
}  // namespace client_control

struct ClientControlMessage
    : std::variant<client_control::Hello, client_control::ActionRequest, client_control::ZoneEditRequest,
                   client_control::SaveSceneRequest, client_control::SetDayNightCyclePosition,
                   client_control::RequestZoneSnapshot, client_control::ChatSend> {
  using variant::variant;
  using Hello = client_control::Hello;
  using ActionRequest = client_control::ActionRequest;
  using ZoneEditRequest = client_control::ZoneEditRequest;
  using SaveSceneRequest = client_control::SaveSceneRequest;
  using SetDayNightCyclePosition = client_control::SetDayNightCyclePosition;
  using RequestZoneSnapshot = client_control::RequestZoneSnapshot;
  using ChatSend = client_control::ChatSend;
};

namespace server_control {
struct Welcome {
  std::uint64_t session_id = 0;
  Uuid player_id{};
  std::uint16_t server_tick_rate = 0;
  std::string zone_id{};
  zone::TilePosition player_location{};
  std::string display_name{};
  bool is_game_admin = false;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct ProtocolError {
  std::uint16_t supported_version = 0;
  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};
struct SessionRejected {
  std::string message{};
  friend bool operator==(const SessionRejected&, const SessionRejected&) = default;
};
struct ActionResult {
  std::uint64_t request_id = 0;
  bool accepted = false;
  std::string message{};
  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};
// On the wire the variant index is followed directly by the snapshot's fields.
struct PlayerState {
  PlayerStateSnapshot snapshot{};
  friend bool operator==(const PlayerState&, const PlayerState&) = default;
};
struct ZoneSnapshotChunk {
  std::uint64_t revision = 0;
  std::uint32_t chunk_index = 0;
  std::uint32_t chunk_count = 0;
  std::vector<std::uint8_t> payload{};
  friend bool operator==(const ZoneSnapshotChunk&, const ZoneSnapshotChunk&) = default;
};
struct ZoneEditResult {
  std::uint64_t request_id = 0;
  bool accepted = false;
  std::uint64_t revision = 0;
  std::string message{};
  friend bool operator==(const ZoneEditResult&, const ZoneEditResult&) = default;
};
struct ZoneEditApplied {
  std::uint64_t request_id = 0;
  Uuid editor_id{};
  std::uint64_t revision = 0;
  zone::ZoneEdit edit{};
  friend bool operator==(const ZoneEditApplied&, const ZoneEditApplied&) = default;
};
struct SaveSceneResult {
  std::uint64_t request_id = 0;
  bool accepted = false;
  std::uint64_t revision = 0;
  std::string message{};
  friend bool operator==(const SaveSceneResult&, const SaveSceneResult&) = default;
};
struct DayNightCyclePositionResult {
  std::uint64_t request_id = 0;
  bool accepted = false;
  double position_seconds = 0;
  std::string message{};
  friend bool operator==(const DayNightCyclePositionResult&, const DayNightCyclePositionResult&) = default;
};
// On the wire the variant index is followed directly by the list.
struct ConnectedPlayers {
  std::vector<ConnectedPlayerSnapshot> players{};
  friend bool operator==(const ConnectedPlayers&, const ConnectedPlayers&) = default;
};
struct ChatMessage {
  ChatChannel channel = ChatChannel::System;
  std::optional<Uuid> sender_id{};  // absent for a line without a player sender
  std::string sender_name{};
  std::string text{};
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
}  // namespace server_control

struct ServerControlMessage
    : std::variant<server_control::Welcome, server_control::ProtocolError, server_control::SessionRejected,
                   server_control::ActionResult, server_control::PlayerState, server_control::ZoneSnapshotChunk,
                   server_control::ZoneEditResult, server_control::ZoneEditApplied, server_control::SaveSceneResult,
                   server_control::DayNightCyclePositionResult, server_control::ConnectedPlayers,
                   server_control::ChatMessage> {
  using variant::variant;
  using Welcome = server_control::Welcome;
  using ProtocolError = server_control::ProtocolError;
  using SessionRejected = server_control::SessionRejected;
  using ActionResult = server_control::ActionResult;
  using PlayerState = server_control::PlayerState;
  using ZoneSnapshotChunk = server_control::ZoneSnapshotChunk;
  using ZoneEditResult = server_control::ZoneEditResult;
  using ZoneEditApplied = server_control::ZoneEditApplied;
  using SaveSceneResult = server_control::SaveSceneResult;
  using DayNightCyclePositionResult = server_control::DayNightCyclePositionResult;
  using ConnectedPlayers = server_control::ConnectedPlayers;
  using ChatMessage = server_control::ChatMessage;
};

// ---- Datagrams ----------------------------------------------------------------------------------

// The player's held input; all zero in every datagram this client sends.
struct PlayerInput {
  std::int8_t move_x = 0;
  std::int8_t move_y = 0;
  std::uint16_t buttons = 0;  // held buttons as bits
  friend bool operator==(const PlayerInput&, const PlayerInput&) = default;
};

namespace client_datagram {
struct PlayerInput {
  std::uint32_t sequence = 0;     // 1 in the first datagram of a connection, then one higher each time
  std::uint64_t client_tick = 0;  // the same count in 64 bits
  protocol::PlayerInput input{};
  friend bool operator==(const PlayerInput&, const PlayerInput&) = default;
};
}  // namespace client_datagram

struct ClientDatagram : std::variant<client_datagram::PlayerInput> {
  using variant::variant;
  using PlayerInput = client_datagram::PlayerInput;
};

enum class WorldEntityKind : std::uint32_t { Player, Npc, Object, GroundDrop };

struct EntitySnapshot {
  Uuid entity_id{};
  WorldEntityKind kind = WorldEntityKind::Player;
  std::string display_name{};
  std::int32_t tile_x = 0;  // may lie outside the zone's grid
  std::int32_t tile_y = 0;
  std::uint16_t quantity = 0;
  bool opened = false;
  friend bool operator==(const EntitySnapshot&, const EntitySnapshot&) = default;
};

// Encoded size of an entity without its name, and of a world snapshot without its entities.
inline constexpr std::size_t kEntitySnapshotFixedBytes = 47;
inline constexpr std::size_t kWorldSnapshotFixedBytes = 28;

namespace server_datagram {
struct WorldSnapshot {
  std::uint64_t server_tick = 0;
  std::uint32_t day_night_cycle_tick = 0;  // 0..47999
  std::uint32_t acknowledged_input = 0;    // sequence of the client's latest input datagram
  std::vector<EntitySnapshot> entities{};
  friend bool operator==(const WorldSnapshot&, const WorldSnapshot&) = default;
};
}  // namespace server_datagram

struct ServerDatagram : std::variant<server_datagram::WorldSnapshot> {
  using variant::variant;
  using WorldSnapshot = server_datagram::WorldSnapshot;
};

}  // namespace kestrove::protocol

// ---- Descriptions: the field lists every codec walks ---------------------------------------------

namespace kestrove::describe {

template <>
struct Enum<protocol::ChatChannel> {
  static constexpr std::array<std::string_view, 2> names{"System", "Zone"};
};
template <>
struct Enum<protocol::WorldEntityKind> {
  static constexpr std::array<std::string_view, 4> names{"Player", "Npc", "Object", "GroundDrop"};
};

#define KS_PROTOCOL_RECORD(Type, ...)                            \
  template <>                                                    \
  struct Record<protocol::Type> {                                \
    using T = protocol::Type;                                    \
    static constexpr RecordOptions options{};                    \
    static constexpr auto fields = std::tuple{__VA_ARGS__};      \
  }
#define KS_FIELD(name) field(#name, &T::name)

KS_PROTOCOL_RECORD(game_action::MoveTo, KS_FIELD(destination));
KS_PROTOCOL_RECORD(game_action::Interact, KS_FIELD(entity_id));
KS_PROTOCOL_RECORD(game_action::Examine, KS_FIELD(entity_id));
KS_PROTOCOL_RECORD(game_action::EquipBestAvailable);
KS_PROTOCOL_RECORD(game_action::RequestPlayerState);

KS_PROTOCOL_RECORD(PlayerStatSnapshot, KS_FIELD(stat_id), KS_FIELD(display_name), KS_FIELD(value));
KS_PROTOCOL_RECORD(InventorySlotSnapshot, KS_FIELD(slot), KS_FIELD(item_id), KS_FIELD(display_name),
                   KS_FIELD(quantity));
KS_PROTOCOL_RECORD(EquipmentSlotSnapshot, KS_FIELD(slot), KS_FIELD(item_id), KS_FIELD(display_name));
KS_PROTOCOL_RECORD(PlayerStateSnapshot, KS_FIELD(display_name), KS_FIELD(inventory_capacity), KS_FIELD(stats),
                   KS_FIELD(inventory), KS_FIELD(equipment));
KS_PROTOCOL_RECORD(ConnectedPlayerSnapshot, KS_FIELD(player_id), KS_FIELD(display_name));

KS_PROTOCOL_RECORD(client_control::Hello, KS_FIELD(protocol_version), KS_FIELD(game_ticket));
KS_PROTOCOL_RECORD(client_control::ActionRequest, KS_FIELD(request_id), KS_FIELD(action));
KS_PROTOCOL_RECORD(client_control::ZoneEditRequest, KS_FIELD(request_id), KS_FIELD(base_revision), KS_FIELD(edit));
KS_PROTOCOL_RECORD(client_control::SaveSceneRequest, KS_FIELD(request_id), KS_FIELD(base_revision));
KS_PROTOCOL_RECORD(client_control::SetDayNightCyclePosition, KS_FIELD(request_id), KS_FIELD(position_seconds));
KS_PROTOCOL_RECORD(client_control::RequestZoneSnapshot);
KS_PROTOCOL_RECORD(client_control::ChatSend, KS_FIELD(text));

KS_PROTOCOL_RECORD(server_control::Welcome, KS_FIELD(session_id), KS_FIELD(player_id), KS_FIELD(server_tick_rate),
                   KS_FIELD(zone_id), KS_FIELD(player_location), KS_FIELD(display_name), KS_FIELD(is_game_admin));
KS_PROTOCOL_RECORD(server_control::ProtocolError, KS_FIELD(supported_version));
KS_PROTOCOL_RECORD(server_control::SessionRejected, KS_FIELD(message));
KS_PROTOCOL_RECORD(server_control::ActionResult, KS_FIELD(request_id), KS_FIELD(accepted), KS_FIELD(message));
KS_PROTOCOL_RECORD(server_control::PlayerState, KS_FIELD(snapshot));
KS_PROTOCOL_RECORD(server_control::ZoneSnapshotChunk, KS_FIELD(revision), KS_FIELD(chunk_index),
                   KS_FIELD(chunk_count), KS_FIELD(payload));
KS_PROTOCOL_RECORD(server_control::ZoneEditResult, KS_FIELD(request_id), KS_FIELD(accepted), KS_FIELD(revision),
                   KS_FIELD(message));
KS_PROTOCOL_RECORD(server_control::ZoneEditApplied, KS_FIELD(request_id), KS_FIELD(editor_id), KS_FIELD(revision),
                   KS_FIELD(edit));
KS_PROTOCOL_RECORD(server_control::SaveSceneResult, KS_FIELD(request_id), KS_FIELD(accepted), KS_FIELD(revision),
                   KS_FIELD(message));
KS_PROTOCOL_RECORD(server_control::DayNightCyclePositionResult, KS_FIELD(request_id), KS_FIELD(accepted),
                   KS_FIELD(position_seconds), KS_FIELD(message));
KS_PROTOCOL_RECORD(server_control::ConnectedPlayers, KS_FIELD(players));
KS_PROTOCOL_RECORD(server_control::ChatMessage, KS_FIELD(channel), KS_FIELD(sender_id), KS_FIELD(sender_name),
                   KS_FIELD(text));

KS_PROTOCOL_RECORD(PlayerInput, KS_FIELD(move_x), KS_FIELD(move_y), KS_FIELD(buttons));
KS_PROTOCOL_RECORD(client_datagram::PlayerInput, KS_FIELD(sequence), KS_FIELD(client_tick), KS_FIELD(input));
KS_PROTOCOL_RECORD(EntitySnapshot, KS_FIELD(entity_id), KS_FIELD(kind), KS_FIELD(display_name), KS_FIELD(tile_x),
                   KS_FIELD(tile_y), KS_FIELD(quantity), KS_FIELD(opened));
KS_PROTOCOL_RECORD(server_datagram::WorldSnapshot, KS_FIELD(server_tick), KS_FIELD(day_night_cycle_tick),
                   KS_FIELD(acknowledged_input), KS_FIELD(entities));

#undef KS_FIELD
#undef KS_PROTOCOL_RECORD

}  // namespace kestrove::describe
