// The vector atanf (both forms) of the toolbox against the C library's over
// every one of the 2^32 float bit patterns, on several threads: prints the
// form each runs, the number of values whose bits differ (the run fails on
// any), then the time per value of the library's and the toolbox's on one
// thread.
//   bench_fast_math [threads]   (default: half the cores)
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "toolbox/QelFastMath.hpp"

namespace
{
constexpr std::size_t Block = 1 << 16;

void fill_patterns(std::uint64_t first, std::size_t n, float* values)
{
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::uint32_t bits = static_cast<std::uint32_t>(first + i);
    std::memcpy(&values[i], &bits, sizeof bits);
  }
}

template <typename Fast, typename Library>
std::uint64_t exhaustive_differences(unsigned threads, Fast fast, Library library)
{
  std::atomic<std::uint64_t> differences{0};
  std::atomic<std::uint64_t> next_block{0};
  constexpr std::uint64_t Blocks = (std::uint64_t(1) << 32) / Block;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      std::vector<float> in(Block), out(Block);
      for (std::uint64_t b = next_block++; b < Blocks; b = next_block++)
      {
        fill_patterns(b * Block, Block, in.data());
        fast(in.data(), out.data(), Block);
        for (std::size_t i = 0; i < Block; ++i)
        {
          const float expected = library(in[i]);
          if (std::memcmp(&expected, &out[i], sizeof expected) != 0 && differences++ < 5)
            std::printf("  differs at %a: library %a, vector %a\n", in[i], expected, out[i]);
        }
      }
    });
  for (std::thread& worker : workers)
    worker.join();
  return differences;
}

// Seconds per value of `body` over 2^24 values spread across the floats
// that occur in the programs (magnitudes 2^-20 to 2^20).
template <typename Body>
double nanoseconds_per_value(Body body)
{
  constexpr std::size_t N = 1 << 24;
  std::vector<float> in(N), out(N);
  for (std::size_t i = 0; i < N; ++i)
    in[i] = std::ldexp(1.0f + static_cast<float>(i % 1021) / 1021.0f, static_cast<int>(i % 41) - 20);
  const double seconds = qelbench::seconds_of([&] { body(in.data(), out.data(), N); });
  return seconds * 1e9 / N;
}
}  // namespace

int main(int argc, char** argv)
{
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::max(1u, cores / 2);
  const char* const forms[3] = {"the library's (the vector form disagreed)", "four lanes", "eight lanes"};
  std::printf("atanf form in use: %s; four-lane form: %s\n", forms[static_cast<int>(qel_atan_floats_form())],
              forms[static_cast<int>(qel_atan_floats_four_lanes_form())]);

  const std::uint64_t atan_differences = exhaustive_differences(
      threads, [](const float* in, float* out, std::size_t n) { qel_atan_floats(in, out, n); },
      [](float x) { return std::atan(x); });
  std::printf("atanf: %llu of 2^32 float inputs differ from the library\n",
              static_cast<unsigned long long>(atan_differences));
  const std::uint64_t four_lane_differences = exhaustive_differences(
      threads, [](const float* in, float* out, std::size_t n) { qel_atan_floats_four_lanes(in, out, n); },
      [](float x) { return std::atan(x); });
  std::printf("atanf, four-lane form: %llu of 2^32 float inputs differ from the library\n",
              static_cast<unsigned long long>(four_lane_differences));

  const double atan_library = nanoseconds_per_value([](const float* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      out[i] = std::atan(in[i]);
  });
  const double atan_vector = nanoseconds_per_value(qel_atan_floats);
  std::printf("atanf: library %.2f ns, vector %.2f ns per value\n", atan_library, atan_vector);
  return atan_differences == 0 && four_lane_differences == 0 ? 0 : 1;
}
