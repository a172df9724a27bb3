/*
 * Detects AVX2 with the compiler's processor builtins and caches the answer in a static.
 */
#include "toolbox/QelProcessor.hpp"

bool qel_processor_has_avx2()
{
#if defined(__x86_64__)
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has_avx2;
#else
  return false;
#endif
}
