// QelCosmoData: basin-averaged erosion rates (basic, full-shielding and
// spawned analyses and their dispatcher), spawned basins and the basins
// printed for checking. Every analysis prepares a DEM once (fill, routing,
// network, snapped samples) and takes its shielding once for all its basins.
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoDataInternal.hpp"

#include <filesystem>

#include "basins/QelBasin.hpp"
#include "cosmo/QelCosmoBasin.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Separator printed under the per-sample heading by the full and the spawned analysis. It is log
// text and goes into no result file.
const std::string kDashedRule = "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -";
}  // namespace

// Tells whether a UTM point falls on a cell that the routing covers. The tests run from coarse to
// fine: inside the raster, has a node index, has a flow direction. The bounds test comes first so
// that the lookup is not made with coordinates off the grid. prepare_DEM uses the answer to choose
// which warning a sample without a basin gets.
bool qel_is_on_routed_data(const QelFlowInfo& flow, float x, float y)
{
  if (!flow.check_if_point_is_in_raster(x, y))
    return false;
  const int node = flow.get_node_index_of_coordinate_point(x, y);
  if (node == flow.get_NoDataValue())
    return false;
  return flow.retrieve_flow_direction_of_cell(flow.row_of_node(node), flow.col_of_node(node)) !=
         flow.get_NoDataValue();
}

// Runs the chain that the analyses, the spawner and the basin printer share: fill, route, find
// sources, build the network, convert samples to UTM, snap them to channels. In the result
// samples, nodes and junctions run in parallel, so nodes[j] and junctions[j] belong to sample
// number samples[j]. All three may be empty, which callers have to allow for. A negative
// only_sample takes all samples. spawned_messages changes the log and nothing else.
QelCosmoData::PreparedDEM QelCosmoData::prepare_DEM(const std::string& DEM_name, bool remove_seas,
                                                    bool zone_from_raster, int only_sample, bool spawned_messages)
{
  PreparedDEM prepared;
  QelRaster dem(DEM_name, "bil", RasterReading);
  // Seas have to go before the fill, because the filled surface feeds the routing and, later, the
  // shielding and scaling. A caller that sets this flag must give the same value to the shielding
  // key, or shielding would be looked up for a different surface.
  if (remove_seas)
    dem.remove_seas();
  float min_slope = MinSlope;
  prepared.filled = dem.fill(min_slope);
  if (spawned_messages)
    qel_notice_stream() << "Filled raster" << std::endl;
  prepared.flow = QelFlowInfo(BoundaryConditions, prepared.filled);
  if (spawned_messages)
    qel_notice_stream() << "Got flow info" << std::endl;
  QelIndexRaster contributing = prepared.flow.write_NContributingNodes_to_QelIndexRaster();
  if (spawned_messages)
    qel_notice_stream() << "Got contributing pixels" << std::endl;
  // Channels start where the count of contributing nodes reaches the level set by SourceThreshold,
  // so this value decides how dense the network is and therefore which channel a sample can snap
  // to.
  const std::vector<int> sources = prepared.flow.get_sources_index_threshold(contributing, SourceThreshold);
  if (spawned_messages)
    qel_notice_stream() << "Got sources" << std::endl;
  prepared.network = QelJunctionNetwork(sources, prepared.flow);
  if (spawned_messages)
    qel_notice_stream() << "Got junction network" << std::endl;

  // Checked before either branch below, since both take the UTM zone from the filled raster. The
  // conversion in turn must come before the samples are gathered, because UTMEasting and
  // UTMNorthing are read there.
  require_utm_zone(prepared.filled, DEM_name);
  if (zone_from_raster)
  {
    convert_to_UTM(prepared.filled);
  }
  else
  {
    int zone = 0;
    bool is_north = true;
    prepared.filled.get_UTM_information(zone, is_north);
    convert_to_UTM(zone);
  }
  if (spawned_messages)
    qel_notice_stream() << "Converted to UTM" << std::endl;

  // Three parallel lists of the candidates. The snapping knows a point by its position in these
  // lists, and samples turns that position back into a sample number. With only_sample = 4 the
  // lists have one entry and samples is {4}, so snapped position 0 means sample 4.
  std::vector<float> eastings, northings;
  std::vector<int> samples;
  for (int s = 0; s < NSamples; ++s)
    if (only_sample < 0 || s == only_sample)
    {
      // The coordinates are narrowed to float for the snapping call. A float has 24 significant
      // bits, so a northing near 4500000 m is held to the nearest 0.5 m. Messages print the
      // unrounded members instead.
      eastings.push_back(static_cast<float>(UTMEasting[s]));
      northings.push_back(static_cast<float>(UTMNorthing[s]));
      samples.push_back(s);
    }
  if (spawned_messages)
    qel_notice_stream() << "Got point locations" << std::endl;
  else if (only_sample < 0)
    qel_notice_stream() << "Getting snapped basins" << std::endl;
  // Receives positions in the candidate lists, not sample numbers. The nodes and junctions are
  // filled by the same call, one for each valid position, so the loop after it must append samples
  // in the same order to keep the three in step.
  std::vector<int> valid;
  prepared.network.snap_point_locations_to_channels(eastings, northings, SearchRadiusNodes, ThresholdStreamOrder,
                                                    prepared.flow, valid, prepared.nodes, prepared.junctions);
  for (int position : valid)
    prepared.samples.push_back(samples[position]);
  // The snapping names a point it leaves out by its coordinates only.
  std::size_t next_valid = 0;
  // Walks the candidates and the valid positions side by side to find those left out, which relies
  // on valid being in ascending order. With samples {0, 1, 2} and valid {0, 2}, position 0
  // matches, position 1 does not and is reported, and position 2 matches the second entry.
  for (std::size_t position = 0; position < samples.size(); ++position)
  {
    if (next_valid < valid.size() && valid[next_valid] == static_cast<int>(position))
    {
      ++next_valid;
      continue;
    }
    // A sample can be left out for two reasons that call for different action by the user: it has
    // no routed data under it, or it is on the DEM but too far from a suitable channel. The second
    // depends on SearchRadiusNodes and ThresholdStreamOrder as well as on the sites.
    if (!qel_is_on_routed_data(prepared.flow, eastings[position], northings[position]))
      report_sample_off_DEM(samples[position], DEM_name);
    else
      qel_warning_stream() << "Warning: " << sample_description(samples[position]) << " lies on the DEM " << DEM_name
                           << " but no channel was found near it; it has no basin and no erosion rate from this DEM."
                           << std::endl;
  }
  qel_notice_stream() << "Snapped points" << std::endl;
  return prepared;
}

// Gives both coordinate systems, so that a wrong position can be told from a wrong zone. It reads
// UTMEasting and UTMNorthing and so must be called after the conversion for the DEM in question,
// as prepare_DEM does.
void QelCosmoData::report_sample_off_DEM(int sample, const std::string& DEM_name) const
{
  qel_warning_stream() << "Warning: " << sample_description(sample) << ", at latitude "
                       << qel_format_general(Latitude[sample], 9) << " and longitude "
                       << qel_format_general(Longitude[sample], 9) << " (UTM easting "
                       << qel_format_general(UTMEasting[sample], 9) << ", northing "
                       << qel_format_general(UTMNorthing[sample], 9) << "), lies outside the DEM " << DEM_name
                       << " or on a nodata cell of it; it has no basin and no erosion "
                       << "rate from this DEM." << std::endl;
}

// Collects the three kinds of shielding for one DEM. raster_row holds the DEM at 0, the snow
// raster at 1, the self-shielding raster at 2 and the topographic raster at 3, and the text NULL
// means there is no raster. constants_row holds the snow depth at 0 and the self depth at 1.
// filled must be the surface of the same DEM, prepared with the same seas_removed value.
QelCosmoData::ShieldingInputs QelCosmoData::load_shielding(const std::vector<std::string>& raster_row,
                                                           const std::vector<double>& constants_row,
                                                           const QelRaster& filled, bool seas_removed,
                                                           bool spawned_messages)
{
  ShieldingInputs inputs;
  qel_notice_stream() << "Looking for toposhield raster, name is: " << raster_row[3] << std::endl;
  if (raster_row[3] == "NULL")
  {
    qel_notice_stream() << (spawned_messages ? "No toposheild raster. Starting topographic shielding."
                                             : "Starting topographic shielding")
                        << std::endl;
    // The key joins the DEM name with the seas flag, so shielding taken from a surface without
    // seas is kept apart from that of the same DEM with them.
    inputs.topographic = topographic_shielding_of(qel_cosmo_data::shielding_key(raster_row[0], seas_removed), filled);
    // Written only on the branch that calculates it. A raster named by the user is read and not
    // written again.
    if (WriteTopoShieldRaster)
      inputs.topographic.write_raster(raster_row[0] + "_SH", "bil");
  }
  else
  {
    if (spawned_messages)
      qel_notice_stream() << "You have given me a toposheld raster" << std::endl;
    inputs.topographic = QelRaster(raster_row[3], "bil", RasterReading);
  }

  const std::string snow_line = spawned_messages ? "QelCosmoData, line 2367: Loading the snow shielding raster, "
                                                 : "QelCosmoData, line 2058: Loading the snow shielding raster, ";
  const std::string self_line = spawned_messages ? "QelCosmoData, line 2381: Loading the self shielding raster, "
                                                 : "QelCosmoData, line 977: Loading the self shielding raster, ";
  // A named raster is read; otherwise the row's constant depth is taken.
  auto take = [&](const std::string& name, const std::string& loading, const char* what, double constant,
                  bool& has, QelRaster& raster, double& depth) {
    has = name != "NULL";
    if (has)
    {
      qel_notice_stream() << loading << name << ".bil" << std::endl;
      raster = QelRaster(name, "bil", RasterReading);
      return;
    }
    depth = constant;
    if (spawned_messages)
      qel_notice_stream() << "There is no " << what << " shielding raster. I am assuming a constant depth of " << depth
                          << std::endl;
  };
  take(raster_row[1], snow_line, "snow", constants_row[0], inputs.has_snow, inputs.snow, inputs.snow_constant);
  take(raster_row[2], self_line, "self", constants_row[1], inputs.has_self, inputs.self, inputs.self_constant);
  return inputs;
}

// Gathers a sample's standardised concentration in two forms: under the nuclide it was measured
// for, as the erosion analysis takes it, and as a 10Be and 26Al pair, as the basin constructor
// takes it. For an Al26 sample of 250000 with uncertainty 8000, the 26Al pair is 250000 and 8000
// and the 10Be pair is 1e9 and 0.
QelCosmoData::SampleConcentrations QelCosmoData::concentrations_of(int sample) const
{
  SampleConcentrations c;
  c.nuclide = Nuclide[sample];
  c.concentration = StandardisedConc[sample];
  c.uncertainty = StandardisedConcUncert[sample];
  if (c.nuclide != "Be10" && c.nuclide != "Al26")
  {
    qel_warning_stream() << "You did not select a valid nuclide name, options are Be10 and Al26" << std::endl
                         << "Defaulting to Be10" << std::endl;
    // The name itself is replaced, not just the choice below, because callers pass c.nuclide on to
    // the erosion analysis. The concentration is kept as given and is from here on treated as
    // 10Be.
    c.nuclide = "Be10";
  }
  // The nuclide that was not measured carries the placeholder 1e9.
  const bool beryllium = c.nuclide == "Be10";
  c.conc_10Be = beryllium ? c.concentration : 1e9;
  c.unc_10Be = beryllium ? c.uncertainty : 0;
  c.conc_26Al = beryllium ? 1e9 : c.concentration;
  c.unc_26Al = beryllium ? 0 : c.uncertainty;
  return c;
}

// Builds a basin for its outline alone, with all concentrations zero, for the spawner and the
// basin printer. The analyses build their own basins with the measured values. The index j is a
// position in the prepared lists, not a sample number.
QelCosmoBasin QelCosmoData::sample_basin(const PreparedDEM& prepared, std::size_t j) const
{
  const int s = prepared.samples[j];
  qel_notice_stream() << "Valid point is: " << s << " X: " << UTMEasting[s] << " Y: " << UTMNorthing[s] << std::endl
                      << "Node index is: " << prepared.nodes[j] << " and junction is: " << prepared.junctions[j]
                      << " and sample name is: " << SampleNames[s] << std::endl
                      << "Getting basin" << std::endl;
  return QelCosmoBasin(prepared.junctions[j], prepared.nodes[j], prepared.flow, prepared.network, 0, 0, 0, 0);
}

// Gives the basin its snow and self-shielding depths, which the full and the spawned analysis do
// before they populate the scaling vectors and calculate erosion. quiet drops the messages and
// spawned_messages chooses their wording; neither affects the depths.
void QelCosmoData::set_effective_depths(QelCosmoBasin& basin, const QelFlowInfo& flow, const ShieldingInputs& inputs,
                                        bool spawned_messages, bool quiet) const
{
  if (!quiet)
  {
    if (spawned_messages)
      qel_notice_stream() << (inputs.has_snow ? "I have a snow raster"
                                              : "I don't have a snow raster and am using a constant depth.")
                          << std::endl
                          << "Getting effective depths" << std::endl;
    else if (inputs.has_snow && inputs.has_self)
      qel_notice_stream() << "I've got the snow raster" << std::endl << "I've also got the self raster." << std::endl;
    else if (inputs.has_snow)
      qel_notice_stream() << "I've got the snow raster" << std::endl
                          << "No self raster, but I'm getting the effective depths" << std::endl
                          << "The constant self depth is: " << inputs.self_constant << std::endl;
    else
      qel_notice_stream() << "Getting effective depths" << std::endl;
  }
  // Snow and self shielding can each be a raster or one depth, which makes four cases, and the
  // argument types pick the overload. When both are constant nothing has to be looked up by cell,
  // so that overload takes no flow info.
  if (inputs.has_snow && inputs.has_self)
    basin.populate_snow_and_self_eff_depth_vectors(flow, inputs.snow, inputs.self);
  else if (inputs.has_snow)
    basin.populate_snow_and_self_eff_depth_vectors(flow, inputs.snow, inputs.self_constant);
  else if (inputs.has_self)
    basin.populate_snow_and_self_eff_depth_vectors(flow, inputs.snow_constant, inputs.self);
  else
    basin.populate_snow_and_self_eff_depth_vectors(inputs.snow_constant, inputs.self_constant);
  if (!quiet)
    qel_notice_stream() << "Done with effective depths" << std::endl;
}

// Files the outcome of one basin under its sample number. Results are overwritten, so a sample
// that gets a basin on several DEMs ends with the values from the DEM analysed last. The
// calculator values arrive as a plain vector, and their position alone says what they are.
void QelCosmoData::store_basin_results(int sample, const std::vector<double>& results,
                                       const std::vector<double>& calculator, float basin_relief)
{
  // The quantities in the order of the calculator values.
  static double QelBasinQuantities::*const kCalculatorOrder[12] = {
      &QelBasinQuantities::AverageProdScaling,      &QelBasinQuantities::AverageTopoShielding,
      &QelBasinQuantities::AverageSelfShielding,    &QelBasinQuantities::AverageSnowShielding,
      &QelBasinQuantities::AverageCombinedScaling,  &QelBasinQuantities::OutletLatitude,
      &QelBasinQuantities::OutletPressure,          &QelBasinQuantities::OutletEffectivePressure,
      &QelBasinQuantities::CentroidLatitude,        &QelBasinQuantities::CentroidPressure,
      &QelBasinQuantities::CentroidEffectivePressure, &QelBasinQuantities::AverageShielding};
  // The table above must keep the order in which the calculator functions return their values;
  // moving an entry would put numbers under the wrong quantity without any error.
  QelBasinQuantities& quantities = BasinQuantities[static_cast<std::size_t>(sample)];
  quantities.BasinRelief = static_cast<double>(basin_relief);
  // A short vector is allowed: quantities beyond its end are set to the nodata value, so nothing
  // is left over from an earlier DEM. With 10 values, CentroidEffectivePressure and
  // AverageShielding become nodata. Values after the twelfth are ignored.
  for (std::size_t k = 0; k < 12; ++k)
    quantities.*kCalculatorOrder[k] = k < calculator.size() ? calculator[k] : qel_cosmo_data::kNoData;
  ErosionRateResults[sample] = results;
}

// Adds one basin to an index raster whose cells carry the sample number. The caller keeps raster,
// sizes and first between calls, starting with first true and an empty map, and passes the same
// flow info throughout so that the basins share a grid.
void QelCosmoData::paint_basin(const QelBasin& basin, const QelFlowInfo& flow, int sample, QelIndexRaster& raster,
                               std::map<int, int>& sizes, bool& first) const
{
  if (first)
  {
    raster = basin.write_integer_data_to_QelIndexRaster(sample, flow);
    // The call that makes the raster is not given the size map, so the first basin's cell count is
    // entered by hand. Later basins are added through a call that takes the map.
    sizes[sample] = basin.get_NumberOfCells();
    first = false;
  }
  else
  {
    basin.add_basin_to_QelIndexRaster(raster, flow, sizes, sample);
  }
}

// Runs the chosen analysis on each DEM in list order: 0 is basic, 1 full shielding, 2 spawned
// basins and 3 soil samples. RasterFilenames and ShieldingDepthConstants must have matching rows,
// because methods 1 to 3 read both with the same index.
void QelCosmoData::calculate_erosion_rates(int method)
{
  // The cast lets one comparison refuse both ends of the range: a negative flag wraps to a very
  // large unsigned number, so -1 is refused just as 4 is.
  if (static_cast<unsigned>(method) > 3)
  {
    qel_warning_stream() << "Warning, you did not give a valid method flag. Assuming you've used spawned basins"
                         << std::endl;
    method = 2;
  }
  // Done once before the loop, so that the soil concentrations are checked before any DEM is
  // processed.
  if (method == 3)
    check_soil_sample_concentrations();
  for (std::size_t i = 0; i < RasterFilenames.size(); ++i)
  {
    if (method == 0)
      basic_cosmogenic_analysis(RasterFilenames[i][0]);
    else if (method == 1)
      full_shielding_cosmogenic_analysis(RasterFilenames[i], ShieldingDepthConstants[i]);
    else if (method == 2)
      full_shielding_cosmogenic_analysis_for_spawned(RasterFilenames[i], ShieldingDepthConstants[i]);
    else
    {
      qel_notice_stream() << "You are doing soil samples on DEM: " << RasterFilenames[i][0] << std::endl;
      Soil_sample_calculator(RasterFilenames[i], ShieldingDepthConstants[i]);
    }
  }
}

// The simplest analysis: topographic shielding and production scaling, with no snow or
// self-shielding depths. It fills ErosionRateResults but leaves BasinQuantities untouched. Seas
// are kept, which is why both the preparation and the shielding key are given false.
void QelCosmoData::basic_cosmogenic_analysis(std::string DEM_name)
{
  PreparedDEM prepared = prepare_DEM(DEM_name, false, false);
  const QelRaster topographic =
      topographic_shielding_of(qel_cosmo_data::shielding_key(DEM_name, false), prepared.filled);
  for (std::size_t j = 0; j < prepared.samples.size(); ++j)
  {
    const int s = prepared.samples[j];
    const SampleConcentrations sample = concentrations_of(s);
    qel_notice_stream().digits(8) << "Valid point is: " << s << " X: " << UTMEasting[s] << " Y: " << UTMNorthing[s]
                                  << std::endl << "Node index is: " << prepared.nodes[j]
                                  << " and junction is: " << prepared.junctions[j] << std::endl;
    QelCosmoBasin basin(prepared.junctions[j], prepared.nodes[j], prepared.flow, prepared.network, sample.conc_10Be,
                        sample.unc_10Be,
                        sample.conc_26Al, sample.unc_26Al);
    // The scaling vectors have to be filled before the erosion analysis that draws on them.
    basin.populate_scaling_vectors(prepared.flow, prepared.filled, topographic, PathToAtmosphericData);
    // The production factor of 1.0 and the Braucher scheme are fixed here; the ProdUncertFactor
    // and MuonScaling settings apply to the other analyses.
    ErosionRateResults[s] =
        basin.full_CRN_erosion_analysis(sample.concentration, sample.nuclide, sample.uncertainty, 1.0, "Braucher");
  }
}

void QelCosmoData::full_shielding_cosmogenic_analysis(std::vector<std::string> raster_row,
                                                      std::vector<double> constants_row)
{
  run_full_analysis(raster_row, constants_row, Analysis::Full, nullptr);
}

// Common body of the full and the nested analysis. known_erosion must point to a raster when
// analysis is Nested, since it is dereferenced without a test, and is null for Full. The pointer
// decides whether headers are compared; the analysis value decides which basins are skipped and
// which erosion calculation is used.
void QelCosmoData::run_full_analysis(const std::vector<std::string>& raster_row,
                                     const std::vector<double>& constants_row, Analysis analysis,
                                     QelRaster* known_erosion)
{
  qel_notice_stream() << std::endl
                      << std::endl
                      << std::string(48, '=') << std::endl
                      << "Looking for basins in raster: " << raster_row[0] << std::endl
                      << std::endl;
  if (known_erosion != nullptr)
  {
    // Read and cleaned as the preparation reads it, to compare headers first.
    QelRaster dem(raster_row[0], "bil", RasterReading);
    dem.remove_seas();
    // The grids must agree because row and column numbers from the DEM's routing are used directly
    // to read the erosion raster. With a different origin or cell size the same indices would
    // point at another place. The comparison comes before the much longer preparation.
    if (QelRasterInfo(dem) != QelRasterInfo(*known_erosion))
      qel_fatal("QelCosmoData::full_shielding_cosmogenic_analysis_nested ERROR!\n"
                "The erosion raster and DEM are not the same dimesions.");
  }
  PreparedDEM prepared = prepare_DEM(raster_row[0], true, true);
  const std::size_t N = prepared.samples.size();
  qel_notice_stream() << "Got valid points, there are " << N << " of them." << std::endl;
  // Leaves before the shielding is loaded, so a DEM without samples costs neither a shielding
  // calculation nor the raster reads.
  if (N == 0)
  {
    qel_notice_stream() << "There are no valid CRN points in this raster" << std::endl
                        << std::string(42, '=') << std::endl
                        << std::endl;
    return;
  }
  const ShieldingInputs inputs = load_shielding(raster_row, constants_row, prepared.filled, true, false);
  qel_notice_stream() << std::string(59, '-') << std::endl
                      << "I found " << N << " valid CRN basins in this raster! " << std::endl;

  QelIndexRaster basin_index;
  std::map<int, int> basin_sizes;
  bool first_basin = true;
  // Narrowed to float because the raster value it is compared with below is a float, and the test
  // for nodata is an exact one.
  const float known_nodata = known_erosion != nullptr ? static_cast<float>(known_erosion->get_NoDataValue()) : 0;
  for (std::size_t j = 0; j < N; ++j)
  {
    const int s = prepared.samples[j];
    const SampleConcentrations sample = concentrations_of(s);
    qel_notice_stream().digits(8) << std::endl
                                  << "Valid point is: " << s << " Sample name: " << SampleNames[s]
                                  << " Easting: " << UTMEasting[s] << " Northing: " << UTMNorthing[s] << std::endl
                                  << "Node index is: " << prepared.nodes[j]
                                  << " and junction is: " << prepared.junctions[j] << std::endl
                                  << kDashedRule << std::endl;
    // Looks at a single cell, the one at the sample's snapped node. Any value there other than
    // nodata means the rate is already known, so the sample is passed over and its stored results
    // stay as they were. The skip comes before the basin is built, so such a basin is not painted
    // in the index raster either.
    if (analysis == Analysis::Nested)
    {
      qel_notice_stream() << "I am now going to check if this basin is within the known erosion rate area."
                          << std::endl;
      int row = 0, col = 0;
      prepared.flow.retrieve_current_row_and_col(prepared.nodes[j], row, col);
      const float known = known_erosion->get_data_element(row, col);
      if (known != known_nodata)
      {
        qel_notice_stream().digits(8) << "This is one of the nested basins!" << std::endl
                                      << "The erosion rate here is " << known << " g/cm^2/yr" << std::endl
                            << std::endl
                            << std::endl
                            << std::endl;
        continue;
      }
      qel_notice_stream() << "This basin has not had an erosion rate calculated." << std::endl;
    }

    QelCosmoBasin basin(prepared.junctions[j], prepared.nodes[j], prepared.flow, prepared.network, sample.conc_10Be,
                        sample.unc_10Be,
                        sample.conc_26Al, sample.unc_26Al);
    if (WriteBasinIndexRaster)
    {
      qel_notice_stream() << "I'm writing a basin index number for you" << std::endl;
      paint_basin(basin, prepared.flow, s, basin_index, basin_sizes, first_basin);
    }
    // Depths first, then scaling, then erosion: both analysis branches below work on the state
    // that these two steps leave in the basin.
    set_effective_depths(basin, prepared.flow, inputs, false, false);
    qel_notice_stream() << "Now I will populate the scaling vectors." << std::endl;
    basin.populate_scaling_vectors(prepared.flow, prepared.filled, inputs.topographic, PathToAtmosphericData);

    std::vector<double> results, calculator;
    // The branches differ in that the nested calls also receive the known erosion raster, both for
    // the rate and for the calculator pressures. Each fills results and calculator, so they can be
    // stored in the same way afterwards.
    if (analysis == Analysis::Full)
    {
      qel_notice_stream() << "Done populating the scaling vectors. " << std::endl;
      results = basin.full_CRN_erosion_analysis(sample.concentration, sample.nuclide, sample.uncertainty,
                                                ProdUncertFactor, MuonScaling);
      qel_notice_stream() << "Line 2205, doing analysis" << std::endl;
      calculator =
          basin.calculate_effective_pressures_for_calculators(prepared.filled, prepared.flow, PathToAtmosphericData);
    }
    else
    {
      qel_notice_stream() << "The scaling vectors are populated. I am moving on to the analysis" << std::endl
                          << "Line 2571, doing analysis" << std::endl;
      results = basin.full_CRN_erosion_analysis_nested(*known_erosion, prepared.flow, sample.concentration,
                                                       sample.nuclide, sample.uncertainty, ProdUncertFactor,
                                                       MuonScaling);
      qel_notice_stream().digits(8) << "erate: " << results[0] << std::endl;
      calculator = basin.calculate_effective_pressures_for_calculators_nested(prepared.filled, prepared.flow,
                                                                              PathToAtmosphericData, *known_erosion);
    }
    qel_notice_stream() << "Paramforcalc size: " << calculator.size() << std::endl << "Getting pressures" << std::endl;
    store_basin_results(s, results, calculator, basin.CalculateBasinRange(prepared.flow, prepared.filled));
  }
  // first_basin is still true when every sample was skipped as already known. The index raster was
  // then never created, so there is nothing to write.
  if (WriteBasinIndexRaster && !first_basin)
    basin_index.write_raster(raster_row[0] + "_BASINS", "bil");
  qel_notice_stream() << std::string(42, '=') << std::endl << std::endl;
}

// Finds the sample that a DEM was spawned for from its name alone and returns its number, or -1 if
// none fits. The name "hills/SpawnedBasin_A_12" gives "A_12", and "hills_A12" gives "A12". A name
// with neither the marker nor an underscore is compared whole.
int QelCosmoData::sample_of_spawned_DEM(const std::string& DEM_name) const
{
  // The spawner names a basin's DEM "SpawnedBasin_" + the sample's file-name
  // form; any other DEM is matched by the text after its last "_".
  const std::string marker = "SpawnedBasin_";
  std::string sought;
  // The marker is tried before the plain underscore because a sample name may contain underscores
  // itself: cutting "SpawnedBasin_A_12" at the last one would leave just "12". The last marker is
  // taken, so one in the directory part does no harm.
  const std::string::size_type spawned = DEM_name.rfind(marker);
  if (spawned != std::string::npos)
    sought = DEM_name.substr(spawned + marker.size());
  else
  {
    const std::string::size_type underscore = DEM_name.rfind('_');
    sought = underscore == std::string::npos ? DEM_name : DEM_name.substr(underscore + 1);
  }
  sought = qel_split_csv_fields(sought, true)[0];
  int found = -1;
  // The loop does not stop at a match, so if two samples share a file-name form the later one is
  // returned. The comparison uses that form rather than the raw sample name, since the spawner
  // built the DEM name from it.
  for (int s = 0; s < NSamples; ++s)
    if (sample_file_component(s) == sought)
      found = s;
  if (found >= 0)
    qel_notice_stream() << "Correct sample name: " << sought << " the found sample name:" << SampleNames[found]
                        << std::endl;
  return found;
}

// Analyses one spawned DEM for the one sample it was cut for, even if other samples also lie on
// it. The steps match the full analysis, with the sample found by name first.
void QelCosmoData::full_shielding_cosmogenic_analysis_for_spawned(std::vector<std::string> raster_row,
                                                                  std::vector<double> constants_row)
{
  const int s = sample_of_spawned_DEM(raster_row[0]);
  // Tested before the DEM is prepared, because a negative number passed as only_sample would
  // select all samples instead of none.
  if (s < 0)
    qel_fatal("LINE 2287 FATAL ERROR: Could not find sample!");
  qel_notice_stream() << "Loading raster: " << raster_row[0] << std::endl;
  // With one sample selected the prepared lists hold at most one entry, so after the test for
  // empty everything below reads index 0.
  PreparedDEM prepared = prepare_DEM(raster_row[0], true, true, s, true);
  if (prepared.samples.empty())
  {
    qel_notice_stream() << "There are no valid CRN points in this raster" << std::endl
                        << std::string(42, '=') << std::endl
                        << std::endl;
    return;
  }
  const SampleConcentrations sample = concentrations_of(s);
  qel_notice_stream() << std::endl
                      << std::endl
                      << std::string(45, '=') << std::endl
                      << "I have snapped the sample of this spawned basin to the channel network." << std::endl
                      << "snapped NI: " << prepared.nodes[0] << " JI: " << prepared.junctions[0]
                      << " nuclide: " << sample.nuclide << std::endl
                      << "Conc: " << sample.concentration << " uncert: " << sample.uncertainty << std::endl
                      << std::string(45, '=') << std::endl;
  const ShieldingInputs inputs = load_shielding(raster_row, constants_row, prepared.filled, true, true);
  qel_notice_stream() << std::string(59, '-') << std::endl << "The valid sample is: " << s << std::endl;
  qel_notice_stream().digits(8) << std::endl
                                << "Valid point is: " << s << " Sample name: " << SampleNames[s]
                                << " Easting: " << UTMEasting[s] << " Northing: " << UTMNorthing[s] << std::endl
                                << "Node index is: " << prepared.nodes[0]
                                << " and junction is: " << prepared.junctions[0] << std::endl
                      << kDashedRule << std::endl;
  QelCosmoBasin basin(prepared.junctions[0], prepared.nodes[0], prepared.flow, prepared.network, sample.conc_10Be,
                      sample.unc_10Be,
                      sample.conc_26Al, sample.unc_26Al);
  QelIndexRaster basin_index;
  std::map<int, int> basin_sizes;
  bool first_basin = true;
  if (WriteBasinIndexRaster)
    paint_basin(basin, prepared.flow, s, basin_index, basin_sizes, first_basin);
  set_effective_depths(basin, prepared.flow, inputs, true, false);
  qel_notice_stream() << "I am now populating the scaling vectors." << std::endl;
  basin.populate_scaling_vectors(prepared.flow, prepared.filled, inputs.topographic, PathToAtmosphericData);
  qel_notice_stream() << "I have finished with the scaling vectors and am now doing the erosion rate analysis."
                      << std::endl;
  const std::vector<double> results = basin.full_CRN_erosion_analysis(sample.concentration, sample.nuclide,
                                                                      sample.uncertainty, ProdUncertFactor, MuonScaling);
  qel_notice_stream() << "Done with the erosion rate analysis" << std::endl
                      << "Let me calculate some effective pressures to test against calculators like CRONUS."
                      << std::endl;
  const std::vector<double> calculator =
      basin.calculate_effective_pressures_for_calculators(prepared.filled, prepared.flow, PathToAtmosphericData);
  qel_notice_stream() << "Got pressures for calculators." << std::endl;
  store_basin_results(s, results, calculator, basin.CalculateBasinRange(prepared.flow, prepared.filled));
  // Needs no check for an empty raster, unlike the full analysis: no basin is skipped here, so the
  // same flag has already had one painted.
  if (WriteBasinIndexRaster)
    basin_index.write_raster(raster_row[0] + "_BASINS", "bil");
  qel_notice_stream() << std::string(42, '=') << std::endl << std::endl;
}

// Cuts a padded DEM for each sample that snapped to a channel and returns the names written,
// without extension and in sample order. The result is empty when no sample is valid, and then no
// directory is made.
std::vector<std::string> QelCosmoData::spawn_clipped_basins(std::string DEM_name, int padding_pixels)
{
  qel_notice_stream() << "\n\n\n====================================================\n"
                      << std::endl
                      << "Spawning basins" << std::endl;
  PreparedDEM prepared = prepare_DEM(DEM_name, false, false);
  qel_notice_stream() << "I am trying to spawn basins, found " << prepared.samples.size() << " valid points."
                      << std::endl;
  std::vector<std::string> names;
  if (!prepared.samples.empty())
  {
    // The spawned DEMs go into a directory named after their DEM.
    std::error_code error;
    // A directory that already exists is not an error, so spawning can be repeated. The error code
    // form is used so that a failure ends in the message below rather than in an exception.
    std::filesystem::create_directories(DEM_name, error);
    if (error)
      qel_fatal("\nFATAL ERROR: unable to create the directory " + DEM_name + " for the spawned basins: " +
                error.message());
  }
  for (std::size_t j = 0; j < prepared.samples.size(); ++j)
  {
    const int s = prepared.samples[j];
    const QelCosmoBasin basin = sample_basin(prepared, j);
    qel_notice_stream() << "Now getting the basin raster" << std::endl;
    // The cut is taken from the filled surface, not from the DEM as read, so a spawned DEM already
    // has its pits filled.
    const QelRaster cut = basin.TrimPaddedRasterToBasin(padding_pixels, prepared.flow, prepared.filled);
    qel_notice_stream() << "Formatting the path" << std::endl;
    // The fixed part of the name is what sample_of_spawned_DEM searches for, and the ending is the
    // same file-name form it compares, so the two must be changed together. DEM "hills" and sample
    // form "A12" give "hills/SpawnedBasin_A12".
    const std::string name = DEM_name + "/" + "SpawnedBasin_" + sample_file_component(s);
    qel_notice_stream() << "Writing a new basin to: " << name << std::endl;
    cut.write_raster(name, "bil");
    names.push_back(name);
  }
  qel_notice_stream() << "Finished with this DEM!" << std::endl
                      << "I found " << names.size() << " new  basins!" << std::endl
                      << "----------------" << std::endl;
  return names;
}

// Spawns basins from all listed DEMs, clips their snow and self-shielding rasters to match, and
// writes a raster list with matching copies of the sample and parameter files under the prefix
// ending in _Spawned.
void QelCosmoData::BasinSpawnerMaster(std::string directory, std::string prefix, int padding_pixels)
{
  const std::vector<std::string> DEMs = get_DEM_fnames();
  const std::vector<std::string> snow_names = get_Snow_fnames();
  const std::vector<std::string> self_names = get_Self_fnames();
  // The parts are joined as they are, so directory must end with its separator: "runs/" and
  // "hills" give "runs/hills_Spawned_CRNRasters.csv".
  const std::string list_name = directory + prefix + "_Spawned_CRNRasters.csv";
  qel_notice_stream() << std::endl
                      << std::endl
                      << "=======================" << std::endl
                      << "SPAWNING" << std::endl
                      << "New csv name is: " << list_name << std::endl;
  // The spawned DEMs have no topographic shielding raster yet.
  const QelTableSchema<qel_cosmo_data::RasterListRow> columns = qel_cosmo_data::raster_list_columns(false);
  QelOutputFile list(list_name);
  for (std::size_t p = 0; p < DEMs.size(); ++p)
  {
    qel_notice_stream() << "Looking at DEM: " << DEMs[p] << std::endl;
    const std::vector<std::string> spawned = spawn_clipped_basins(DEMs[p], padding_pixels);
    // A DEM without valid samples adds no rows, and the list goes on with the next one.
    if (spawned.empty())
      continue;
    const std::vector<double>& constants = ShieldingDepthConstants[p];
    qel_notice_stream() << "Number of new DEMs is: " << spawned.size() << std::endl;
    // Both run in parallel with spawned. Every path through the loop below must add exactly one
    // entry to each, because the rows are put together by index afterwards.
    std::vector<std::string> snow_entries, self_entries;
    for (std::size_t i = 0; i < spawned.size(); ++i)
    {
      const std::string& s = spawned[i];
      qel_notice_stream() << "======================" << std::endl << "On spawn number " << i << std::endl;
      const bool has_snow = snow_names[p] != "NULL", has_self = self_names[p] != "NULL";
      if (has_snow || has_self)
      {
        qel_notice_stream() << "I need to clip a snow or shielding raster!" << std::endl
                            << "I am clipping from the raster: " << s << std::endl;
        // The spawned DEM is read back from disk to serve as the frame for clipping, so that the
        // shielding rasters are cut to the extent of the padded basin.
        const QelRaster template_raster(s, "bil", RasterReading);
        qel_notice_stream() << "First lets look for the snow raster. It is: " << snow_names[p] << std::endl;
        if (has_snow)
        {
          qel_notice_stream() << "There is a snow raster here, it is the file: " << snow_names[p] << std::endl;
          const QelRaster snow(snow_names[p], "bil", RasterReading);
          qel_notice_stream() << "I loaded the snow raster" << std::endl;
          const QelRaster clip = snow.clip_to_smaller_raster(template_raster);
          qel_notice_stream() << "I clipped that raster for you, buddy" << std::endl;
          clip.write_raster(s + "_snowclip", "bil");
          qel_notice_stream() << "I wrote that snow raster" << std::endl;
          snow_entries.push_back(s + "_snowclip");
          qel_notice_stream() << "The snow name has been pushed back" << std::endl;
        }
        else
        {
          // The same column of the list takes either a raster name or a depth written as a number,
          // so a DEM with just one of the two rasters gives a row that mixes both kinds.
          snow_entries.push_back(dtoa(static_cast<float>(constants[0])));
        }
        qel_notice_stream() << "Now lets look for the self raster. It is: " << self_names[p] << std::endl;
        if (has_self)
        {
          const QelRaster self(self_names[p], "bil", RasterReading);
          self.clip_to_smaller_raster(template_raster).write_raster(s + "_selfclip", "bil");
          self_entries.push_back(s + "_selfclip");
        }
        else
        {
          qel_notice_stream() << "There isn't a self shielding raster, I'm pushing back a constant value" << std::endl;
          self_entries.push_back(dtoa(static_cast<float>(constants[1])));
        }
      }
      else
      {
        qel_notice_stream() << "No snow or self shielding rasters, adding constant values" << std::endl;
        snow_entries.push_back(dtoa(static_cast<float>(constants[0])));
        self_entries.push_back(dtoa(static_cast<float>(constants[1])));
      }
      qel_notice_stream() << "I've finished clipping those rasters" << std::endl << std::endl;
    }
    qel_notice_stream() << "The number of names is: " << spawned.size() << std::endl
                        << "New snow vecs: " << snow_entries.size() << std::endl
                        << "New self vecs: " << self_entries.size() << std::endl;
    for (std::size_t i = 0; i < spawned.size(); ++i)
      columns.write_row(list.stream(), {spawned[i], snow_entries[i], self_entries[i], ""});
  }
  // Comes after the rows of all DEMs, so the list is completed as a whole and not DEM by DEM.
  list.commit();
  print_renamed_cosmo_data(directory, prefix + "_Spawned");
  print_renamed_parameter_data(directory, prefix + "_Spawned");
}

// Writes three outputs for each DEM: a key table, a table of basin positions and an index raster.
// The sample number links them, being basin_ID in the first, basin_key in the second and the cell
// value in the third. No erosion rate is calculated.
void QelCosmoData::print_basins_to_for_checking()
{
  qel_notice_stream() << "I am going to print basins with valid cosmogenic points for you now." << std::endl;
  QelCoordinateConverterLLandUTM converter;
  // A sample's basin: its area, junction and the latitude and longitude of
  // its centroid and outlet.
  struct SampleBasin
  {
      int sample, junction;
      float area;
      double centroid_lat, centroid_long, outlet_lat, outlet_long;
  };
  typedef const SampleBasin& R;
  // The order of the entries is the order of the columns, in the header and in the rows. The
  // sample_name column captures this because the name is looked up by sample number when the row
  // is written.
  const QelTableSchema<SampleBasin> key_columns{
      {"basin_ID", [](std::ostream& out, R b) { out << b.sample; }},
      {"sample_name", [this](std::ostream& out, R b) { out << SampleNames[b.sample]; }},
      {"basin_area", [](std::ostream& out, R b) { out << qel_format_general(b.area, 6); }}};
  const QelTableSchema<SampleBasin> info_columns{
      {"latitude", [](std::ostream& out, R b) { out << qel_format_general(b.centroid_lat, 9); }},
      {"longitude", [](std::ostream& out, R b) { out << qel_format_general(b.centroid_long, 9); }},
      {"outlet_latitude", [](std::ostream& out, R b) { out << qel_format_general(b.outlet_lat, 9); }},
      {"outlet_longitude", [](std::ostream& out, R b) { out << qel_format_general(b.outlet_long, 9); }},
      {"outlet_junction", [](std::ostream& out, R b) { out << b.junction; }},
      {"basin_key", [](std::ostream& out, R b) { out << b.sample; }},
      {"sample_name", [this](std::ostream& out, R b) { out << SampleNames[b.sample]; }}};
  for (const std::string& D : get_DEM_fnames())
  {
    PreparedDEM prepared = prepare_DEM(D, false, false);
    QelOutputFile key_file(D + "_BasinKey.csv");
    QelOutputFile info_file(D + "_AllBasinsInfo.csv");
    key_columns.write_header(key_file.stream());
    info_columns.write_header(info_file.stream());
    qel_notice_stream() << "I am trying to print basins, found " << prepared.samples.size() << " valid points."
                        << std::endl;

    // Made from the DEM up front so that there is a raster to write even when no sample is valid.
    // The first call to paint_basin replaces it.
    QelIndexRaster basin_index(prepared.filled, prepared.filled.get_NoDataValue());
    std::map<int, int> basin_sizes;
    bool first_basin = true;
    for (std::size_t j = 0; j < prepared.samples.size(); ++j)
    {
      const int s = prepared.samples[j];
      const QelCosmoBasin basin = sample_basin(prepared, j);
      // The four zeros are the centroid and outlet coordinates, which the next two calls fill in
      // from row and column indices. The row must not be written before both have run.
      SampleBasin row{s, prepared.junctions[j], basin.get_Area(), 0, 0, 0, 0};
      prepared.filled.get_lat_and_long_locations(basin.get_Centroid_i(), basin.get_Centroid_j(), row.centroid_lat,
                                                 row.centroid_long, converter);
      prepared.filled.get_lat_and_long_locations(basin.get_Outlet_i(), basin.get_Outlet_j(), row.outlet_lat,
                                                 row.outlet_long, converter);
      key_columns.write_row(key_file.stream(), row);
      info_columns.write_row(info_file.stream(), row);
      paint_basin(basin, prepared.flow, s, basin_index, basin_sizes, first_basin);
    }
    // The tables are committed once the last basin of this DEM has been written to both.
    key_file.commit();
    info_file.commit();
    basin_index.write_raster(D + "_AllBasins", "bil");
    qel_notice_stream() << "Finished with this DEM!" << std::endl;
  }
}
