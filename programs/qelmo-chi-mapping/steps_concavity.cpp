// The concavity analyses of a chi-mapping run (the m/n tests by disorder,
// residuals and collinearity, and the profiles of the m/n sweep), slope-area
// data, the channel concavity index and knickpoints.
#include "steps.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "chi/QelDenoisingWeight.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "keys.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace chi_mapping
{
namespace keys = chi_mapping_keys;

namespace
{
// The m/n sweep of the concavity tests.
struct MovernSweep
{
    // Start and Delta are both floats and movern_sweep fills the struct by position, so exchanging
    // these two declarations would still compile but would swap the first m/n with its step in the
    // tests that use the sweep.
    float Start;
    float Delta;
    int Count;
};
// The disorder, residuals and collinearity tests and the sweep profiles take their m/n values from
// here, so their results can be compared value by value. The MCMC run does not: it has its own
// minimum and maximum keys.
MovernSweep movern_sweep(const QelRunParameters& parameters)
{
  return {parameters.get(keys::start_movern), parameters.get(keys::delta_movern), parameters.get(keys::n_movern)};
}

// Reads the same key by which compute_chi_coordinate decides whether to accumulate discharge. When
// it is false, ChiCoordinate::Discharge is a default-constructed raster, so the functions below
// touch that member only after this has returned true.
bool with_discharge(const ChiMappingRun& run) { return run.Parameters.get(keys::use_precipitation_raster_for_chi); }
}  // namespace

void markov_chain_movern(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  const QelRunParameters& parameters = run.Parameters;
  qel_notice_stream() << "I am going to explore m/n using the MCMC method" << std::endl;
  qel_warning_stream().naming(keys::MCMC_movern_analysis.name())
      << "THIS DOESN'T WORK!!! IT IS FOR TESTING ONLY!!!!" << std::endl
      << "ALSO THIS METHOD THAT DOESN'T WORK WILL TAKE FOREVER!!!" << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi);
  // The pixel threshold goes in one lower than the key's value, so a setting of 1000 is passed as
  // 999. The m/n limits come from the MCMC keys and not from movern_sweep, and the path and file
  // name are handed over separately where the other tests pass run.prefix().
  tool.MCMC_driver(run.flow(), parameters.get(keys::threshold_contributing_pixels) - 1,
                   parameters.get(keys::collinearity_MLE_sigma), parameters.get(keys::MCMC_movern_minimum),
                   parameters.get(keys::MCMC_movern_maximum),
                   static_cast<int>(parameters.get(keys::MCMC_chain_links)), parameters.WritePath,
                   parameters.WriteFname, true);
}

// Fills a tool with the channels and the chi already computed, then leaves the loop over m/n to
// the tool. Both branches receive the same bare prefix, unlike the collinearity tests, which mark
// discharge output with a Q in the name passed.
void disorder_test(const ChiMappingRun& run, const ChannelLists& channels, const ChiCoordinate& chi)
{
  const MovernSweep sweep = movern_sweep(run.Parameters);
  const bool uncertainty = run.Parameters.get(keys::disorder_use_uncert);
  qel_notice_stream() << "I am going to explore m/n using the disorder method" << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi.Chi);
  // The return inside this branch makes the two calculations exclusive: a run with precipitation
  // gets the discharge statistic and does not go on to the drainage-area one.
  if (with_discharge(run))
  {
    qel_notice_stream() << "I am calculating the disorder stat using discharge." << std::endl;
    tool.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_disorder(
        run.flow(), run.network(), sweep.Start, sweep.Delta, sweep.Count, run.prefix(), uncertainty,
        chi.Discharge);
    return;
  }
  qel_notice_stream() << "I am calculating the disorder stat." << std::endl;
  tool.calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(run.flow(), run.network(), sweep.Start,
                                                                        sweep.Delta, sweep.Count, run.prefix(),
                                                                        uncertainty);
}

// Takes the chi raster alone and not the ChiCoordinate, so the tool is given no discharge for the
// sweep, whatever the precipitation setting. The incoming chi only serves to fill the tool before
// the sweep.
void residuals_test(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  const MovernSweep sweep = movern_sweep(run.Parameters);
  qel_notice_stream() << "I am going to explore m/n using the residuals method" << std::endl;
  qel_warning_stream().naming(keys::movern_residuals_test.name()).naming(keys::movern_disorder_test.name())
      << "THIS DOENS'T WORK!!! IT IS HERE FOR TESTING ONLY!!!" << std::endl
      << "The disorder test follows similar rationale but actually works." << std::endl
      << "Turn it on with movern_disorder_test:true" << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi);
  tool.calculate_goodness_of_fit_collinearity_fxn_movern_using_median_residuals(
      run.flow(), run.network(), sweep.Start, sweep.Delta, sweep.Count,
      run.Parameters.get(keys::only_use_mainstem_as_reference), run.prefix() + "_residual_movernstats");
}

// Compares channels in chi-elevation space across the m/n sweep, with the likelihood scaled by
// collinearity_MLE_sigma. The reference is governed by only_use_mainstem_as_reference, the key
// that the residuals test and both point-based tests read too, so changing it shifts the meaning
// of their results together.
void collinearity_test(const ChiMappingRun& run, const ChannelLists& channels, const ChiCoordinate& chi)
{
  const QelRunParameters& parameters = run.Parameters;
  const MovernSweep sweep = movern_sweep(parameters);
  const bool main_stem = parameters.get(keys::only_use_mainstem_as_reference);
  const float sigma = parameters.get(keys::collinearity_MLE_sigma);
  qel_notice_stream() << "I am testing the collinearity for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi.Chi);
  if (with_discharge(run))
  {
    qel_notice_stream() << "Using a discharge raster to check collinearity." << std::endl;
    // The Q at the end of the name keeps these statistics apart from the drainage-area ones, so
    // running the same prefix with and without precipitation does not mix the two sets.
    tool.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge(run.flow(), run.network(), sweep.Start,
                                                                          sweep.Delta, sweep.Count, main_stem,
                                                                          run.prefix() + "_movernstatsQ",
                                                                          chi.Discharge, sigma);
    return;
  }
  tool.calculate_goodness_of_fit_collinearity_fxn_movern(run.flow(), run.network(), sweep.Start, sweep.Delta,
                                                         sweep.Count, main_stem, run.prefix() + "_movernstats",
                                                         sigma);
}

// Tributaries compared with their reference channel at fixed chi distances
// upstream of their lower ends; the likelihood's sigma is fixed at 10.
void collinearity_test_on_points(const ChiMappingRun& run, const ChannelLists& channels, const ChiCoordinate& chi)
{
  const MovernSweep sweep = movern_sweep(run.Parameters);
  const bool main_stem = run.Parameters.get(keys::only_use_mainstem_as_reference);
  // A constant here, so collinearity_MLE_sigma has no effect on this test although the other two
  // collinearity tests read it. Their likelihoods are therefore not on the same scale as this one
  // unless that key is also 10.
  const float sigma = 10.0f;
  // Five spacings from 0.25 down to 0.05 in steps of 0.05, largest first. They are compiled in and
  // not read from a key, and both branches below get the same list, so the discharge and
  // drainage-area results rest on the same comparison points.
  const std::vector<float> chi_distances = {0.25f, 0.2f, 0.15f, 0.1f, 0.05f};
  qel_notice_stream() << "I am going to test the experimental MLE collinearity functions" << std::endl
                      << "I am testing the collinearity for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi.Chi);
  if (with_discharge(run))
  {
    qel_notice_stream() << "Using a discharge raster to check collinearity." << std::endl;
    tool.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points(
        run.flow(), run.network(), sweep.Start, sweep.Delta, sweep.Count, main_stem,
        run.prefix() + "_point_movernstatsQ", chi.Discharge, sigma, chi_distances);
    return;
  }
  tool.calculate_goodness_of_fit_collinearity_fxn_movern_using_points(run.flow(), run.network(), sweep.Start,
                                                                      sweep.Delta, sweep.Count, main_stem,
                                                                      run.prefix() + "_point_movernstats", sigma,
                                                                      chi_distances);
}

// The point comparison with Monte Carlo sampling: MC_point_fractions, MC_point_iterations and
// max_MC_point_fraction control the sampling, and sigma comes from the parameters again, as in
// collinearity_test.
void collinearity_test_on_resampled_points(const ChiMappingRun& run, const ChannelLists& channels,
                                           const ChiCoordinate& chi)
{
  const QelRunParameters& parameters = run.Parameters;
  const MovernSweep sweep = movern_sweep(parameters);
  const bool main_stem = parameters.get(keys::only_use_mainstem_as_reference);
  const float sigma = parameters.get(keys::collinearity_MLE_sigma);
  // This and the next value are both ints and are passed side by side, so exchanging them in a
  // call would compile without complaint.
  const int fractions = parameters.get(keys::MC_point_fractions);
  const int iterations = parameters.get(keys::MC_point_iterations);
  const float largest_fraction = parameters.get(keys::max_MC_point_fraction);
  qel_notice_stream() << "I am going to test the MLE collinearity functions using points with Monte Carlo sampling."
                      << std::endl
                      << "I am testing the collinearity for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi.Chi);
  if (with_discharge(run))
  {
    qel_notice_stream() << "Using the bootstrap point method with discharge" << std::endl;
    // The argument order differs from the other discharge variants: here the discharge raster
    // comes last, after the sampling settings, while the plain and fixed-point versions take it
    // just before sigma.
    tool.calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points_MC(
        run.flow(), run.network(), sweep.Start, sweep.Delta, sweep.Count, main_stem, run.prefix() + "_MCpointQ", sigma,
        fractions, iterations, largest_fraction, chi.Discharge);
    return;
  }
  qel_notice_stream() << "Using the bootstrap point method" << std::endl;
  tool.calculate_goodness_of_fit_collinearity_fxn_movern_using_points_MC(
      run.flow(), run.network(), sweep.Start, sweep.Delta, sweep.Count, main_stem, run.prefix() + "_MCpoint", sigma,
      fractions, iterations, largest_fraction);
}

// Every channel node's elevation with its chi at each m/n of the sweep (and
// the burned rasters' values when they are burned).
void profiles_for_the_sweep(const ChiMappingRun& run, const ChannelLists& channels, const ChiCoordinate& chi,
                            const QelBurnRasters& burn_rasters)
{
  const QelRunParameters& parameters = run.Parameters;
  const MovernSweep sweep = movern_sweep(parameters);
  qel_notice_stream() << std::endl
                      << "Let me loop through m/n values and print the profiles to a single csv." << std::endl;
  // The same fill that chi_only_tool does, written out between the progress messages. It has to
  // come before the printing calls below, because they take their channels from the tool and
  // receive no channel lists themselves.
  QelChiTools tool(run.flow());
  qel_notice_stream() << "Running automator" << std::endl;
  tool.chi_map_automator_chi_only(run.flow(), channels.Sources, channels.Outlets, channels.BaseLevels, run.filled(),
                                  run.flow_distance(), run.drainage_area(), chi.Chi);
  qel_notice_stream() << "Looping m over n" << std::endl;
  const bool discharge = with_discharge(run);
  if (discharge)
    qel_notice_stream() << "Using a discharge raster to calculate m over n." << std::endl;
  const bool burn = burn_rasters.Burns;
  // A secondary raster counts only together with a primary one. With BurnsSecondary set but Burns
  // unset, both flags end up false and the plain profiles are written.
  const bool secondary = burn && burn_rasters.BurnsSecondary;
  const std::string header = parameters.get(keys::burn_data_csv_column_header);
  const std::string secondary_header = parameters.get(keys::secondary_burn_data_csv_column_header);
  // The name records the burn and the discharge: both give _burned_movernQ.csv, discharge alone
  // _movernQ.csv, neither _movern.csv. A secondary raster does not change it, so runs with one and
  // with two burned rasters write to the same file name.
  const std::string file =
      run.prefix() + (burn ? "_burned_movern" : "_movern") + (discharge ? "Q" : "") + ".csv";
  if (!burn)
    qel_notice_stream() << "I am plotting the profiles. " << std::endl;
  else if (!secondary)
    qel_notice_stream() << "I am using a burned raster for plotting the profiles. " << std::endl;
  else
    qel_notice_stream() << "I am using a both primary and seconary burn rasters for plotting the profiles. "
                        << std::endl;

  // References, so that no raster is copied. The burned, second and discharge rasters are handed
  // on only in the branches whose flags say they are in use.
  const QelFlowInfo& flow = run.flow();
  const QelRaster& burned = burn_rasters.Burn;
  const QelRaster& second = burn_rasters.SecondaryBurn;
  const QelRaster& discharge_raster = chi.Discharge;
  // Six cases: no burn, one raster or two, each with or without discharge. In both halves the test
  // for no burn must precede the test for no secondary, since secondary is also false when nothing
  // is burned. In the other order a run without burning would reach the call that takes a burned
  // raster.
  if (!discharge && !burn)
    tool.print_profiles_as_fxn_movern(flow, file, sweep.Start, sweep.Delta, sweep.Count);
  else if (!discharge && !secondary)
    tool.print_profiles_as_fxn_movern_with_burned_raster(flow, file, sweep.Start, sweep.Delta, sweep.Count, burned,
                                                         header);
  else if (!discharge)
    tool.print_profiles_as_fxn_movern_with_secondary_raster(flow, file, sweep.Start, sweep.Delta, sweep.Count, burned,
                                                            second, header, secondary_header);
  else if (!burn)
    tool.print_profiles_as_fxn_movern_with_discharge(flow, file, sweep.Start, sweep.Delta, sweep.Count,
                                                     discharge_raster);
  else if (!secondary)
    tool.print_profiles_as_fxn_movern_with_discharge_and_burned_raster(flow, file, sweep.Start, sweep.Delta,
                                                                       sweep.Count, discharge_raster, burned, header);
  else
    tool.print_profiles_as_fxn_movern_with_discharge_and_secondary_raster(
        flow, file, sweep.Start, sweep.Delta, sweep.Count, discharge_raster, burned, second, header, secondary_header);
}

// ===========================================================================
// Slope-area analysis
// ===========================================================================

namespace
{
// Slopes over a fixed vertical drop along the channels of `tool`, raw and
// binned by log drainage area, then bootstrapped and segmented on request.
void slope_area_sequence(const ChiMappingRun& run, QelChiTools& tool)
{
  // The tool must already hold the channels, since nothing here fills it. That lets
  // slope_area_analysis and channel_concavity_index share this sequence over different sets of
  // channels.
  const QelRunParameters& parameters = run.Parameters;
  const std::string prefix = run.prefix();
  // The nodes and slopes are filled by one call and travel together through the later steps, so
  // neither may be sorted, filtered or shortened without the other.
  std::vector<int> midpoint_nodes;
  std::vector<float> slopes;
  tool.get_slope_area_data(run.flow(), parameters.get(keys::SA_vertical_interval), midpoint_nodes, slopes);
  qel_notice_stream() << "Printing raw S-A data." << std::endl;
  tool.print_slope_area_data_to_csv(run.flow(), midpoint_nodes, slopes, prefix + "_SAvertical.csv");
  qel_notice_stream() << "Printing binned S-A data." << std::endl;
  // The areas span one cell to every cell of the grid.
  const double cell_size = run.flow().get_DataResolution();
  // The cast widens the multiplication itself. A grid of 50000 by 50000 has 2.5 billion cells,
  // which is more than a 32-bit int can hold, so casting the finished product would come too late.
  const long long cells = static_cast<long long>(run.flow().get_NRows()) * run.flow().get_NCols();
  // On a log scale the areas start at the log of one cell's area and extend over log10(cells).
  // With cells of 900 square metres and a 1000 by 1000 grid they run from about 2.95 to 8.95, a
  // length of 6, which a bin width of 0.1 cuts into 60 bins. The check stands before the width is
  // first used for binning, but the raw table has been written by then.
  qel_require_steps_within_grid(parameters, keys::log_A_bin_width, std::log10(qel_cell_area(cell_size)),
                                std::log10(static_cast<double>(cells)), cells);
  const float bin_width = parameters.get(keys::log_A_bin_width);
  tool.bin_slope_area_data(run.flow(), midpoint_nodes, slopes, bin_width, prefix + "_SAbinned.csv");
  // Bootstrapping works from the raw nodes and slopes and not from the binned table, so it does
  // not depend on the bin width.
  if (parameters.get(keys::bootstrap_SA_data))
  {
    qel_notice_stream() << "I am going to bootstrap the S-A data for you." << std::endl;
    tool.bootstrap_slope_area_data(run.flow(), midpoint_nodes, slopes, parameters.get(keys::N_SA_bootstrap_iterations),
                                   parameters.get(keys::SA_bootstrap_retain_node_prbability),
                                   prefix + "_SABootstrap.csv");
  }
  // Independent of the bootstrap. It starts again from the raw slopes but bins them with the same
  // width as the binned table, which keeps the fitted segments comparable with the bins in
  // _SAbinned.csv.
  if (parameters.get(keys::segment_slope_area_data))
  {
    qel_notice_stream() << "I am going to segment the S-A data from the main stem channel for you." << std::endl;
    tool.segment_binned_slope_area_data(run.flow(), midpoint_nodes, slopes, bin_width,
                                        parameters.get(keys::slope_area_minimum_segment_length),
                                        prefix + "_SAsegmented.csv");
  }
}

}  // namespace

void slope_area_analysis(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  qel_notice_stream() << "I am going to calculate slope-area data for you. " << std::endl;
  QelChiTools tool = chi_only_tool(run, channels, chi);
  qel_notice_stream() << "Got the data into the data maps." << std::endl;
  slope_area_sequence(run, tool);
}

// ===========================================================================
// Channel concavity index
// ===========================================================================

QelRaster knickpoint_chi(const ChiMappingRun& run)
{
  // Uses force_A0_knickpoint_analysis in place of A_0, and drainage area even in a run with
  // precipitation. Chi grows with the reference area to the power m/n: at m/n 0.5, a reference
  // area of 100 gives chi values 10 times those for 1, and so chi-elevation slopes 10 times lower.
  // Steepness values and the thresholds applied to them therefore hold for one reference area
  // only. The area threshold is the one compute_chi_coordinate uses.
  const QelRunParameters& parameters = run.Parameters;
  return run.Terrain.FlowInfo.get_upslope_chi_from_all_baselevel_nodes(
      parameters.get(keys::m_over_n), parameters.get(keys::force_A0_knickpoint_analysis), chi_area_threshold(run));
}

// An alternative to extract_channels that fills the same three lists, so the result can go to the
// same functions. Entries at the same index in Sources and Outlets describe one channel, which
// channel_concavity_index relies on.
ChannelLists longest_channels(const ChiMappingRun& run)
{
  ChannelLists channels;
  run.Network.get_longest_channels(run.Terrain.FlowInfo, run.Basins, run.FlowDistance, channels.Sources,
                                   channels.Outlets, channels.BaseLevels, run.Parameters.get(keys::n_nodes_to_visit));
  return channels;
}

// The concavity index of each channel (the longest of each basin): the
// median deviation of its profile from the straight line between its ends,
// over its relief (nodata for a channel without relief).
void channel_concavity_index(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  QelChiTools tool = chi_only_tool(run, channels, chi);
  qel_notice_stream() << "Got the data into the data maps." << std::endl;

  // One line of the table. The initialisation in the loop is positional, so the order of these
  // fields matters there, while the order of the columns is set by the schema alone.
  struct Row
  {
      int outlet;
      float index;
      double latitude, longitude;
  };
  typedef const Row& R;
  // The header and the rows are both written from this list, so a column added here appears in
  // both. The basin_key column holds a reference to the tool and asks it for the key, so the tool
  // must be filled beforehand and must outlive the schema.
  const QelTableSchema<Row> schema{
      {"latitude", [](std::ostream& out, R r) { out << qel_format_general(r.latitude, 9); }},
      {"longitude", [](std::ostream& out, R r) { out << qel_format_general(r.longitude, 9); }},
      {"basin_key", [&tool](std::ostream& out, R r) { out << tool.get_basin_key_from_outlet_node(r.outlet); }},
      {"nci", [](std::ostream& out, R r) { out << qel_format_general(r.index, 9); }}};
  QelOutputFile nci(run.prefix() + "_nci.csv");
  schema.write_header(nci.stream());
  // Built once and reused for the coordinates of each outlet.
  const QelCoordinateConverterLLandUTM converter;
  const QelFlowInfo& flow = run.Terrain.FlowInfo;
  // The bound comes from Sources while Outlets is read at the same index, so Outlets must be at
  // least as long. With no channels the table consists of its header alone.
  for (std::size_t i = 0; i < channels.Sources.size(); ++i)
  {
    // The zeros are placeholders: the index is assigned on the next line, and latitude and
    // longitude are filled through references by the call after it.
    Row r{channels.Outlets[i], 0, 0, 0};
    r.index = flow.calculate_nci(channels.Sources[i], r.outlet, run.Terrain.FilledSurface, run.FlowDistance);
    flow.get_lat_and_long_from_current_node(r.outlet, r.latitude, r.longitude, converter);
    schema.write_row(nci.stream(), r);
  }
  // Comes after the last row, so a failure inside the loop leaves the table uncommitted.
  nci.commit();

  // Printed from the tool filled at the top, so the map shows the channels whose indices were just
  // tabulated.
  tool.print_chi_data_map_to_csv(run.flow(), run.prefix() + "_ChiMap.csv");
  // The slope-area tables made here cover the channels given to this function, under the same file
  // suffixes that slope_area_analysis uses.
  slope_area_sequence(run, tool);
}

// ===========================================================================
// Knickpoints
// ===========================================================================

void knickpoint_analysis(const ChiMappingRun& run, const ChannelLists& channels, const QelRaster& chi)
{
  // Runs in a fixed order on one tool: fit the segments, number them, detect knickpoints, then
  // print. The steps pass their results on inside the tool, so it must not be refilled or replaced
  // between them.
  const QelRunParameters& parameters = run.Parameters;
  qel_notice_stream() << "I am beginning the knickpoint detection and quantification: my first step is too use "
                         "Kestrin et al., 2014 segmentation algorithm"
                      << std::endl;
  QelChiTools tool(run.flow());
  // The iteration count and skip have knickpoint keys of their own. Target nodes, minimum segment
  // length and sigma are read inside fit_segments, so changing those alters the ordinary segmented
  // M_chi as well.
  fit_segments(run, channels, chi, tool, parameters.get(keys::force_n_iteration_knickpoint_analysis),
               parameters.get(keys::force_skip_knickpoint_analysis));
  // Done here unconditionally, whereas segment_channels numbers its segments only when
  // print_segments is set. The maximum segment length is counted in nodes, not in metres.
  tool.segment_counter(run.flow(), longest_segment(run), QelChiTools::SegmentLengthMeasure::Nodes);

  float lambda = parameters.get(keys::TVD_lambda);
  // A negative value asks for a weight derived from m_over_n. Zero is not negative and is passed
  // on as given: -1 is replaced, while 0 and 20 are kept.
  if (lambda < 0)
  {
    qel_notice_stream() << "You choose a negative lambda for the total variations denoising. I am going to "
                           "determine it automatically based of your m/n value. Why? read the paper and its "
                           "supplementary material for explanations"
                        << std::endl;
    lambda = qel_denoising_weight_for_concavity(parameters.get(keys::m_over_n));
  }
  tool.ksn_knickpoint_automator(run.flow(), parameters.WritePath, parameters.WriteFname,
                                parameters.get(keys::MZS_threshold), lambda,
                                parameters.get(keys::stepped_combining_window),
                                parameters.get(keys::window_stepped_kp_detection),
                                parameters.get(keys::std_dev_coeff_stepped_kp),
                                parameters.get(keys::kp_node_combining));

  // The KP in the stem keeps this table from replacing the _MChiSegmented.csv of segment_channels,
  // which can be written under the same prefix.
  const std::string stem = run.prefix() + "_KP_MChiSegmented";
  qel_notice_stream() << "Let me print all the data for you into a csv file called " << stem << ".csv"
                      << std::endl;
  tool.print_data_maps_to_file_full(run.flow(), stem + ".csv");
  qel_notice_stream() << "That is your file printed!" << std::endl;
  if (run.geojson_copies())
  {
    qel_notice_stream() << "Now let me print your chi network to a geojson" << std::endl;
    // The GeoJSON is made from the CSV file and not from the tool, so the table above has to be
    // written first.
    qel_write_geojson_copy(run.flow().grid_header(), stem + ".csv", stem + ".geojson");
  }
}
}  // namespace chi_mapping
