#pragma once
// Private to the QUIC module: connection IDs and the endpoint's table that routes each incoming
// packet to its connection by the ID it carries.
//
// The table is looked up once per packet received (tens of thousands a second on a busy server),
// so it is one flat array probed linearly: a lookup reads the slot its hash names and, rarely, the
// next few, each slot holding the hash, the whole ID and the value side by side (one cache line,
// where a node-based map reads a bucket, a node and the key behind it).

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrove::quic::detail {

struct CidKey {
  std::uint8_t len = 0;
  std::array<std::uint8_t, NGTCP2_MAX_CIDLEN> bytes{};
  static CidKey of(const ngtcp2_cid& c) {
    CidKey k;
    k.len = static_cast<std::uint8_t>(c.datalen);
    std::memcpy(k.bytes.data(), c.data, c.datalen);
    return k;
  }
  static CidKey of(const std::uint8_t* p, std::size_t n) {
    CidKey k;
    k.len = static_cast<std::uint8_t>(n);
    std::memcpy(k.bytes.data(), p, n);
    return k;
  }
  friend bool operator==(const CidKey& a, const CidKey& b) {
    return a.len == b.len && std::memcmp(a.bytes.data(), b.bytes.data(), a.len) == 0;
  }
};

// Keyed with a per-endpoint secret, so a peer cannot pick connection IDs that collide.
struct CidHash {
  std::uint64_t key = 0;
  std::size_t operator()(const CidKey& k) const noexcept;  // address.cpp
};

// Connection ID -> V*, open addressing with linear probing; a removal shifts the slots after it
// back, so there are no tombstones and a lookup stops at the first empty slot.
template <class V>
class CidTable {
 public:
  explicit CidTable(CidHash hash = {}) : hash_(hash) { slots_.resize(kInitialSlots); }

  std::size_t size() const noexcept { return size_; }

  V* find(const CidKey& k) const noexcept {
    const std::uint64_t h = hash_(k);
    for (std::size_t i = h & mask(); slots_[i].value; i = (i + 1) & mask()) {
      if (slots_[i].hash == h && slots_[i].key == k) return slots_[i].value;
    }
    return nullptr;
  }

  // Routes `k` to `v` (non-null), replacing an earlier route of `k`.
  void set(const CidKey& k, V* v) {
    const std::uint64_t h = hash_(k);
    if (Slot* s = slot_of(k, h)) {
      s->value = v;
      return;
    }
    if ((size_ + 1) * kMaxLoadDenominator > slots_.size() * kMaxLoadNumerator) grow();
    place(Slot{h, v, k});
    ++size_;
  }

  // Removes the route of `k`; only while it leads to `only_to`, when that is given.
  void erase(const CidKey& k, const V* only_to = nullptr) noexcept {
    const std::uint64_t h = hash_(k);
    Slot* s = slot_of(k, h);
    if (!s || (only_to && s->value != only_to)) return;
    std::size_t hole = static_cast<std::size_t>(s - slots_.data());
    // Backward shift: a later slot of the same run moves into the hole unless its own home lies
    // after the hole (cyclically, up to the slot itself), where a lookup would then miss it.
    for (std::size_t j = (hole + 1) & mask(); slots_[j].value; j = (j + 1) & mask()) {
      const std::size_t home = slots_[j].hash & mask();
      const bool home_in_hole_to_j = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (home_in_hole_to_j) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
  }

 private:
  // A power of two; grown by doubling.
  static constexpr std::size_t kInitialSlots = 16;
  // At most half full: probe runs stay a slot or two long.
  static constexpr std::size_t kMaxLoadNumerator = 1, kMaxLoadDenominator = 2;

  struct Slot {
    std::uint64_t hash = 0;
    V* value = nullptr;  // null: empty
    CidKey key;
  };

  std::size_t mask() const noexcept { return slots_.size() - 1; }

  Slot* slot_of(const CidKey& k, std::uint64_t h) noexcept {
    for (std::size_t i = h & mask(); slots_[i].value; i = (i + 1) & mask()) {
      if (slots_[i].hash == h && slots_[i].key == k) return &slots_[i];
    }
    return nullptr;
  }

  void place(const Slot& s) noexcept {
    std::size_t i = s.hash & mask();
    while (slots_[i].value) i = (i + 1) & mask();
    slots_[i] = s;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.value) place(s);
    }
  }

  CidHash hash_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace kestrove::quic::detail
