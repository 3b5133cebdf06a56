// The menu layout kept between pointer queries (MenuCache in screens.hpp).

#include <utility>

#include "client/hud/screens.hpp"

namespace kestrove::hud {

namespace {

// The fields of a screen kind that the menus show, whichever alternative it is.
struct KindFields {
  std::optional<std::string_view> status;  // the title's status, or the pause menu's notice
  std::optional<std::string_view> hint = std::nullopt;
  bool remembered = false;
  bool connection_failed = false;
  bool from_pause = false;
  PauseReconnect reconnect = PauseReconnect::Reconnect;
};

KindFields fields_of(const ScreenKind& kind) {
  if (const auto* title = std::get_if<ScreenKind::Title>(&kind.kind)) {
    return {.status = title->status,
            .hint = title->hint,
            .remembered = title->remembered,
            .connection_failed = title->connection_failed};
  }
  if (const auto* paused = std::get_if<ScreenKind::Paused>(&kind.kind)) {
    return {.status = paused->notice, .remembered = paused->remembered, .reconnect = paused->reconnect};
  }
  return {.status = std::nullopt, .from_pause = std::get<ScreenKind::Settings>(kind.kind).from_pause};
}

bool same_text(const std::optional<std::string_view>& shown, const std::optional<std::string>& kept) {
  return shown.has_value() == kept.has_value() && (!shown || *shown == *kept);
}

// Keeps a shown text as a value, reusing the string's storage.
void keep_text(const std::optional<std::string_view>& shown, std::optional<std::string>& kept) {
  if (!shown) {
    kept.reset();
  } else if (kept) {
    kept->assign(*shown);
  } else {
    kept.emplace(*shown);
  }
}

}  // namespace

bool MenuCache::matches(std::uint32_t width, std::uint32_t height, const ScreenKind& kind,
                        const SettingsTabState& tab, const SettingsView& settings, float title_aspect) const {
  const Inputs& last = *last_inputs_;
  const KindFields f = fields_of(kind);
  return last.width == width && last.height == height && last.kind == kind.kind.index() &&
         same_text(f.status, last.status) && same_text(f.hint, last.hint) &&
         last.remembered == f.remembered && last.connection_failed == f.connection_failed &&
         last.from_pause == f.from_pause && last.reconnect == f.reconnect && state_.settings == tab &&
         last.settings == settings && last.title_aspect == title_aspect;
}

std::shared_ptr<const HudLayout> MenuCache::layout(std::uint32_t width, std::uint32_t height, const ScreenKind& kind,
                                                   const SettingsTabState& tab, const SettingsView& settings,
                                                   float title_aspect) {
  if (last_layout_ && last_inputs_ && matches(width, height, kind, tab, settings, title_aspect)) return last_layout_;

  // Store the inputs as values, reusing the strings' and lists' storage.
  if (!last_inputs_) last_inputs_.emplace();
  Inputs& in = *last_inputs_;
  const KindFields f = fields_of(kind);
  in.width = width;
  in.height = height;
  in.kind = kind.kind.index();
  keep_text(f.status, in.status);
  keep_text(f.hint, in.hint);
  in.remembered = f.remembered;
  in.connection_failed = f.connection_failed;
  in.from_pause = f.from_pause;
  in.reconnect = f.reconnect;
  in.settings = settings;  // copy-assigning a vector keeps its storage when it is large enough
  in.title_aspect = title_aspect;
  state_.settings = tab;

  // Compose into the layout before last unless a caller still holds it (texts are copied into it).
  std::shared_ptr<HudLayout> target = spare_ && spare_.use_count() == 1 ? std::move(spare_) : std::make_shared<HudLayout>();
  compose_screen_into(*target, width, height, kind, state_, MenuView{.settings = &in.settings, .title_aspect = title_aspect});
  ++compositions_;
  spare_ = std::move(last_layout_);
  last_layout_ = std::move(target);
  return last_layout_;
}

}  // namespace kestrove::hud
