#pragma once
// A window manager that never maps a window: it takes the root window's map requests (as every
// window manager does) and answers none, kept out of the tests that use it so that Xlib's names
// never meet this system's own.

#include <optional>
#include <string>

struct _XDisplay;

namespace kestrove::test {

class MapWithholder {
 public:
  // None when `display` cannot be reached or another client already manages its windows.
  static std::optional<MapWithholder> on(const std::string& display);
  MapWithholder(MapWithholder&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }
  MapWithholder& operator=(MapWithholder&&) = delete;
  ~MapWithholder();

 private:
  explicit MapWithholder(_XDisplay* d) : display_(d) {}
  _XDisplay* display_ = nullptr;
};

}  // namespace kestrove::test
