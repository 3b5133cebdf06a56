/*
 * Turns a KeyCode into a fixed text name, one literal per listed key, with a single fallback name
 * for every other value.
 */
#include "platform/window/events.hpp"

namespace kestrove::window {

// The result is a string literal: never null, valid for the whole run, and not to be freed. Codes
// stand for physical keys, not for what they type: on a French AZERTY layout the key that types
// "a" sits where Q is on a US one and gives "KeyQ". The typed text travels separately, in
// KeyboardInput.
const char* key_name(KeyCode key) {
  switch (key) {
    // Also the code the event loop gives to text that arrived without a key press.
    case KeyCode::Unidentified: return "Unidentified";
    case KeyCode::KeyA: return "KeyA";
    case KeyCode::KeyB: return "KeyB";
    case KeyCode::KeyC: return "KeyC";
    case KeyCode::KeyD: return "KeyD";
    case KeyCode::KeyE: return "KeyE";
    case KeyCode::KeyF: return "KeyF";
    case KeyCode::KeyG: return "KeyG";
    case KeyCode::KeyH: return "KeyH";
    case KeyCode::KeyI: return "KeyI";
    case KeyCode::KeyJ: return "KeyJ";
    case KeyCode::KeyK: return "KeyK";
    case KeyCode::KeyL: return "KeyL";
    case KeyCode::KeyM: return "KeyM";
    case KeyCode::KeyN: return "KeyN";
    case KeyCode::KeyO: return "KeyO";
    case KeyCode::KeyP: return "KeyP";
    case KeyCode::KeyQ: return "KeyQ";
    case KeyCode::KeyR: return "KeyR";
    case KeyCode::KeyS: return "KeyS";
    case KeyCode::KeyT: return "KeyT";
    case KeyCode::KeyU: return "KeyU";
    case KeyCode::KeyV: return "KeyV";
    case KeyCode::KeyW: return "KeyW";
    case KeyCode::KeyX: return "KeyX";
    case KeyCode::KeyY: return "KeyY";
    case KeyCode::KeyZ: return "KeyZ";
    // Row digits and numpad digits have separate codes, so the two 1 keys give "Digit1" and
    // "Numpad1", whatever Num Lock says.
    case KeyCode::Digit1: return "Digit1";
    case KeyCode::Digit2: return "Digit2";
    case KeyCode::Digit3: return "Digit3";
    case KeyCode::Digit4: return "Digit4";
    case KeyCode::Digit5: return "Digit5";
    case KeyCode::Digit6: return "Digit6";
    case KeyCode::Digit7: return "Digit7";
    case KeyCode::Digit8: return "Digit8";
    case KeyCode::Digit9: return "Digit9";
    case KeyCode::Digit0: return "Digit0";
    case KeyCode::Enter: return "Enter";
    case KeyCode::Escape: return "Escape";
    case KeyCode::Backspace: return "Backspace";
    case KeyCode::Tab: return "Tab";
    case KeyCode::Space: return "Space";
    case KeyCode::Home: return "Home";
    case KeyCode::PageUp: return "PageUp";
    case KeyCode::Delete: return "Delete";
    case KeyCode::End: return "End";
    case KeyCode::PageDown: return "PageDown";
    case KeyCode::ArrowRight: return "ArrowRight";
    case KeyCode::ArrowLeft: return "ArrowLeft";
    case KeyCode::ArrowDown: return "ArrowDown";
    case KeyCode::ArrowUp: return "ArrowUp";
    case KeyCode::NumpadEnter: return "NumpadEnter";
    case KeyCode::Numpad1: return "Numpad1";
    case KeyCode::Numpad2: return "Numpad2";
    case KeyCode::Numpad3: return "Numpad3";
    case KeyCode::Numpad4: return "Numpad4";
    case KeyCode::Numpad5: return "Numpad5";
    case KeyCode::Numpad6: return "Numpad6";
    case KeyCode::Numpad7: return "Numpad7";
    case KeyCode::Numpad8: return "Numpad8";
    case KeyCode::Numpad9: return "Numpad9";
    case KeyCode::Numpad0: return "Numpad0";
    case KeyCode::ControlLeft: return "ControlLeft";
    case KeyCode::ShiftLeft: return "ShiftLeft";
    case KeyCode::AltLeft: return "AltLeft";
    case KeyCode::ControlRight: return "ControlRight";
    case KeyCode::ShiftRight: return "ShiftRight";
    case KeyCode::AltRight: return "AltRight";
  }
  // Reached by any value without a case: key_code casts SDL's scancodes unchecked, so F1 (58) ends
  // here. With no default in the switch, compilers can warn when a new enumerator is left out.
  return "Unidentified";
}

}  // namespace kestrove::window
