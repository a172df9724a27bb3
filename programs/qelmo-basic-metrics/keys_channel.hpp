// The keys of qelmo-basic-metrics read by its tools on one fixed channel
// (steps_channel.cpp) and by the single channel of its flow block
// (steps_flow.cpp).
#ifndef BASIC_METRICS_KEYS_CHANNEL_HPP
#define BASIC_METRICS_KEYS_CHANNEL_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
inline const QelBoolKey extract_single_channel = QelBoolKey(
    "extract_single_channel", false,
    "Trace a channel from the first point of channel_source_fname.",
    "Writes _single_channel_nodes.csv.");

// D8 passes the whole area of a cell to one of its eight neighbours, while D-infinity can divide
// it between two, so the same channel can carry different areas under the two settings.
inline const QelBoolKey use_dinf_for_single_channel = QelBoolKey(
    "use_dinf_for_single_channel", false,
    "Drainage area of the single channel from D-infinity.",
    "Otherwise D8.");

// The channel goes onto a copy, so the DEM itself keeps its elevations and the altered surface is
// found in the written raster.
inline const QelBoolKey impose_single_channel = QelBoolKey(
    "impose_single_channel", false,
    "Impose the channel of fixed_channel_csv_name on a copy of the DEM.",
    "Writes _imposed_channels.");

// The buffer has no slope key of its own: a min_slope_for_fill of 0.0001 gives a buffer slope of
// 0.0002, and changing the fill slope changes both.
inline const QelBoolKey buffer_single_channel = QelBoolKey(
    "buffer_single_channel", true,
    "Impose the fixed channel with a buffer of sloping cells.",
    "The buffer slope is twice min_slope_for_fill.");

inline const QelBoolKey use_XY_for_buffer = QelBoolKey(
    "use_XY_for_buffer", false,
    "Locate the buffered channel by its X and Y columns.",
    "Otherwise by latitude and longitude.");

// The minimum is shared with the filling of the DEM. At 0.0001 the channel has to fall at least 1
// mm in every 10 m of its length.
inline const QelBoolKey force_single_channel_slope = QelBoolKey(
    "force_single_channel_slope", false,
    "Enforce a minimum downstream slope on the fixed channel.",
    "The minimum is min_slope_for_fill.");

inline const QelBoolKey fixed_channel_dig_and_slope = QelBoolKey(
    "fixed_channel_dig_and_slope", false,
    "Declared for older parameter files.",
    "It has no effect.");

inline const QelBoolKey centre_and_interpolate_channel_coordinates = QelBoolKey(
    "centre_and_interpolate_channel_coordinates", false,
    "Move the fixed channel's points to cell centres and fill gaps between them.",
    "Writes centred_ and interpolated_ tables.");

// Unlike centre_and_interpolate_channel_coordinates, this ends the run once the table is prepared.
inline const QelBoolKey prepare_single_channel_from_xy = QelBoolKey(
    "prepare_single_channel_from_xy", false,
    "Prepare a fixed-channel table from x and y data and stop.",
    "Writes centred_ and interpolated_ tables with burned flow distances.");

// A positive value lowers the channel and a negative one raises it: a drop of 5 takes 400 m to 395
// m. The third argument is the default written as text, so it has to change together with the
// number before it.
inline const QelFloatKey single_channel_drop = QelFloatKey(
    "single_channel_drop", 0.0f, "0",
    "Metres subtracted from the fixed channel's elevations.",
    "")
    // Shifted elevations stay finite and above -1e10, below which the float
    // reader takes a cell for nodata.
    .at_least(-1e9)
    .at_most(1e9);

// The literal is the float nearest to 0.01 written out, the same value as 0.01f, and the text
// beside it gives the short form.
inline const QelFloatKey single_channel_dig = QelFloatKey(
    "single_channel_dig", 0.00999999978f, "0.01",
    "Declared for older parameter files.",
    "It has no effect.")
    .at_least(-1e9)
    .at_most(1e9);

inline const QelStringKey channel_source_fname = QelStringKey(
    "channel_source_fname", "single_channel_source",
    "Source point table of the single channel, in the read path.",
    "The whole file name; only its first point is used.");

// The default is the four-letter text NULL, not a null pointer or an empty string, so a test for
// "no table" has to compare the text. One value can also name two different files when the read
// path is not the working directory.
inline const QelStringKey fixed_channel_csv_name = QelStringKey(
    "fixed_channel_csv_name", "NULL",
    "Table of a fixed channel.",
    "In the read path; centre_and_interpolate_channel_coordinates and prepare_single_channel_from_xy open it "
    "under its name alone, from the working directory.");

// The unit in brackets is part of the default column name, not a note to the reader.
inline const QelStringKey single_channel_fd_string = QelStringKey(
    "single_channel_fd_string", "flow distance(m)",
    "Flow-distance column of a channel table.",
    "");

inline const QelStringKey single_channel_elev_string = QelStringKey(
    "single_channel_elev_string", "elevation(m)",
    "Elevation column of a channel table.",
    "");

inline const QelStringKey test_single_channel_name = QelStringKey(
    "test_single_channel_name", "test_single_channel",
    "Declared for older parameter files.",
    "It has no effect.");

inline const QelStringKey X_column_name = QelStringKey(
    "X_column_name", "X",
    "Easting column of a channel table.",
    "");

inline const QelStringKey Y_column_name = QelStringKey(
    "Y_column_name", "Y",
    "Northing column of a channel table.",
    "");
}  // namespace basic_metrics_keys

#endif
