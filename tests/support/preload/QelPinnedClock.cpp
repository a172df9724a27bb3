// Preloaded into a program run (LD_PRELOAD), this pins the clock that seeds
// the segment fitter's Monte Carlo, as scripts/output-digests.sh pins it, so
// that two runs of one program on the same elevations write the same files.
#include <ctime>

extern "C" std::time_t time(std::time_t* t) noexcept
{
  const std::time_t pinned = 1700000000;
  if (t != nullptr)
    *t = pinned;
  return pinned;
}
