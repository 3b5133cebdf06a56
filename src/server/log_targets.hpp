#pragma once
// The log targets the server's messages are filed under: start-up and the sessions under
// "kestrove_online::server", the world simulation under "kestrove_online::simulation".

#include <string_view>

namespace kestrove::server {
inline constexpr std::string_view kTarget = "kestrove_online::server";
}  // namespace kestrove::server

namespace kestrove::server::simulation {
inline constexpr std::string_view kTarget = "kestrove_online::simulation";
}  // namespace kestrove::server::simulation
