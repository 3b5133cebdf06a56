#include "world/zone/zone_edit.hpp"

#include "core/codec.hpp"

namespace kestrove::zone {

bool ZoneEdit::serialize(codec::Counter& sink) const { return codec::encode_value(sink, *this); }
bool ZoneEdit::serialize(codec::Writer& sink) const { return codec::encode_value(sink, *this); }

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
