// The limits within which chi and the stepped sweeps stay meaningful in float
// arithmetic on a DEM of a given size: the checks of the concavity and step
// keys rest on them.
#ifndef QelChiNumerics_HPP
#define QelChiNumerics_HPP

#include <string>

// The largest concavity m/n at which chi stays a normal float on a DEM of
// nrows x ncols cells of `cell_size` metres with the reference area A_0 (m^2):
// beyond it (A_0 / A)^(m/n), or a step of one cell weighted by it, underflows
// to 0 for the largest drainage area the DEM can hold, or chi along the
// longest flow path overflows for the smallest.
double qel_largest_meaningful_concavity(int nrows, int ncols, double cell_size, double A_0);
// The reference areas A_0 (m^2) whose quotient A_0 / A stays a normal float
// for every drainage area A of the DEM, one cell to all of its cells:
// `lowest` and `highest` are rounded to two digits toward the inside, and
// `highest` is infinite where every float above `lowest` fits.
void qel_meaningful_reference_areas(int nrows, int ncols, double cell_size, double& lowest, double& highest);
// The smallest step that crosses `span` from `start` in at most `cells` steps,
// each of which still moves a float at the range's far end.
double qel_smallest_meaningful_step(double start, double span, long long cells);
// The largest meaningful concavity rounded down to the four digits a stop
// prints, so that the bound printed is the one applied.
double qel_concavity_bound(double largest);
// "at most <bound> (beyond it chi underflows to 0 or overflows on this DEM
// with <reference_area>)", for a bound of qel_concavity_bound and the
// reference area's key and value ("A_0 1").
std::string qel_concavity_requirement(double bound, const std::string& reference_area);

#endif
