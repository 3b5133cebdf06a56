#pragma once
// Counts the heap allocations of a benchmark binary: include it in exactly one file of the binary
// (it replaces the global operator new and delete) and read allocation_count() before and after.

#include <atomic>
#include <cstdlib>
#include <new>

namespace kestrove::bench {

inline std::atomic<std::size_t>& allocation_counter() {
  static std::atomic<std::size_t> count{0};
  return count;
}
inline std::size_t allocation_count() { return allocation_counter().load(std::memory_order_relaxed); }

}  // namespace kestrove::bench

void* operator new(std::size_t size) {
  kestrove::bench::allocation_counter().fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
