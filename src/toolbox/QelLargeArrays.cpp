#include "toolbox/QelLargeArrays.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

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

// The sanitizers bring their own operator new, which must stay in charge.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define QEL_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(hwaddress_sanitizer) || __has_feature(dataflow_sanitizer)
#define QEL_SANITIZED_BUILD 1
#endif
#endif

#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(QEL_SANITIZED_BUILD)
#define QEL_HUGE_PAGE_BLOCKS 1
#endif

namespace
{
// Below this the faults cost less than the call.
constexpr std::size_t MinimumBytes = std::size_t(8) << 20;

#if defined(__linux__)
// Gives `advice` for the whole pages of `page` bytes in [data, data + bytes),
// so that the memory around the block is left as it was. A request the
// kernel refuses changes nothing.
void advise_whole_pages(const void* data, std::size_t bytes, std::uintptr_t page, int advice)
{
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > first)
    (void)madvise(reinterpret_cast<void*>(first), end - first, advice);
}
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// The huge page of x86-64 (and of arm64 with 4 KB pages).
constexpr std::uintptr_t HugePageBytes = std::uintptr_t(2) << 20;

// Asks for huge pages over the block's own whole huge pages: the kernel then
// maps each with one fault and one page-table entry instead of 512.
void advise_huge_pages(const void* data, std::size_t bytes)
{
  advise_whole_pages(data, bytes, HugePageBytes, MADV_HUGEPAGE);
}
#endif
}  // namespace

namespace
{
// Left to itself the allocator raises its mapping bound after the first
// large block is freed and serves blocks of up to 32 MB from its heap, where
// freed pages stay resident and add to the peak of every later step, and
// where the huge-page marks of a freed block stay for the next one. Set
// before main, so that no block of the process is made under the other rule.
[[maybe_unused]] const bool kLargeBlocksMapped = [] {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  return true;
}();
}  // namespace

void qel_map_in_pages(const void* data, std::size_t bytes)
{
#if defined(__linux__)
  if (data == nullptr)
    return;
#if defined(MADV_HUGEPAGE)
  advise_huge_pages(data, bytes);
#endif
  if (bytes < MinimumBytes)
    return;
  // Only an early start: where it is refused the pages fault in later.
  advise_whole_pages(data, bytes, static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)), MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

bool qel_marks_huge_page_blocks()
{
#if defined(QEL_HUGE_PAGE_BLOCKS)
  return true;
#else
  return false;
#endif
}

void qel_map_in_pages(const std::vector<QelPageBlock>& blocks)
{
  for (const QelPageBlock& block : blocks)
    qel_map_in_pages(block.Data, block.Bytes);
}

#if defined(QEL_HUGE_PAGE_BLOCKS)
// Arrays made with new[] (the grids, however they are made) keep the size
// they are made with and are filled whole, so each of a huge page and more is
// marked for huge pages before anything is written to it. The blocks of
// operator new are left alone: a std::vector's block is often capacity that
// its later elements have not reached, and a huge page there would be
// resident whole. The vectors that are filled whole at once are marked by
// qel_map_in_pages. Blocks come from malloc and go back to free; the nothrow
// forms are the library's, which reach these.
namespace
{
// Below this a block is not mapped in ahead, and an unaligned block holds
// one huge page fewer than it could: a 4 MB grid holds one, its other half
// faults in 4 KB at a time. Such a block starts on a huge page and takes
// whole huge pages when that adds at most an eighth to it.
constexpr std::size_t RoundedBlockBytes = MinimumBytes;

std::size_t whole_huge_pages(std::size_t bytes)
{
  return (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
}

void* huge_page_block(std::size_t bytes)
{
  std::size_t taken = bytes;
  void* block = nullptr;
  if (bytes < RoundedBlockBytes && whole_huge_pages(bytes) - bytes <= whole_huge_pages(bytes) / 8)
  {
    taken = whole_huge_pages(bytes);
    if (posix_memalign(&block, HugePageBytes, taken) != 0)
      block = nullptr;
  }
  else
    block = std::malloc(bytes);
  if (block != nullptr)
    advise_huge_pages(block, taken);
  return block;
}

void* allocate_array(std::size_t bytes)
{
  if (bytes == 0)
    bytes = 1;
  for (;;)
  {
    void* block = bytes >= HugePageBytes ? huge_page_block(bytes) : std::malloc(bytes);
    if (block != nullptr)
      return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr)
      throw std::bad_alloc();
    handler();
  }
}
}  // namespace

void* operator new[](std::size_t bytes)
{
  return allocate_array(bytes);
}

// Paired with the operator above, so that every tool that watches the heap
// sees malloc matched by free.
void operator delete[](void* block) noexcept
{
  std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
  std::free(block);
}
#endif
