// The keys of qelmo-basic-metrics read by its swath profiles and channel
// bearings (steps_swath.cpp).
#ifndef BASIC_METRICS_KEYS_SWATH_HPP
#define BASIC_METRICS_KEYS_SWATH_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// Declares the settings of three separate blocks: swath profiles, a printed check of one bearing,
// and bearings along a channel. Main runs them in that order, before any terrain tool, and tests
// only one switch for each. For the swath that is calculate_swath_profile, so the two baseline
// switches work by turning it on while the settings are settled. The remaining keys shape a block
// that is already running.
inline const QelBoolKey calculate_swath_profile = QelBoolKey(
    "calculate_swath_profile", false,
    "Run a swath profile.",
    "Needs calculate_swath_along_line or calculate_swath_along_channel, which also switch it on.");

inline const QelBoolKey calculate_swath_along_line = QelBoolKey(
    "calculate_swath_along_line", false,
    "Swath along the polyline of the points in swath_points_csv.",
    "Points are placed every swath_point_spacing metres along the line.");

inline const QelBoolKey calculate_swath_along_channel = QelBoolKey(
    "calculate_swath_along_channel", false,
    "Swath along a channel.",
    "Two points are the upstream and downstream ends; more points are a full channel with a flowdistance(m) "
    "column.");

inline const QelBoolKey print_swath_rasters = QelBoolKey(
    "print_swath_rasters", true,
    "Also write the swath rasters _swathdist, _swathval and _swathnode.",
    "They show the distance along and from the baseline of every swath cell.");

inline const QelBoolKey make_categorised_swath = QelBoolKey(
    "make_categorised_swath", false,
    "Split the swath by the categories of an integer raster.",
    "The raster is swath_category_raster_prefix in the read path.");

// As print_channel_bearings defaults to true, this switch alone is enough to get the table.
inline const QelBoolKey channel_and_valley_width_extraction = QelBoolKey(
    "channel_and_valley_width_extraction", false,
    "Bearings of the channel through the points of valley_points_csv.",
    "Writes _bearings.csv when print_channel_bearings is true.");

inline const QelBoolKey test_bearing_template = QelBoolKey(
    "test_bearing_template", false,
    "Print test_bearing.",
    "A check of the bearing conventions.");

inline const QelBoolKey print_channel_bearings = QelBoolKey(
    "print_channel_bearings", true,
    "Write the bearings table of the bearings block.",
    "Bearings are in radians and degrees clockwise from north.");

inline const QelFloatKey swath_point_spacing = QelFloatKey(
    "swath_point_spacing", 500.0f, "500",
    "Spacing in metres of the points along a line baseline.",
    "")
    .greater_than(0);

// With the default point spacing of 500 m, a bin of 1000 m covers two point intervals of a line
// baseline.
inline const QelFloatKey swath_bin_spacing = QelFloatKey(
    "swath_bin_spacing", 1000.0f, "1000",
    "Width in metres of the distance bins of a swath.",
    "")
    .greater_than(0);

inline const QelFloatKey swath_width = QelFloatKey(
    "swath_width", 1000.0f, "1000",
    "Width in metres of the swath.",
    "")
    .greater_than(0);

// Clockwise from north, the default of 90 points due east.
inline const QelFloatKey test_bearing = QelFloatKey(
    "test_bearing", 90.0f, "90",
    "The bearing printed by test_bearing_template.",
    "Degrees.");

inline const QelIntKey test_scale = QelIntKey(
    "test_scale", 4,
    "Declared for the bearing tools.",
    "It has no effect.");

// The default of 4 spans 4 + 1 + 4 = 9 nodes, or 8 steps: 240 m along a straight row of 30 m
// cells. Zero is refused because both ends would be the same node, which has no direction.
inline const QelIntKey channel_bearing_node_spacing = QelIntKey(
    "channel_bearing_node_spacing", 4,
    "Nodes before and after a node that span its bearing.",
    "")
    .at_least(1)
    .within_grid(QelGridBound::Cells);

// The read path is not put in front of this name, unlike that of the category raster, so a
// relative name is resolved from the working directory.
inline const QelStringKey swath_points_csv = QelStringKey(
    "swath_points_csv", "swath.csv",
    "Points of the swath baseline (latitude, longitude).",
    "Opened under this name alone.");

inline const QelStringKey swath_category_raster_prefix = QelStringKey(
    "swath_category_raster_prefix", "terraces",
    "Category raster of the swath, in the read path.",
    "Without extension.");

inline const QelStringKey channel_or_valley_raster_prefix = QelStringKey(
    "channel_or_valley_raster_prefix", "channel",
    "Declared for older parameter files.",
    "It has no effect.");

inline const QelStringKey channel_or_valley_skeleton_prefix = QelStringKey(
    "channel_or_valley_skeleton_prefix", "skeleton",
    "Declared for older parameter files.",
    "It has no effect.");

// The default is the four-letter text NULL, not a null pointer.
inline const QelStringKey valley_points_csv = QelStringKey(
    "valley_points_csv", "NULL",
    "Channel or valley points of the bearings block.",
    "Opened under this name alone.");
}  // namespace basic_metrics_keys

#endif
