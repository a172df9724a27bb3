/*
 * Scans a table of ascending upper bounds and returns the weight of the first row whose bound is
 * not below m/n.
 */
#include "chi/QelDenoisingWeight.hpp"

float qel_denoising_weight_for_concavity(float m_over_n)
{
  const struct
  {
      double most_movern;
      float weight;
  } table[] = {{0.1, 0.1f},   {0.15, 0.3f},  {0.2, 0.5f},   {0.3, 2},      {0.35, 3},     {0.4, 5},
               {0.45, 10},    {0.5, 20},     {0.55, 40},    {0.6, 100},    {0.65, 200},   {0.7, 300},
               {0.75, 500},   {0.8, 1000},   {0.85, 2000},  {0.9, 5000},   {0.95, 10000}};
  const double movern = static_cast<double>(m_over_n);
  // Order matters: 0.42 passes 0.4 and stops at 0.45, giving 10.
  for (const auto& row : table)
    if (row.most_movern >= movern)
      return row.weight;
  return 2000;
}
