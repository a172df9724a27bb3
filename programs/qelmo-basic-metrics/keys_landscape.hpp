// The keys of qelmo-basic-metrics read by the steady-state landscape a run
// may work on instead of its DEM (steps_landscape.cpp).
#ifndef BASIC_METRICS_KEYS_LANDSCAPE_HPP
#define BASIC_METRICS_KEYS_LANDSCAPE_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// Declares the settings of a synthetic landscape: its grid, the seed and order of its random
// surface, and the erosion law that shapes it. Each key joins a name, a default and help texts,
// with any limits chained onto the constructor. The keys are inline constants, so all sources that
// include the header share the same objects.
inline const QelBoolKey create_a_steady_landscape = QelBoolKey(
    "create_a_steady_landscape", false,
    "Make a steady-state landscape and use it for the whole run.",
    "The DEM of the parameter file is not needed.");

// The square of the upper limit, 1e28 m^2, still fits in a float, whose largest value is about
// 3.4e38.
inline const QelFloatKey steady_state_resolution = QelFloatKey(
    "steady_state_resolution", 30.0f, "30",
    "Cell size in metres of the steady landscape.",
    "")
    .at_least(0.001)
    .at_most(1e14);

// Truncation makes 2.9 the same seed as 2.
inline const QelFloatKey random_seed = QelFloatKey(
    "random_seed", 1.0f, "1",
    "Seed of the steady landscape, truncated to an integer.",
    "");

// At steady state U = K A^m S^n, and solving it for S takes the power 1/n, so n may not be zero.
inline const QelFloatKey steady_state_n = QelFloatKey(
    "steady_state_n", 1.0f, "1",
    "Slope exponent n of the erosion law.",
    "")
    .greater_than(0);

inline const QelFloatKey steady_state_m = QelFloatKey(
    "steady_state_m", 0.449999988f, "0.45",
    "Drainage-area exponent m of the erosion law.",
    "")
    .at_least(0);

// With 30 m cells of 900 m^2, the default is crossed at 112 cells.
inline const QelFloatKey steady_state_threshold_hillslope_area = QelFloatKey(
    "steady_state_threshold_hillslope_area", 100000.0f, "100000",
    "Drainage area in m^2 below which a cell is hillslope.",
    "")
    .at_least(0);

inline const QelFloatKey steady_state_threshold_hillslope_gradient = QelFloatKey(
    "steady_state_threshold_hillslope_gradient", 0.400000006f, "0.4",
    "Gradient of hillslope cells.",
    "")
    .at_least(0);

// The default equals 0.4 mm/yr, or 400 m in a million years.
inline const QelFloatKey steady_state_U = QelFloatKey(
    "steady_state_U", 0.00039999999f, "0.0004",
    "Uplift rate in m/yr.",
    "")
    .greater_than(0);

inline const QelFloatKey steady_state_target_fluvial_relief = QelFloatKey(
    "steady_state_target_fluvial_relief", 200.0f, "200",
    "Relief in metres for which K is tuned.",
    "")
    .greater_than(0)
    .at_most(1e30);

inline const QelIntKey steady_state_nrows = QelIntKey(
    "steady_state_nrows", 200,
    "Rows of the steady landscape.",
    "")
    .at_least(1);

inline const QelIntKey steady_state_ncols = QelIntKey(
    "steady_state_ncols", 400,
    "Columns of the steady landscape.",
    "")
    .at_least(1);

inline const QelIntKey steady_state_n_cycles = QelIntKey(
    "steady_state_n_cycles", 20,
    "Snapping cycles of the steady landscape.",
    "");

inline const QelIntKey steady_state_ds_feature_order = QelIntKey(
    "steady_state_ds_feature_order", 3,
    "Feature order of the diamond-square surface.",
    "");

inline const QelIntKey snap_print_rate = QelIntKey(
    "snap_print_rate", 10,
    "Declared for the snapping tools.",
    "");
}  // namespace basic_metrics_keys

#endif
