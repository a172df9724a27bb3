// The slope-stability index: the closed-form distribution integrals (f2s, fa,
// fai*, f3s) behind the probability that a slope is stable.
#include "toolbox/QelStatsTools.hpp"

#include <algorithm>
#include <cmath>

// Turns ranges of slope parameters into one index by integrating uniform distributions in closed
// form instead of sampling them. StabilityIndex settles the clear-cut cases from the safety
// factors, then uses f2s, f3s or a weighted mix for the chance that a sum is at most 1, and
// returns one minus that. f3s handles a uniform term plus a product of two others, reducing it to
// f2s, fa or a difference of fai values. fa and fai share product_corners, whose ordering their
// pieces depend on.
float f2s(float x1, float x2, float y1, float y2, float z)
{
  const float D = 2.0f * (x2 - x1) * (y2 - y1);
  const float lo = std::min(x2 + y1, x1 + y2);
  const float hi = std::max(x2 + y1, x1 + y2);
  if (z <= x1 + y1)
    return 0.0f;
  // If either range has zero width, D is 0, but then lo equals x1 + y1 and hi equals x2 + y2, so
  // neither division by D is reached.
  if (z < lo)
    return (z - x1 - y1) * (z - x1 - y1) / D;
  // The middle piece is linear: x in [0, 1], y in [0, 2] and z = 1.5 give (1.5 - 0.5) / 2 = 0.5.
  if (z <= hi)
    return (z - x1 - y1 - 0.5f * std::min(x2 - x1, y2 - y1)) / std::max(x2 - x1, y2 - y1);
  if (z < x2 + y2)
  {
    const double beyond = z - x2 - y2;
    return static_cast<float>(1.0 - beyond * beyond / D);
  }
  return 1.0f;
}

namespace
{
// Corner products of Y on [y1, y2] and Z on [z1, z2], the roles swapped so
// that y1 z2 <= y2 z1.
struct ProductCorners
{
  float y1, y2, z1, z2, U, p1, p2, p3, p4;
};

ProductCorners product_corners(float y1, float y2, float z1, float z2)
{
  // A product does not care which factor is which, so swapping is free and ensures p2 <= p3. Y [1,
  // 2] with Z [1, 4] has 4 > 2, swaps, and yields corners 1, 2, 4, 8.
  if (y1 * z2 > y2 * z1)
  {
    std::swap(y1, z1);
    std::swap(y2, z2);
  }
  return {y1, y2, z1, z2, (y2 - y1) * (z2 - z1), y1 * z1, y1 * z2, y2 * z1, y2 * z2};
}
}  // namespace

float fa(float y1, float y2, float z1, float z2, float v)
{
  const ProductCorners c = product_corners(y1, y2, z1, z2);
  if (v <= c.p1)
    return 0.0f;
  // A zero lower bound ends up as y1 after the swap, so p2 is 0 and this division by p1 is
  // skipped.
  if (v <= c.p2)
    return (v * std::log(v / c.p1) - v + c.p1) / c.U;
  if (v <= c.p3)
    return (v * std::log(c.z2 / c.z1) - c.y1 * (c.z2 - c.z1)) / c.U;
  if (v < c.p4)
    return (v * std::log(c.p4 / v) + v + c.p1 - c.p3 - c.p2) / c.U;
  return 1.0f;
}

// The antiderivatives vanish at v = 0, where v^2 ln v has its limit 0.
float fai2(float y1, float y2, float z1, float z2, float v)
{
  if (v == 0.0f)
    return 0.0f;
  const float U = (y2 - y1) * (z2 - z1);
  const float p1 = y1 * z1;
  return (0.5f * v * v * std::log(v / p1) - 0.75f * v * v + v * p1) / U;
}

float fai3(float y1, float y2, float z1, float z2, float v)
{
  if (v == 0.0f)
    return 0.0f;
  const float U = (y2 - y1) * (z2 - z1);
  return (0.5f * v * v * std::log(z2 / z1) - (z2 - z1) * y1 * v) / U;
}

float fai4(float y1, float y2, float z1, float z2, float v)
{
  if (v == 0.0f)
    return 0.0f;
  const float U = (y2 - y1) * (z2 - z1);
  const float p1 = y1 * z1, p2 = y1 * z2, p3 = y2 * z1, p4 = y2 * z2;
  return (0.5f * v * v * std::log(p4 / v) + 0.75f * v * v + p1 * v - p3 * v - p2 * v) / U;
}

float fai5(float, float, float, float, float v)
{
  return v;
}

float fai(float y1, float y2, float z1, float z2, float v)
{
  const ProductCorners c = product_corners(y1, y2, z1, z2);
  // Offsets that keep the integral continuous across the pieces.
  const float h = (c.p2 == 0.0f) ? 0.0f
                                 : fai2(c.y1, c.y2, c.z1, c.z2, c.p2) - fai2(c.y1, c.y2, c.z1, c.z2, c.p1) -
                                       fai3(c.y1, c.y2, c.z1, c.z2, c.p2);
  const float g = (c.p3 == 0.0f) ? 0.0f
                                 : fai3(c.y1, c.y2, c.z1, c.z2, c.p3) + h - fai4(c.y1, c.y2, c.z1, c.z2, c.p3);
  if (v <= c.p1)
    return 0.0f;
  if (v <= c.p2)
    return fai2(c.y1, c.y2, c.z1, c.z2, v) - fai2(c.y1, c.y2, c.z1, c.z2, c.p1);
  if (v <= c.p3)
    return fai3(c.y1, c.y2, c.z1, c.z2, v) + h;
  if (v < c.p4)
    return fai4(c.y1, c.y2, c.z1, c.z2, v) + g;
  // Beyond p4 the distribution is 1, so its integral grows by exactly v - p4.
  return g + fai4(c.y1, c.y2, c.z1, c.z2, c.p4) - c.p4 + v;
}

float f3s(float x1, float x2, float y1, float y2, float z1, float z2, float w)
{
  if (x1 > x2 || y1 > y2 || z1 > z2 || x1 < 0.0f || y1 < 0.0f || z1 < 0.0f)
    return 1000.0f;
  // A fixed factor leaves the product uniform, and would make U zero in fa and fai, so this test
  // must come first.
  if (y1 == y2 || z1 == z2)
    return f2s(x1, x2, y1 * z1, y2 * z2, w);
  if (x1 == x2)
    return fa(y1, y2, z1, z2, w - x1);
  // Averages fa(w - x) over x in [x1, x2], which is a difference of its antiderivative fai.
  return (fai(y1, y2, z1, z2, w - x1) - fai(y1, y2, z1, z2, w - x2)) / (x2 - x1);
}

float StabilityIndex(float s, float a, float c1, float c2, float phi1, float phi2, float x1, float x2, float r1,
                     float r2, float fs_min, float fs_max)
{
  // A flat slope returns early because the terms below divide by sin_theta.
  if (s == 0.0f)
    return 10.0f;
  const float theta = std::atan(s);
  const float sin_theta = std::sin(theta);
  const float x_low = std::min(x1, x2);
  const float x_high = std::max(x1, x2);
  // Relative wetness at the two ends of the recharge range, unclamped.
  const float W_low = x_low * a / sin_theta;
  const float W_high = x_high * a / sin_theta;
  const float w_low = std::min(1.0f, W_low);
  const float w_high = std::min(1.0f, W_high);
  if (fs_max < 1.0f)
    return 0.0f;
  if (fs_min >= 1.0f)
    return fs_min > 10.0f ? 10.0f : fs_min;

  const float cohesion_low = c1 / sin_theta;
  const float cohesion_high = c2 / sin_theta;
  const float cotangent = std::cos(theta) / sin_theta;
  const float t1 = std::tan(phi1);
  const float t2 = std::tan(phi2);
  auto saturated_failure = [&]() {
    return f2s(cohesion_low, cohesion_high, (1.0f - r1) * cotangent * t1, (1.0f - r2) * cotangent * t2, 1.0f);
  };
  float failure;
  if (w_low == 1.0f)
  {
    failure = saturated_failure();
  }
  else if (w_high < 1.0f)
  {
    failure = f3s(cohesion_low, cohesion_high, (1.0f - r1 * W_high) * cotangent, (1.0f - r2 * W_low) * cotangent, t1,
                  t2, 1.0f);
  }
  else
  {
    const float unsaturated =
        f3s(cohesion_low, cohesion_high, (1.0f - r1) * cotangent, (1.0f - r2 * W_low) * cotangent, t1, t2, 1.0f);
    // Weights each part by its share of the wetness range: W_low = 0.6 and W_high = 1.6 give 0.6
    // saturated and 0.4 unsaturated. This branch has W_low < 1 <= W_high, so the divisor is
    // positive.
    failure = saturated_failure() * (W_high - 1.0f) / (W_high - W_low) + unsaturated * (1.0f - W_low) / (W_high - W_low);
  }
  const float index = 1.0f - failure;
  return index > 10.0f ? 10.0f : index;
}
