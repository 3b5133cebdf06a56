#pragma once
// A UUID as its 16 bytes in standard order (the order of the digit pairs of its text form).

#include <array>
#include <cstdint>
#include <string>

namespace kestrove {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
  std::string to_string() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A random (version 4) UUID from the operating system's generator. There is no weaker fallback:
// when the generator cannot be read at all the process stops rather than hand out a guessable
// value.
Uuid random_uuid_v4();

}  // namespace kestrove
