// The keys that only qelmo-hillslope-channel-coupling reads, each with its default, its range and
// its help texts.

#ifndef COUPLING_KEYS_HPP
#define COUPLING_KEYS_HPP

#include "app/QelSharedKeys.hpp"

namespace coupling_keys
{
// The shared keys read as this program's own.
using namespace qel_keys;


// The fitted curvature is the default source. Setting this to true also needs curvature_fname,
// whose default names no raster.
inline const QelBoolKey read_curvature_raster = QelBoolKey(
    "read_curvature_raster", false,
    "Reads a curvature raster in place of the fitted curvature.",
    "The raster is named by curvature_fname.");

// The default is the four-character text "NULL", not a null pointer, so an unset name has to be
// recognised by comparing text. The same holds for the other file keys below.
inline const QelStringKey curvature_fname = QelStringKey(
    "curvature_fname", "NULL",
    "Prefix of the curvature raster, in the read path, without extension.",
    "Only read with read_curvature_raster.");

// The lower limit is fixed, but the upper one follows the size of the DEM, so it can only be
// worked out once the grid's dimensions are known. 0 leaves the mask unpadded.
inline const QelIntKey StreamNetworkPadding = QelIntKey(
    "StreamNetworkPadding", 0,
    "Pads the channel-network mask by this many pixels.",
    "So that hilltops next to channels are not taken.")
    .at_least(0)
    .within_grid(QelGridBound::LongerSide);

// Unlike curvature_fname and ChannelSegments_file, this value must carry its own directory,
// because the read path is not put in front of it.
inline const QelStringKey Floodplain_file = QelStringKey(
    "Floodplain_file", "NULL",
    "Prefix of a floodplain mask raster.",
    "Merged into the channel-network mask; read without the read path.");

inline const QelStringKey ChannelSegments_file = QelStringKey(
    "ChannelSegments_file", "NULL",
    "The name of a channel segments raster (in the read path, without extension).",
    "The older file key channel segments fname names it too; this key wins when both are set.");

// Forms a range with max_stream_order_to_extract_basins. Stream orders start at 1, so the default
// of 0 shuts out no channel at the low end.
inline const QelIntKey min_stream_order_to_extract_basins = QelIntKey(
    "min_stream_order_to_extract_basins", 0,
    "Lowest stream order of the legacy ridge extraction.",
    "Legacy code only. Use run_HFR_analysis now with use_legacy_HFR set to false.")
    .at_least(0);

inline const QelIntKey max_stream_order_to_extract_basins = QelIntKey(
    "max_stream_order_to_extract_basins", 100,
    "Highest stream order of the legacy ridge extraction.",
    "Legacy code only. Use run_HFR_analysis now with use_legacy_HFR set to false.")
    .at_least(0);

// 0.400000006f is the same float as 0.4f; the separate text "0.4" gives the default in its short
// form. The test is strict: a slope equal to the threshold is removed, and a threshold of 0 leaves
// no hilltop pixels.
inline const QelFloatKey Threshold_Hilltop_Gradient = QelFloatKey(
    "Threshold_Hilltop_Gradient", 0.400000006f, "0.4",
    "Hilltop pixels remain only where their slope is below this.",
    "Rise over run.")
    .at_least(0);

// Negative thresholds are meaningful here, so the value need only be finite. With the default, a
// pixel of curvature -0.01 stays and a flat one of 0 goes; a threshold of -0.02 would remove both.
inline const QelFloatKey Threshold_Hilltop_Curvature = QelFloatKey(
    "Threshold_Hilltop_Curvature", 0.0f, "0.0",
    "Hilltop pixels remain only where their curvature is below this.",
    "In 1/m.")
    .finite();

// A pixel counts itself, so one that receives no flow has a count of 1 and passes the default. At
// 0 even those pixels exceed the limit and none remain.
inline const QelIntKey Threshold_Hilltop_Contributing_Pixels = QelIntKey(
    "Threshold_Hilltop_Contributing_Pixels", 1,
    "Hilltop pixels with more contributing pixels than this are removed.",
    "1 keeps only pixels that receive no flow.")
    .at_least(0);

// The limit is inclusive: at 50, a hilltop 50 m away is removed and one 51 m away stays. A winding
// flow path of 80 m still counts as 50 m if its channel cell lies 50 m off in a straight line.
inline const QelIntKey Threshold_Distance_From_Channel = QelIntKey(
    "Threshold_Distance_From_Channel", 0,
    "Hilltop pixels this close to a channel, or closer, are removed.",
    "In metres, in a straight line from the hilltop to the first channel cell of at least "
    "Threshold_Stream_Order on its flow path (its nearest downslope channel, not the nearest channel in any "
    "direction; the path's end when it meets none); 0 removes none.")
    .at_least(0);

// At 2, a flow path that meets a first-order channel is followed on to the first cell of order 2
// or more, and the distance is taken to that cell.
inline const QelIntKey Threshold_Stream_Order = QelIntKey(
    "Threshold_Stream_Order", 1,
    "Lowest stream order of the channels of the distance filter.",
    "Used with Threshold_Distance_From_Channel.")
    .at_least(1);

inline const QelBoolKey run_HFR_analysis = QelBoolKey(
    "run_HFR_analysis", false,
    "Extracts ridges and routes flow from every hilltop to the channels.",
    "This switches on ridge extraction and the hillslope rasters.");

// Picks which routing runs once run_HFR_analysis is on. When true, main keeps the network, basins,
// slope and curvature in memory until the routing is done; only the current routing fills the
// routed hilltops that the join reads.
inline const QelBoolKey use_legacy_HFR = QelBoolKey(
    "use_legacy_HFR", false,
    "Runs the legacy hilltop flow routing.",
    "Legacy code only. Use run_HFR_analysis now with this set to false.");

// The join needs both of those results: the routed hilltops and the rows of the segmented table.
// It runs last, after the grids have been released.
inline const QelBoolKey map_hilltops_to_channels = QelBoolKey(
    "map_hilltops_to_channels", false,
    "Joins every hilltop to the channel segment its flow path reaches.",
    "This switches on run_HFR_analysis and the segmented channel-steepness table.");

inline const QelBoolKey write_hilltops = QelBoolKey(
    "write_hilltops", false,
    "Legacy routing: prints the hilltop raster.",
    "Filename includes _Hilltops");

inline const QelBoolKey write_hilltop_curvature = QelBoolKey(
    "write_hilltop_curvature", false,
    "Legacy routing: prints the hilltop-curvature raster.",
    "Filename includes _HFR_CHT");

inline const QelBoolKey write_hillslope_length = QelBoolKey(
    "write_hillslope_length", false,
    "Legacy routing: prints the hillslope-length raster.",
    "Filename includes _HFR_LH");

inline const QelBoolKey write_hillslope_gradient = QelBoolKey(
    "write_hillslope_gradient", false,
    "Legacy routing: prints the hillslope-gradient raster.",
    "Filename includes _HFR_SLP");

inline const QelBoolKey write_hillslope_relief = QelBoolKey(
    "write_hillslope_relief", false,
    "Legacy routing: prints the hillslope-relief raster.",
    "Filename includes _HFR_Relief");

inline const QelBoolKey print_hillslope_traces = QelBoolKey(
    "print_hillslope_traces", false,
    "Prints the flow path of the hilltops to a csv.",
    "Filename includes _hillslope_traces");

// At 10, one trace in ten is printed. The step cannot be 0, and its upper limit is tied to the
// number of cells in the grid.
inline const QelIntKey hillslope_trace_thinning = QelIntKey(
    "hillslope_trace_thinning", 1,
    "Prints every n-th trace.",
    "1 prints every trace.")
    .within_grid(QelGridBound::Cells)
    .at_least(1);

inline const QelBoolKey hillslope_traces_basin_filter = QelBoolKey(
    "hillslope_traces_basin_filter", false,
    "Legacy routing: keeps the traces inside the basins.",
    "Legacy code only.");

inline const QelBoolKey MaskHilltopstoBasins = QelBoolKey(
    "MaskHilltopstoBasins", true,
    "Legacy routing: keeps hilltops inside the selected basins only.",
    "Legacy code only.");

inline const QelBoolKey RemoveSteepHilltops = QelBoolKey(
    "RemoveSteepHilltops", true,
    "Legacy routing: keeps hilltops with slopes below Threshold_Hilltop_Gradient only.",
    "Legacy code only.");

// This tests the sign of the curvature, whereas Threshold_Hilltop_Curvature sets an adjustable
// limit.
inline const QelBoolKey RemovePositiveHilltops = QelBoolKey(
    "RemovePositiveHilltops", true,
    "Legacy routing: keeps hilltops with negative curvature only.",
    "Legacy code only.");

inline const QelBoolKey complete_hilltop_masking = QelBoolKey(
    "complete_hilltop_masking", true,
    "Not used by this program.",
    "Legacy code only. Use run_HFR_analysis now.");

}  // namespace coupling_keys

#endif
