/*
 * Calibrates K from the old relief, derives both steepnesses from it, then places the knickpoint
 * by whether n is 1, above or below.
 */
#include "cosmo/QelStepChangeChannel.hpp"

#include <cmath>

bool QelStepChangeChannel::has_finite_channel() const
{
  // Infinity would pass the > 0 tests alone; a power that underflows to 0 fails them.
  return std::isfinite(K) && K > 0 && std::isfinite(SteepnessOld) && SteepnessOld > 0 &&
         std::isfinite(SteepnessNew) && SteepnessNew > 0;
}

float qel_steady_steepness(float uplift, float K, float n)
{
  return n == 1.0f ? uplift / K : std::pow(uplift / K, 1.0f / n);
}

QelStepChangeChannel qel_step_change_channel(float old_relief, float chi_max, float uplift_old, float uplift_new,
                                             float n, float age, float z_outlet)
{
  QelStepChangeChannel channel;
  const float U_old = uplift_old, U_new = uplift_new, t = age;
  // Relief 100, chi_max 10, U_old 0.001 and n = 2 give K = 0.00001, so k_old comes back as 100 /
  // 10 = 10.
  channel.K = U_old * std::pow(old_relief / chi_max, -n);
  const float K = channel.K;
  const float k_old = channel.SteepnessOld = qel_steady_steepness(U_old, K, n);
  const float k_new = channel.SteepnessNew = qel_steady_steepness(U_new, K, n);
  if (n == 1.0f)
  {
    channel.KnickpointChi = K * t;
    channel.KnickpointElevation = U_new * t + z_outlet;
  }
  else if (n > 1.0f)
  {
    // Solves k_old chi + (U_new - U_old) t = k_new chi, heights above the outlet.
    channel.KnickpointChi = (U_new - U_old) * t / (k_new - k_old);
    channel.KnickpointElevation = (U_new - U_old) * t * k_new / (k_new - k_old) + z_outlet;
  }
  else
  {
    channel.KnickpointChi = n * U_old * t / k_old;
    channel.KnickpointElevation = (U_new + (1 - n) * U_old) * t + z_outlet;
  }
  return channel;
}
