// qelmo-hillslope-channel-coupling: channel networks, basins and chi maps of
// a DEM, then ridges and hilltops with their curvature, flow routed from every
// hilltop down to the channel network, and the join of the hillslope
// measurements (length, relief, gradient, hilltop curvature) to the
// channel-steepness segments of the channels the paths reach.
//
// Every output is named output prefix (write path + write fname) + a suffix.
// The analyses run in one fixed order, each under its switch; they share the
// run objects of CouplingRun, built once by the conditioning and network steps.
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/QelProgramStartup.hpp"
#include "app/QelSkeletonChannelHeads.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace
{
const char* const kProgramName = "qelmo-hillslope-channel-coupling";

QelProgramIdentity coupling_identity()
{
  // The literal lines are padded by hand to one common width, and the remaining ones are framed by
  // qel_framed_line. A changed literal needs its padding adjusted, or the right-hand bars no
  // longer line up.
  return qel_program_identity(kProgramName, {
      qel_rule(),
      "|| Welcome to the coupled channel and hillslope tool!  ||",
      "|| This program has a number of options to make chi    ||",
      "|| plots and to map out slopes in chi space.           ||",
      qel_framed_line("It was developed by the QelmoTerrain team"),
      qel_framed_line("for hillslope and channel analysis"),
      qel_framed_line("of digital elevation models."),
      qel_framed_line("Contributors are listed in the documentation."),
      qel_rule(),
      "|| Citation for this code is:                          ||",
      std::string("|| ") + QelSuiteCitation,
      "|| If you use these routines please cite:              ||",
      qel_framed_line("QelmoTerrain hilltop flow routing,"),
      qel_framed_line("hillslope length and relief from topography,"),
      qel_framed_line("see the documentation for the full reference."),
      "|| and                                                 ||",
      qel_framed_line("QelmoTerrain chi segmentation,"),
      qel_framed_line("channel steepness from chi profiles,"),
      qel_framed_line("see the documentation for the full reference."),
  });
}

// ===========================================================================
// Parameter table
// ===========================================================================

void add_conditioning_keys(QelParameterTable& table)
{
  // A float default is given twice, as a number and as text. Both must be changed together, or the
  // text no longer states the value in use.
  table.add_float("minimum_elevation", 0.0f, "0.0",
                  "All elevation values below this become nodata if remove_seas is true.", "Usually 0.");
  table.add_float("maximum_elevation", 30000.0f, "30000.0",
                  "All elevation values above this become nodata if remove_seas is true.", "Pick a big number.");
  table.add_float("min_slope_for_fill", 0.0001f, "0.0001",
                  "Minimum slope between pixels for the filling algorithm.", "Best not to change the default.");
  table.add_bool("raster_is_filled", false, "This reads a pre-existing fill raster to save time.",
                 "You need to have printed the fill raster if you set this to true.");
  // With the default limits of 0 and 30000, a cell of -5 m and a cell of 40000 m both become
  // nodata, while a cell of 0 m stays.
  table.add_bool("remove_seas", true,
                 "Slightly misleading name; it replaces both high and low DEM values with nodata.",
                 "This gets rid of low lying areas but also is handy when the nodata is not translated from the "
                 "raw DEM and it is full of funny large numbers.");
  // The stop takes effect in coupling_main after the switch fix-ups and after the burn rasters and
  // the DEM have been loaded. A check run therefore still needs the DEM and takes the time to read
  // it.
  table.add_bool("only_check_parameters", false, "This just checks parameters without running an analysis.",
                 "For bug checking.");
  // With this on, the filled surface and the flow grid can be smaller than the DEM. Rasters read
  // from file, and the raw DEM itself, then have to be cut to the flow grid before they are read
  // by row and column, which on_flow_grid and qel_on_flow_grid do.
  table.add_bool("use_spiral_trimmer_for_edge_influence", false,
                 "Trims the DEM to a rectangle of data and sets its edge cells to nodata.",
                 "Use this if you want to avoid edge effects of your flow routing.");
  table.add_bool("print_fill_raster", false, "Prints the fill raster.", "Filename includes _Fill");
  table.add_float("surface_fitting_radius", 12.0f, "12",
                  "Radius in metres of the window over which a polynomial surface is fitted to get slope, aspect "
                  "and curvature.",
                  "If not bigger than the pixel_size*sqrt(2) then will increase to that number.");
  // The polynomial fit still runs when this is set, because slope, aspect and planform curvature
  // come from it. Only the curvature slot is replaced.
  table.add_bool("read_curvature_raster", false, "Reads a curvature raster in place of the fitted curvature.",
                 "The raster is named by curvature_fname.");
  table.add_string("curvature_fname", "NULL", "Prefix of the curvature raster, in the read path, without extension.",
                   "Only read with read_curvature_raster.");
  table.add_bool("write_hillshade", false, "Write the hillshade raster.", "Filename includes _HS");
  table.add_bool("print_slope", false, "Prints the slope raster from the surface fitting.", "Filename includes _Slope");
  table.add_bool("print_aspect", false, "Prints the aspect raster from the surface fitting.",
                 "Filename includes _Aspect");
  table.add_bool("print_curvature", false, "Prints the curvature raster from the surface fitting.",
                 "Filename includes _Curvature");
  table.add_bool("print_planform_curvature", false, "Prints the planform curvature raster from the surface fitting.",
                 "Filename includes _PlanCurv");
}

void add_channel_keys(QelParameterTable& table)
{
  // The count does not change with resolution but the area does: 1000 pixels are 1000 m^2 on a 1 m
  // grid and 100000 m^2 on a 10 m grid. The value is also the upper limit for
  // threshold_pixels_for_chi.
  table.add_int("threshold_contributing_pixels", 1000,
                "The number of contributing pixels needed to start a channel using the threshold method.",
                "This is in pixels not drainage area.");
  // If this and print_perona_malik_channels are both on, both extractions run and the Perona-Malik
  // sources replace the Wiener ones. If either is on, the pixel threshold is not used for sources.
  table.add_bool("print_wiener_channels", false, "Extracts the channel network with the Wiener method.",
                 "A Wiener filter and a quantile-quantile threshold of curvature.");
  table.add_bool("print_perona_malik_channels", false, "Extracts the channel network with the Perona-Malik method.",
                 "A Perona-Malik filter and a quantile-quantile threshold of curvature.");
  table.add_float("pruning_drainage_area", 1000.0f, "1000",
                  "Channels of the Wiener and Perona-Malik methods with less than this drainage area are pruned.",
                  "In m^2.");
  table.add_int("connected_components_threshold", 100, "Number of connected pixels to classify as a channel.",
                "Used in the Wiener and Perona-Malik methods.");
  table.add_int("StreamNetworkPadding", 0, "Pads the channel-network mask by this many pixels.",
                "So that hilltops next to channels are not taken.");
  table.add_bool("print_stream_order_raster", false,
                 "Prints the stream-order raster (_SO) and the stream-network mask (_MaskedStreamNetwork).",
                 "Generates big files so we suggest printing the network to csv.");
  table.add_bool("print_channels_to_csv", false, "Prints the channel network to a csv file.",
                 "This version produces smaller files than the raster version.");
  // Read only together with print_channels_to_csv, since it changes the columns of that table and
  // writes nothing by itself.
  table.add_bool("use_extended_channel_data", false,
                 "If this is true you get more data columns in your channel network csv.",
                 "Elevation and donor junctions of every channel node.");
  table.add_bool("print_junction_index_raster", false, "Prints the junction-index raster.",
                 "Generates a big file so we suggest printing the junctions to csv.");
  table.add_bool("print_junctions_to_csv", false, "Prints a csv with the locations and numbers of the junctions.",
                 "This is better to use than the raster version.");
  table.add_bool("print_sources_to_csv", false, "Prints the sources to a csv file.",
                 "Each source on its own row with latitude and longitude columns.");
  table.add_bool("print_channels_to_line_vector", false,
                 "If this is true print a geojson with the channel network as a polyline.",
                 "Used for more efficient visualisation of the channel network.");
  table.add_bool("convert_csv_to_geojson", false, "Converts csv files to geojson files",
                 "Makes csv output easier to read with a GIS. Warning: these files are much bigger than csv files.");
  table.add_string("Floodplain_file", "NULL", "Prefix of a floodplain mask raster.",
                   "Merged into the channel-network mask; read without the read path.");
  table.add_string("CHeads_file", "NULL", "The name of a channel heads file.",
                   "A csv with latitude and longitude columns, such as the sources table of the channel-extraction "
                   "tool.");
  table.add_string("ChannelSegments_file", "NULL", "The name of a channel segments raster.",
                   "Give it with the parameter-file key channel segments fname.");
}

void add_basin_keys(QelParameterTable& table)
{
  // A base-level junctions file takes precedence: when one is named, the outlet points are not
  // read even if this is true.
  table.add_bool("get_basins_from_outlets", false, "Selects basins from the outlet points of basin_outlet_csv.",
                 "The points snap to the nearest channel of at least threshold_stream_order_for_snapping.");
  table.add_string("basin_outlet_csv", "NULL", "A csv of outlet latitudes and longitudes, in the read path.",
                   "Used with get_basins_from_outlets.");
  table.add_int("search_radius_nodes", 8, "Window in pixels for snapping outlet points to channels.",
                "Larger windows find channels farther from the points.");
  table.add_int("threshold_stream_order_for_snapping", 1, "The lowest stream order to which outlet points snap.",
                "Raise it to keep points off small tributaries.");
  // Junction numbers belong to one particular network. A file made with another source threshold,
  // extraction method or DEM may point to different junctions, so it should come from a run with
  // the same channel settings.
  table.add_string("BaselevelJunctions_file", "NULL", "A text file of base-level junction numbers.",
                   "Junction numbers of the network this run builds, separated by white space.");
  table.add_int("minimum_basin_size_pixels", 1000, "Smallest basin kept, in pixels.",
                "Basins are selected among all junctions of the network.");
  table.add_int("maximum_basin_size_pixels", 1000000000, "Largest basin kept, in pixels.",
                "Basins are selected among all junctions of the network.");
  table.add_bool("extend_channel_to_node_before_receiver_junction", true,
                 "Extends each basin's channel to the node just before the receiver junction.",
                 "Keeps the channels consistent with basin ordering.");
  table.add_bool("print_basin_raster", false, "Prints the raster of basins and its table.",
                 "Filenames include _AllBasins");
  table.add_int("min_stream_order_to_extract_basins", 0, "Lowest stream order of the legacy ridge extraction.",
                "Legacy code only. Use run_HFR_analysis now with use_legacy_HFR set to false.");
  table.add_int("max_stream_order_to_extract_basins", 100, "Highest stream order of the legacy ridge extraction.",
                "Legacy code only. Use run_HFR_analysis now with use_legacy_HFR set to false.");
  table.add_bool("test_drainage_boundaries", true, "Not used by this program.", "Kept for older parameter files.");
  table.add_bool("only_take_largest_basin", false, "Not used by this program.", "Kept for older parameter files.");
}

void add_hilltop_keys(QelParameterTable& table)
{
  table.add_bool("extract_ridges", false, "Extracts ridges and hilltops and writes the hilltop table (_RidgeData).",
                 "Output is a csv file. If you set run_HFR_analysis to true this will also be set to true by "
                 "default");
  table.add_float("Threshold_Hilltop_Gradient", 0.4f, "0.4",
                  "Hilltop pixels remain only where their slope is below this.", "Rise over run.");
  table.add_float("Threshold_Hilltop_Curvature", 0.0f, "0.0",
                  "Hilltop pixels remain only where their curvature is below this.", "In 1/m.");
  table.add_int("Threshold_Hilltop_Contributing_Pixels", 1,
                "Hilltop pixels with more contributing pixels than this are removed.",
                "1 keeps only pixels that receive no flow.");
  table.add_int("Threshold_Distance_From_Channel", 0,
                "Hilltop pixels this close to a channel, or closer, are removed.", "In metres; 0 removes none.");
  table.add_int("Threshold_Stream_Order", 1, "Lowest stream order of the channels of the distance filter.",
                "Used with Threshold_Distance_From_Channel.");
  table.add_bool("run_HFR_analysis", false, "Extracts ridges and routes flow from every hilltop to the channels.",
                 "This switches on ridge extraction and the hillslope rasters.");
  table.add_bool("use_legacy_HFR", false, "Runs the legacy hilltop flow routing.",
                 "Legacy code only. Use run_HFR_analysis now with this set to false.");
  table.add_bool("map_hilltops_to_channels", false,
                 "Joins every hilltop to the channel segment its flow path reaches.",
                 "This switches on run_HFR_analysis and the segmented channel-steepness table.");
  // fix_up_switches turns this key and the four write_ keys below it on whenever run_HFR_analysis
  // is on. A false in the parameter file therefore does not suppress the rasters of a legacy
  // routing run.
  table.add_bool("write_hilltops", false, "Legacy routing: prints the hilltop raster.", "Filename includes _Hilltops");
  table.add_bool("write_hilltop_curvature", false, "Legacy routing: prints the hilltop-curvature raster.",
                 "Filename includes _HFR_CHT");
  table.add_bool("write_hillslope_length", false, "Legacy routing: prints the hillslope-length raster.",
                 "Filename includes _HFR_LH");
  table.add_bool("write_hillslope_gradient", false, "Legacy routing: prints the hillslope-gradient raster.",
                 "Filename includes _HFR_SLP");
  table.add_bool("write_hillslope_relief", false, "Legacy routing: prints the hillslope-relief raster.",
                 "Filename includes _HFR_Relief");
  table.add_bool("print_hillslope_traces", false, "Prints the flow path of the hilltops to a csv.",
                 "Filename includes _hillslope_traces");
  table.add_int("hillslope_trace_thinning", 1, "Prints every n-th trace.", "1 prints every trace.");
  table.add_bool("hillslope_traces_basin_filter", false, "Legacy routing: keeps the traces inside the basins.",
                 "Legacy code only.");
  table.add_bool("MaskHilltopstoBasins", true, "Legacy routing: keeps hilltops inside the selected basins only.",
                 "Legacy code only.");
  table.add_bool("RemoveSteepHilltops", true,
                 "Legacy routing: keeps hilltops with slopes below Threshold_Hilltop_Gradient only.",
                 "Legacy code only.");
  table.add_bool("RemovePositiveHilltops", true, "Legacy routing: keeps hilltops with negative curvature only.",
                 "Legacy code only.");
  table.add_bool("complete_hilltop_masking", true, "Not used by this program.",
                 "Legacy code only. Use run_HFR_analysis now.");
}

void add_chi_keys(QelParameterTable& table)
{
  table.add_float("A_0", 1.0f, "1.0", "The A_0 parameter for chi computation.",
                  "Usually set to 1 so that the slope in chi-elevation space is the same as k_sn");
  table.add_float("m_over_n", 0.5f, "0.5", "The concavity index for chi calculations.",
                  "Default is 0.5 but possibly 0.45 is better.");
  table.add_int("threshold_pixels_for_chi", 0, "Contributing pixels below which a node gets no chi value.",
                "At most threshold_contributing_pixels; channel nodes without chi are left out of the segments.");
  table.add_bool("print_chi_data_maps", false, "Prints a simple table of chi along the channels.",
                 "Filename includes _chi_data_map");
  table.add_bool("print_segmented_M_chi_map_to_csv", false,
                 "Segments the chi profiles and prints the segmented channel steepness to csv.",
                 "Filename includes _MChiSegmented");
  // Takes effect only within print_segmented_M_chi_map_to_csv. The fit then uses one iteration and
  // a skip of 0, and the n_iterations and skip keys are ignored.
  table.add_bool("print_segments", false, "Numbers the segments and prints them with the channel data.",
                 "Runs the segmentation once without Monte Carlo iterations.");
  // Takes effect only when print_segments is on as well, because the raster is made from the
  // numbering done there.
  table.add_bool("print_segments_raster", false, "Prints the raster of segment numbers.",
                 "Filename includes _Segments");
  table.add_int("n_iterations", 20, "Number of Monte Carlo iterations of the segment fitting.",
                "More iterations are slower and more stable.");
  table.add_int("minimum_segment_length", 10, "Fewest nodes in a segment.", "Shorter segments follow more noise.");
  table.add_int("maximum_segment_length", 100000, "Longest segment of the segment numbering.",
                "In metres of flow distance.");
  table.add_int("n_nodes_to_visit", 10, "Nodes visited below a junction when segments are fitted across junctions.",
                "The default is fine.");
  table.add_int("target_nodes", 80, "Length in nodes of the pieces into which channels are cut for segment fitting.",
                "See Kestrin et al 2014 JGR-ES for details. 80 is okay. 120 will take forever. 60 too short");
  table.add_int("skip", 2,
                "A parameter used in segmentation. This is the mean number of pixels skipped for each pixel "
                "selected. The actual number skipped in each iteration is uniformly distributed between 0 and "
                "2*skip. This approach is taken to constrain uncertainty in segments.",
                "The default is fine.");
  table.add_float("sigma", 20.0f, "20", "Elevation noise in metres assumed by the segment fitting.",
                  "Larger values give fewer segments.");
  table.add_bool("burn_raster_to_csv", false, "Adds the values of a raster to the segmented channel table.",
                 "The raster is named by burn_raster_prefix.");
  table.add_string("burn_raster_prefix", "NULL", "Prefix of the raster to burn, in the read path, without extension.",
                   "Used with burn_raster_to_csv.");
  table.add_string("burn_data_csv_column_header", "burned_data", "Header of the burned column.",
                   "Used with burn_raster_to_csv.");
  // The second burn reads the table that the first burn wrote, and so it depends on
  // burn_raster_to_csv.
  table.add_bool("secondary_burn_raster_to_csv", false, "Adds the values of a second raster to the same table.",
                 "Works only together with burn_raster_to_csv.");
  table.add_string("secondary_burn_raster_prefix", "NULL",
                   "Prefix of the second raster to burn, in the read path, without extension.",
                   "Used with secondary_burn_raster_to_csv.");
  table.add_string("secondary_burn_data_csv_column_header", "secondary_burned_data",
                   "Header of the second burned column.", "Used with secondary_burn_raster_to_csv.");
}

void add_ranges(QelParameterTable& table)
{
  // require_at_least admits the bound itself and require_greater_than does not. A
  // StreamNetworkPadding of 0 is accepted and means no padding, whereas an A_0 of 0 is refused.
  table.require_at_least("min_slope_for_fill", 0);
  table.require_greater_than("surface_fitting_radius", 0);
  table.require_at_least("threshold_contributing_pixels", 1);
  table.require_at_least("pruning_drainage_area", 0);
  table.require_at_least("connected_components_threshold", 1);
  table.require_at_least("StreamNetworkPadding", 0);
  table.require_at_least("search_radius_nodes", 0);
  table.require_at_least("minimum_basin_size_pixels", 0);
  table.require_at_least("maximum_basin_size_pixels", 1);
  // Chi sums (A_0 / A) raised to m_over_n along the channel, so an A_0 of 0 would make chi 0 along
  // the whole network and leave no axis on which to fit segments.
  table.require_greater_than("A_0", 0);
  table.require_at_least("n_iterations", 1);
  table.require_at_least("minimum_segment_length", 1);
  table.require_greater_than("maximum_segment_length", 0);
  table.require_at_least("n_nodes_to_visit", 0);
  table.require_at_least("target_nodes", 1);
  table.require_at_least("skip", 0);
  table.require_greater_than("sigma", 0);
  table.require_meaningful_concavity("m_over_n");
  // Counts of nodes: a channel holds at most every cell of the DEM.
  for (const char* count : {"minimum_segment_length", "n_nodes_to_visit", "target_nodes", "skip",
                            "hillslope_trace_thinning"})
    table.require_within_grid(count, QelGridBound::Cells);
  // Padding beyond the longer side of the DEM changes nothing more.
  table.require_within_grid("StreamNetworkPadding", QelGridBound::LongerSide);
}

QelParameterTable coupling_parameters()
{
  // The ranges come last because they refer to keys by name, and those keys are added by the five
  // calls before. A new key needs its add_ call in one of these groups and, if it has limits, an
  // entry in add_ranges.
  QelParameterTable table;
  add_conditioning_keys(table);
  add_channel_keys(table);
  add_basin_keys(table);
  add_hilltop_keys(table);
  add_chi_keys(table);
  add_ranges(table);
  return table;
}

// ===========================================================================
// The run objects
// ===========================================================================

// Slots of the surface-fitting rasters; only slope, aspect, curvature and
// planform curvature are computed, the other slots hold placeholders.
const int kSlopeSlot = 1;
// The slot numbers are positions in the vector returned by surface_metrics and must agree with the
// ones in its selection list {0, 1, 1, 1, 1, 0, 0, 0}. Positions 1 to 4 are switched on there, and
// reading another slot would give a placeholder.
const int kAspectSlot = 2;
const int kCurvatureSlot = 3;
const int kPlanformCurvatureSlot = 4;

// What every analysis of the run reads: the conditioned terrain with its flow
// routing, the surface metrics, the channel network and the selected basins.
struct CouplingRun
{
    // Terrain is built here from the DEM and the filled surface, so constructing the run object is
    // what routes the flow. The metrics are taken over by move. The remaining members start empty
    // and are filled by the run steps in the order set in coupling_main.
    CouplingRun(QelProgramStartup& startup, const QelRasterInfo& dem_header, const QelRaster& dem,
                const QelRaster& filled_surface, std::vector<QelRaster> surface_metrics)
        : Startup(startup), Parameters(startup.parameters()),
          Terrain(dem_header, dem, filled_surface, startup.parameters().BoundaryConditions),
          SurfaceMetrics(std::move(surface_metrics))
    {
    }

    // These accessors index the vector without a check, so the metrics handed to the constructor
    // must hold at least five rasters. They return references into the run, and a change made
    // through one is seen by the later steps.
    QelRaster& slope() { return SurfaceMetrics[kSlopeSlot]; }
    QelRaster& aspect() { return SurfaceMetrics[kAspectSlot]; }
    QelRaster& curvature() { return SurfaceMetrics[kCurvatureSlot]; }
    QelRaster& planform_curvature() { return SurfaceMetrics[kPlanformCurvatureSlot]; }
    QelFlowInfo& flow() { return Terrain.FlowInfo; }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
    std::string prefix() const { return Parameters.output_prefix(); }

    // Held by reference, so the start-up object has to outlive the run. The steps use it to reach
    // the parser for file names that are set by parser keys and not by the parameter table.
    QelProgramStartup& Startup;
    // The same object that fix_up_switches has already changed, so the steps see the implied
    // switches and the capped chi threshold.
    QelRunParameters& Parameters;
    // Holds the DEM as loaded beside the filled surface. The two can differ in size after
    // trimming, and only the filled surface is certain to match the row and column numbers of the
    // flow routing.
    QelConditionedTerrain Terrain;
    std::vector<QelRaster> SurfaceMetrics;
    // Read at start-up when their header files exist.
    QelRaster BurnRaster;
    QelRaster SecondaryBurnRaster;

    // The flow rasters on the grid of the flow routing.
    QelIndexRaster ContributingPixels;
    // An area, unlike ContributingPixels, which counts cells. On a 2 m grid a node with 50
    // contributing pixels drains 200 m^2.
    QelRaster DrainageArea;
    QelRaster FlowDistance;

    // Node indices of the channel heads on the flow grid. find_sources stops the run when it finds
    // none, so the later steps can rely on at least one.
    std::vector<int> Sources;
    QelJunctionNetwork Network;
    // Channel cells hold data; every hillslope trace stops on them.
    QelIndexRaster StreamNetwork;
    // The outlet junctions left after edge pruning. The list may be empty: the run then warns and
    // goes on, so a step that reads it has to cope with no basin.
    std::vector<int> BaselevelJunctions;
    // Per channel of the selected basins: its source, its outlet and the
    // base-level node of its basin.
    std::vector<int> SourceNodes;
    std::vector<int> OutletNodes;
    std::vector<int> BaselevelNodes;
    // Each selected basin's cells hold its outlet junction.
    QelIndexRaster Basins;
    // Set when this run's hilltop routing wrote "_HilltopData_TN.csv".
    bool WroteHilltopResults = false;
};

// "\tWriting <what> to <base name><extension>...", the raster, then "done."
// without a line end.
template <typename Raster>
void write_reported_raster(const Raster& raster, const std::string& what, const std::string& base_name,
                           const std::string& extension)
{
  std::cout << "\tWriting " << what << " to " << base_name << extension << "..." << std::endl;
  raster.write_raster(base_name, extension);
  std::cout << "done.";
}

// A raster read from a file, brought to the grid of the flow routing: as it
// is when it has that grid; cut to the trimmed extent when it has the grid of
// the DEM and the spiral trimmer cut the flow grid smaller. Any other size is
// refused, so that no cell is read by another grid's row and column.
template <typename Raster>
Raster on_flow_grid(const Raster& raster, const std::string& name, const QelRaster& flow_grid,
                    const QelRasterInfo& dem_header)
{
  if (raster.does_raster_have_same_dimensions(flow_grid))
    return raster;
  // As an example, take a DEM of 1000 by 800 cells trimmed to a flow grid of 960 by 780. A file of
  // 960 by 780 was returned above, one of 1000 by 800 is clipped here, and one of 500 by 400 goes
  // to the error.
  const bool dem_grid = raster.get_NRows() == dem_header.get_NRows() && raster.get_NCols() == dem_header.get_NCols();
  if (dem_grid)
  {
    Raster clipped = raster.clip_to_smaller_raster(flow_grid);
    // The size is checked once more after the clip. A result that still does not match the flow
    // grid falls through to the error and is not read out of step.
    if (clipped.does_raster_have_same_dimensions(flow_grid))
      return clipped;
  }
  // There is no raster to return on this path, so the function relies on qel_fatal ending the run.
  qel_fatal("\nFATAL ERROR: the raster " + name + " has " + std::to_string(raster.get_NRows()) + " rows and " +
            std::to_string(raster.get_NCols()) + " columns, but the flow routing has " +
            std::to_string(flow_grid.get_NRows()) + " rows and " + std::to_string(flow_grid.get_NCols()) +
            " columns (the DEM " + std::to_string(dem_header.get_NRows()) + " and " +
            std::to_string(dem_header.get_NCols()) + "); give a raster of the DEM's grid.");
}

// An index raster named by the run, on the flow grid.
QelIndexRaster index_raster_on_flow_grid(const CouplingRun& run, const std::string& name)
{
  // The reader takes name and extension separately. The joined form with the dot is there for the
  // error message only.
  return on_flow_grid(QelIndexRaster(name, run.extension()), name + "." + run.extension(), run.Terrain.FilledSurface,
                      run.Terrain.DEMHeader);
}

// ===========================================================================
// Start-up fix-ups and burn rasters, before the DEM is read
// ===========================================================================

// Switches that other switches imply. A fix-up only switches keys on.
void fix_up_switches(QelRunParameters& parameters)
{
  // A reference into the settings, so that the cap below changes the value that run_chi_analyses
  // reads later.
  int& chi_threshold = parameters.Ints["threshold_pixels_for_chi"];
  const int channel_threshold = parameters.get_int("threshold_contributing_pixels");
  // A chi threshold of 5000 pixels with channels starting at 1000 would leave channel nodes
  // between the two without chi. It is lowered to 1000 here, and a chi threshold at or below the
  // channel threshold is kept as given.
  if (chi_threshold > channel_threshold)
  {
    std::cout << "WARNING: you have chosen a threshold pixels for chi which is greater" << std::endl
              << "   the threshold contributing pixels. Defaulting so these are equal." << std::endl;
    chi_threshold = channel_threshold;
  }
  // This block must come before the next one. It switches on run_HFR_analysis, which the next
  // block tests in order to switch on ridge extraction, so a parameter file with
  // map_hilltops_to_channels alone ends up with the whole chain.
  if (parameters.get_bool("map_hilltops_to_channels"))
  {
    std::cout << "I will map hilltops to channels, so I am setting up the HFR and segmentation." << std::endl;
    parameters.Bools["run_HFR_analysis"] = true;
    parameters.Bools["print_segmented_M_chi_map_to_csv"] = true;
  }
  if (parameters.get_bool("run_HFR_analysis"))
  {
    std::cout << "I am running HFR analysis so I am setting this up with ridge extraction." << std::endl;
    // The assignment overrides an explicit false in the parameter file. extract_ridges is in the
    // list because the current routing reads its hilltops from the table that ridge extraction
    // writes.
    for (const char* key : {"write_hilltops", "write_hilltop_curvature", "write_hillslope_length",
                            "write_hillslope_gradient", "write_hillslope_relief", "extract_ridges"})
      parameters.Bools[key] = true;
  }
  // The join reads the hilltop table of the current routing, which the legacy
  // routing does not write: it would join whatever an earlier run left.
  if (parameters.get_bool("map_hilltops_to_channels") && parameters.get_bool("use_legacy_HFR"))
    qel_fatal("\nFATAL ERROR: map_hilltops_to_channels joins the hilltop table \"" + parameters.output_prefix() +
              "_HilltopData_TN.csv\" of the current hilltop flow routing, which use_legacy_HFR does not write. "
              "Set use_legacy_HFR to false, or map_hilltops_to_channels to false.");
}

// The burn raster and the secondary burn raster, each read when its header
// exists; the switches are turned off for rasters that do not.
void load_burn_rasters(QelRunParameters& parameters, QelRaster& burn, QelRaster& secondary_burn)
{
  // The loader receives the parameters because it also switches off the burn keys of rasters it
  // cannot find. This has to happen before write_segmented_channel_steepness tests those keys.
  const QelBurnRasters rasters = qel_load_burn_rasters_from_read_path(parameters);
  burn = rasters.Burn;
  secondary_burn = rasters.SecondaryBurn;
}

// ===========================================================================
// Conditioning: filled surface, surface metrics
// ===========================================================================

void print_analysis_start()
{
  std::cout << "\n\n" << qel_rule(41) << std::endl
            << "I am starting the analysis. This is very memory intensive!! " << std::endl
            << "If you get a segmentation fault the most likeley problem is that your DEM is too large." << std::endl
            << "To fix you can either clip the DEM, reduce the resolution, or buy a more expensive computer."
            << std::endl
            << "Note that if you are using docker you can change the settings to give your container more memory."
            << std::endl
            << "\tCalculating surface metrics..." << std::endl;
}

// Slope, aspect, curvature and planform curvature of the filled surface; the
// curvature is replaced by the raster read from file with read_curvature_raster.
std::vector<QelRaster> surface_metrics(const QelRaster& filled_surface, const QelRunParameters& parameters)
{
  // One flag per metric in a fixed order. The ones at positions 1 to 4 ask for slope, aspect,
  // curvature and planform curvature and must agree with the slot constants above. Switching on
  // another metric means setting its flag here and adding a constant for its position.
  const std::vector<int> selection = {0, 1, 1, 1, 1, 0, 0, 0};
  return filled_surface.calculate_polyfit_surface_metrics(parameters.get_float("surface_fitting_radius"), selection);
}

// The curvature raster from file in place of the fitted curvature, on the
// grid of the filled surface (the flow routing's grid).
void read_curvature_raster(std::vector<QelRaster>& metrics, const QelRaster& filled_surface,
                           const QelRasterInfo& dem_header, const QelRunParameters& parameters)
{
  std::cout << "I'm reading in a pre-calculated curvature raster." << std::endl
            << "NOTE: This will overwrite the curvature calculated through polynomial surface fitting" << std::endl;
  const std::string name = parameters.ReadPath + parameters.get_string("curvature_fname");
  const std::string& extension = parameters.DEMReadExtension;
  // A reference to the slot in the caller's vector, so the assignment below replaces the fitted
  // curvature in place. The hilltop tests, the legacy routing and the printed curvature raster
  // then use the values read from file.
  QelRaster& curvature = metrics[kCurvatureSlot];
  curvature = on_flow_grid(QelRaster(name, extension), name + "." + extension, filled_surface, dem_header);
  // Trimmed alike with the filled surface: cut to its extent (above), its
  // outermost cells nodata.
  if (parameters.get_bool("use_spiral_trimmer_for_edge_influence"))
  {
    std::cout << "Warning, I have replaced the edges of your DEM with nodata" << std::endl
              << "This usually means I am trying to remove nodes influence by the edge" << std::endl;
    curvature.replace_edges_with_nodata();
  }
}

// ===========================================================================
// Channel sources
// ===========================================================================

void compute_flow_rasters(CouplingRun& run)
{
  // These three rasters come straight from the flow routing and are needed almost everywhere
  // later: the pixel counts for the threshold sources and the basin size limits, the area and
  // distance for the chi stores and the channel lines. This is why the step runs first.
  std::cout << "\t Calculating flow accumulation (in pixels)..." << std::endl;
  run.ContributingPixels = run.flow().write_NContributingNodes_to_QelIndexRaster();
  std::cout << "\t Converting to flow area..." << std::endl;
  run.DrainageArea = run.flow().write_DrainageArea_to_QelRaster();
  std::cout << "\t Calculating flow distance..." << std::endl;
  run.FlowDistance = run.flow().distance_from_outlet();
}

// Turns the latitude and longitude of the rows in the file into node indices of the flow grid. The
// heads are used as they come, without the pruning or thresholds of the other source methods.
std::vector<int> sources_from_channel_heads_file(CouplingRun& run)
{
  const std::string heads_file = run.Parameters.ReadPath + qel_with_csv_extension(run.Parameters.CHeadsFile);
  std::cout << "\n\n\n\n\t\t==================================" << std::endl
            << "\t\tI found a channel head filename. " << std::endl
            << "\t\tLoading channel heads from the file: " << heads_file << std::endl
            << "\t\tWarning: if you got the filename wrong this won't work." << std::endl
            << "\t\tThe filename MUST INCLUDE THE csv extension." << std::endl;
  // The points are placed with the header of the filled surface and not with that of the DEM.
  // After trimming the DEM can be larger than the flow grid, and the node lookup works on the flow
  // grid.
  QelRasterInfo filled_header(run.Terrain.FilledSurface);
  const QelSpatialCSVReader heads(filled_header, heads_file);
  std::vector<int> sources = heads.get_nodeindices_from_lat_long(run.flow());
  std::cout << "\t\tGot sources!" << std::endl;
  return sources;
}

const QelSkeletonMessages kSkeletonMessages = {true, "I am filtering by connected components",
                                                "I am thinning the network to a skeleton.",
                                                "I am finding the finding end points", {"getting channel heads"}};

// The skeleton heads of the loaded DEM (on the flow routing's grid).
std::vector<int> filtered_channel_heads(CouplingRun& run, QelCurvatureFilter filter)
{
  // Shared by the Wiener and Perona-Malik methods, which differ only in the filter passed in. The
  // pruning area, fitting radius and component size come from the same keys, and the
  // quantile-quantile text file has the same name for both.
  const QelRunParameters& parameters = run.Parameters;
  const QelSkeletonSettings settings{filter, parameters.get_float("pruning_drainage_area"),
                                     parameters.get_float("surface_fitting_radius"),
                                     parameters.get_int("connected_components_threshold"), run.prefix() + "__qq.txt"};
  // The DEM as loaded is filtered here, not the filled surface, and it is brought to the flow grid
  // first. Without that step the heads found on a trimmed run would not match the nodes of
  // run.flow().
  return qel_skeleton_channel_heads(qel_on_flow_grid(run.Terrain.DEM, run.Terrain.FilledSurface), run.flow(), settings,
                                    kSkeletonMessages);
}

std::vector<int> wiener_sources(CouplingRun& run)
{
  std::cout << "I am going to extract the channel network with the Wiener method." << std::endl
            << "This method combines a Wiener filter of the DEM" << std::endl
            << "with a quantile-quantile threshold of its curvature" << std::endl
            << "and a skeleton of the channel pixels," << std::endl
            << "as described in the documentation." << std::endl;
  return filtered_channel_heads(run, QelCurvatureFilter::Wiener);
}

std::vector<int> perona_malik_sources(CouplingRun& run)
{
  std::cout << "I am calculating channels using a QQ threshold algorithm (see the documentation)." << std::endl
            << "and a Perona-Malik filter of the DEM: " << std::endl
            << "(the Perona-Malik channel method listed in the documentation)" << std::endl;
  const std::vector<int> heads = filtered_channel_heads(run, QelCurvatureFilter::PeronaMalik);
  std::cout << "got all the end points" << std::endl;
  // Only this method removes channels of a single pixel. The Wiener heads are passed on as the
  // skeleton step gives them.
  return qel_without_single_pixel_channels(run.flow(), heads);
}

std::vector<int> threshold_sources(CouplingRun& run)
{
  const int threshold = run.Parameters.get_int("threshold_contributing_pixels");
  std::cout << "\t\tI'm calculating sources using a threshold area routine." << std::endl
            << "\t\tGetting sources from a threshold of " << threshold << " pixels." << std::endl;
  // Reads ContributingPixels, so compute_flow_rasters must have run. The result is a list of node
  // indices, as with the other source methods.
  return run.flow().get_sources_index_threshold(run.ContributingPixels, threshold);
}

void find_sources(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "\t Loading Sources..." << std::endl
            << "\t Source file is... " << parameters.CHeadsFile << std::endl;
  // A named channel heads file overrides the extraction switches and the pixel threshold. They are
  // consulted only when no file is given.
  if (!qel_names_no_file(parameters.CHeadsFile))
    run.Sources = sources_from_channel_heads_file(run);
  else
  {
    std::cout << "\n\n\n\n\t\t==================================" << std::endl
              << "\t\tThe channel head file is NULL. " << std::endl
              << "\t\tThis means I will calculate the sources." << std::endl;
    const bool wiener = parameters.get_bool("print_wiener_channels");
    const bool perona_malik = parameters.get_bool("print_perona_malik_channels");
    // The two tests are separate and not exclusive. With both switches on the second assignment
    // replaces the first, and the Wiener sources are discarded.
    if (wiener)
      run.Sources = wiener_sources(run);
    if (perona_malik)
      run.Sources = perona_malik_sources(run);
    // The threshold is the fallback for a run without a heads file and without a filter method.
    if (!wiener && !perona_malik)
      run.Sources = threshold_sources(run);
  }

  std::cout << "\n\n================================" << std::endl
            << "I've now ingested the channel source nodes. Yum yum. Sources are tasty." << std::endl
            << "\t\tThe number of sources is: " << run.Sources.size() << std::endl;
  // This check covers the three ways of getting sources and comes before build_network, since a
  // network without a source would leave the later steps with nothing to work on. The message
  // lists the keys that decide the sources.
  if (run.Sources.empty())
    qel_fatal("\n\n\n====================\nFATAL ERROR: there are no sources. \n"
              "The most likeley cause of this is that you tried to load a sources filename \n"
              "That was incorrect. Please check the filename and try again.\n"
              "=================================\n" +
              qel_deciding_keys_line(run.Parameters, {"channel heads fname", "threshold_contributing_pixels",
                                                      "print_wiener_channels", "print_perona_malik_channels"}));
}

// ===========================================================================
// Channel network and its outputs
// ===========================================================================

void build_network(CouplingRun& run)
{
  std::cout << "\t I am now getting the junction network..." << std::endl;
  // Fills the empty network held by the run. Junction numbers exist only from here on, so the
  // base-level selection and the basin extraction have to follow this step.
  run.Network.create(run.Sources, run.flow());
  std::cout << "\t Got the junction network" << std::endl;
}

void write_network_outputs(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  // Used here only for the sources table. The writers of the channel and junction tables are
  // handed the parameters and can look the key up themselves.
  const bool geojson_copies = parameters.get_bool("convert_csv_to_geojson");
  if (parameters.get_bool("print_channels_to_csv"))
  {
    std::cout << "\t\tprinting channels to csv..." << std::endl;
    // Only the extended table reads the elevations.
    const QelRaster elevation = parameters.get_bool("use_extended_channel_data")
                                    ? qel_on_flow_grid(run.Terrain.DEM, run.Terrain.FilledSurface)
                                    : QelRaster();
    qel_write_channel_network_table(run.Network, run.flow(), prefix + "_CN", elevation, parameters);
  }
  if (parameters.get_bool("print_junctions_to_csv"))
  {
    std::cout << "\t\tprinting junctions to csv..." << std::endl;
    qel_write_junction_table(run.Network, run.flow(), prefix + "_JN", parameters);
  }
  if (parameters.get_bool("print_sources_to_csv"))
  {
    std::cout << "\t\tprinting sources to csv..." << std::endl
              << "===================" << std::endl
              << "SOURCES!!" << std::endl
              << "Sources" << std::endl
              << "===================" << std::endl;
    run.flow().print_vector_of_nodeindices_to_csv_file_with_latlong(run.Sources, prefix + "_sources.csv");
    if (geojson_copies)
      qel_write_geojson_copy(prefix + "_sources.csv", prefix + "_sources.geojson");
  }
  if (parameters.get_bool("print_channels_to_line_vector"))
  {
    std::cout << "I am going to print your channel network to a line geojson" << std::endl;
    // Needs the drainage area and flow distance rasters in addition to the network, so it depends
    // on compute_flow_rasters as well as on build_network.
    run.Network.PrintChannelNetworkToLineVector(run.flow(), prefix + "_PM_CN_line", run.Terrain.FilledSurface,
                                                run.DrainageArea, run.FlowDistance);
  }
  if (parameters.get_bool("print_stream_order_raster"))
  {
    std::cout << "\t\tprinting stream order raster but this is really wasteful. Why don't you print to csv "
                 "instead?"
              << std::endl;
    // These are the plain stream orders of the network. The mask used by the hillslope routing may
    // be padded or merged with a floodplain and is written separately by write_surface_rasters.
    run.Network.StreamOrderArray_to_QelIndexRaster().write_raster(prefix + "_SO", run.extension());
  }
  if (parameters.get_bool("print_junction_index_raster"))
  {
    std::cout << "\t\tprinting junction raster but this is really wasteful. Why don't you print to csv instead?"
              << std::endl;
    run.Network.JunctionIndexArray_to_QelIndexRaster().write_raster(prefix + "_JI", run.extension());
  }
}

// The channel cells on which hillslope traces stop: from a channel-segments
// raster or the network's stream orders, padded, with the floodplain merged in.
void build_stream_network(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  // The segments file name comes from the parser, unlike the floodplain name below, which is read
  // from the parameter table.
  const std::string segments_file = run.Startup.parser().get_ChannelSegments_file();
  if (!qel_names_no_file(segments_file))
  {
    const std::string name = parameters.ReadPath + segments_file;
    std::cout << "\tGetting stream network from Channel segments file... " << name << std::endl;
    run.StreamNetwork = index_raster_on_flow_grid(run, name);
  }
  else
  {
    std::cout << "\tGetting stream network from source nodes..." << std::endl;
    run.StreamNetwork = run.Network.StreamOrderArray_to_QelIndexRaster();
  }

  const int padding = parameters.get_int("StreamNetworkPadding");
  // Padding comes before the floodplain merge, so only the channels are widened and the floodplain
  // keeps its mapped outline. With the two steps swapped, hilltops beside the floodplain would lie
  // inside the mask as well. A padding of 0 leaves the mask as it is.
  if (padding > 0)
  {
    std::cout << "\tPadding the stream network by " << padding << " pixels..." << std::endl;
    run.StreamNetwork.PadRaster(padding);
  }

  const std::string floodplain = parameters.get_string("Floodplain_file");
  if (!qel_names_no_file(floodplain))
  {
    std::cout << "\n\n\n=============================" << std::endl
              << "\tCombining the channelnetwork and floodplain masks..." << std::endl;
    // The floodplain name is used without the read path, so it has to carry its own path. The
    // raster must have the flow grid's size, or the DEM's size so that it can be clipped, and any
    // other size ends the run.
    run.StreamNetwork.MergeIndexRasters(index_raster_on_flow_grid(run, floodplain));
  }
}

// ===========================================================================
// Base-level junctions, the channels and the basins
// ===========================================================================

// The base-level junctions file named by the key or by the parser's file key
// (the key wins), with the read path added to a name without a "/".
std::string baselevel_junctions_file_name(CouplingRun& run)
{
  std::cout << "\n\n\n======================================" << std::endl
            << "\tNow I am going to deal with the baselevel junctions. " << std::endl;
  // Only the name is settled here. The file is opened later by select_baselevel_junctions, and a
  // name that stands for no file sends that function on to the outlet points or the basin sizes.
  std::string name = qel_choose_baselevel_junctions_file(
      run.Parameters.get_string("BaselevelJunctions_file"), run.Startup.parser().get_BaselevelJunctions_file(),
      "No baselevel junctions file found. I'll need to do a bit more checking to see what to do.");
  std::cout << "\n\nI need to check your baselevel junctions file, to see if it is in the correct path. "
            << std::endl;
  name = run.Startup.parser().check_for_path_and_add_read_path_if_required(name);
  std::cout << "\n\nThe BaselevelJunctions_file is: " << name << std::endl;
  return name;
}

// Returns the snapped junctions before edge pruning. The list printed here can therefore be longer
// than the final one, because an outlet whose basin reaches the edge of the DEM is dropped
// afterwards.
std::vector<int> baselevel_junctions_from_outlets(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string outlets = parameters.ReadPath + parameters.get_string("basin_outlet_csv");
  std::cout << "I am going to get basins lat-long coordinates" << std::endl
            << "The file is: " << outlets << std::endl;
  const std::vector<int> junctions = run.Network.snap_point_locations_to_upstream_junctions_from_latlong_csv(
      outlets, parameters.get_int("search_radius_nodes"), parameters.get_int("threshold_stream_order_for_snapping"),
      run.flow(), run.Terrain.DEMHeader);
  std::cout << "My preliminary list of baselevel junctions is:" << std::endl;
  for (int junction : junctions)
    std::cout << junction << std::endl;
  return junctions;
}

std::vector<int> baselevel_junctions_by_basin_size(CouplingRun& run)
{
  // Both limits are counts of contributing pixels, not areas. With the default lower limit of
  // 1000, a basin of 800 pixels is removed. On a 5 m grid that limit corresponds to 25000 m^2.
  const int lower = run.Parameters.get_int("minimum_basin_size_pixels");
  const int upper = run.Parameters.get_int("maximum_basin_size_pixels");
  std::cout << "I am going to get baselevel junctions using an algorithm." << std::endl
            << "\tRemoving basins with fewer than " << lower << " pixels" << std::endl
            << "The pixel limits are: lower: " << lower << " and upper: " << upper << std::endl;
  const std::vector<int> junctions = run.Network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
      run.flow(), run.Terrain.FilledSurface, run.ContributingPixels, lower, upper);
  std::cout << "\tNow I have " << junctions.size() << " baselelvel junctions." << std::endl;
  return junctions;
}

void print_junction_report(const std::vector<int>& junctions)
{
  std::cout << "I have finished with the baselevel junctions. They are: " << std::endl;
  for (std::size_t i = 0; i < junctions.size(); ++i)
  {
    std::cout << junctions[i] << "  ";
    // The line breaks after indices 0, 10, 20 and so on, so the first line holds one junction and
    // the following ones up to ten. For 25 junctions the lines hold 1, 10, 10 and 4 numbers.
    if (i % 10 == 0)
      std::cout << std::endl;
  }
  std::cout << std::endl << "======================================" << std::endl << "\n\n" << std::endl;
}

// Tries the ways of choosing basins in a fixed order: a junctions file, then outlet points, then
// the basin size limits. Whichever is used, the result goes through the same edge pruning, so a
// junction listed by hand in a file can also be dropped.
void select_baselevel_junctions(CouplingRun& run)
{
  const std::string name = baselevel_junctions_file_name(run);
  std::vector<int> junctions;
  // An empty name is tested separately so that it counts as no file. The number of junctions is
  // passed along to give the reader the size of the network to which the numbers refer.
  if (!qel_names_no_file(name) && !name.empty())
    junctions = qel_read_baselevel_junctions(name, run.Network.get_NJunctions());
  else
  {
    std::cout << "\tI didn't find a baselevel junctions file. Checking to see if I use lat-long." << std::endl;
    junctions = run.Parameters.get_bool("get_basins_from_outlets") ? baselevel_junctions_from_outlets(run)
                                                                   : baselevel_junctions_by_basin_size(run);
  }
  std::cout << "\tPruning junctions that drain to the edge of the DEM..." << std::endl;
  // Junction numbers that are no junction of the network are left out with a
  // warning by the pruning.
  run.BaselevelJunctions =
      run.Network.Prune_Junctions_Edge_Ignore_Outlet_Reach(junctions, run.flow(), run.Terrain.FilledSurface);
  print_junction_report(run.BaselevelJunctions);
  // This is a warning and not a stop, because the network and surface outputs do not depend on the
  // basins and are still worth having.
  if (run.BaselevelJunctions.empty())
    std::cout << "Warning: no base-level junction is left, so no basin will be analysed: the basin, chi and "
                 "hilltop outputs of this run will hold no basin."
              << std::endl
              << qel_deciding_keys_line(run.Parameters, {"BaselevelJunctions_file", "get_basins_from_outlets",
                                                         "minimum_basin_size_pixels", "maximum_basin_size_pixels",
                                                         "threshold_contributing_pixels"})
              << std::endl;
}

void print_framed(const std::vector<const char*>& lines)
{
  const char* const frame = "=====================================================";
  std::cout << "\n\n" << frame << std::endl;
  for (const char* line : lines)
    std::cout << line << std::endl;
  std::cout << frame << std::endl;
}

// Fills SourceNodes, OutletNodes and BaselevelNodes, which the chi stores take together. They
// describe channels and not whole basins: the basin cells come from the separate extraction at the
// end.
void extract_basin_channels(CouplingRun& run)
{
  const int n_nodes_to_visit = run.Parameters.get_int("n_nodes_to_visit");
  if (run.Parameters.get_bool("extend_channel_to_node_before_receiver_junction"))
  {
    print_framed({"I am now getting the channels by basin.",
                  "  These channels extend below the junction to the channel that stops",
                  "  just before the receiver junction. This option is used to remain",
                  "  consitent with basin ordering, since a 2nd order basin will begin",
                  "  at the channel one node upslope of the most upstream 3rd order junction.",
                  "  If you simply want the channel starting from the selcted junction, ", "  set the option:",
                  "    extend_channel_to_node_before_receiver_junction", "  to false."});
    run.Network.get_overlapping_channels_to_downstream_outlets(run.flow(), run.BaselevelJunctions, run.FlowDistance,
                                                               run.SourceNodes, run.OutletNodes,
                                                               run.BaselevelNodes, n_nodes_to_visit);
  }
  else
  {
    print_framed({"I am now getting the channels by basin.",
                  "  These channels will start from the baselevel junctions selected. ",
                  "  If you want them to extend to below the junction to the channel that stops",
                  "  just before the receiver junction, then set the option:",
                  "    extend_channel_to_node_before_receiver_junction", "  to true."});
    run.Network.get_overlapping_channels(run.flow(), run.BaselevelJunctions, run.FlowDistance, run.SourceNodes,
                                         run.OutletNodes, run.BaselevelNodes, n_nodes_to_visit);
  }
  std::cout << "\tExtracting basins..." << std::endl;
  // The basins are cut from the junctions themselves, whichever way the channels were drawn above.
  // Extending the channels towards the receiver junction therefore does not change the basin
  // raster or the hilltops kept by it.
  run.Basins = run.Network.extract_basins_from_junction_vector(run.BaselevelJunctions, run.flow());
}

// ===========================================================================
// Surface rasters and chi maps
// ===========================================================================

void write_surface_rasters(CouplingRun& run)
{
  // Runs after build_stream_network because it also writes the stream-network mask. The metrics
  // are the ones held by the run, so a curvature read from file is what _Curvature contains.
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  const std::string& extension = run.extension();
  if (parameters.get_bool("print_fill_raster"))
  {
    std::cout << "\tWriting filled topography to " << prefix << "_Fill" << extension << std::endl;
    run.Terrain.FilledSurface.write_raster(prefix + "_Fill", extension);
  }
  // The shading is made from the DEM as loaded and not from the filled surface, so pits show as
  // they are in the data and the raster keeps the size of the DEM.
  if (parameters.get_bool("write_hillshade"))
  {
    std::cout << "Writing hillshade to " << prefix << "_HS" << extension << std::endl;
    // Sun 45 degrees above the horizon in the north-west, no exaggeration.
    run.Terrain.DEM.hillshade(45.0f, 315.0f, 1.0f).write_raster(prefix + "_HS", extension);
  }
  // One row per printable metric: its switch, the word for the message, the file suffix and the
  // slot. A new row is useful only if surface_metrics computes its slot, because the others hold
  // placeholders.
  const struct
  {
      const char* key;
      const char* what;
      const char* suffix;
      int slot;
  } metrics[] = {{"print_slope", "slope", "_Slope", kSlopeSlot},
                 {"print_aspect", "aspect", "_Aspect", kAspectSlot},
                 {"print_curvature", "curvature", "_Curvature", kCurvatureSlot},
                 {"print_planform_curvature", "planform curvature", "_PlanCurv", kPlanformCurvatureSlot}};
  for (const auto& metric : metrics)
    if (parameters.get_bool(metric.key))
      write_reported_raster(run.SurfaceMetrics[static_cast<std::size_t>(metric.slot)], metric.what,
                            prefix + metric.suffix, extension);
  // The switch that writes _SO in write_network_outputs also writes this mask. The two files
  // differ when a segments file, padding or a floodplain was used, and this one shows the cells on
  // which the hillslope traces stop.
  if (parameters.get_bool("print_stream_order_raster"))
  {
    std::cout << "\tWriting stream newtork mask to " << prefix << "_MaskedStreamNetwork" << extension << "..."
              << std::endl;
    run.StreamNetwork.write_raster(prefix + "_MaskedStreamNetwork", extension);
    std::cout << "done.";
  }
}

// A chi store filled with chi, elevation, flow distance and drainage area of
// the channels of the selected basins.
void fill_chi_store(QelChiTools& store, CouplingRun& run, QelRaster& chi)
{
  // The basins, the data map and the segmentation start from this same call. It needs the channel
  // lists of extract_basin_channels and the chi raster computed with the run's area threshold.
  store.chi_map_automator_chi_only(run.flow(), run.SourceNodes, run.OutletNodes, run.BaselevelNodes,
                                   run.Terrain.FilledSurface, run.FlowDistance, run.DrainageArea, chi);
}

void write_basin_raster(CouplingRun& run, QelRaster& chi)
{
  std::cout << "I am going to print the basins for you. " << std::endl;
  // Each chi product works on a store of its own, so the segment fit of one product does not end
  // up in the table of another. Only the chi raster is shared between them.
  QelChiTools store(run.flow());
  fill_chi_store(store, run, chi);
  store.print_basins(run.flow(), run.Network, run.BaselevelJunctions, run.prefix());
}

void write_chi_data_map(CouplingRun& run, QelRaster& chi)
{
  std::cout << "I am going to print some simple chi data maps for visualisation." << std::endl
            << "These data maps are also useful for visualising channel networks and making channel profiles."
            << std::endl;
  QelChiTools store(run.flow());
  fill_chi_store(store, run, chi);
  const std::string table = run.prefix() + "_chi_data_map.csv";
  store.print_chi_data_map_to_csv(run.flow(), table);
  // The copy is made from the finished csv, so it has to follow the print.
  if (run.Parameters.get_bool("convert_csv_to_geojson"))
    qel_write_geojson_copy(table, run.prefix() + "_chi_data_map.geojson");
}

// The segmented table read back with the DEM header, a raster's values added
// under `column`, written to the burned table.
void burn_raster_into_table(CouplingRun& run, const std::string& source_table, QelRaster& raster,
                            const std::string& column, const char* burning_message)
{
  // The output name is fixed while the source differs: the first burn reads the segmented table
  // and the second reads the burned one. In the second case source and output are the same file,
  // so the table must be read before it is printed.
  QelSpatialCSVReader table(run.Terrain.DEMHeader, source_table);
  std::cout << burning_message << std::endl;
  table.burn_raster_data_to_csv(raster, column);
  std::cout << "Now I'll print the data to a new file" << std::endl;
  table.print_data_to_csv(run.prefix() + "_MChiSegmented_burned.csv");
}

// Fits segments to the chi profiles of the selected basins and writes their steepness per channel
// node. The _MChiSegmented table is both an output for the user and the channel side of the
// hilltop join.
void write_segmented_channel_steepness(CouplingRun& run, QelRaster& chi)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "\t\tI am going to segment your channel network." << std::endl;
  QelChiTools store(run.flow());
  fill_chi_store(store, run, chi);
  std::cout << "I am calculating the segmented channels" << std::endl;
  // With no selected basin the lists are empty, and this only leaves a message. The function
  // carries on and writes its table, which then holds no channels.
  if (run.SourceNodes.empty())
    std::cout << "I don't seem to have any source nodes!" << std::endl;

  const int target_nodes = parameters.get_int("target_nodes");
  const int minimum_segment_length = parameters.get_int("minimum_segment_length");
  const float sigma = parameters.get_float("sigma");
  if (parameters.get_bool("print_segments"))
  {
    // The literals 1 and 0 after target_nodes are the number of iterations and the skip. One pass
    // without skipped nodes gives a single definite set of segments, whereas the random skipping
    // of repeated fits has no single set of breaks to number.
    store.chi_map_automator(run.flow(), run.SourceNodes, run.OutletNodes, run.BaselevelNodes,
                            run.Terrain.FilledSurface, run.FlowDistance, run.DrainageArea, chi, target_nodes, 1, 0,
                            minimum_segment_length, sigma);
    const float maximum_segment_length = static_cast<float>(parameters.get_int("maximum_segment_length"));
    // The numbering has to follow the fit, whose segments it counts, and come before the table is
    // printed, or the segment numbers would be missing from it.
    store.segment_counter(run.flow(), maximum_segment_length);
    if (parameters.get_bool("print_segments_raster"))
      store.segment_mapping(run.flow(), maximum_segment_length).write_raster(run.prefix() + "_Segments",
                                                                               run.extension());
  }
  else
    store.chi_map_automator(run.flow(), run.SourceNodes, run.OutletNodes, run.BaselevelNodes,
                            run.Terrain.FilledSurface, run.FlowDistance, run.DrainageArea, chi, target_nodes,
                            parameters.get_int("n_iterations"), parameters.get_int("skip"), minimum_segment_length,
                            sigma);

  // map_hilltops_to_channels builds this same name to find the channel columns, so a changed
  // suffix has to be changed there too.
  const std::string table = run.prefix() + "_MChiSegmented.csv";
  std::cout << "Let me print all the data for you into a csv file called " << table << std::endl;
  store.print_data_maps_to_file_full(run.flow(), table);

  // The burned values go to a second file, _MChiSegmented_burned.csv. The table printed above
  // stays as it is, so the hilltop join does not see the extra columns.
  if (parameters.get_bool("burn_raster_to_csv"))
  {
    std::cout << "You asked me to burn a raster to the csv, I'm attemping to add this to your MChiSegmented output.";
    burn_raster_into_table(run, table, run.BurnRaster, parameters.get_string("burn_data_csv_column_header"),
                           "I am burning the raster to the csv file.");
  }
  if (parameters.get_bool("secondary_burn_raster_to_csv"))
  {
    std::cout << "You asked me to burn a secondary raster to the csv, attemping to add to MChiSegmented output.";
    // Starts from the burned table and not from the plain one, so that the result holds both added
    // columns. Starting from the plain table would lose the first of them.
    burn_raster_into_table(run, run.prefix() + "_MChiSegmented_burned.csv", run.SecondaryBurnRaster,
                           parameters.get_string("secondary_burn_data_csv_column_header"),
                           "I am burning the secondary raster to the csv file.");
  }
  std::cout << "That is your file printed!" << std::endl;
  if (parameters.get_bool("convert_csv_to_geojson"))
  {
    std::cout << "Now let me print your chi network to a geojson" << std::endl;
    // The copy is made from the plain segmented table, so burned columns appear only in the burned
    // csv.
    qel_write_geojson_copy(table, run.prefix() + "_MChiSegmented.geojson");
  }
}

void run_chi_analyses(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const bool basins = parameters.get_bool("print_basin_raster");
  const bool data_map = parameters.get_bool("print_chi_data_maps");
  const bool segments = parameters.get_bool("print_segmented_M_chi_map_to_csv");
  // Leaves before chi is computed, since nothing later in the run reads the raster. The hilltop
  // steps use only the segmented table.
  if (!basins && !data_map && !segments)
    return;
  std::cout << "I am calculating the chi coordinate." << std::endl;
  // threshold_pixels_for_chi cells as an area, as the chi-mapping program
  // takes it. The channel threshold would leave every channel head whose
  // drainage area equals it without chi.
  const float cell_size = run.flow().get_DataResolution();
  // For example, 10 pixels on a 2 m grid become 10 * 2 * 2 = 40 m^2. The default of 0 pixels gives
  // an area of 0, so small drainage areas are not cut off.
  const float area_threshold =
      static_cast<float>(parameters.get_int("threshold_pixels_for_chi")) * cell_size * cell_size;
  // Chi is computed once, upslope from the base-level nodes of the flow routing and not from the
  // outlets of the selected basins. One raster can therefore serve the three products below.
  QelRaster chi = run.flow().get_upslope_chi_from_all_baselevel_nodes(parameters.get_float("m_over_n"),
                                                                       parameters.get_float("A_0"), area_threshold);
  if (basins)
  {
    qel_set_run_step("writing the basin raster");
    write_basin_raster(run, chi);
  }
  if (data_map)
  {
    qel_set_run_step("writing the chi data map");
    write_chi_data_map(run, chi);
  }
  if (segments)
  {
    qel_set_run_step("segmenting the chi profiles");
    write_segmented_channel_steepness(run, chi);
  }
}

// ===========================================================================
// Ridges and hilltops
// ===========================================================================

// The thresholds a ridge node must pass to be a hilltop.
struct HilltopThresholds
{
    // An exclusive limit: with the default of 0.4 a slope of 0.39 passes and a slope equal to the
    // limit does not.
    float MaximumGradient;
    // Also exclusive. At the default of 0 a flat cell with curvature 0 is dropped and one with
    // -0.01 is kept.
    float MaximumCurvature;
    // An inclusive limit, unlike the two above. The default of 1 has to let through a cell that
    // counts only itself.
    int MaximumContributingPixels;
};

// Gentle, convex, without upslope area and inside a selected basin. A cell
// whose slope or curvature has no value is no hilltop: its nodata value would
// pass both tests and enter every later table as a curvature of -9999.
bool is_hilltop(float slope, float curvature, int contributing_pixels, int basin, const QelRaster& slope_raster,
                const QelRaster& curvature_raster, const HilltopThresholds& thresholds)
{
  // The nodata value is converted to float before the comparison because the rasters hand out
  // floats. Compared in another type, a nodata value that float cannot hold exactly would not be
  // recognised.
  if (slope == static_cast<float>(slope_raster.get_NoDataValue()) ||
      curvature == static_cast<float>(curvature_raster.get_NoDataValue()))
    return false;
  // With the default thresholds, slope 0.2, curvature -0.01, 1 pixel and basin 12 pass. Basin
  // numbers are junction numbers and start at 0, so the test is >= and not >. A slope or curvature
  // that is not a number fails too, since comparisons with it are false.
  return thresholds.MaximumGradient > slope && thresholds.MaximumCurvature > curvature &&
         contributing_pixels <= thresholds.MaximumContributingPixels && basin >= 0;
}

// Takes the ridge nodes of the network, optionally drops those near channels, tests the rest
// against slope, curvature, pixel count and basin, and writes the survivors. The table is an
// output and also the input of the current hilltop routing, so both have to agree on its name and
// columns.
void extract_hilltops(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "\tExtracting hilltop network the new way" << std::endl;
  // The key is a node and the value is written as its stream order. Being a map, it holds a node
  // once even where ridges of several basins meet, and the table comes out in order of node
  // number.
  std::map<int, int> ridges = run.Network.ExtractAllRidges(run.flow());
  const int distance_threshold = parameters.get_int("Threshold_Distance_From_Channel");
  // A threshold of 0 or less skips the filter entirely. Threshold_Stream_Order is read only inside
  // it, so that key has no effect without a distance.
  if (distance_threshold >= 1)
    ridges = run.Network.filter_nodes_by_distance_to_channel(ridges, static_cast<float>(distance_threshold),
                                                             run.flow(), run.FlowDistance,
                                                             parameters.get_int("Threshold_Stream_Order"));

  // The values are assigned by position, so they must stay in the order of the members: gradient,
  // curvature, pixels.
  const HilltopThresholds thresholds{parameters.get_float("Threshold_Hilltop_Gradient"),
                                     parameters.get_float("Threshold_Hilltop_Curvature"),
                                     parameters.get_int("Threshold_Hilltop_Contributing_Pixels")};
  const std::string table_name = run.prefix() + "_RidgeData.csv";
  QelOutputFile file(table_name);
  {
    struct Ridge
    {
        int row, col, basin, order, pixels;
        float slope, curvature;
        double latitude, longitude;
    };
    typedef const Ridge& R;
    typedef QelBufferedText T;
    // An entry pairs a column name with the function that writes its value, so header and rows
    // cannot get out of step and the order here is the order in the file. Nine significant digits
    // are enough to give a 32-bit float back unchanged, and they leave a longitude such as
    // -120.123456 six decimals.
    const QelTableSchema<Ridge, T> schema{{"latitude", [](T& out, R r) { out.general(r.latitude, 9); }},
                                          {"longitude", [](T& out, R r) { out.general(r.longitude, 9); }},
                                          {"row", [](T& out, R r) { out.integer(r.row); }},
                                          {"col", [](T& out, R r) { out.integer(r.col); }},
                                          {"basin_id", [](T& out, R r) { out.integer(r.basin); }},
                                          {"stream_order", [](T& out, R r) { out.integer(r.order); }},
                                          {"contributing_pixels", [](T& out, R r) { out.integer(r.pixels); }},
                                          {"slope", [](T& out, R r) { out.general(r.slope, 9); }},
                                          {"curvature", [](T& out, R r) { out.general(r.curvature, 9); }}};
    QelBufferedText text(file.stream());
    schema.write_header(text);
    // Built once outside the loop and reused, as the conversion runs for every accepted node.
    const QelCoordinateConverterLLandUTM converter;
    // Contributing pixel counts listed by node index, which avoids a raster lookup. The index is
    // the node itself, not its position among the ridges.
    const std::vector<int>& contributing = run.flow().get_NContributingNodes();
    for (const auto& ridge : ridges)
    {
      const int node = ridge.first;
      int row = 0;
      int col = 0;
      run.flow().retrieve_current_row_and_col(node, row, col);
      const float slope = run.slope().get_data_element(row, col);
      const float curvature = run.curvature().get_data_element(row, col);
      const int pixels = contributing[static_cast<std::size_t>(node)];
      const int basin = run.Basins.get_data_element(row, col);
      // The rasters read above share the flow grid, so one row and column serves slope, curvature
      // and basin alike. A ridge node that fails a test is left out of the table and so is not
      // routed later.
      if (!is_hilltop(slope, curvature, pixels, basin, run.slope(), run.curvature(), thresholds))
        continue;
      // Latitude and longitude start at 0 and are filled by the next call. Doing this only after
      // the test saves the coordinate conversion for rejected nodes. The initialiser goes by
      // position and must follow the member order of Ridge.
      Ridge r{row, col, basin, ridge.second, pixels, slope, curvature, 0, 0};
      run.flow().get_lat_and_long_from_current_node(node, r.latitude, r.longitude, converter);
      schema.write_row(text, r);
    }
  }
  // The block above ends before this line, so the text buffer is gone and its remaining rows have
  // reached the stream when the file is committed. The geojson copy and the routing read the table
  // by name and need the committed file.
  file.commit();
  if (parameters.get_bool("convert_csv_to_geojson"))
  {
    std::cout << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(table_name, run.prefix() + "_RidgeData.geojson");
  }
}

// ===========================================================================
// Hilltop flow routing
// ===========================================================================

// Wall-clock milliseconds since `start`.
long long milliseconds_since(std::chrono::steady_clock::time_point start)
{
  // The steady clock is used because it does not jump when the system time is adjusted. The cast
  // cuts off fractions, so 1999.7 ms is reported as 1999.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The hilltop raster of the legacy routing: the divides of every order,
// masked to the selected basins, to gentle slopes and to convex cells.
QelRaster legacy_hilltops(CouplingRun& run)
{
  // Starts from the ridges between the two stream orders and removes cells mask by mask. The three
  // masks are independent of one another, so any of them can be switched off without changing what
  // the others remove.
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "This is the legacy version of the hilltop flow routing. I first need to do some preprocessing"
            << std::endl
            << "\tExtracting hilltop network..." << std::endl;
  int minimum_order = parameters.get_int("min_stream_order_to_extract_basins");
  int maximum_order = parameters.get_int("max_stream_order_to_extract_basins");
  QelRaster hilltops = run.Network.ExtractRidges(run.flow(), minimum_order, maximum_order);
  if (parameters.get_bool("MaskHilltopstoBasins"))
  {
    std::cout << "\tMasking hilltops to basins being analysed..." << std::endl;
    hilltops.MaskRaster(run.Basins);
  }
  if (parameters.get_bool("RemoveSteepHilltops"))
  {
    const float gradient = parameters.get_float("Threshold_Hilltop_Gradient");
    std::cout << "\tFiltering out hilltops with slopes greater than " << gradient << "..." << std::endl;
    // The mask keeps slopes strictly below the threshold, the same sense as in is_hilltop.
    hilltops.MaskRaster(run.slope().Create_Mask("<", gradient));
  }
  if (parameters.get_bool("RemovePositiveHilltops"))
  {
    std::cout << "\tFiltering out hilltops with positive curvature..." << std::endl;
    // The limit here is a fixed 0. Threshold_Hilltop_Curvature applies only to the ridge table of
    // extract_hilltops.
    hilltops.MaskRaster(run.curvature().Create_Mask("<", 0));
  }
  return hilltops;
}

// Works on a hilltop raster that it derives itself and not on the _RidgeData table. It writes
// rasters and leaves WroteHilltopResults false, which is why fix_up_switches refuses the join
// together with this routing.
void legacy_hilltop_flow_routing(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  const std::string& extension = run.extension();
  const QelRaster hilltops = legacy_hilltops(run);
  std::cout << "\tGetting hilltop curvature..." << std::endl;
  const QelRaster hilltop_curvature = run.Terrain.FilledSurface.get_hilltop_curvature(run.curvature(), hilltops);
  if (parameters.get_bool("write_hilltops"))
    write_reported_raster(hilltops, "hilltops", prefix + "_Hilltops", extension);
  if (parameters.get_bool("write_hilltop_curvature"))
    write_reported_raster(hilltop_curvature, "hilltop curvature", prefix + "_HFR_CHT", extension);

  std::cout << "NOTE I am using the legacy hilltop flow routing." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  // The routing returns several grids in one vector, told apart only by position. The table below
  // gives positions 1 to 3 their meaning, and position 0 is not written.
  const std::vector<TNT::Array2D<float>> results = run.flow().HilltopFlowRouting_Refactored(
      run.Terrain.FilledSurface, hilltops, run.slope(), run.aspect(), run.curvature(), run.planform_curvature(),
      run.StreamNetwork, run.Basins, parameters.dem_name(), parameters.get_bool("print_hillslope_traces"),
      parameters.get_int("hillslope_trace_thinning"), parameters.ReadPath,
      parameters.get_bool("hillslope_traces_basin_filter"), std::vector<int>());
  std::cout << "\tDone. That took " << milliseconds_since(start) << " ms. " << std::endl;

  const struct
  {
      const char* key;
      const char* what;
      const char* suffix;
      std::size_t grid;
  } grids[] = {{"write_hillslope_length", "hillslope_lengths", "_HFR_LH", 1},
               {"write_hillslope_gradient", "hillslope gradients", "_HFR_SLP", 2},
               {"write_hillslope_relief", "hillslope relief", "_HFR_Relief", 3}};
  // A result is a bare array without georeferencing. The hilltop curvature raster lends it its
  // header through QelRasterTemplate, which works because it lies on the same grid.
  for (const auto& grid : grids)
    if (parameters.get_bool(grid.key))
      write_reported_raster(hilltop_curvature.QelRasterTemplate(results[grid.grid]), grid.what,
                            prefix + grid.suffix, extension);
}

// Traces the hilltops listed in _RidgeData.csv down to the cells of the stream-network mask. The
// hilltops come from the file and not from memory, so extract_hilltops must have written it
// earlier in this run.
void current_hilltop_flow_routing(CouplingRun& run)
{
  const QelRunParameters& parameters = run.Parameters;
  std::cout << "Calculating hilltop flow tracing." << std::endl
            << "I am using the new and refactored version of the routing code." << std::endl;
  const auto start = std::chrono::steady_clock::now();
  run.flow().HilltopFlowRouting_TerrifyingRefactored(
      run.Terrain.FilledSurface, run.aspect(), run.planform_curvature(), run.StreamNetwork,
      run.prefix() + "_RidgeData.csv", run.prefix(), parameters.get_bool("print_hillslope_traces"),
      parameters.get_int("hillslope_trace_thinning"), parameters.ReadPath,
      parameters.get_bool("hillslope_traces_basin_filter"));
  std::cout << "\tDone. That took " << milliseconds_since(start) << " ms. " << std::endl << std::endl;
  // Set only after the routing has returned. If the routing throws, the flag stays false.
  // map_hilltops_to_channels tests it before it opens the hilltop table.
  run.WroteHilltopResults = true;
  if (parameters.get_bool("convert_csv_to_geojson"))
  {
    std::cout << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(run.prefix() + "_HilltopData_TN.csv", run.prefix() + "_HilltopData_TN.geojson");
  }
}

void run_hilltop_flow_routing(CouplingRun& run)
{
  std::cout << "\tRunning hillslope flow routing. You might want to find a good book..." << std::endl;
  if (run.Parameters.get_bool("use_legacy_HFR"))
    legacy_hilltop_flow_routing(run);
  else
    current_hilltop_flow_routing(run);
}

// ===========================================================================
// Hilltop and channel join
// ===========================================================================

// The columns of one table that the join reads, each with one value per row.
class JoinTable
{
  public:
    explicit JoinTable(const std::string& name) : Name(name), Table(name) {}

    // The number of rows: the length of a column the table must have.
    std::size_t rows(const std::string& counting_column) const
    {
      // The row count of the table is taken from this column, and the other columns are measured
      // against it. Without the column there is nothing to check them by, so the join stops.
      if (!Table.is_column_in_csv(counting_column))
        qel_fatal("\nFATAL ERROR: the table " + Name + " has no column \"" + counting_column +
                  "\"; the hilltops cannot be joined to the channels.");
      return Table.get_data_column(counting_column).size();
    }
    std::vector<int> ints(const std::string& column, std::size_t n_rows) const
    {
      return checked(Table.data_column_to_int(column), column, n_rows);
    }
    std::vector<float> floats(const std::string& column, std::size_t n_rows) const
    {
      return checked(Table.data_column_to_float(column), column, n_rows);
    }
    std::vector<double> doubles(const std::string& column, std::size_t n_rows) const
    {
      return checked(Table.data_column_to_double(column), column, n_rows);
    }
    const QelSpatialCSVReader& reader() const { return Table; }

  private:
    // A column the table lacks, or that is shorter than the table, would be
    // read past its end: the join stops instead.
    template <typename Value>
    std::vector<Value> checked(std::vector<Value> values, const std::string& column, std::size_t n_rows) const
    {
      // The test is for equality, so a column that is too long is refused as well. After it, one
      // row index is valid in every column that was read through this class.
      if (values.size() != n_rows)
        qel_fatal("\nFATAL ERROR: the table " + Name + " has " + std::to_string(values.size()) +
                  " values in the column \"" + column + "\" for " + std::to_string(n_rows) +
                  " rows; the hilltops cannot be joined to the channels.");
      return values;
    }

    std::string Name;
    QelSpatialCSVReader Table;
};

// One row of the segmented channel-steepness table per channel node: its
// last row when the node occurs on several.
struct ChannelColumns
{
    // Copies the columns into vectors of its own. The JoinTable can therefore be a temporary, as
    // it is in map_hilltops_to_channels, and is released once the constructor is done.
    explicit ChannelColumns(const JoinTable& table)
    {
      const std::size_t n = table.rows("node");
      Node = table.ints("node", n);
      BasinKey = table.ints("basin_key", n);
      SourceKey = table.ints("source_key", n);
      Chi = table.floats("chi", n);
      Elevation = table.floats("elevation", n);
      FlowDistance = table.floats("flow_distance", n);
      DrainageArea = table.floats("drainage_area", n);
      MChi = table.floats("m_chi", n);
      BChi = table.floats("b_chi", n);
      // A later row overwrites an earlier one: if node 57 stands in rows 3 and 9, the map ends
      // with 57 pointing to row 9, and the join takes its values from there.
      for (std::size_t row = 0; row < n; ++row)
        RowOfNode[Node[row]] = row;
    }

    std::vector<int> Node, BasinKey, SourceKey;
    std::vector<float> Chi, Elevation, FlowDistance, DrainageArea, MChi, BChi;
    std::unordered_map<int, std::size_t> RowOfNode;
};

struct HilltopColumns
{
    explicit HilltopColumns(const JoinTable& table)
    {
      const std::size_t n = table.rows("row");
      // Latitude and longitude come from the reader and do not pass through the checks of
      // JoinTable, so their lengths are compared with the row count here.
      Latitude = table.reader().get_latitude();
      Longitude = table.reader().get_longitude();
      if (Latitude.size() != n || Longitude.size() != n)
        qel_fatal("\nFATAL ERROR: the hilltop table has " + std::to_string(Latitude.size()) +
                  " latitudes for " + std::to_string(n) + " rows; the hilltops cannot be joined to the channels.");
      // Pairs a column name with the member it fills, and the loop reads and checks the column and
      // stores it through the pointer. A name that the table lacks stops the run in JoinTable. A
      // new integer column needs an entry here and one in write_joined_row.
      for (auto& column : std::vector<std::pair<const char*, std::vector<int>*>>{
               {"row", &Row}, {"col", &Col}, {"channel_row", &ChannelRow}, {"channel_col", &ChannelCol},
               {"BasinID", &BasinID}, {"StreamID", &StreamID}, {"PlanarCountFlag", &PlanarCountFlag},
               {"DivergentCount", &DivergentCount}})
        *column.second = table.ints(column.first, n);
      for (auto& column : std::vector<std::pair<const char*, std::vector<float>*>>{
               {"S", &S}, {"Cht", &Cht}, {"R", &R}, {"Lh", &Lh}, {"HilltopSlope", &HilltopSlope},
               {"E_Star", &EStar}, {"R_Star", &RStar}, {"EucDist", &EucDist}})
        *column.second = table.floats(column.first, n);
      // Coordinates keep the table's digits: a 32-bit float would round a
      // northing of seven digits to half a metre.
      Easting = table.doubles("easting", n);
      Northing = table.doubles("northing", n);
    }

    // Any column would do for the count, because the constructor has stopped the run unless their
    // lengths agree.
    std::size_t size() const { return Row.size(); }

    std::vector<double> Latitude, Longitude, Easting, Northing;
    std::vector<int> Row, Col, ChannelRow, ChannelCol, BasinID, StreamID, PlanarCountFlag, DivergentCount;
    std::vector<float> S, Cht, R, Lh, HilltopSlope, EStar, RStar, EucDist;
};

// The node of a channel cell, or -1 off the grid or on a nodata cell.
int channel_node(const QelFlowInfo& flow, int row, int col)
{
  // The bounds are tested first because the lookup below is by row and column. The caller looks
  // the -1 up like any node, finds no channel row for it and counts the hilltop as not linked.
  if (row < 0 || col < 0 || row >= flow.get_NRows() || col >= flow.get_NCols())
    return -1;
  return flow.retrieve_node_from_row_and_column(row, col);
}

// Writes hilltop i followed by channel row j in 29 columns. The header is a separate text in
// map_hilltops_to_channels, and nothing checks the two against each other, so a column added,
// moved or removed here has to be changed there in the same place.
void write_joined_row(QelBufferedText& text, const HilltopColumns& h, std::size_t i, const ChannelColumns& c,
                      std::size_t j)
{
  // Nine significant digits keep two decimals of a seven-digit northing, for example 5123456.78.
  // The float columns below get six.
  text.general(h.Latitude[i], 9).character(',').general(h.Longitude[i], 9).character(',');
  text.general(h.Easting[i], 9).character(',').general(h.Northing[i], 9).character(',');
  text.integer(h.Row[i]).character(',').integer(h.Col[i]).character(',');
  for (float value : {h.Cht[i], h.S[i], h.R[i], h.Lh[i]})
    text.general(value, 6).character(',');
  for (int value : {h.BasinID[i], h.ChannelRow[i], h.ChannelCol[i], h.StreamID[i]})
    text.integer(value).character(',');
  text.general(h.HilltopSlope[i], 6).character(',');
  text.integer(h.DivergentCount[i]).character(',').integer(h.PlanarCountFlag[i]).character(',');
  for (float value : {h.EStar[i], h.RStar[i], h.EucDist[i]})
    text.general(value, 6).character(',');
  text.integer(c.Node[j]).character(',');
  for (float value : {c.Chi[j], c.Elevation[j], c.FlowDistance[j], c.DrainageArea[j], c.MChi[j], c.BChi[j]})
    text.general(value, 6).character(',');
  text.integer(c.BasinKey[j]).character(',').integer(c.SourceKey[j]).character('\n');
  text.end_row();
}

// Links a hilltop to the channel through the cell where its flow path ended: channel_row and
// channel_col give a node, and the node gives the row of the segmented table. Hilltops without a
// match are left out of the joined table and counted.
void map_hilltops_to_channels(CouplingRun& run)
{
  std::cout << "I am going to map the hilltops to your segmented channel network" << std::endl;
  // The flag is tested and not the existence of the file, because a table left in the folder by an
  // earlier run would otherwise be joined to the channels of this one.
  if (!run.WroteHilltopResults)
    qel_fatal("\nFATAL ERROR: this run wrote no hilltop table \"" + run.prefix() +
              "_HilltopData_TN.csv\" to join to the channels.");
  // Both tables are read back from disk by the names under which this run wrote them.
  // fix_up_switches has switched the segmentation on for the join, and the chi step runs before
  // this one, so the segmented table is there.
  const ChannelColumns channels(JoinTable(run.prefix() + "_MChiSegmented.csv"));
  const HilltopColumns hilltops(JoinTable(run.prefix() + "_HilltopData_TN.csv"));

  const std::string joined_name = run.prefix() + "_combined_HT_chan.csv";
  QelOutputFile file(joined_name);
  std::size_t linked = 0;
  {
    QelBufferedText text(file.stream());
    // The three pieces form a single header line, with commas ending the first two and the line
    // break only in the last. The names must stay in the order in which write_joined_row writes
    // its values.
    text.text("latitude,longitude,easting,northing,row,col,Cht,S,R,Lh,BasinID,channel_row,channel_col,");
    text.text("StreamID,HilltopSlope,DivergentCount,PlanarCountFlag,E_Star,R_Star,EucDist,");
    text.text("chan_node,chi,chan_elev,flow_distance,drainage_area,m_chi,b_chi,basin_key,source_key\n");
    for (std::size_t i = 0; i < hilltops.size(); ++i)
    {
      const auto found =
          channels.RowOfNode.find(channel_node(run.flow(), hilltops.ChannelRow[i], hilltops.ChannelCol[i]));
      // A trace can end on a cell that has no row in the segmented table, for example one that
      // belongs to the stream mask only through padding or a floodplain, or a channel node without
      // chi.
      if (found == channels.RowOfNode.end())
        continue;
      ++linked;
      write_joined_row(text, hilltops, i, channels, found->second);
    }
  }
  // The failures are the difference: 500 hilltops with 460 linked gives 40. The subtraction of
  // unsigned numbers cannot wrap, since linked grows at most once per hilltop.
  std::cout << "I was able to link " << linked << " hilltops to channels, and failed to link "
            << hilltops.size() - linked << " hilltops." << std::endl;
  file.commit();
  if (run.Parameters.get_bool("convert_csv_to_geojson"))
  {
    std::cout << "Now let me print your ridge data geojson" << std::endl;
    qel_write_geojson_copy(joined_name, run.prefix() + "_combined_HT_chan.geojson");
  }
}

// ===========================================================================
// The run
// ===========================================================================

int coupling_main(int argc, char* argv[])
{
  QelStartupVariations variations;
  variations.FileNamesAfterHelp = true;
  QelProgramStartup startup(coupling_identity(), coupling_parameters(), variations);
  startup.read_settings(argc, argv);
  startup.print_file_names();

  qel_set_run_step("reading the DEM");
  QelRunParameters& parameters = startup.parameters();
  const QelRasterInfo dem_header = startup.read_dem_header();
  // Runs after the settings are read and before anything tests a switch. The later conditions,
  // including those of the run steps at the end, rely on the implied keys being set by then.
  fix_up_switches(parameters);
  QelRaster burn;
  QelRaster secondary_burn;
  load_burn_rasters(parameters, burn, secondary_burn);
  const QelRaster dem = startup.load_dem();
  startup.stop_if_only_checking_parameters();

  qel_set_run_step("filling the DEM");
  const QelRaster filled_surface = startup.condition_surface(dem);
  // Written as soon as it exists, so the filled surface is on disk even if one of the memory-heavy
  // steps that follow fails.
  if (parameters.get_bool("print_fill_raster"))
    filled_surface.write_raster(parameters.output_prefix() + "_Fill", parameters.DEMReadExtension);
  print_analysis_start();
  qel_set_run_step("fitting the surface metrics");
  // The metrics are fitted to the filled surface, so they lie on the flow grid and can be read
  // with the row and column of a node.
  std::vector<QelRaster> metrics = surface_metrics(filled_surface, parameters);
  if (parameters.get_bool("read_curvature_raster"))
  {
    qel_set_run_step("reading the curvature raster");
    // Must happen before the run object is built, because the vector is moved into it and metrics
    // is no longer usable here afterwards.
    read_curvature_raster(metrics, filled_surface, dem_header, parameters);
  }

  qel_set_run_step("routing flow over the filled DEM");
  std::cout << "\t Flow routing..." << std::endl;
  // Flow is routed while this object is built, which is why the run step and the message are set
  // just before it.
  CouplingRun run(startup, dem_header, dem, filled_surface, std::move(metrics));
  // Assigned after construction and without a condition. A raster that was not read is still empty
  // at this point, and its switch has been turned off, so nothing uses it.
  run.BurnRaster = burn;
  run.SecondaryBurnRaster = secondary_burn;

  // The order of the calls below is the data flow of the program: flow rasters, sources, network,
  // stream mask, base-level junctions, channels and basins, then the outputs that read them. The
  // steps hand their results on through the run object, so a step moved up would find empty
  // members.
  qel_run_step(true, "computing the flow rasters", compute_flow_rasters, run);
  qel_run_step(true, "finding the channel sources", find_sources, run);
  qel_run_step(true, "building the channel network", build_network, run);
  qel_run_step(true, "writing the channel network", write_network_outputs, run);
  // Needs the network for its stream orders. It comes before the surface rasters, which print the
  // mask, and before the routing, which stops on it.
  qel_run_step(true, "building the stream-network mask", build_stream_network, run);
  qel_run_step(true, "selecting the basins", select_baselevel_junctions, run);
  qel_run_step(true, "extracting the channels of the basins", extract_basin_channels, run);
  qel_run_step(true, "writing the surface rasters", write_surface_rasters, run);
  // Uses the channel lists of the basin step and writes the segmented table that the join at the
  // end reads back.
  qel_run_step(true, "computing chi", run_chi_analyses, run);
  // Runs for either switch. It needs the basins and the surface metrics, and it must come before
  // the routing, which reads the ridge table in its current form.
  qel_run_step(parameters.get_bool("run_HFR_analysis") || parameters.get_bool("extract_ridges"),
               "extracting the hilltops", extract_hilltops, run);
  qel_run_step(parameters.get_bool("run_HFR_analysis"), "routing flow from the hilltops", run_hilltop_flow_routing,
               run);
  // Comes last because it reads the tables of both the chi step and the routing. The switch
  // implies both, so neither is skipped when this step runs.
  qel_run_step(parameters.get_bool("map_hilltops_to_channels"), "joining the hilltops to the channels",
               map_hilltops_to_channels, run);
  return 0;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(coupling_main, argc, argv);
}
