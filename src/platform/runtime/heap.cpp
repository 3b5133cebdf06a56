/*
 * Queries and trims glibc's malloc directly, keeping no state.
 */
#include "platform/runtime/heap.hpp"

#include <malloc.h>

namespace kestrove::runtime::heap {

std::size_t bytes_in_use() noexcept {
  const struct mallinfo2 m = ::mallinfo2();
  // uordblks leaves out blocks mmapped individually; hblkhd counts those.
  return m.uordblks + m.hblkhd;
}

void release_free_memory() noexcept { ::malloc_trim(0); }

}  // namespace kestrove::runtime::heap
