#pragma once
// A UUID as its 16 bytes in standard order (the order of the digit pairs of its text form).

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
  std::string to_string() const;
  // Reads that text form (either case); nothing for any other text.
  static std::optional<Uuid> parse(std::string_view text);
  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A random (version 4) UUID from the operating system's generator. There is no weaker fallback:
// when the generator cannot be read at all the process stops rather than hand out a guessable
// value.
Uuid random_uuid_v4();

}  // namespace kestrove

template <>
struct std::hash<kestrove::Uuid> {
  std::size_t operator()(const kestrove::Uuid& u) const noexcept {
    // The bytes of random and name-based UUIDs are already well mixed; fold both halves.
    std::uint64_t a, b;
    std::memcpy(&a, u.bytes.data(), 8);
    std::memcpy(&b, u.bytes.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};
