// Construction of a cosmogenic basin and the fill of its per-node vectors:
// production scaling and shielding, site pressure, effective depths.
#include "cosmo/QelCosmoBasin.hpp"

#include <cmath>

#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Sentinel for a site whose pressure cannot be found. It is matched by exact equality before the
// pressure is used or stored, and such nodes get NoDataValue instead.
constexpr double kNoPressure = QelCRNParameters::NoPressure;
}  // namespace

void QelCosmoBasin::create(int junction, const QelFlowInfo& flow, const QelJunctionNetwork& network,
                           double conc_10Be, double unc_10Be, double conc_26Al, double unc_26Al)
{
  // Unlike QelBasin, whose basin starts above the receiver junction, the
  // sample sits at the junction: its own node is the outlet.
  create(junction, network.get_Node_of_Junction(junction), flow, network, conc_10Be, unc_10Be, conc_26Al, unc_26Al);
}

// Can be called again on the same object: the sample values are overwritten, the basin is grown
// anew and the per-node vectors are emptied. Scaling and effective depths must therefore be
// populated after this call, never before it.
void QelCosmoBasin::create(int junction, int outlet_node, const QelFlowInfo& flow, const QelJunctionNetwork& network,
                           double conc_10Be, double unc_10Be, double conc_26Al, double unc_26Al)
{
  measured_conc_10Be = conc_10Be;
  measured_conc_26Al = conc_26Al;
  measured_conc_unc_10Be = unc_10Be;
  measured_conc_unc_26Al = unc_26Al;

  copy_header(junction, network);
  // Tested before the node is used to grow the basin or look up a row and column. With 100 data
  // nodes, 0 to 99 pass, while -1 and 100 end the run.
  if (outlet_node < 0 || outlet_node >= flow.get_NDataNodes())
    qel_fatal("\nFATAL ERROR: the outlet node " + std::to_string(outlet_node) + " of a cosmogenic basin is not a "
              "node of the flow routing.");
  grow_from(outlet_node, flow);
  // This flag and BasinOrder below are taken from the junction, whereas the outlet row and column
  // come from outlet_node. The two can be different places when the sample was snapped to a node
  // between junctions.
  Beheaded = network.node_tester(flow, junction);
  flow.retrieve_current_row_and_col(outlet_node, Outlet_i, Outlet_j);
  BasinOrder = network.get_JunctionOrders()[junction];

  // Vectors of an earlier basin would no longer match BasinNodes.
  for (std::vector<double>* vector : {&snow_shielding, &topographic_shielding, &production_scaling,
                                      &atmospheric_pressure, &self_eff_depth, &snow_eff_depth})
    vector->clear();
}

// ---- Sites: latitude, longitude and pressure of every basin node ----

void QelCosmoBasin::require_utm(const QelRaster& elevation, const std::string& operation) const
{
  if (!QelGridUTMZone(elevation.get_GeoReferencingStrings(), elevation.get_NoDataValue()).has_zone())
    qel_fatal("\nFATAL ERROR: QelCosmoBasin::" + operation +
              ": the DEM has no UTM map info, so the latitudes and longitudes of its cells are unknown.");
}

// Shared loop behind the scaling and pressure fills. The caller owns `atmosphere`, so its visitor
// can go on using the object that is loaded here. The visitor receives the index into BasinNodes,
// which is also the index of its output element.
void QelCosmoBasin::visit_sites(const QelFlowInfo& flow, const QelRaster& elevation,
                                const std::string& atmospheric_data_path, const std::string& operation,
                                QelCRNParameters& atmosphere,
                                const std::function<void(std::size_t, const Site&)>& visit) const
{
  check_grid(operation, elevation.get_NRows(), elevation.get_NCols());
  // Runs ahead of the atmosphere loading, so a DEM without a zone stops the run before that work
  // is done.
  require_utm(elevation, operation);
  // The map info is read once, not once per node.
  const QelGridUTMZone zone(elevation.get_GeoReferencingStrings(), elevation.get_NoDataValue());
  const QelCoordinateConverterLLandUTM converter;
  // Both loads have to come before the first NCEPatm_2 call in the loop, and once per basin is
  // enough.
  atmosphere.load_parameters_for_atmospheric_scaling(atmospheric_data_path);
  atmosphere.set_CRONUS_data_maps();

  // Raster cells are floats, so the nodata value is brought to the same type for an exact
  // comparison.
  const float nodata = static_cast<float>(NoDataValue);
  for (std::size_t i = 0; i < BasinNodes.size(); ++i)
  {
    // The zeros are placeholders that remain when the elevation is nodata. A visitor must test
    // has_elevation before it reads latitude, longitude or pressure.
    Site site{flow.row_of_node(BasinNodes[i]), flow.col_of_node(BasinNodes[i]), false, 0, 0, 0, 0};
    site.elevation = elevation.get_data_element(site.row, site.col);
    site.has_elevation = site.elevation != nodata;
    if (site.has_elevation)
    {
      double x = 0, y = 0;
      elevation.get_x_and_y_locations(site.row, site.col, x, y);
      zone.lat_long(x, y, converter, site.latitude, site.longitude);
      site.pressure = atmosphere.NCEPatm_2(site.latitude, site.longitude, site.elevation);
    }
    // Nodata nodes are visited too. The fills start from vectors of zeros, so a skipped node would
    // keep 0 and pass for a real value.
    visit(i, site);
  }
}

// ---- Production scaling and shielding ----

void QelCosmoBasin::fill_scaling_vectors(const QelFlowInfo& flow, const QelRaster& elevation,
                                         const QelRaster& topo_shield, const QelRaster* snow_shield,
                                         const std::string& atmospheric_data_path)
{
  const std::string operation = "populate_scaling_vectors";
  check_grid(operation, topo_shield.get_NRows(), topo_shield.get_NCols());
  if (snow_shield)
    check_grid(operation, snow_shield->get_NRows(), snow_shield->get_NCols());

  const double nodata = NoDataValue;
  const float nodata_cell = static_cast<float>(NoDataValue);
  // Filled as locals and moved into the members only after the whole visit, so the three vectors
  // change together and keep equal lengths.
  std::vector<double> snow(BasinNodes.size()), topographic(BasinNodes.size()), production(BasinNodes.size());
  QelCRNParameters atmosphere;
  visit_sites(flow, elevation, atmospheric_data_path, operation, atmosphere, [&](std::size_t i, const Site& site) {
    const float shielding = topo_shield.get_data_element(site.row, site.col);
    // One missing input marks all three values, because is_valid looks at topographic shielding
    // alone. If a node with shielding 0.95 but no pressure kept its 0.95, its nodata scaling would
    // enter the basin sums.
    if (!site.has_elevation || shielding == nodata_cell || site.pressure == kNoPressure)
    {
      snow[i] = topographic[i] = production[i] = nodata;
      return;
    }
    // A spallation fraction of 1 gives the muon term zero weight. At latitude 25 the scaling lies
    // halfway between the 20 and 30 degree values, since (25 - 20) / 10 = 0.5.
    production[i] = atmosphere.stone2000sp(site.latitude, site.pressure, 1.0);
    topographic[i] = shielding;
    // A nodata snow-shielding cell is no snow cover.
    const float snow_cell = snow_shield ? snow_shield->get_data_element(site.row, site.col) : 1.0f;
    snow[i] = snow_cell == nodata_cell ? 1.0 : snow_cell;
  });
  snow_shielding = std::move(snow);
  topographic_shielding = std::move(topographic);
  production_scaling = std::move(production);
}

void QelCosmoBasin::populate_scaling_vectors(const QelFlowInfo& flow, const QelRaster& elevation,
                                             const QelRaster& topo_shield, std::string atmospheric_data_path)
{
  fill_scaling_vectors(flow, elevation, topo_shield, nullptr, atmospheric_data_path);
}

void QelCosmoBasin::populate_scaling_vectors(const QelFlowInfo& flow, const QelRaster& elevation,
                                             const QelRaster& topo_shield, const QelRaster& snow_shield,
                                             std::string atmospheric_data_path)
{
  fill_scaling_vectors(flow, elevation, topo_shield, &snow_shield, atmospheric_data_path);
}

void QelCosmoBasin::get_atmospheric_pressure(const QelFlowInfo& flow, const QelRaster& elevation,
                                             std::string atmospheric_data_path)
{
  std::vector<double> pressure(BasinNodes.size());
  QelCRNParameters atmosphere;
  // Topographic shielding plays no part here, so a node that is_valid rejects for its shielding
  // can still hold a pressure.
  visit_sites(flow, elevation, atmospheric_data_path, "get_atmospheric_pressure", atmosphere,
              [&](std::size_t i, const Site& site) {
                const bool known = site.has_elevation && site.pressure != kNoPressure;
                pressure[i] = known ? site.pressure : static_cast<double>(NoDataValue);
              });
  atmospheric_pressure = std::move(pressure);
  // Element 0 is reported as the outlet, and front() needs a basin of at least one node.
  qel_notice_stream().digits(8) << "the pressure at the outlet is: " << atmospheric_pressure.front() << " mbar"
                                << std::endl;
}

// ---- Effective depths ----

std::vector<double> QelCosmoBasin::depths_from(const QelFlowInfo& flow, const QelRaster& raster,
                                               const std::string& operation) const
{
  check_grid(operation, raster.get_NRows(), raster.get_NCols());
  const float nodata = static_cast<float>(NoDataValue);
  std::vector<double> depths(BasinNodes.size());
  // Cells of 20, nodata and 5 become depths 20, 0 and 5. Dropping the middle one would shift every
  // later node onto its neighbour's depth.
  for (std::size_t i = 0; i < BasinNodes.size(); ++i)
  {
    const float cell = raster.get_data_element(flow.row_of_node(BasinNodes[i]), flow.col_of_node(BasinNodes[i]));
    // No value is no cover: depth 0, so that element i stays node i.
    depths[i] = cell == nodata ? 0.0 : cell;
  }
  return depths;
}

void QelCosmoBasin::populate_snow_and_self_eff_depth_vectors(const QelFlowInfo& flow, const QelRaster& snow_raster,
                                                             const QelRaster& self_raster)
{
  const std::string operation = "populate_snow_and_self_eff_depth_vectors";
  snow_eff_depth = depths_from(flow, snow_raster, operation);
  self_eff_depth = depths_from(flow, self_raster, operation);
}

void QelCosmoBasin::populate_snow_and_self_eff_depth_vectors(const QelFlowInfo& flow, double snow_constant,
                                                             const QelRaster& self_raster)
{
  // A single element is enough because depth_of returns it for every node index; `flow` serves
  // only the self raster.
  snow_eff_depth.assign(1, snow_constant);
  self_eff_depth = depths_from(flow, self_raster, "populate_snow_and_self_eff_depth_vectors");
}

void QelCosmoBasin::populate_snow_and_self_eff_depth_vectors(const QelFlowInfo& flow, const QelRaster& snow_raster,
                                                             double self_constant)
{
  qel_notice_stream() << "I am getting effective depths, I have a snow raster but not a self raster" << std::endl;
  snow_eff_depth = depths_from(flow, snow_raster, "populate_snow_and_self_eff_depth_vectors");
  self_eff_depth.assign(1, self_constant);
}

void QelCosmoBasin::populate_snow_and_self_eff_depth_vectors(double snow_constant, double self_constant)
{
  // A constant of 0 still makes a vector of one element. Passing 0 and 0 is thus not the same as a
  // reset: the vectors count as set, and the snow and self form is used with zero depths.
  snow_eff_depth.assign(1, snow_constant);
  self_eff_depth.assign(1, self_constant);
}

// With both vectors empty the forward model returns to its surface form, where snow enters through
// the snow shielding factor.
void QelCosmoBasin::reset_snow_and_self_eff_depth_vectors()
{
  snow_eff_depth.clear();
  self_eff_depth.clear();
}

bool QelCosmoBasin::are_there_unknown_erosion_rates_in_basin(const QelRaster& known_erosion,
                                                             const QelFlowInfo& flow) const
{
  check_grid("are_there_unknown_erosion_rates_in_basin", known_erosion.get_NRows(), known_erosion.get_NCols());
  const float nodata = static_cast<float>(NoDataValue);
  // Looks at every basin node, including those is_valid would leave out, and stops at the first
  // nodata cell.
  for (const int node : BasinNodes)
    if (known_erosion.get_data_element(flow.row_of_node(node), flow.col_of_node(node)) == nodata)
      return true;
  return false;
}

// ---- Shared pieces ----

double QelCosmoBasin::snow_factor(std::size_t i) const
{
  const double depth = depth_of(snow_eff_depth, i);
  // A depth of 16 g/cm^2 gives exp(-0.1), about 0.905.
  return depth == 0 ? 1.0 : std::exp(-depth / kAttenuationLength);
}

double QelCosmoBasin::self_factor(std::size_t i) const
{
  const double depth = depth_of(self_eff_depth, i);
  // The mean of exp(-z / 160) over a layer from 0 to the self depth. A depth of 160 gives 1 -
  // exp(-1), about 0.632. Zero needs its own branch, as the formula would be 0 / 0 there.
  return depth == 0 ? 1.0 : kAttenuationLength / depth * (1 - std::exp(-depth / kAttenuationLength));
}

void QelCosmoBasin::require_scaling_vectors(const std::string& operation) const
{
  // Checking production_scaling covers both shielding vectors as well, since fill_scaling_vectors
  // sets the three together at one length. The separate empty test also rejects a basin without
  // nodes, where both sizes would be 0 and match.
  if (!production_scaling.empty() && production_scaling.size() == BasinNodes.size())
    return;
  if (production_scaling.empty())
    qel_notice_stream() << "QelCosmoBasin, trying to precalculate erosion rate." << std::endl;
  qel_fatal("\nFATAL ERROR: QelCosmoBasin::" + operation + " needs the production scaling and shielding of " +
            "every basin node; populate the scaling vectors first.");
}
