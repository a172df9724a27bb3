// A synthetic basin after a step change of uplift: its chi, erosion-rate,
// elevation and timing rasters, with hillslopes on the new channel profile.
#include "steps.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/QelFillAndRoute.hpp"
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelStepChangeChannel.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelIndexRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

namespace cosmo_tool
{
namespace
{
// The junction of the step-change basin: the first that the outlet table
// snaps to, or the largest complete catchment of the DEM.
int step_change_junction(const CosmoSettings& settings, const QelFlowInfo& flow, const QelJunctionNetwork& network,
                         const QelIndexRaster& contributing, const QelRaster& filled, const QelRasterInfo& header)
{
  // Both branches leave their candidates in this list, and only its first entry is used. An outlet
  // table with five points therefore still gives one simulated basin.
  std::vector<int> junctions;
  if (settings.on(keys::get_basins_from_outlets))
  {
    qel_notice_stream() << "I am getting a specific basin to simulate" << std::endl
                        << "I am going to get basins lat-long coordinates" << std::endl
                        << "I need a csv with a latitude and a longitude location of the basin outlet." << std::endl;
    const std::string outlets = settings.read_path() + settings.text(keys::basin_outlet_csv);
    qel_notice_stream() << "The file is: " << outlets << std::endl;
    // Outlets snap down their flow paths to a channel of order 3 or more.
    junctions = network.snap_point_locations_to_upstream_junctions_from_latlong_csv(
        outlets, settings.count(keys::search_radius_nodes), 3, flow, header);
    // An empty list has to stop the run here, because front() below is undefined on an empty
    // vector.
    if (junctions.empty())
      qel_fatal("\nFATAL ERROR: no outlet of " + outlets + " snaps to a junction of the channel network.");
  }
  else
  {
    qel_notice_stream()
        << "You did not supply a basin outlet file so I will assume you want the largest complete catchment "
           "in this DEM."
        << std::endl
        << "Let me get that for you now." << std::endl;
    // Base-level junctions whose basins the edge does not touch; when every
    // basin touches it, all of them.
    std::vector<int> base_levels = network.get_BaseLevelJunctions();
    std::vector<int> complete = network.Prune_Junctions_Edge_Ignore_Outlet_Reach(base_levels, flow, filled);
    junctions = network.Prune_Junctions_Largest(complete.empty() ? base_levels : complete, flow, contributing);
  }
  return junctions.front();
}
}  // namespace

// The real DEM supplies only the drainage pattern, the chi coordinate and the outlet elevation.
// The maximum chi of the basin and the wanted old relief fix the erodibility, from which the
// steepness before and after the step and the knickpoint follow. Channel rasters are computed from
// these, then hillslopes are built on them, and the results are written last.
void step_change_rasters(const CosmoSettings& settings, const QelRaster& dem)
{
  qel_notice_stream() << "Hi there. I am going to make some rasters to model a step change in erosion rate" << std::endl
                      << "I'll be using some theory from Haskel and Vitrac 2013" << std::endl
                      << "Which was nicely abbreviated by Carrow and Belquist and Carrow 2019" << std::endl
                      << "\n\n\n\nBefore I start, I need to make sure the raster is filled. " << std::endl;
  const QelRasterInfo header(dem);
  QelFillAndRoute rule = QelFillAndRoute::create(settings.Parameters);
  // raster_is_filled is the accumulation block's: this block always fills,
  // and says nothing of it.
  rule.TakenAsFilled = false;
  rule.Announced = false;
  const QelRaster filled = rule.condition(dem);
  qel_notice_stream() << "Flow routing in the initial DEM." << std::endl;
  QelFlowInfo flow = rule.route(filled);
  qel_notice_stream() << "Getting the junction network" << std::endl;
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources =
      flow.get_sources_index_threshold(contributing, settings.count(keys::threshold_contributing_pixels));
  // The network below is built from these sources, so a threshold that yields none has to be
  // caught first.
  qel_require_threshold_sources(sources, flow, settings.Parameters, keys::threshold_contributing_pixels);
  const QelJunctionNetwork network(sources, flow);

  const int junction = step_change_junction(settings, flow, network, contributing, filled, header);
  qel_notice_stream() << "The junction number is: " << junction << std::endl;
  // The outlet node is the base of the whole model: chi is measured upstream from it, the basin
  // nodes are the ones upslope of it, and its filled elevation is the level on which the synthetic
  // profile stands.
  const int outlet = network.get_Node_of_Junction(junction);
  int outlet_row = 0, outlet_col = 0;
  flow.retrieve_current_row_and_col(outlet, outlet_row, outlet_col);
  const float z_outlet = filled.get_data_element(outlet_row, outlet_col);
  qel_notice_stream() << "The outlet elevation is: " << z_outlet << std::endl;

  qel_notice_stream() << "I am calculating the chi coordinate." << std::endl;
  std::vector<int> outlets{outlet};
  // Every node drains at least one cell of area, so chi reaches all of them.
  QelRaster chi = flow.get_upslope_chi_from_multiple_starting_nodes(outlets, settings.number(keys::m_over_n),
                                                                    settings.number(keys::A_0), 0.5f);

  std::vector<int> basin_nodes = flow.get_upslope_nodes(outlet);
  // Starting from 0 means that a basin without a chi value above 0 leaves chi_max at exactly 0,
  // which the check below catches. last_chi is simply the value of the last node in the list and
  // serves the message only.
  float chi_max = 0, last_chi = 0;
  for (int node : basin_nodes)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    last_chi = chi.get_data_element(row, col);
    chi_max = std::max(chi_max, last_chi);
  }
  qel_notice_stream() << "max_chi: " << chi_max << " and test max chi = " << last_chi << std::endl;
  // The channel is scaled so that the old relief is reached over chi_max. With no chi range there
  // is nothing to spread that relief over, so the run ends before the channel is computed.
  if (chi_max <= 0)
    qel_fatal("\nFATAL ERROR: the basin of junction " + std::to_string(junction) +
              " has no chi above 0, so no erodibility can give it the relief step_change_old_relief.");

  const float U_old = settings.number(keys::step_change_uplift_old),
              U_new = settings.number(keys::step_change_uplift_new);
  const float n = settings.number(keys::n), t = settings.number(keys::step_change_uplift_age);
  const QelStepChangeChannel channel =
      qel_step_change_channel(settings.number(keys::step_change_old_relief), chi_max, U_old, U_new, n, t, z_outlet);
  const float K = channel.K, k_old = channel.SteepnessOld, k_new = channel.SteepnessNew;
  qel_notice_stream() << "The calculated K value is: " << K << std::endl;
  qel_notice_stream() << "The kn values are: " << k_old << " upstream and " << k_new << " downstream " << std::endl;
  // This test comes before the knickpoint values are read and before a raster is written, so
  // settings that give an infinite or undefined K or steepness leave no output behind.
  if (!channel.has_finite_channel())
    qel_fatal("\nFATAL ERROR: with n = " + qel_format_general(n, 9) + " the step change has no finite erodibility "
              "and channel steepness (K = " + qel_format_general(K, 9) + ", steepness " + qel_format_general(k_old, 9) +
              " before and " + qel_format_general(k_new, 9) + " after the step); choose n nearer 1.");
  // Above n = 1 the knickpoint is placed from the contrast in steepness, and equal values leave no
  // contrast. With n at or below 1 equal rates pass this test.
  if (n > 1.0f && k_new == k_old)
    qel_fatal("\nFATAL ERROR: with n above 1 the knickpoint needs different uplift rates before and after the "
              "step; step_change_uplift_old and step_change_uplift_new are both " + qel_format_general(U_old, 9) +
              ".");

  const float chi_knickpoint = channel.KnickpointChi, z_knickpoint = channel.KnickpointElevation;
  qel_notice_stream() << "The chi of the knickpoint is: " << chi_knickpoint << " and its elevation is: " << z_knickpoint
                      << std::endl;

  // Written once the keys are known to give a step change.
  settings.write(chi, "_SC_CHI");
  QelCosmoRaster cosmo(chi);
  QelRaster erosion, elevation, time_since_step;
  // The three empty rasters are filled here from the chi raster and the basin nodes. They must
  // exist before the hillslope step, which takes them as its starting point.
  cosmo.calculate_step_change_rasters(flow, basin_nodes, chi, erosion, elevation, time_since_step, t, U_old, U_new,
                                      chi_knickpoint, z_knickpoint, n, k_old, k_new, z_outlet, K);
  QelRaster node_type, landscape;
  // The landscape joins the hillslopes to the channel profile held in elevation. It is this
  // raster, not elevation, that is shaded and written as the synthetic DEM below.
  cosmo.calculate_step_change_hillslopes(
      elevation, node_type, landscape, erosion, time_since_step, settings.Parameters.BoundaryConditions,
      settings.count(keys::step_change_contributing_pixels), U_old, settings.number(keys::step_change_Sc_old),
      settings.number(keys::step_change_Sc_new));

  // One counter runs over four rasters, so the report after the loop gives a single total instead
  // of one message per raster.
  long long not_finite = 0;
  // The shading is computed before the landscape is cleaned, so cells that are not finite can
  // carry over into it. That is why the hillshade goes through the same loop.
  QelRaster hillshade = landscape.hillshade(45.0f, 315.0f, 1.0f);
  for (QelRaster* raster : {&erosion, &landscape, &time_since_step, &hillshade})
  {
    // Each raster's own nodata value: the DEM's may not be -9999.
    const float nodata = static_cast<float>(raster->get_NoDataValue());
    for (int row = 0; row < raster->get_NRows(); ++row)
      for (int col = 0; col < raster->get_NCols(); ++col)
        raster->set_data_element(row, col, finite_or_nodata(raster->get_data_element(row, col), not_finite, nodata));
  }
  report_not_finite("the step-change rasters", not_finite, "the uplift rates, n and the age of the step",
                    {keys::step_change_uplift_old, keys::step_change_uplift_new, keys::n, keys::step_change_uplift_age},
                    static_cast<float>(elevation.get_NoDataValue()));
  // Writing starts only after the loop has replaced the values that are not finite. The erosion
  // and timing rasters take their names through prefix keys of their own, while the other outputs
  // use fixed suffixes.
  erosion.write_raster(named_output(settings, keys::background_erosion_rate_raster_prefix, "_SC_ERATE"),
                       settings.extension());
  settings.write(landscape, "_SC_DEM");
  time_since_step.write_raster(named_output(settings, keys::time_since_change_raster_prefix, "_SC_STEPTIME"),
                               settings.extension());
  settings.write(node_type, "_SC_TAG");
  settings.write(hillshade, "_SC_DEM_hs");
}
}  // namespace cosmo_tool
