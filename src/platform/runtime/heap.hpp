#pragma once
// The process heap (glibc's allocator): what it holds in use, and giving its free pages back to
// the system, which the allocator otherwise keeps for later allocations.

#include <cstddef>

namespace kestrove::runtime::heap {

// Bytes handed out by the allocator and not yet freed.
std::size_t bytes_in_use() noexcept;
// Returns the free pages of every arena to the system (it may take a few milliseconds on a large
// heap).
void release_free_memory() noexcept;

}  // namespace kestrove::runtime::heap
