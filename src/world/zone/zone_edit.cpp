#include "world/zone/zone_edit.hpp"

namespace kestrove::zone {

Result<ZoneEdit> ZoneEdit::deserialize(codec::Reader& reader) {
  ZoneEdit edit;
  KS_CHECK(codec::decode_value(reader, edit));
  return edit;
}

Result<TilePosition> decode_tile_position(codec::Reader& reader) {
  TilePosition p;
  KS_CHECK(codec::decode_value(reader, p));
  return p;
}

}  // namespace kestrove::zone
