#include "toolbox/QelLargeArrays.hpp"

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
// Linux 5.14 and later; older kernels refuse it and nothing changes.
#define MADV_POPULATE_WRITE 23
#endif

namespace
{
// Below this the faults cost less than the call.
constexpr std::size_t MinimumBytes = std::size_t(8) << 20;
}  // namespace

void qel_map_large_blocks()
{
#if defined(__GLIBC__)
  // Left to itself the allocator raises its mapping bound after the first
  // large block is freed and serves blocks of up to 32 MB from its heap, where
  // freed pages stay resident and add to the peak of every later step.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void qel_map_in_pages(const void* data, std::size_t bytes)
{
#if defined(__linux__)
  if (data == nullptr || bytes < MinimumBytes)
    return;
  // The whole pages of [data, data + bytes).
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  // Only an early start: where it is refused the pages fault in later.
  if (end > first)
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

void qel_map_in_pages(const std::vector<QelPageBlock>& blocks)
{
  for (const QelPageBlock& block : blocks)
    qel_map_in_pages(block.Data, block.Bytes);
}
