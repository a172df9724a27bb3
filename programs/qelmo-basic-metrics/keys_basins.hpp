// The keys of qelmo-basic-metrics read by its basin stretch
// (steps_basins.cpp): basin selection and what is written of the basins.
#ifndef BASIC_METRICS_KEYS_BASINS_HPP
#define BASIC_METRICS_KEYS_BASINS_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// The two column groups depend on surface switches outside this header, so with neither of them on
// the table has no slope and no curvature columns.
inline const QelBoolKey calculate_basin_statistics = QelBoolKey(
    "calculate_basin_statistics", false,
    "Writes _basin_details.csv: slope and curvature statistics per basin.",
    "Columns for slope need print_slope, for curvature print_curvature.");

// The number of files grows with the selection: 20 basins give 60 tables, three for each basin
// index <i>.
inline const QelBoolKey print_basin_perimeters = QelBoolKey(
    "print_basin_perimeters", false,
    "Three perimeter tables per basin.",
    "Files _basin_<i>_perimeter.csv, _CLEANperimeter.csv and _CLEAN_ORDEREDperimeter.csv.");

// The value in the parameter file is not the last word: a false here can still end as true, so its
// absence does not prove that no basins are selected.
inline const QelBoolKey find_basins = QelBoolKey(
    "find_basins", false,
    "Select basins.",
    "Also set by print_chi_data_maps and the outlet keys.");

// On by default, so basins whose drainage may be cut off by the edge are left out unless asked
// for. The adjacent literals join into one text with nothing between them, so each piece that
// continues must end in its own space.
inline const QelBoolKey prune_edge_draining_basins = QelBoolKey(
    "prune_edge_draining_basins", true,
    "Drop basins influenced by the DEM's edge or by nodata above the junctions tested.",
    "In the size window a basin is dropped when a cell draining to its junction lies on the DEM's outer rows "
    "or columns or beside nodata; the reach from the junction down to the basin's outlet is not tested. A "
    "BaselevelJunctions_file list is tested at the junctions just upstream of each; outlets are not tested.");

inline const QelBoolKey clip_raster_to_basins = QelBoolKey(
    "clip_raster_to_basins", false,
    "Writes _BASINCLIP: the filled DEM clipped to the basins.",
    "Trimmed to the basins' extent.");

inline const QelBoolKey print_junction_angles_to_csv_in_basins = QelBoolKey(
    "print_junction_angles_to_csv_in_basins", false,
    "Writes _FULL_Basins_JAngles.csv.",
    "The junctions of the selected basins.");

inline const QelBoolKey print_segment_bearings_and_gradients_to_csv_in_basins = QelBoolKey(
    "print_segment_bearings_and_gradients_to_csv_in_basins", false,
    "Writes _basins_segment_bearings.csv.",
    "The segments of the selected basins.");
}  // namespace basic_metrics_keys

#endif
