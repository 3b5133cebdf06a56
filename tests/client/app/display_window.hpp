#pragma once
// A window whose display-mode requests the test decides on: taken at once, refused, or taken only
// when the test says so (late). It stands on one monitor with a list of video modes, and records
// every call in order. With a window manager (`manager_frame`) a decorated window out of
// fullscreen has that frame round it, though only once the test says the manager has framed it
// (`frame_arrives`); a place asked for before then is taken, as X11 takes it, for the frame's
// own, and the window lands the frame's size lower and to the right.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/app/ports.hpp"

namespace kestrove::app::testing {

class DisplayWindow final : public WindowPort {
 public:
  enum class Response { Take, Refuse, Late };
  Response response = Response::Take;

  std::optional<window::Monitor> monitor = window::Monitor{0, 2560, 1440, {}};
  // What the window shows.
  window::FullscreenState state;
  window::InnerSize inner{1280, 720};
  std::optional<window::Position> position = window::Position{40, 30};
  // False: moves are asked for and never carried out (the window stays where it is).
  bool moves = true;
  // False: sizes are asked for and never carried out (a manager that keeps the window maximised).
  bool sizes = true;
  // True: exclusive fullscreen never comes up, whatever else the window takes.
  bool refuses_exclusive = false;
  // The window manager's frame round a decorated window; none without a window manager.
  std::optional<window::FrameExtents> manager_frame;
  // Whether the manager has framed the window since it was last decorated or left fullscreen.
  bool framed = true;
  void frame_arrives() { framed = true; }
  bool decorated = true;
  // A tiling compositor with the window on its Xwayland: a size or place asked lays the window out
  // in the tile, whatever was asked, except the next `tile_asks_unheard` asks; back from
  // fullscreen the window stays as fullscreen left it until one is heard (sway).
  std::optional<window::Rect> tile;
  int tile_asks_unheard = 0;
  std::vector<std::string> calls;
  int redraws = 0;

  // Late: carries out the requests held back so far.
  void take_late() {
    for (auto& apply : held_) apply();
    held_.clear();
  }

  window::WindowId id() const override { return 7; }
  window::InnerSize inner_size() const override { return inner; }
  std::optional<window::Position> outer_position() const override { return position; }
  std::optional<window::FrameExtents> frame_extents() const override {
    if (!manager_frame || !decorated || state.kind != window::FullscreenKind::None) return window::FrameExtents{};
    if (!framed) return std::nullopt;
    return manager_frame;
  }
  void request_redraw() override { ++redraws; }
  void set_text_input(bool) override {}
  std::optional<window::Monitor> current_monitor() const override { return monitor; }
  window::FullscreenState fullscreen_state() const override { return state; }
  void leave_fullscreen(bool d) override {
    calls.push_back("leave fullscreen");
    act([this] {
      if (state.kind != window::FullscreenKind::None) {
        if (!tile) inner = windowed_inner_;
        framed = false;
      }
      state = {};
    });
    set_decorations(d);
  }
  void enter_borderless_fullscreen(const window::Monitor& m) override {
    calls.push_back("borderless");
    act([this, m] {
      if (state.kind == window::FullscreenKind::None) windowed_inner_ = inner;
      state = {window::FullscreenKind::Borderless, std::nullopt};
      inner = {m.width, m.height};
    });
  }
  bool enter_exclusive_fullscreen(const window::VideoMode& mode) override {
    calls.push_back(fmt::format("exclusive {}x{}@{}", mode.width, mode.height, mode.refresh_millihertz));
    if (refuses_exclusive) return false;
    act([this, mode] {
      if (state.kind == window::FullscreenKind::None) windowed_inner_ = inner;
      state = {window::FullscreenKind::Exclusive, mode};
      inner = {mode.width, mode.height};
    });
    return response != Response::Refuse;
  }
  void set_decorations(bool d) override {
    calls.push_back(d ? "decorations on" : "decorations off");
    if (d && !decorated) framed = false;
    decorated = d;
  }
  void unmaximize() override { calls.push_back("unmaximize"); }
  void set_outer_position(window::Position p) override {
    calls.push_back(fmt::format("position {},{}", p.x, p.y));
    // Before the frame is there the place is taken for the frame's.
    const window::FrameExtents offset =
        manager_frame && !framed ? *manager_frame : window::FrameExtents{};
    const window::Position lands{p.x + static_cast<std::int32_t>(offset.left), p.y + static_cast<std::int32_t>(offset.top)};
    if (tiled()) return;
    if (moves) act([this, lands] { position = lands; });
  }
  void request_inner_size(window::InnerSize s) override {
    calls.push_back(fmt::format("size {}x{}", s.width, s.height));
    if (tiled()) return;
    if (!sizes) return;
    act([this, s] {
      if (state.kind == window::FullscreenKind::None) {
        inner = s;
      } else {
        windowed_inner_ = s;
      }
    });
  }

 private:
  // Whether the compositor's tile decides the window's place and size: it then lays the window out
  // in it, once the ask is heard.
  bool tiled() {
    if (!tile) return false;
    if (tile_asks_unheard > 0) {
      --tile_asks_unheard;
      return true;
    }
    if (state.kind == window::FullscreenKind::None) {
      inner = {tile->width, tile->height};
      position = window::Position{tile->x, tile->y};
    }
    return true;
  }
  template <class F>
  void act(F f) {
    switch (response) {
      case Response::Take: f(); break;
      case Response::Refuse: break;
      case Response::Late: held_.emplace_back(std::move(f)); break;
    }
  }
  std::vector<std::function<void()>> held_;
  window::InnerSize windowed_inner_{1280, 720};
};

inline window::VideoMode video_mode(std::uint32_t w, std::uint32_t h, std::uint32_t hz, std::uint16_t bits = 24) {
  return window::VideoMode{w, h, bits, hz * 1000, 0};
}

}  // namespace kestrove::app::testing
