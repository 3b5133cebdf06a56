#pragma once
// Key mapping changes on an X server, kept out of the tests that use them so that Xlib's macros
// (Status, None, Bool, ...) never meet this system's own names.

#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace kestrove::test {

// A keysym (e.g. "eacute") bound to a key code that had no symbols, for as long as the object
// lives, so that `xdotool key` of that keysym presses an existing key instead of remapping one
// for the moment of the press. It keeps a connection to the server open: an X server resets its
// key mapping when its last client leaves.
class KeysymBinding {
 public:
  // None when the display cannot be opened, the name is unknown or no key code is free.
  static std::optional<KeysymBinding> bind(const std::string& display, const std::string& keysym_name);

  // The key code that carries the keysym.
  int key_code() const { return key_code_; }

 private:
  struct Closer {
    void operator()(_XDisplay* d) const;
  };
  KeysymBinding(std::unique_ptr<_XDisplay, Closer> d, int code) : display_(std::move(d)), key_code_(code) {}
  std::unique_ptr<_XDisplay, Closer> display_;
  int key_code_ = 0;
};

}  // namespace kestrove::test
