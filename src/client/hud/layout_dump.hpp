#pragma once
// A readable text form of a composed layout: one line per element with its kind, rectangle,
// texts and action, then the regions, scroll areas and modal. Failing layout tests print it, and
// it is what a developer reads to see what a screen is made of.
//
//   layout 1280x720
//   [3] TextButton rect=(488, 402.4, 304, 36.8) "Sign In" tone=Primary action=Menu(SignIn)
//   region (476, 390.4, 328, 212.8)
//   modal from 12 dismiss=Settings(RevertDisplay)

#include <string>

#include "client/hud/hud_layout.hpp"

namespace kestrove::hud {

std::string describe_rect(const HudRect& rect);
std::string describe_element(const HudElement& element);
std::string dump_layout(const HudLayout& layout);

}  // namespace kestrove::hud
