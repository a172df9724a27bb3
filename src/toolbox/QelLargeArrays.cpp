#include "toolbox/QelLargeArrays.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
// Linux 5.14 and later; older kernels refuse it and nothing changes.
#define MADV_POPULATE_WRITE 23
#endif

void qel_map_in_pages(const void* data, std::size_t bytes)
{
#if defined(__linux__)
  // Below this the faults cost less than starting the threads.
  const std::size_t minimum_bytes = std::size_t(8) << 20;
  if (data == nullptr || bytes < minimum_bytes)
    return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end <= first)
    return;
  const std::uintptr_t n_pages = (end - first) / page;
  // Page faults of one process scale over a few cores.
  const unsigned max_threads = 4;
  const unsigned n_threads = std::max(1u, std::min(max_threads, std::thread::hardware_concurrency()));
  const std::uintptr_t pages_per_thread = (n_pages + n_threads - 1) / n_threads;
  auto map_in = [=](unsigned t) {
    const std::uintptr_t from = first + t * pages_per_thread * page;
    const std::uintptr_t to = std::min(end, from + pages_per_thread * page);
    // Only an early start: where it is refused the pages fault in later.
    if (to > from)
      (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n_threads; ++t)
    threads.emplace_back(map_in, t);
  map_in(0);
  for (std::thread& thread : threads)
    thread.join();
#else
  (void)data;
  (void)bytes;
#endif
}
