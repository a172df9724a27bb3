// The start of a coupling run: the fix-ups of the settings, the DEM and its
// conditioning, the surface metrics a curvature raster replaces, and the flow
// routing; and the run objects themselves.
#include "steps.hpp"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "raster/QelRasterOnFlowGrid.hpp"
#include "toolbox/QelReport.hpp"

namespace coupling
{
// ===========================================================================
// Start-up fix-ups, once the DEM's header is read
// ===========================================================================

void fix_up_switches(QelRunParameters& parameters)
{
  qel_hold_chi_threshold_to_channel_threshold(parameters);
  if (parameters.get(keys::map_hilltops_to_channels))
  {
    qel_notice_stream() << "I will map hilltops to channels, so I am setting up the HFR and segmentation." << std::endl;
    parameters.set(keys::run_HFR_analysis, true);
    parameters.set(keys::print_segmented_M_chi_map_to_csv, true);
  }
  if (parameters.get(keys::run_HFR_analysis))
  {
    qel_notice_stream() << "I am running HFR analysis so I am setting this up with ridge extraction." << std::endl;
    const std::initializer_list<std::reference_wrapper<const QelBoolKey>> implied = {
        keys::write_hilltops,           keys::write_hilltop_curvature, keys::write_hillslope_length,
        keys::write_hillslope_gradient, keys::write_hillslope_relief,  keys::extract_ridges};
    for (const QelBoolKey& key : implied)
      parameters.set(key, true);
  }
  // The join reads the hilltop table of the current routing, which the legacy
  // routing does not write: it would join whatever an earlier run left.
  if (parameters.get(keys::map_hilltops_to_channels) && parameters.get(keys::use_legacy_HFR))
    qel_fatal("\nFATAL ERROR: map_hilltops_to_channels joins the hilltop table \"" + parameters.output_prefix() +
              "_HilltopData_TN.csv\" of the current hilltop flow routing, which use_legacy_HFR does not write. "
              "Set use_legacy_HFR to false, or map_hilltops_to_channels to false.");
}

namespace
{
// ===========================================================================
// Conditioning: filled surface, surface metrics
// ===========================================================================

void print_analysis_start()
{
  qel_notice_stream() << "\n\n" << qel_rule(41) << std::endl
                      << "I am starting the analysis. This is very memory intensive!! " << std::endl
                      << "If you get a segmentation fault the most likeley problem is that your DEM is too large."
                      << std::endl
                      << "To fix you can either clip the DEM, reduce the resolution, or buy a more expensive computer."
                      << std::endl
                      << "Note that if you are using docker you can change the settings to give your container "
                         "more memory."
                      << std::endl
                      << "\tCalculating surface metrics..." << std::endl;
}

// The curvature raster from file in place of the fitted curvature, on the
// grid of the filled surface (the flow routing's grid).
void read_curvature_raster(std::vector<QelRaster>& metrics, const QelRaster& filled_surface,
                           const QelRasterInfo& dem_header, const QelRunParameters& parameters)
{
  qel_notice_stream() << "I'm reading in a pre-calculated curvature raster." << std::endl
                      << "NOTE: This will overwrite the curvature calculated through polynomial surface fitting"
                      << std::endl;
  const std::string name =
      parameters.raster_path_of(keys::curvature_fname, keys::read_curvature_raster.name() + ": true");
  const std::string& extension = parameters.DEMReadExtension;
  QelRaster& curvature = metrics[kCurvatureSlot];
  curvature =
      qel_raster_on_flow_grid(QelRaster(name, extension, parameters.RasterReading), name + "." + extension,
                              filled_surface, dem_header);
  // Trimmed alike with the filled surface: cut to its extent (above), its
  // outermost cells nodata.
  if (parameters.get(keys::use_spiral_trimmer_for_edge_influence))
  {
    qel_warning_stream() << "Warning, I have replaced the edges of your DEM with nodata" << std::endl
                         << "This usually means I am trying to remove nodes influence by the edge" << std::endl;
    curvature.replace_edges_with_nodata();
  }
}

}  // namespace

// ===========================================================================
// The run objects
// ===========================================================================

SurfaceMetrics::SurfaceMetrics(const QelRaster& filled_surface, const QelRunParameters& parameters,
                               std::vector<QelRaster> read_in)
    : FilledSurface(filled_surface), Parameters(parameters), Slots(std::move(read_in)),
      FittedOnRequest(Slots.empty())
{
  if (FittedOnRequest)
    Slots.resize(8);
}

namespace
{
// The slots fitted together when one of them is first read as a grid: all
// four for the legacy routing, which reads them to its end; otherwise the pair
// its reader reads, slope and curvature or the current routing's aspect and
// planform curvature.
std::vector<int> slots_fitted_with(int slot, bool legacy_routing)
{
  if (legacy_routing)
    return {kSlopeSlot, kAspectSlot, kCurvatureSlot, kPlanformCurvatureSlot};
  if (slot == kSlopeSlot || slot == kCurvatureSlot)
    return {kSlopeSlot, kCurvatureSlot};
  return {kAspectSlot, kPlanformCurvatureSlot};
}
}  // namespace

QelRaster& SurfaceMetrics::metric(int slot)
{
  QelRaster& raster = Slots[static_cast<std::size_t>(slot)];
  if (FittedOnRequest && raster.get_NRows() == 0)
    fit(slots_fitted_with(slot, Parameters.get(keys::use_legacy_HFR)), {}, QelMetricRowVisit());
  return raster;
}

void SurfaceMetrics::fit(const std::vector<int>& grid_slots, const std::vector<int>& row_slots,
                         const QelMetricRowVisit& visit)
{
  std::vector<int> grid_selection(Slots.size(), 0);
  for (int slot : grid_slots)
    if (Slots[static_cast<std::size_t>(slot)].get_NRows() == 0)
      grid_selection[static_cast<std::size_t>(slot)] = 1;
  std::vector<int> row_selection(Slots.size(), 0);
  for (int slot : row_slots)
    row_selection[static_cast<std::size_t>(slot)] = 1;
  std::vector<QelRaster> fitted =
      qel_polyfit_surface_metrics(FilledSurface, Parameters.get(keys::surface_fitting_radius), grid_selection,
                                  row_selection, !WindowReported, visit);
  WindowReported = true;
  // Moved, not assigned: the rasters take the fitted grids over.
  for (std::size_t slot = 0; slot < Slots.size(); ++slot)
    if (grid_selection[slot])
      Slots[slot] = std::move(fitted[slot]);
}

void SurfaceMetrics::release(std::initializer_list<int> slots)
{
  for (int slot : slots)
    Slots[static_cast<std::size_t>(slot)] = QelRaster();
}

CouplingRun::CouplingRun(const QelRunParameters& parameters, const QelRasterInfo& dem_header, const QelRaster& dem,
                         const QelRaster& filled_surface, const QelFillAndRoute& fill_rule,
                         std::vector<QelRaster> read_in_metrics)
    : Parameters(parameters), Terrain(dem_header, dem, filled_surface, fill_rule),
      Metrics(Terrain.FilledSurface, parameters, std::move(read_in_metrics))
{
}

const QelIndexRaster& CouplingRun::basins()
{
  if (!BasinsPainted)
  {
    // Moved in: the painted grid is taken over, not copied.
    Basins = Network.extract_basins_from_junction_vector(BaselevelJunctions, flow());
    BasinsPainted = true;
  }
  return Basins;
}

void CouplingRun::release_network_and_basins()
{
  Network = QelJunctionNetwork();
  Basins = QelIndexRaster();
}

void StreamNetworkMask::take_network_orders(const QelJunctionNetwork& network)
{
  if (!OfNetworkOrders)
    return;
  // Shared, not assigned: no step writes to the mask, and an assignment would
  // copy the grid.
  Cells.create_sharing(network.grid_header(), network.get_StreamOrderArray());
  OfNetworkOrders = false;
}

void StreamNetworkMask::write(const QelJunctionNetwork& network, const std::string& base_name,
                              const std::string& extension) const
{
  if (OfNetworkOrders)
    network.write_stream_order_raster(base_name, extension);
  else
    Cells.write_raster(base_name, extension);
}

namespace
{
QelIndexRaster contributing_pixels(const QelFlowInfo& flow)
{
  qel_notice_stream() << "\t Calculating flow accumulation (in pixels)..." << std::endl;
  return flow.write_NContributingNodes_to_QelIndexRaster();
}

QelRaster drainage_area(const QelFlowInfo& flow)
{
  qel_notice_stream() << "\t Converting to flow area..." << std::endl;
  return flow.write_DrainageArea_to_QelRaster();
}

QelRaster flow_distance(const QelFlowInfo& flow)
{
  qel_notice_stream() << "\t Calculating flow distance..." << std::endl;
  return flow.distance_from_outlet();
}
}  // namespace

FlowRasters::FlowRasters(const QelFlowInfo& flow)
    : ContributingPixels(contributing_pixels(flow)), DrainageArea(drainage_area(flow)),
      FlowDistance(flow_distance(flow))
{
}

std::vector<QelRaster> surface_metrics(const QelRaster& filled_surface, const QelRunParameters& parameters,
                                       const std::vector<int>& selection)
{
  return filled_surface.calculate_polyfit_surface_metrics(parameters.get(keys::surface_fitting_radius), selection);
}

QelIndexRaster index_raster_on_flow_grid(const QelConditionedTerrain& terrain, const std::string& name,
                                         const QelRunParameters& parameters)
{
  const std::string& extension = parameters.DEMReadExtension;
  return qel_raster_on_flow_grid(QelIndexRaster(name, extension, parameters.RasterReading), name + "." + extension,
                                 terrain.FilledSurface,
                                 terrain.DEMHeader);
}

// ===========================================================================
// The start of the run
// ===========================================================================

CouplingRun start_run(QelProgramStartup& startup, const QelRasterInfo& dem_header)
{
  const QelRunParameters& parameters = startup.parameters();
  const QelRaster dem = startup.load_dem();
  startup.stop_if_only_checking_parameters();

  qel_set_run_step("filling the DEM");
  const QelFillAndRoute fill_rule = QelFillAndRoute::create(parameters);
  const QelRaster filled_surface = fill_rule.condition(dem);
  if (parameters.get(keys::print_fill_raster))
    filled_surface.write_raster(parameters.output_prefix() + "_Fill", parameters.DEMReadExtension);
  print_analysis_start();
  // The fitted metrics wait for their first reader, unless a curvature raster
  // is read in, which is checked here.
  std::vector<QelRaster> metrics;
  if (parameters.get(keys::read_curvature_raster))
  {
    qel_set_run_step("fitting the surface metrics");
    metrics = surface_metrics(filled_surface, parameters);
    qel_set_run_step("reading the curvature raster");
    read_curvature_raster(metrics, filled_surface, dem_header, parameters);
  }

  qel_set_run_step("routing flow over the filled DEM");
  qel_notice_stream() << "\t Flow routing..." << std::endl;
  // The run shares the grids of these locals, which go when it is returned.
  return CouplingRun(parameters, dem_header, dem, filled_surface, fill_rule, std::move(metrics));
}

}  // namespace coupling
