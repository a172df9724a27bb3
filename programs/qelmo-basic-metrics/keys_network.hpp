// The keys of qelmo-basic-metrics read by its channel network stretch
// (steps_network.cpp): the network's tables and rasters and the hypsometric
// integral.
#ifndef BASIC_METRICS_KEYS_NETWORK_HPP
#define BASIC_METRICS_KEYS_NETWORK_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// Declares the switches and limits of the tables and rasters derived from the channel network. The
// switches default to off, so a run asks for each product by name. The three HI keys work as a
// set: they describe one row of elevation bins, and main checks them against each other and
// against the DEM header before the DEM is loaded.
inline const QelBoolKey print_channel_data_plus_surface_metrics = QelBoolKey(
    "print_channel_data_plus_surface_metrics", false,
    "Writes _CN_surface_metrics.csv with slope, relief and curvature.",
    "This runs the surface fitting, which is slow. Without use_extended_channel_data this table is written in "
    "place of _CN.csv.");

inline const QelBoolKey print_channel_tips_raster = QelBoolKey(
    "print_channel_tips_raster", false,
    "Writes _chan_tips: the top channel_tips_pixel_distance nodes of every channel.",
    "1 on the tips, nodata elsewhere.");

inline const QelBoolKey print_junction_angles_to_csv = QelBoolKey(
    "print_junction_angles_to_csv", false,
    "Writes _FULL_JAngles.csv: every junction angle.",
    "");

inline const QelBoolKey print_segment_bearings_and_gradients_to_csv = QelBoolKey(
    "print_segment_bearings_and_gradients_to_csv", false,
    "Writes _segment_bearings.csv.",
    "Every segment of the network.");

inline const QelBoolKey calculate_hypsometric_integral = QelBoolKey(
    "calculate_hypsometric_integral", false,
    "Writes _HI.csv: upslope elevation bins per channel node.",
    "Bins of HI_bin_width from HI_lower_limit to HI_upper_limit.");

// Zero is refused because bins of no width would never reach the upper limit. The defaults give
// (8000 - 0) / 500 = 16 bins.
inline const QelFloatKey HI_bin_width = QelFloatKey(
    "HI_bin_width", 500.0f, "500",
    "Elevation bin width of the hypsometric table.",
    "In metres.")
    .greater_than(0);

inline const QelFloatKey HI_lower_limit = QelFloatKey(
    "HI_lower_limit", 0.0f, "0",
    "Lowest bin edge of the hypsometric table.",
    "In metres.");

// This must exceed HI_lower_limit, a rule between two keys that no single declaration can hold, so
// main tests it when calculate_hypsometric_integral is on.
inline const QelFloatKey HI_upper_limit = QelFloatKey(
    "HI_upper_limit", 8000.0f, "8000",
    "Highest bin edge of the hypsometric table.",
    "In metres.");

inline const QelIntKey channel_tips_pixel_distance = QelIntKey(
    "channel_tips_pixel_distance", 10,
    "Nodes of each channel marked by the channel-tips raster.",
    "")
    .at_least(1)
    .within_grid(QelGridBound::Cells);
}  // namespace basic_metrics_keys

#endif
