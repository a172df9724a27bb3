// The settings of a chi-mapping run before its DEM is routed: the fix-ups of
// the thresholds and switches, the baselevel-junctions file, the m/n sweep,
// and the rasters read against the DEM.
#include "steps.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "keys.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace chi_mapping
{
namespace
{
namespace keys = chi_mapping_keys;

void report_channel_heads(const QelRunParameters& parameters)
{
  qel_notice_stream() << std::endl
                      << std::endl
                      << qel_rule(29) << std::endl
                      << "Let me check on the channel heads." << std::endl
                      << "The parameter map is: " << parameters.get(keys::CHeads_file)
                      << " and the value used is: " << parameters.CHeadsFile << std::endl
                      << std::endl;
}

// The program key BaselevelJunctions_file and the parser's file key
// "baselevel junctions fname" both name the file; the program key wins. The
// read path is put in front of a bare file name.
std::string choose_baselevel_junctions_file(const QelRunParameters& parameters, QelParameterParser& parser)
{
  const std::string name = qel_choose_baselevel_junctions_file(
      parameters.get(keys::BaselevelJunctions_file), parser.get_BaselevelJunctions_file(),
      "No baselevel junctions file found. I am going to use algorithms to extract basins.", "");
  qel_notice_stream() << std::endl
                      << std::endl
                      << "I need to check your baselevel junctions file, to see if it is in the correct path. "
                      << std::endl;
  return parser.check_for_path_and_add_read_path_if_required(name);
}

// The concavity and knickpoint master switches set groups of other switches.
// They run in this order, each seeing what the one before left, so the
// analysis without the bootstrap wins when both concavity switches are on.
void apply_master_switches(QelRunParameters& parameters)
{
  auto switch_on_basins_and_common_tests = [&parameters]() {
    if (parameters.get(keys::get_basins_from_outlets))
      parameters.set(keys::test_drainage_boundaries, true);
    else
      parameters.set(keys::find_complete_basins_in_window, true);
    for (const QelBoolKey& key : {std::cref(keys::print_basin_raster), std::cref(keys::write_hillshade),
                                  std::cref(keys::print_chi_data_maps), std::cref(keys::print_profiles_fxn_movern_csv),
                                  std::cref(keys::movern_disorder_test), std::cref(keys::disorder_use_uncert),
                                  std::cref(keys::print_slope_area_data), std::cref(keys::segment_slope_area_data)})
      parameters.set(key, true);
    parameters.set(keys::force_all_basins, false);
  };
  const std::string rule = qel_rule(39);
  const char* const citation = "Please cite Kestrin et al., 2018 (the QelmoTerrain concavity paper, see the docs).";

  if (parameters.get(keys::estimate_best_fit_movern_no_bootstrap))
  {
    qel_notice_stream() << std::endl
                        << std::endl
                        << rule << std::endl
                        << "You have set the concavity analysis in motion!" << std::endl
                        << "You are not using the bootstrap method. " << std::endl
                        << "This means you will only use the disorder metric to get a robust estimate of concavity."
                        << std::endl
                        << "Slope-area analysis will also be run, but we do not trust this at all" << std::endl
                        << citation << std::endl
                        << "We do trust the disorder metric, but if you want a fuller picture of concavity" << std::endl
                        << "you may wish to turn on the bootstrap method." << std::endl
                        << "estimate_best_fit_movern: true" << std::endl
                        << "estimate_best_fit_movern_no_bootstrap: false" << std::endl
                        << "Be warned: the bootstrap analysis takes a VERY LONG time." << std::endl
                        << rule << std::endl
                        << std::endl
                        << std::endl;
    switch_on_basins_and_common_tests();
    for (const QelBoolKey& key :
         {std::cref(keys::estimate_best_fit_movern), std::cref(keys::calculate_MLE_collinearity),
          std::cref(keys::calculate_MLE_collinearity_with_points_MC)})
      parameters.set(key, false);
  }
  if (parameters.get(keys::estimate_best_fit_movern))
  {
    qel_notice_stream() << std::endl
                        << std::endl
                        << rule << std::endl
                        << "You have set the full concavity analysis in motion!" << std::endl
                        << "This includes the disorder metric and the bootstrap metric." << std::endl
                        << "The bootstrap metric takes a VERY LONG time to run. " << std::endl
                        << "If you haven't got all week, we suggest running the disorder metric only." << std::endl
                        << "estimate_best_fit_movern_no_bootstrap: true" << std::endl
                        << "Slope-area analysis will also be run, but we do not trust this at all" << std::endl
                        << citation << std::endl
                        << "We do trust the disorder metric, but if you want a fuller picture of concavity" << std::endl
                        << rule << std::endl
                        << std::endl
                        << std::endl;
    switch_on_basins_and_common_tests();
    parameters.set(keys::calculate_MLE_collinearity, true);
    parameters.set(keys::calculate_MLE_collinearity_with_points_MC, true);
  }
  if (parameters.get(keys::ksn_knickpoint_analysis))
  {
    parameters.set(keys::write_hillshade, true);
    parameters.set(keys::print_basin_raster, true);
  }
}

// A named file that cannot be opened becomes "NULL": basins are then
// selected by algorithm.
std::string check_baselevel_junctions_file(std::string name)
{
  if (name.empty())
  {
    qel_notice_stream() << "You have a null baselevel junctions file; the string is empty." << std::endl;
    return name;
  }
  if (!qel_file_is_set(name))
  {
    qel_notice_stream() << "You have a null baselevel junctions file, it is: " << name << std::endl;
    return name;
  }
  name = RemoveControlCharactersFromEndOfString(name);
  qel_notice_stream() << "You have selected a baselevel junctions file, it is: " << name << std::endl
                      << "Let me check if it exists..." << std::endl;
  std::ifstream file(name);
  if (!file.is_open())
  {
    qel_warning_stream().naming(keys::BaselevelJunctions_file.name())
        << "\nWHOOPS the baselevel file: \"" << name << "\" doesn't exist" << std::endl
        << "I am changing it to a NULL value!" << std::endl;
    return "NULL";
  }
  return name;
}

// The lithology raster on the DEM's extent, nodata where the DEM is, written
// as "_LITHRAST" so that it can be burned like any other raster.
QelIndexRaster load_lithology(const QelRunParameters& parameters, const QelRaster& dem)
{
  const std::string name = parameters.raster_path_of(keys::litho_raster, keys::print_litho_info.name() + ": true");
  const std::string header = name + ".hdr";
  qel_notice_stream() << "Your lithologic map is: " << std::endl << header << std::endl;
  if (!std::ifstream(header).is_open())
    qel_fatal("No lithology raster. Please check the prefix is correctly spelled and without the extention\n"
              "The file you tried to give me is: " +
              name + "\nBut it does not exists");
  qel_notice_stream() << "The lithologic raster exists. It has a prefix of: " << std::endl << name << std::endl;
  QelIndexRaster lithology =
      QelIndexRaster(name, parameters.DEMReadExtension, parameters.RasterReading).clip_to_smaller_raster(dem);
  lithology.NoData_from_another_raster(dem);
  const std::string written = parameters.output_prefix() + "_LITHRAST";
  qel_notice_stream() << "I am now writing a lithologic raster clipped to the extent of your topographic raster to "
                         "make the plotting easier"
                      << std::endl;
  lithology.write_raster(written, parameters.DEMReadExtension);
  qel_notice_stream() << written << std::endl;
  return lithology;
}

// With lithology on, the burned raster is the clipped lithology just written
// and there is no secondary raster (an empty name never opens).
QelBurnRasters load_burn_rasters(const QelRunParameters& parameters)
{
  if (parameters.get(keys::print_litho_info))
    return qel_load_burn_rasters(parameters, parameters.output_prefix() + "_LITHRAST", "");
  return qel_load_burn_rasters_from_read_path(parameters);
}

// A channel threshold close to the smallest basin leaves basins with too few
// channel pixels to fit; it is lowered to half the smallest basin. The
// comparison is the single-precision quotient against 0.8.
void hold_threshold_below_basin_size(QelRunParameters& parameters)
{
  qel_notice_stream() << std::endl
                      << std::endl
                      << qel_rule(37) << std::endl
                      << "I am going to check your parameters and fix ones likeley to lead to segmentation faults."
                      << std::endl;
  const float threshold = static_cast<float>(parameters.get(keys::threshold_contributing_pixels));
  const float smallest_basin = static_cast<float>(parameters.get(keys::minimum_basin_size_pixels));
  const float quotient = threshold / smallest_basin;
  if (static_cast<double>(quotient) > 0.8)
  {
    qel_warning_stream()
            .naming(keys::threshold_contributing_pixels.name())
            .naming(keys::minimum_basin_size_pixels.name())
        << "Resetting the threshold contributing pixels to half the minimum basin size." << std::endl;
    parameters.set(keys::threshold_contributing_pixels, static_cast<int>(0.5f * smallest_basin));
  }
}

}  // namespace

void settle_chi_mapping_settings(QelRunParameters& parameters)
{
  hold_threshold_below_basin_size(parameters);
  apply_master_switches(parameters);
  qel_hold_chi_threshold_to_channel_threshold(parameters);
}

std::string choose_baselevel_junctions(QelProgramStartup& startup)
{
  const QelRunParameters& parameters = startup.parameters();
  report_channel_heads(parameters);
  const std::string chosen = choose_baselevel_junctions_file(parameters, startup.parser());
  startup.print_file_names();
  return check_baselevel_junctions_file(chosen);
}

// The m/n sweep start_movern + i x delta_movern, i from 0 to n_movern - 1,
// of the analyses that read it: its last value must keep chi meaningful on
// the DEM with A_0, and every value must differ from the one before (a step
// too small for a float repeats values).
void check_movern_sweep(const QelProgramStartup& startup, const QelRasterInfo& header)
{
  const QelRunParameters& p = startup.parameters();
  // The table names the analyses that read the sweep as the readers of n_movern.
  if (!startup.read_in_this_run(keys::n_movern))
    return;
  const float start = p.get(keys::start_movern), delta = p.get(keys::delta_movern);
  const int count = p.get(keys::n_movern);
  const double largest = qel_concavity_bound(qel_largest_meaningful_concavity(
      header.get_NRows(), header.get_NCols(), header.get_DataResolution(), p.get(keys::A_0)));
  const double last = static_cast<double>(start) + (static_cast<double>(count) - 1) * delta;
  if (last > largest)
  {
    std::string A_0_text, start_text, delta_text;
    p.value_text(keys::A_0, A_0_text);
    p.value_text(keys::start_movern, start_text);
    p.value_text(keys::delta_movern, delta_text);
    const double most = std::max(1.0, std::floor((largest - start) / delta) + 1);
    startup.stop_on_parameter(keys::n_movern.name(), std::to_string(count),
                              "at most " + qel_format_general(most, 10) + " with start_movern " + start_text +
                                  " and delta_movern " + delta_text + ": the last m/n must be " +
                                  qel_concavity_requirement(largest, "A_0 " + A_0_text));
  }
  float previous = start;
  for (int i = 1; i < count; ++i)
  {
    const float value = static_cast<float>(i) * delta + start;
    if (!(value > previous))
    {
      std::string delta_text;
      p.value_text(keys::delta_movern, delta_text);
      startup.stop_on_parameter(keys::delta_movern.name(), delta_text,
                                "large enough that every m/n of the sweep differs from the one before (m/n " +
                                    std::to_string(i) + " repeats " + qel_format_general(previous, 9) + ")");
    }
    previous = value;
  }
}

void check_outlet_elevation_window(const QelProgramStartup& startup)
{
  const QelRunParameters& p = startup.parameters();
  if (!p.get(keys::remove_basins_by_outlet_elevation))
    return;
  // The window holds its limits: equal limits keep the outlets at that
  // elevation, an upper limit below the lower keeps none.
  if (p.get(keys::upper_outlet_elevation_threshold) < p.get(keys::lower_outlet_elevation_threshold))
  {
    std::string upper, lower;
    p.value_text(keys::upper_outlet_elevation_threshold, upper);
    p.value_text(keys::lower_outlet_elevation_threshold, lower);
    startup.stop_on_parameter(keys::upper_outlet_elevation_threshold.name(), upper,
                              "at least lower_outlet_elevation_threshold (" + lower + ")");
  }
}

SurfaceInputs read_inputs_and_fill(QelProgramStartup& startup, const QelFillAndRoute& fill_rule)
{
  const QelRunParameters& parameters = startup.parameters();
  const QelRaster dem = startup.load_dem();
  startup.stop_if_only_checking_parameters();
  QelIndexRaster lithology =
      parameters.get(keys::print_litho_info) ? load_lithology(parameters, dem) : QelIndexRaster();
  QelBurnRasters burn = load_burn_rasters(parameters);
  qel_set_run_step("filling the DEM");
  QelRaster filled = fill_rule.condition(dem);
  qel_set_run_step("writing the filled DEM and the hillshade");
  startup.write_fill_and_hillshade(dem, filled);
  // Moved, not copied: nothing else holds these rasters.
  return SurfaceInputs{std::move(lithology), std::move(burn), std::move(filled)};
}
}  // namespace chi_mapping
