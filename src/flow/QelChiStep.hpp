// The chi increment of one step down a flow path, dx (A_0 / A)^(m/n), in one
// place for every chi integral of the library, so that the flow network, the
// channel profiles, the channel trees and the chi networks give one chi.
#ifndef QelChiStep_HPP
#define QelChiStep_HPP

#include <cmath>

// The step of a node to its receiver: `step_length` is the length of that
// step (the node's own D8 step, or the flow distance it spans) and `area` the
// node's own drainage area, not the receiver's. Single precision with a
// single-precision power, the quotient A_0 / A formed first; callers add the
// result to the receiver's chi.
inline float qel_chi_step_own_area(float step_length, float area, float m_over_n, float A_0)
{
  return step_length * powf(A_0 / area, m_over_n);
}

// The knickpoint overview's variant: the straight-line distance between the
// cell centres of the node and its receiver, weighted by the mean of their
// two drainage areas, in double precision.
inline double qel_chi_step_mean_area(double straight_step, double node_area, double receiver_area, double m_over_n,
                                     double A_0)
{
  const double mean_area = 0.5 * (node_area + receiver_area);
  return std::pow(A_0 / mean_area, m_over_n) * straight_step;
}

#endif
