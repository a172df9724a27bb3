// The keys of qelmo-basic-metrics read by its steps on the DEM in memory
// (steps_terrain.cpp): the one-shot tools that edit the DEM, trimming, nodata
// punching, the valley tools, the nearest-to-nodata rasters and relief.
#ifndef BASIC_METRICS_KEYS_TERRAIN_HPP
#define BASIC_METRICS_KEYS_TERRAIN_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// Declares the settings of the tools that work directly on elevations, before any flow is routed.
// Pixel replacement and the elevation shift come first in main and end the run once their DEM is
// written. The others leave the DEM in memory as it is and write their results under their own
// suffixes. Punching comes before the valley tools because these can use the punched DEM of the
// same run.
inline const QelBoolKey replace_pixels = QelBoolKey(
    "replace_pixels", false,
    "Replace the pixels listed in pixels_to_replace_file, write the DEM as _pixels_replaced and stop.",
    "The table holds easting, northing and new value per line.");

inline const QelBoolKey print_trimmed_raster = QelBoolKey(
    "print_trimmed_raster", false,
    "Writes _TRIM: the DEM cut to its data with a margin of trimming_buffer_pixels.",
    "Later analyses still use the untrimmed DEM.");

inline const QelBoolKey punch_nodata = QelBoolKey(
    "punch_nodata", false,
    "Writes _Punched: the DEM with nodata where the punching raster passes punch_threshold.",
    "The punching raster is punch_raster_prefix in the read path.");

inline const QelBoolKey print_nearest_to_nodata_rasters = QelBoolKey(
    "print_nearest_to_nodata_rasters", false,
    "Distance to and value of the nearest data cell of every nodata cell, the lowest such value in a window, and "
    "an imposed-river DEM.",
    "Writes _DistToND, _ValueToND, _MinBankElev and _ImposedRiver.");

// Both settings include the threshold itself: with punch_threshold at 1000, a cell of exactly 1000
// is punched either way. Only the side that goes with it changes.
inline const QelBoolKey belowthresholdisnodata = QelBoolKey(
    "belowthresholdisnodata", true,
    "Punched cells are those at or below (true) or at or above (false) punch_threshold.",
    "Cells where the punching raster is nodata keep their elevation.");

inline const QelBoolKey create_valley_trough = QelBoolKey(
    "create_valley_trough", false,
    "Build a trough in the punched area and write _RiverTrough.",
    "Uses the punched DEM of this run or Punched_raster_prefix.");

// This works without create_valley_trough, since main starts the valley tools when either switch
// is on.
inline const QelBoolKey get_valley_centreline = QelBoolKey(
    "get_valley_centreline", false,
    "Build the trough and trace its centreline.",
    "Writes _valley_centreline_nodes.csv.");

inline const QelBoolKey print_relief_raster = QelBoolKey(
    "print_relief_raster", false,
    "Writes _BASICRELIEF: the relief in a window of relief_window.",
    "The window shape is relief_window_kernel_type.");

// The value is its own switch, so the default of 0 leaves the tool off. At the lower limit a cell
// at 500 m becomes about -999999500, still well above -1e10.
inline const QelFloatKey elevation_change = QelFloatKey(
    "elevation_change", 0.0f, "0.0",
    "Any value but 0 shifts every elevation by it, writes _elevadjusted and stops.",
    "In metres.")
    // Shifted elevations stay finite and above -1e10, below which the float
    // reader takes a cell for nodata.
    .at_least(-1e9)
    .at_most(1e9);

inline const QelFloatKey punch_threshold = QelFloatKey(
    "punch_threshold", 1000.0f, "1000",
    "Threshold on the punching raster.",
    "See belowthresholdisnodata.");

inline const QelFloatKey minimum_bank_elevation_window_radius = QelFloatKey(
    "minimum_bank_elevation_window_radius", 20.0f, "20",
    "Radius in metres of the window of the lowest bank elevation.",
    "")
    .at_least(0);

// The sign matters because the value is added: a lowest bank at 250 m is imposed as 251 m with the
// default, and as 247 m with -3.
inline const QelFloatKey river_depth = QelFloatKey(
    "river_depth", 1.0f, "1",
    "Added to the lowest bank elevation before it is imposed.",
    "In metres.")
    // Shifted elevations stay finite and above -1e10, below which the float
    // reader takes a cell for nodata.
    .at_least(-1e9)
    .at_most(1e9);

// With the default, a cell 50 m from the banks lies 5 m deep. The limit depends on the size of the
// grid because depth grows with distance.
inline const QelFloatKey trough_scaling_factor = QelFloatKey(
    "trough_scaling_factor", 0.100000001f, "0.1",
    "Depth of the trough per metre from the banks.",
    "")
    .at_least(0)
    .within_grid(QelGridBound::SlopeAcrossGrid);

inline const QelFloatKey relief_window = QelFloatKey(
    "relief_window", 200.0f, "200",
    "Window size in metres of the relief raster.",
    "")
    .greater_than(0)
    .within_grid(QelGridBound::LongerSideInMetres);

// The margin is counted in cells, so its width follows the resolution: 5 cells are 150 m on a 30 m
// grid. The default of 0 cuts tight to the data.
inline const QelIntKey trimming_buffer_pixels = QelIntKey(
    "trimming_buffer_pixels", 0,
    "Margin in cells kept around the data when trimming.",
    "")
    .at_least(0)
    .within_grid(QelGridBound::LongerSide);

inline const QelIntKey centreline_loops = QelIntKey(
    "centreline_loops", 5,
    "Number of cut-and-fill rounds of the valley trough.",
    "");

inline const QelIntKey relief_window_kernel_type = QelIntKey(
    "relief_window_kernel_type", 1,
    "Shape of the relief window: 0 square, 1 circle.",
    "");

inline const QelStringKey pixels_to_replace_file = QelStringKey(
    "pixels_to_replace_file", "pixels_to_replace.csv",
    "Pixel-replacement table in the read path.",
    "A header line, then easting, northing and new value per line.");

// This raster decides which cells are removed. Punched_raster_prefix, which differs by little more
// than a capital letter, names a DEM from which they have already been removed.
inline const QelStringKey punch_raster_prefix = QelStringKey(
    "punch_raster_prefix", "DEM_punch",
    "Punching raster, in the read path.",
    "Without extension.");

inline const QelStringKey Punched_raster_prefix = QelStringKey(
    "Punched_raster_prefix", "NULL",
    "A punched DEM in the read path for the valley tools.",
    "Without extension; used when punch_nodata is false.");
}  // namespace basic_metrics_keys

#endif
