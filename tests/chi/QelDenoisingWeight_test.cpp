// The denoising weight the knickpoint analysis takes for an m/n when none is
// given.
#include "chi/QelDenoisingWeight.hpp"

#include <gtest/gtest.h>

namespace
{
struct WeightCase
{
    float m_over_n;
    float weight;
};
}  // namespace

TEST(QelDenoisingWeight, TheFirstBoundAtLeastTheConcavityGivesTheWeight)
{
  const WeightCase cases[] = {
      {0.0f, 0.1f},    // below every bound
      {0.05f, 0.1f},
      {0.12f, 0.3f},   // between 0.1 and 0.15
      {0.5f, 20},      // exactly a bound: that bound's weight
      {0.45f, 10},     // 0.45f is just below 0.45
      {0.9f, 5000},    // 0.9f is just below 0.9
      {0.95f, 10000},  // the last bound
  };
  for (const WeightCase& c : cases)
    EXPECT_FLOAT_EQ(qel_denoising_weight_for_concavity(c.m_over_n), c.weight) << "m/n " << c.m_over_n;
}

TEST(QelDenoisingWeight, ComparesTheSinglePrecisionConcavityInDoublePrecision)
{
  // 0.1f and 0.3f lie just above 0.1 and 0.3, so they take the next bound's
  // weight, not the one their decimal text names.
  EXPECT_FLOAT_EQ(qel_denoising_weight_for_concavity(0.1f), 0.3f);
  EXPECT_FLOAT_EQ(qel_denoising_weight_for_concavity(0.3f), 3);
}

TEST(QelDenoisingWeight, BeyondTheLastBoundTheWeightFallsBackTo2000)
{
  EXPECT_FLOAT_EQ(qel_denoising_weight_for_concavity(0.96f), 2000);
  EXPECT_FLOAT_EQ(qel_denoising_weight_for_concavity(2.0f), 2000);
}
