#include "toolbox/QelLargeArrays.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
// Linux 5.14 and later; older kernels refuse it and nothing changes.
#define MADV_POPULATE_WRITE 23
#endif

namespace
{
// Below this the faults cost less than starting the threads.
constexpr std::size_t MinimumBytes = std::size_t(8) << 20;
// Threads besides the caller's: page faults of one process scale over a few
// cores.
constexpr unsigned HelperThreads = 3;

unsigned helper_threads()
{
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min(HelperThreads, cores - 1) : 0;
}

#if defined(__linux__)
// The whole pages of [data, data + bytes), or an empty range.
void whole_pages(const void* data, std::size_t bytes, std::uintptr_t& first, std::uintptr_t& end)
{
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  first = (start + page - 1) / page * page;
  end = (start + bytes) / page * page;
  if (end < first)
    end = first;
}

// Starts a helper thread with every signal blocked, so that the run's
// signals (an interrupt, a termination) always reach the main thread, whose
// handlers and held-back sections are written for it.
template <typename Body>
std::thread helper_thread(Body body)
{
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

void map_in_range(std::uintptr_t from, std::uintptr_t to)
{
  // Only an early start: where it is refused the pages fault in later.
  if (to > from)
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}
#endif
}  // namespace

QelPagesMappedAhead::QelPagesMappedAhead(const std::vector<Block>& blocks)
{
#if defined(__linux__)
  // Pieces of 4 MB in the order of the blocks, taken one at a time by the
  // threads, so the first blocks are ready first.
  const std::uintptr_t piece = std::uintptr_t(4) << 20;
  auto pieces = std::make_shared<std::vector<std::pair<std::uintptr_t, std::uintptr_t>>>();
  for (const Block& block : blocks)
  {
    if (block.Data == nullptr || block.Bytes < MinimumBytes)
      continue;
    std::uintptr_t first = 0, end = 0;
    whole_pages(block.Data, block.Bytes, first, end);
    for (std::uintptr_t from = first; from < end; from += piece)
      pieces->push_back({from, std::min(end, from + piece)});
  }
  const unsigned n_threads = helper_threads();
  if (pieces->empty() || n_threads == 0)
    return;
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  for (unsigned t = 0; t < n_threads; ++t)
    Threads.push_back(helper_thread([pieces, next] {
      for (std::size_t i = (*next)++; i < pieces->size(); i = (*next)++)
        map_in_range((*pieces)[i].first, (*pieces)[i].second);
    }));
#else
  (void)blocks;
#endif
}

QelPagesMappedAhead::~QelPagesMappedAhead()
{
  for (std::thread& thread : Threads)
    thread.join();
}

void qel_map_in_pages(const void* data, std::size_t bytes)
{
#if defined(__linux__)
  if (data == nullptr || bytes < MinimumBytes)
    return;
  std::uintptr_t first = 0, end = 0;
  whole_pages(data, bytes, first, end);
  const unsigned n_threads = helper_threads() + 1;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t pages_per_thread = ((end - first) / page + n_threads - 1) / n_threads;
  auto map_in = [=](unsigned t) {
    const std::uintptr_t from = std::min(end, first + t * pages_per_thread * page);
    map_in_range(from, std::min(end, from + pages_per_thread * page));
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n_threads; ++t)
    threads.push_back(helper_thread([map_in, t] { map_in(t); }));
  map_in(0);
  for (std::thread& thread : threads)
    thread.join();
#else
  (void)data;
  (void)bytes;
#endif
}
