// The endpoint's connection-ID table against a plain map, through long random runs of routes set,
// replaced and removed (the removals shift probe runs back, across the array's end too).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/quic/cid_table.hpp"

namespace {

namespace qd = kestrove::quic::detail;

struct RoutedConn {
  int id = 0;
};

struct CidKeyOrder {
  std::size_t operator()(const qd::CidKey& k) const noexcept {
    std::size_t h = k.len;
    for (std::size_t i = 0; i < k.len; ++i) h = h * 131 + k.bytes[i];
    return h;
  }
};

qd::CidKey random_cid(std::mt19937_64& rng) {
  qd::CidKey k;
  // Mostly the server's own length, some of other lengths: keys that differ only in length too.
  k.len = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % (NGTCP2_MAX_CIDLEN + 1) : 17);
  for (std::size_t i = 0; i < k.len; ++i) k.bytes[i] = static_cast<std::uint8_t>(rng());
  return k;
}

TEST(CidTable, AnswersAsAPlainMapThroughRandomRoutesAndRemovals) {
  for (std::uint64_t seed : {1ull, 2ull, 3ull, 0x5eedull}) {
    std::mt19937_64 rng(seed);
    qd::CidTable<RoutedConn> table(qd::CidHash{rng()});
    std::unordered_map<qd::CidKey, RoutedConn*, CidKeyOrder> model;
    std::vector<RoutedConn> conns(64);
    for (int i = 0; i < 64; ++i) conns[static_cast<std::size_t>(i)].id = i;
    // A pool small enough that keys come back, large enough that the table grows and shrinks
    // through many sizes of probe runs.
    std::vector<qd::CidKey> pool;
    for (int i = 0; i < 400; ++i) pool.push_back(random_cid(rng));
    pool.push_back(qd::CidKey{});  // the empty ID

    for (int op = 0; op < 20'000; ++op) {
      const qd::CidKey& k = pool[rng() % pool.size()];
      RoutedConn* c = &conns[rng() % conns.size()];
      switch (rng() % 4) {
        case 0:
        case 1:
          table.set(k, c);
          model[k] = c;
          break;
        case 2:
          table.erase(k);
          model.erase(k);
          break;
        case 3: {
          // Removed only while it still leads to that connection.
          table.erase(k, c);
          auto it = model.find(k);
          if (it != model.end() && it->second == c) model.erase(it);
          break;
        }
      }
      if (op % 97 == 0) {
        ASSERT_EQ(table.size(), model.size()) << "seed " << seed << " op " << op;
        for (const qd::CidKey& q : pool) {
          auto it = model.find(q);
          ASSERT_EQ(table.find(q), it == model.end() ? nullptr : it->second) << "seed " << seed << " op " << op;
        }
      }
    }
    // Emptied again, nothing is found.
    for (const qd::CidKey& q : pool) table.erase(q);
    EXPECT_EQ(table.size(), 0u);
    for (const qd::CidKey& q : pool) EXPECT_EQ(table.find(q), nullptr);
  }
}

}  // namespace
