#pragma once
// The content checks with the zone reduced to what they read: its identifier and a walkability
// test. `GameContent::validate_for_zone` passes the zone's own `is_walkable`.

#include <functional>
#include <string_view>

#include "content/game_content/game_content.hpp"

namespace kestrove::game_content::detail {

Status validate(const GameContent& content, std::string_view zone_id,
                const std::function<bool(TilePosition)>& is_walkable);

}  // namespace kestrove::game_content::detail
