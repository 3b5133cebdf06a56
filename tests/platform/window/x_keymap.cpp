#include "platform/window/x_keymap.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrove::test {
namespace {

// The key code that carries the keysym in the server's mapping as this connection last read it,
// 0 for none.
int code_of(Display* d, KeySym sym) { return XKeysymToKeycode(d, sym); }

}  // namespace

void KeysymBinding::Closer::operator()(_XDisplay* d) const { XCloseDisplay(d); }

std::optional<KeysymBinding> KeysymBinding::bind(const std::string& display, const std::string& keysym_name) {
  const KeySym sym = XStringToKeysym(keysym_name.c_str());
  if (sym == NoSymbol) return std::nullopt;
  std::unique_ptr<_XDisplay, Closer> d(XOpenDisplay(display.c_str()));
  if (!d) return std::nullopt;
  if (const int code = code_of(d.get(), sym); code != 0) return KeysymBinding(std::move(d), code);

  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(d.get(), &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(d.get(), static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (map == nullptr) return std::nullopt;
  // The highest key code without any symbol: the low ones are the keyboard's real keys.
  int spare = 0;
  for (int code = max_code; code >= min_code && spare == 0; --code) {
    const KeySym* row = map + static_cast<long>(code - min_code) * per_code;
    bool empty = true;
    for (int i = 0; i < per_code; ++i) empty = empty && row[i] == NoSymbol;
    if (empty) spare = code;
  }
  XFree(map);
  if (spare == 0) return std::nullopt;

  // Unshifted and shifted: the character with its capital, as a keyboard's letter keys carry it.
  KeySym lower = NoSymbol;
  KeySym upper = NoSymbol;
  XConvertCase(sym, &lower, &upper);
  KeySym row[2] = {lower, upper};
  XChangeKeyboardMapping(d.get(), spare, 2, row, 1);
  // Processed by the server before this returns, so a client that connects afterwards reads it;
  // the mapping notice that follows makes this connection read it again too.
  XSync(d.get(), False);
  XEvent e;
  while (XCheckTypedEvent(d.get(), MappingNotify, &e)) XRefreshKeyboardMapping(&e.xmapping);
  if (code_of(d.get(), sym) != spare) return std::nullopt;
  return KeysymBinding(std::move(d), spare);
}

}  // namespace kestrove::test
