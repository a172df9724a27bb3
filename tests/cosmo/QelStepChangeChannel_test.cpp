// The channel after a step change of uplift: erodibility, steepness and the
// knickpoint, by hand for n below, at and above 1.
#include "cosmo/QelStepChangeChannel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// A basin of relief 100 m over a chi of 50 m, uplift doubling from 1e-3 to
// 2e-3 m/yr, 10 kyr ago, above an outlet at 30 m.
constexpr float kRelief = 100, kChiMax = 50, kOld = 0.001f, kNew = 0.002f, kAge = 10000, kOutlet = 30;

struct Case
{
    float n;
    float K, steepness_old, steepness_new, knickpoint_chi, knickpoint_z;
};

TEST(QelStepChangeChannel, ErodibilitySteepnessAndKnickpointByHand)
{
  // K = U_old (relief / chi_max)^-n, so the old steepness is relief / chi_max
  // = 2 for every n.
  const float root2 = std::sqrt(2.0f);
  const Case cases[] = {
      // n = 1: K = 5e-4, k_new = 4; the knickpoint travels K t = 5 in chi and
      // stands U_new t = 20 m above the outlet.
      {1.0f, 0.0005f, 2, 4, 5, 50},
      // n = 2: K = 2.5e-4, k_new = sqrt(8); chi = (U_new - U_old) t / (k_new - k_old).
      {2.0f, 0.00025f, 2, 2 * root2, 10 / (2 * root2 - 2), 10 * 2 * root2 / (2 * root2 - 2) + kOutlet},
      // n = 1/4: K = 1e-3 / 2^(1/4), k_new = 32; chi = n U_old t / k_old = 1.25,
      // z = (U_new + (1 - n) U_old) t = 27.5 m above the outlet.
      {0.25f, 0.001f / std::pow(2.0f, 0.25f), 2, 32, 1.25f, 57.5f},
  };
  for (const Case& c : cases)
  {
    const QelStepChangeChannel channel = qel_step_change_channel(kRelief, kChiMax, kOld, kNew, c.n, kAge, kOutlet);
    EXPECT_TRUE(channel.has_finite_channel()) << c.n;
    EXPECT_NEAR(channel.K, c.K, 1e-5 * c.K) << c.n;
    EXPECT_NEAR(channel.SteepnessOld, c.steepness_old, 1e-4) << c.n;
    EXPECT_NEAR(channel.SteepnessNew, c.steepness_new, 1e-4) << c.n;
    EXPECT_NEAR(channel.KnickpointChi, c.knickpoint_chi, 1e-3) << c.n;
    EXPECT_NEAR(channel.KnickpointElevation, c.knickpoint_z, 1e-3) << c.n;
  }
}

TEST(QelStepChangeChannel, AboveOneTheKnickpointLiesOnTheNewProfile)
{
  // With n > 1 the knickpoint is where the new steady profile from the
  // outlet, z_outlet + k_new chi, meets the raised old one.
  for (float n : {1.5f, 2.0f, 3.0f})
  {
    const QelStepChangeChannel channel = qel_step_change_channel(kRelief, kChiMax, kOld, kNew, n, kAge, kOutlet);
    EXPECT_NEAR(channel.KnickpointElevation, kOutlet + channel.SteepnessNew * channel.KnickpointChi, 1e-3) << n;
    EXPECT_NEAR(channel.KnickpointElevation,
                kOutlet + (kNew - kOld) * kAge + channel.SteepnessOld * channel.KnickpointChi, 1e-3)
        << n;
  }
}

TEST(QelStepChangeChannel, ChannelBeyondTheRangeOfAFloatIsNotFinite)
{
  // K = U_old (relief / chi_max)^-n: a relief of 1 over a chi of 1e30 with
  // n = -2 takes it below the smallest float, and no old uplift gives none.
  EXPECT_FALSE(qel_step_change_channel(1, 1e30f, kOld, kNew, -2.0f, kAge, kOutlet).has_finite_channel());
  EXPECT_FALSE(qel_step_change_channel(kRelief, kChiMax, 0, kNew, 1.0f, kAge, kOutlet).has_finite_channel());
  EXPECT_EQ(qel_steady_steepness(0.002f, 0.001f, 1.0f), 2.0f);
  EXPECT_FLOAT_EQ(qel_steady_steepness(0.004f, 0.001f, 2.0f), 2.0f);
}
}  // namespace
