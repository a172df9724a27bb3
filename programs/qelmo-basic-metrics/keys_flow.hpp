// The keys of qelmo-basic-metrics read by its flow block before the network
// (steps_flow.cpp): the routing outputs, edge influence, interior nodata,
// tagging, the divide finder and flow distance.
#ifndef BASIC_METRICS_KEYS_FLOW_HPP
#define BASIC_METRICS_KEYS_FLOW_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// Area that would enter from beyond the data is unknown, so the drainage area of a node downstream
// of the edge or of nodata may be too small. Masking those nodes leaves the ones whose upslope
// area lies wholly inside the DEM.
inline const QelBoolKey remove_nodes_influenced_by_edge = QelBoolKey(
    "remove_nodes_influenced_by_edge", false,
    "Writes _NoEdge: the filled DEM with nodata at every node downstream of the edge or of nodata.",
    "With remove_outer_nodes_for_edge_influence the edges of the filled DEM also become nodata before flow "
    "routing.");

// The replacement has to come before routing, since flow directions are worked out from the
// surface as it stands then. Losing one row or column on each side turns a 12 x 12 grid into 10 x
// 10 cells of data.
inline const QelBoolKey remove_outer_nodes_for_edge_influence = QelBoolKey(
    "remove_outer_nodes_for_edge_influence", false,
    "With remove_nodes_influenced_by_edge, replace the outer rows and columns of the filled DEM with nodata "
    "before routing.",
    "Alone it does nothing.");

inline const QelBoolKey isolate_pixels_draining_to_fixed_channel = QelBoolKey(
    "isolate_pixels_draining_to_fixed_channel", false,
    "Writes _IsolateFixedChannel: the filled DEM on the nodes draining to the channel of fixed_channel_csv_name.",
    "Donors whose upslope area touches nodata are left out.");

inline const QelBoolKey print_distance_from_outlet = QelBoolKey(
    "print_distance_from_outlet", false,
    "Writes _FDIST: the flow distance to base level.",
    "Filename includes _FDIST.");

inline const QelBoolKey use_xy_for_node_index = QelBoolKey(
    "use_xy_for_node_index", false,
    "Locate the fixed channel's points by X and Y.",
    "Otherwise by latitude and longitude.");

// The codes are powers of two counted clockwise from east, 1 shifted left once per 45 degree step:
// southwest is three steps on, so 1 << 3 = 8, and northeast is seven, so 128.
inline const QelBoolKey print_flow_direction_raster = QelBoolKey(
    "print_flow_direction_raster", false,
    "Writes _FlowDirection in the ArcMap convention.",
    "N 64, NE 128, E 1, SE 2, S 4, SW 8, W 16, NW 32, 0 for base level.");

// Not an output switch: it can alter the results of every later step that reads this DEM.
inline const QelBoolKey fill_interior_nodata = QelBoolKey(
    "fill_interior_nodata", false,
    "Fill nodata holes inside the DEM before flow routing.",
    "This changes the DEM held in memory for the flow block and everything after it.");

inline const QelBoolKey divide_finder = QelBoolKey(
    "divide_finder", false,
    "Tags the nodes draining to two strips along opposite edges.",
    "Writes _tagged and _tagged_basins.");

// With true the strip width counts rows, so 10 takes ten rows at each of the two edges; with false
// it counts columns.
inline const QelBoolKey horizontal_strips = QelBoolKey(
    "horizontal_strips", true,
    "Strips along the north and south edges (true) or west and east (false).",
    "Strip width is n_row_or_col_for_strips.");

inline const QelBoolKey tag_nodes = QelBoolKey(
    "tag_nodes", false,
    "Spread the tags of tagged_raster_input_name upslope.",
    "Writes _upslope_tagged_pixels.");

// The two directions have separate reaches, downslope_tagging_distance and
// upslope_tagging_distance.
inline const QelBoolKey tag_downslope_nodes = QelBoolKey(
    "tag_downslope_nodes", false,
    "Also spread the tags downslope.",
    "Writes _downslope_tagged_pixels.");

inline const QelBoolKey tag_nodes_from_categorised_channel = QelBoolKey(
    "tag_nodes_from_categorised_channel", false,
    "Tag nodes by the categories of a channel and stop.",
    "Experimental.");

// The distance is measured along the flow path and is not a count of cells. On a 30 m grid a
// straight step is 30 m and a diagonal one about 42.4 m, so 100 m spans three straight steps (90
// m) or two diagonal ones (about 85 m).
inline const QelFloatKey downslope_tagging_distance = QelFloatKey(
    "downslope_tagging_distance", 100.0f, "100",
    "Flow distance in metres of the downslope tags.",
    "")
    .at_least(0);

inline const QelFloatKey upslope_tagging_distance = QelFloatKey(
    "upslope_tagging_distance", 100.0f, "100",
    "Flow distance in metres of the upslope tags.",
    "")
    .at_least(0);

// A window needs at least one cell, hence the lower limit of 1. The upper limit depends on the
// grid, so it is no fixed number here and can be applied only once the DEM's size is known.
inline const QelIntKey window_for_filling_interior_nodata = QelIntKey(
    "window_for_filling_interior_nodata", 10,
    "Window width of the interior nodata filling.",
    "")
    .at_least(1)
    .within_grid(QelGridBound::LongerSide);

// Zero is accepted here, unlike for the filling window. The chained range calls are part of the
// initialiser, so the constant already carries its limits when it is first read.
inline const QelIntKey n_row_or_col_for_strips = QelIntKey(
    "n_row_or_col_for_strips", 10,
    "Strip width of the divide finder.",
    "")
    .at_least(0)
    .within_grid(QelGridBound::Cells);

// As with fixed_channel_csv_name, the default is the text NULL and not an empty name.
inline const QelStringKey tagged_raster_input_name = QelStringKey(
    "tagged_raster_input_name", "NULL",
    "Tag raster of tag_nodes, in the read path.",
    "Without extension.");

// The list travels as one string, so "10,20" holds two boundaries and the default holds the single
// boundary 0.
inline const QelStringKey category_boundaries = QelStringKey(
    "category_boundaries", "0",
    "Comma-separated category boundaries.",
    "");

inline const QelStringKey column_to_categorise = QelStringKey(
    "column_to_categorise", "flow_distance",
    "Column of the fixed channel that is categorised.",
    "");

// The default is one newline character, so a test for an empty string does not recognise it as
// unset.
inline const QelStringKey random_seed_for_categorisation_test = QelStringKey(
    "random_seed_for_categorisation_test", "\n",
    "Declared for the categorisation tools.",
    "");
}  // namespace basic_metrics_keys

#endif
