#pragma once
// Holding the X server through the connection SDL draws a window with, kept out of the tests
// that use it so that SDL's and Xlib's names never meet this system's own.

#include <cstdint>
#include <optional>

struct _XDisplay;

namespace kestrove::test {

// While the object lives, the X server carries out only the requests of the connection SDL keeps
// for the window's display; those of every other connection (SDL's second one among them) wait
// until it is let go. The connection must outlive the object: keep SDL's video open meanwhile.
class HeldXServer {
 public:
  // None when the window is not an X11 window of this process.
  static std::optional<HeldXServer> through_window(std::uint32_t window_id);
  HeldXServer(HeldXServer&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }
  HeldXServer& operator=(HeldXServer&&) = delete;
  ~HeldXServer();

 private:
  explicit HeldXServer(_XDisplay* d) : display_(d) {}
  _XDisplay* display_ = nullptr;
};

}  // namespace kestrove::test
