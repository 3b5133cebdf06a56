/*
 * Converts zone edits to and from their binary form through the shared codec, with one encode call
 * behind both the counting and the writing pass so the two walk the same fields.
 */
#include "world/zone/zone_edit.hpp"

#include <type_traits>

#include "core/codec.hpp"

namespace kestrove::zone {

bool ZoneEdit::serialize(codec::Counter& sink) const { return codec::encode_value(sink, *this); }
bool ZoneEdit::serialize(codec::Writer& sink) const { return codec::encode_value(sink, *this); }

Result<ZoneEdit> ZoneEdit::deserialize(codec::Reader& reader) {
  ZoneEdit edit;
  // Decoding fills a local, so a failed read never hands out a half-filled edit.
  KS_CHECK(codec::decode_value(reader, edit));
  return edit;
}

bool changes_houses(const ZoneEdit& edit) {
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // A variant missing from this list yields false without a compile error, so a new house
        // edit must be added here.
        return std::is_same_v<E, edits::AddBuilding> || std::is_same_v<E, edits::RemoveBuilding> ||
               std::is_same_v<E, edits::SetBuildingTiles> || std::is_same_v<E, edits::MoveBuilding> ||
               std::is_same_v<E, edits::SetBuildingStyle> || std::is_same_v<E, edits::SetBuildingStoreys> ||
               std::is_same_v<E, edits::SetBuildingOpening>;
      },
      static_cast<const ZoneEdit::variant&>(edit));
}

Result<TilePosition> decode_tile_position(codec::Reader& reader) {
  TilePosition p;
  KS_CHECK(codec::decode_value(reader, p));
  return p;
}

}  // namespace kestrove::zone
