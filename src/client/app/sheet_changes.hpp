#pragma once
// What changed between two of the player's sheets (the server's PlayerState), in a few words for
// the info log line: "equipped Oak staff in main_hand; backpack -1 Oak staff". The whole sheet
// goes to a debug line instead.

#include <cstddef>
#include <string>

#include "net/protocol/messages.hpp"

namespace kestrove::app {

// At most this many changes are named and the rest only counted ("; and 2 more"), so that the
// line stays a few words long whatever the server sends.
inline constexpr std::size_t kMaxNamedSheetChanges = 5;

// The first sheet of a session (`before` null) says what it holds: "4 stats, 2 of 24 backpack
// slots used, 1 item equipped". A later one names its changes in this order: the name, the
// equipment slot by slot, the backpack item by item (its quantities added up over its slots), the
// backpack's size, the stats; "nothing changed" when there is none.
std::string describe_sheet_change(const protocol::PlayerStateSnapshot* before,
                                  const protocol::PlayerStateSnapshot& after);

}  // namespace kestrove::app
