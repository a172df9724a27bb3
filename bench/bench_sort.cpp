// Sorting floats with their index permutation (matlab_float_sort) against
// std::sort of the bare values, the ceiling for any comparison of speed.
//
//   bench_sort [number of values, default 100000000] [seed, default 1]
//
// Each method runs in its own child process on the same synthetic data
// (elevation-like values with many ties), so that each reports its own
// peak memory.
#include "BenchSupport.hpp"
#include "toolbox/QelStatsTools.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

using qelbench::peak_memory_mib;
using qelbench::seconds_since;

namespace
{
std::vector<float> synthetic_values(std::size_t n, unsigned seed)
{
  // A rough surface rounded to centimetres: smooth trends, noise and ties.
  std::mt19937 engine(seed);
  std::normal_distribution<float> noise(0.0f, 15.0f);
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    const float trend = 500.0f + 0.00001f * static_cast<float>(i % 10000000);
    values[i] = std::round((trend + noise(engine)) * 100.0f) / 100.0f;
  }
  return values;
}

void run_in_child(const char* name, std::size_t n, unsigned seed, const std::function<void(std::vector<float>&)>& sort)
{
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0)
  {
    std::vector<float> values = synthetic_values(n, seed);
    const double memory_before = peak_memory_mib();
    const auto start = std::chrono::steady_clock::now();
    sort(values);
    const double seconds = seconds_since(start);
    std::printf("%-34s %10.3f s %14.3e values/s   peak memory %8.1f MB (input alone %.1f MB)\n", name, seconds,
                n / seconds, peak_memory_mib(), memory_before);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}
}  // namespace

int main(int argc, char** argv)
{
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000ull;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1u;
  std::printf("Sorting %zu floats\n", n);

  run_in_child("std::sort of the values", n, seed, [](std::vector<float>& values) {
    std::sort(values.begin(), values.end());
    if (!std::is_sorted(values.begin(), values.end()))
      std::abort();
  });

  run_in_child("matlab_float_sort (with index)", n, seed, [n](std::vector<float>& values) {
    std::vector<float> sorted;
    std::vector<std::size_t> index;
    matlab_float_sort(values, sorted, index);
    if (!std::is_sorted(sorted.begin(), sorted.end()) || sorted[n / 2] != values[index[n / 2]])
      std::abort();
  });

  run_in_child("matlab_float_sort_descending", n, seed, [](std::vector<float>& values) {
    std::vector<float> sorted;
    std::vector<std::size_t> index;
    matlab_float_sort_descending(values, sorted, index);
    if (!std::is_sorted(sorted.rbegin(), sorted.rend()))
      std::abort();
  });

  if (n <= 20000000ull)
    run_in_child("std::sort of indices (index_cmp)", n, seed, [](std::vector<float>& values) {
      std::vector<std::size_t> index(values.size());
      std::iota(index.begin(), index.end(), 0);
      std::sort(index.begin(), index.end(), index_cmp<float>(values));
    });
  return 0;
}
