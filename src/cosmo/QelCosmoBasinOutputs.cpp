// Rasters of a cosmogenic basin's production scaling, shielding and
// predicted concentrations, and the table of its nodes.
#include "cosmo/QelCosmoBasin.hpp"

#include <cmath>

#include "cosmo/QelCosmoBasinInternal.hpp"
#include "cosmo/QelParticle.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Positions keep 9 significant digits, so that UTM northings stay whole
// metres; the other columns 8.
constexpr int kCoordinateDigits = 9;
constexpr int kValueDigits = 8;
}  // namespace

// Starts from a grid that is all nodata and fills in the cell of each valid node, so everything
// outside the basin stays nodata. The callback gets the position i in BasinNodes, not the node
// number, because the scaling and shielding vectors its callers read are indexed that way.
QelRaster QelCosmoBasin::raster_of_valid_nodes(const QelFlowInfo& flow,
                                               const std::function<double(std::size_t)>& value) const
{
  const float nodata = static_cast<float>(NoDataValue);
  TNT::Array2D<float> grid(NRows, NCols, nodata);
  for (std::size_t i = 0; i < BasinNodes.size(); ++i)
  {
    // The callback does not run for an invalid node, so the lambdas passed in need no validity
    // test of their own.
    if (!is_valid(i))
      continue;
    // A NaN or infinite result becomes nodata here. print_CRN_conc_raster relies on this: its
    // callback returns NaN to blank a cell.
    const double v = value(i);
    grid[flow.get_NodeRow()[BasinNodes[i]]][flow.get_NodeCol()[BasinNodes[i]]] =
        std::isfinite(v) ? static_cast<float>(v) : nodata;
  }
  QelRaster raster;
  raster.create_sharing(grid_header(), grid);
  return raster;
}

void QelCosmoBasin::print_scaling_and_shielding_rasters(std::string name, const QelFlowInfo& flow) const
{
  // Must come first, because the lambdas below index the scaling vectors without checking their
  // sizes.
  require_scaling_vectors("print_scaling_and_shielding_rasters");
  const QelRaster production = raster_of_valid_nodes(flow, [&](std::size_t i) { return production_scaling[i]; });
  // Production is left out of this product, so a _CSCALE cell is the _PROD cell times the _CSHIELD
  // cell, up to float rounding: topographic 0.95, snow 0.9 and self 1 give 0.855 here, and with
  // production 2 the combined scaling is 1.71.
  const QelRaster shielding = raster_of_valid_nodes(
      flow, [&](std::size_t i) { return topographic_shielding[i] * snow_factor(i) * self_factor(i); });
  const QelRaster scaling = get_combined_scaling_raster(name, flow);
  qel_notice_stream() << "Printing production raster" << std::endl;
  production.write_raster(name + "_PROD", "bil");
  qel_notice_stream() << "Printing CombinedShielding raster" << std::endl;
  shielding.write_raster(name + "_CSHIELD", "bil");
  qel_notice_stream() << "Printing CombinedSscaling raster" << std::endl;
  scaling.write_raster(name + "_CSCALE", "bil");
}

QelRaster QelCosmoBasin::get_combined_scaling_raster(std::string, const QelFlowInfo& flow) const
{
  require_scaling_vectors("get_combined_scaling_raster");
  return raster_of_valid_nodes(flow, [&](std::size_t i) {
    return production_scaling[i] * topographic_shielding[i] * snow_factor(i) * self_factor(i);
  });
}

// Applies the single rate E to every valid node, so the cells differ through their production,
// topographic shielding and effective depths alone. An unrecognised nuclide is reported and
// computed as 10Be.
void QelCosmoBasin::print_CRN_conc_raster(std::string name, double E, std::string nuclide, std::string muon_scheme,
                                          const QelFlowInfo& flow) const
{
  require_scaling_vectors("print_CRN_conc_raster");
  const bool beryllium = qel_cosmo_basin::checked_nuclide(nuclide, qel_cosmo_basin::NuclideLine::Choose) == "Be10";
  QelCRNParameters set = scheme_set(muon_scheme, false, false);
  // A copy of the fractions as the scheme gives them, whereas the next line takes a reference into
  // set, so that writing to it changes what the particle reads.
  const std::array<double, 4> unfolded = beryllium ? set.F_10Be : set.F_26Al;
  std::array<double, 4>& fractions = beryllium ? set.F_10Be : set.F_26Al;
  const std::vector<bool> flags = qel_cosmo_basin::nuclide_flags(beryllium);
  QelCRNParticle particle(0, 0.0, 0.0);
  // An unknown rate does not stop the output: the raster is still written, with nodata in every
  // cell.
  const bool known_rate = E != static_cast<double>(NoDataValue) && std::isfinite(E);
  if (!known_rate)
    qel_warning_stream() << "Warning: QelCosmoBasin: the erosion rate of the basin at junction " << Junction
                         << " is nodata, and so is every cell of its concentration raster." << std::endl;

  // Node by node through the particle, as a single site would be computed.
  const QelRaster concentration = raster_of_valid_nodes(flow, [&](std::size_t i) {
    if (!known_rate)
      return std::nan("");
    // Restores the scheme's fractions before each fold, as set is shared by all nodes; otherwise
    // the scaling of one node would carry over into the next.
    fractions = unfolded;
    // Snow and self shielding are absent from this factor because they enter below as depths;
    // folding them in here as well would count them twice.
    set.scale_F_values(topographic_shielding[i] * production_scaling[i], flags);
    // Snow lies on top of the sampled layer: effective depths of 5 for snow and 20 for self
    // shielding integrate from 5 to 25. Without self depths, top and bottom coincide.
    const double top = depth_of(snow_eff_depth, i);
    const double bottom = self_eff_depth.empty() ? top : top + depth_of(self_eff_depth, i);
    if (beryllium)
    {
      particle.update_10Be_SSfull_depth_integrated(E, set, top, bottom);
      return particle.getConc_10Be();
    }
    particle.update_26Al_SSfull_depth_integrated(E, set, top, bottom);
    return particle.getConc_26Al();
  });
  qel_notice_stream() << "Printing concentration raster" << std::endl;
  concentration.write_raster(name + "_CONC", "bil");
}

// Not const, since it may fill the scaling vectors itself. When they already match the nodes in
// number they are kept as they are, and topo_shield is not read.
void QelCosmoBasin::print_particle_csv(std::string path, std::string file_name, const QelFlowInfo& flow,
                                       const QelRaster& elevation, const QelRaster& topo_shield,
                                       std::string atmospheric_data_path)
{
  if (BasinNodes.size() != production_scaling.size())
  {
    qel_notice_stream() << "QelCosmoBasin Line 1119, printing node info to csv but am getting shielding first."
                        << std::endl;
    populate_scaling_vectors(flow, elevation, topo_shield, atmospheric_data_path);
  }
  // Site i of the basin's nodes with its map coordinates.
  struct Row
  {
      std::size_t i;
      // Points at the site handed to the visit_sites callback, so a Row is written within that
      // same call and not stored.
      const Site* site;
      double easting, northing;
  };
  typedef const Row& R;
  typedef QelBufferedText T;
  // Header and rows both come from this one list, so a column is added or moved in a single place
  // and its name stays with its value.
  const QelTableSchema<Row, T> schema{
      {"fID", [](T& out, R r) { out.integer(static_cast<long long>(r.i) + 1); }},
      {"Easting", [](T& out, R r) { out.general(r.easting, kCoordinateDigits); }},
      {"Northing", [](T& out, R r) { out.general(r.northing, kCoordinateDigits); }},
      {"Latitude", [](T& out, R r) { out.general(r.site->latitude, kCoordinateDigits); }},
      {"Longitude", [](T& out, R r) { out.general(r.site->longitude, kCoordinateDigits); }},
      {"Elevation", [](T& out, R r) { out.general(r.site->elevation, kValueDigits); }},
      {"Pressure", [](T& out, R r) { out.general(r.site->pressure, kValueDigits); }},
      {"TopoShield", [this](T& out, R r) { out.general(topographic_shielding[r.i], kValueDigits); }},
      {"Production_scaling", [this](T& out, R r) { out.general(production_scaling[r.i], kValueDigits); }},
      {"Snowshield", [this](T& out, R r) { out.general(snow_shielding[r.i], kValueDigits); }}};
  QelOutputFile file(path + file_name + ".csv");
  QelBufferedText text(file.stream());
  schema.write_header(text);

  QelCRNParameters atmosphere;
  visit_sites(flow, elevation, atmospheric_data_path, "print_particle_csv", atmosphere,
              [&](std::size_t i, const Site& site) {
                // Skipped nodes leave gaps in fID, which is i + 1: if the second of three nodes
                // has no elevation, the table holds 1 and 3.
                if (!site.has_elevation)
                  return;
                Row row{i, &site, 0, 0};
                elevation.get_x_and_y_locations(site.row, site.col, row.easting, row.northing);
                schema.write_row(text, row);
              });
  // The buffered rows have to reach the stream before the file is committed.
  text.flush();
  file.commit();
}
