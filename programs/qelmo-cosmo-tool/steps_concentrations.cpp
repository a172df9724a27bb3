// The forward and inverse models over the DEM: the concentration raster, and
// on one routing of the filled DEM the upslope mean erosion rate, the
// accumulated concentrations and the erosion rates of measured samples.
#include "steps.hpp"

#include <cctype>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "app/QelFillAndRoute.hpp"
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelMeasuredConcentration.hpp"
#include "flow/QelFlowInfo.hpp"
#include "flow/QelFlowPathLength.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace cosmo_tool
{
namespace
{
// The input rasters of the forward models, on the DEM's grid.
struct ForwardInputs
{
    QelRaster Production;
    // Stays in the units it was loaded in, which the file itself does not say. accumulation_block
    // may rescale it in place by the rock density, so code that reads it there must run after that
    // step.
    QelRaster ErosionRate;
};

// Each member is either a raster named by its prefix key or a constant over the whole grid, so
// users of the struct need not know which. The constants for self and snow shielding are effective
// thicknesses, while topographic shielding is a factor.
struct ShieldingInputs
{
    QelRaster SelfShielding;
    QelRaster SnowShielding;
    QelRaster TopographicShielding;
};

// Where the erosion and time rasters of a step change are read: the write
// path when this run's step-change block wrote them there, else the read
// path.
std::string step_change_raster_path(const CosmoSettings& settings)
{
  // Erosion and time rasters share this rule, so both halves of a step change come from the same
  // directory. Shielding rasters do not follow it; they are read from the read path.
  return settings.on(keys::make_step_change_rasters) ? settings.write_path() : settings.read_path();
}

// The raster named by the key (read from `path`), or a constant raster.
QelRaster named_or_constant(const CosmoSettings& settings, QelRasterMaker& maker, const QelStringKey& key,
                            const std::string& path, float constant)
{
  // A set key wins and the constant is then ignored. Otherwise the maker is overwritten with the
  // constant, so a caller that shares one maker between several calls must take each raster out
  // before the next constant is set, as the return here does.
  if (settings.Parameters.is_set(key))
    return QelRaster(settings.Parameters.raster_path_of(key, path, key.name()), settings.extension(), settings.reading());
  maker.set_to_constant_value(constant);
  return maker.return_as_raster();
}

// `trailing` ends the file-name line: the concentration block ends it, the
// accumulation block lets the next line follow on it.
QelRaster production_raster(const CosmoSettings& settings, const QelRaster& dem, QelCosmoRaster& cosmo,
                            const char* warning, const char* trailing)
{
  // With the switch off, production is computed from the DEM and the atmosphere data at
  // kAtmospherePath. With it on, neither `dem` nor `cosmo` is used and the raster is read from a
  // file whose name is the DEM's name with the suffix appended directly, so the suffix must bring
  // its own separator.
  if (!settings.on(keys::load_production_raster))
  {
    QelRaster production = cosmo.calculate_production_raster(dem, kAtmospherePath);
    qel_notice_stream() << "I've got the production raster." << std::endl;
    return production;
  }
  const std::string name = settings.Parameters.dem_name() + settings.text(keys::production_raster_suffix);
  qel_notice_stream() << "Let me load a production raster. " << std::endl
                      << warning << std::endl
                      << "The production raster filename is: " << name << trailing;
  const QelRasterInfo header(name, settings.extension(), settings.reading());
  QelRaster production(name, settings.extension(), settings.reading());
  qel_notice_stream() << "I've got the production raster." << std::endl;
  return production;
}

const char* const kErosionLoadingLine =
    "I am loading an erosion raster. This is typically in g/cm^2/yr but for the step change it is in m/yr";

// The raster background_erosion_rate_raster_prefix, in the units it was
// written in, or the constant effective_erosion_rate.
QelRaster erosion_raster(const CosmoSettings& settings, QelRasterMaker& maker)
{
  // The units line is printed just for a raster that is really loaded. No conversion happens in
  // this function: the caller has to know whether the values are g/cm^2/yr or m/yr, and
  // accumulation_block is where they are converted when asked.
  if (settings.Parameters.is_set(keys::background_erosion_rate_raster_prefix))
    qel_notice_stream() << kErosionLoadingLine << std::endl;
  return named_or_constant(settings, maker, keys::background_erosion_rate_raster_prefix,
                           step_change_raster_path(settings), settings.number(keys::effective_erosion_rate));
}

// The production and erosion-rate rasters; `warning` and `trailing` as for
// production_raster.
ForwardInputs forward_inputs(const CosmoSettings& settings, const QelRaster& dem, QelCosmoRaster& cosmo,
                             QelRasterMaker& maker, const char* warning, const char* trailing)
{
  ForwardInputs inputs;
  inputs.Production = production_raster(settings, dem, cosmo, warning, trailing);
  inputs.ErosionRate = erosion_raster(settings, maker);
  return inputs;
}

// Builds the three shielding rasters with one shared maker, each taken out of it before the next
// constant is set. Without a topographic raster the factor is 1, which leaves production
// unreduced; the two thicknesses fall back to parameters instead, so their defaults can be changed
// by the user.
ShieldingInputs shielding_inputs(const CosmoSettings& settings, QelRasterMaker& maker)
{
  ShieldingInputs inputs;
  inputs.SelfShielding = named_or_constant(settings, maker, keys::self_shielding_raster_prefix, settings.read_path(),
                                           settings.number(keys::self_shield_eff_thickness));
  inputs.SnowShielding = named_or_constant(settings, maker, keys::snow_shielding_raster_prefix, settings.read_path(),
                                           settings.number(keys::snow_shield_eff_thickness));
  inputs.TopographicShielding =
      named_or_constant(settings, maker, keys::topographic_shielding_raster_prefix, settings.read_path(), 1.0f);
  return inputs;
}
}  // namespace

// ---------------------------------------------------------------------------
// Concentrations over the DEM
// ---------------------------------------------------------------------------

void concentration_raster(const CosmoSettings& settings, const QelRaster& dem)
{
  qel_notice_stream() << "I will now calculate the concentration of your nuclide at each pixel in your raster."
                      << std::endl
                      << "For pixels with landslides, this is the mean concentration of the eroded material. "
                      << std::endl;
  // Both helpers are built on the unfilled DEM, so constant rasters and computed production share
  // its grid and can be combined cell by cell.
  QelRasterMaker maker(dem);
  QelCosmoRaster cosmo(dem);
  qel_notice_stream() << "Let me make the production raster." << std::endl;
  QelRaster production = production_raster(
      settings, dem, cosmo,
      "At the moment there is no error checking so if you don't have this raster the program will fail. ", "\n");
  ShieldingInputs shielding = shielding_inputs(settings, maker);
  QelRaster erosion = erosion_raster(settings, maker);
  // With no raster named, the time since the change is 0 everywhere. The raster is made or read in
  // either mode, but just the step-change call below receives it, so a named raster has to be
  // readable even for a steady run.
  QelRaster time_since_change = named_or_constant(settings, maker, keys::time_since_change_raster_prefix,
                                                  step_change_raster_path(settings), 0.0f);
  const std::string nuclide = settings.text(keys::nuclide_for_prediction);
  const std::string scheme = prediction_muon_scheme(settings);
  qel_notice_stream() << "The nuclide you are using is: " << nuclide << std::endl;
  // The two models take different inputs. The step-change call gets the time raster, the old and
  // new uplift rates and the rock density, but no self or snow shielding, so those settings have
  // no effect on its result. The steady call gets all three shielding rasters and no time, uplift
  // or density.
  const QelRaster concentration =
      settings.on(keys::calculate_step_change_CRN_concentration_raster)
          ? cosmo.calculate_CRN_concentration_raster_step_change(
                nuclide, scheme, erosion, time_since_change, production, shielding.TopographicShielding,
                settings.number(keys::step_change_uplift_old), settings.number(keys::step_change_uplift_new),
                settings.number(keys::rock_density_kg_m3), false, false)
          : cosmo.calculate_CRN_concentration_raster(nuclide, scheme, erosion, production,
                                                     shielding.TopographicShielding, shielding.SelfShielding,
                                                     shielding.SnowShielding, false, false);
  concentration.write_raster(named_output(settings, keys::cosmo_concentration_raster_prefix, "_CONC"),
                             settings.extension());
}

// Checks that the table has points and the named column before the values are converted, and hands
// the parameter's own name to the column check along with the column. The result has to hold one
// value per data row in the table's order, because erosion_rates_from_concentrations indexes it
// with the row numbers that come out of the snapping.
std::vector<float> checked_concentrations(const CosmoSettings& settings, const QelSpatialCSVReader& points,
                                          const std::string& points_file)
{
  points.require_points("sample", false);
  const std::string column = settings.text(keys::concentration_column_name);
  points.require_column(column, "sample", keys::concentration_column_name.name());
  return qel_measured_concentrations(points, column, points_file);
}

// ---------------------------------------------------------------------------
// Accumulated concentrations and erosion rates from concentrations
// ---------------------------------------------------------------------------

namespace
{
// What the products of the accumulation block share, made once: one routing
// of the filled DEM and the forward-model rasters of the unfilled one. The
// library's operations take them by reference; no product changes them.
struct RoutedInputs
{
    // Has to stay the first member: accumulation_block initialises this struct by position, with
    // the routing first and empty inputs second.
    QelFlowInfo Flow;
    // Empty when the struct is created. accumulation_block fills it and settles the erosion units
    // before the first product reads it.
    ForwardInputs Inputs;
};

// The channel heads where `key` contributing cells are first reached.
std::vector<int> threshold_sources(const CosmoSettings& settings, const QelFlowInfo& flow, const QelIntKey& key)
{
  // The threshold is a count of cells, not an area, so the same setting gives denser channels on a
  // coarser grid. The list is checked against the key that produced it before a caller builds a
  // network from it. The two callers pass different keys, so the network used for sampling can
  // differ from the one that samples are snapped to.
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources = flow.get_sources_index_threshold(contributing, settings.count(key));
  qel_require_threshold_sources(sources, flow, settings.Parameters, key);
  return sources;
}

// Takes the concentration raster from the file named by its key, not from memory, so that file has
// to exist before this runs. The accumulated raster is written in any case; the two tables of
// points drawn from it depend on their own switches.
void accumulated_concentration(const CosmoSettings& settings, const QelRaster& dem, RoutedInputs& routed)
{
  QelRaster concentration(settings.Parameters.raster_path_of(keys::cosmo_concentration_raster_prefix,
                                                             kAccumulationNeed),
                          settings.extension(), settings.reading());
  qel_notice_stream() << "\n\n"
                      << qel_rule(33) << std::endl
                      << "I will now calculate the accumulated concentration of your nuclide." << std::endl;
  QelCosmoRaster cosmo(dem);
  QelRaster accumulated =
      cosmo.calculate_accumulated_CRN_concentration(concentration, routed.Inputs.ErosionRate, routed.Flow);
  qel_notice_stream() << "Done with accumulating the concentration." << std::endl;
  accumulated.write_raster(named_output(settings, keys::cosmo_accumulated_concentration_raster_prefix, "_ACCCONC"),
                           settings.extension());

  // Both tables below store accumulated values under the column name that the erosion-rate
  // calculator looks for in measured samples. That lets the sampled channel table be read back as
  // if it were a table of measurements.
  const std::string column = settings.text(keys::concentration_column_name);
  if (settings.on(keys::sample_accumulated_conc_in_channels))
  {
    qel_notice_stream() << "Let me sample the accumulated concentration in the channels." << std::endl;
    const QelJunctionNetwork network(threshold_sources(settings, routed.Flow, keys::threshold_pixels_for_sampling),
                                     routed.Flow);
    qel_notice_stream() << "I am going to print the thinned channel network now." << std::endl;
    // The file becomes prefix + "_SAMPLED_CN.csv", the name that erosion_rate_points_file rebuilds
    // when accumulated points are chosen. Change one and the other has to follow.
    network.PrintChannelNetworkToCSV_WithValuesThinned(routed.Flow, settings.prefix() + "_SAMPLED_CN", accumulated,
                                                       settings.count(keys::thinning_factor_for_sampling), column);
    qel_notice_stream() << "I've printed the channel network. " << std::endl;
  }
  if (settings.on(keys::print_outlet_accumulated_concentration))
  {
    // One row for the outlet of every basin of the DEM.
    std::vector<int> outlets = routed.Flow.get_BaseLevelNodes();
    routed.Flow.print_vector_of_nodeindices_to_csv_file_with_latlong(
        outlets, named_output(settings, keys::cosmo_accumulated_concentration_points_fname, "_ACCCONC_pts.csv"),
        accumulated, column);
  }
}

// How far a sample moved down its flow path to the channel node it snapped
// to, in cells and metres along the path: a sample far from any channel is
// carried a long way, and its row of "_CN_ERATE.csv" is then the rate of a
// larger basin.
void print_snapping_distance(const QelFlowInfo& flow, const std::string& points_file, int point,
                             const std::vector<float>& x, const std::vector<float>& y, int snapped_node)
{
  const std::size_t p = static_cast<std::size_t>(point);
  // The path starts at the node under the sample's own coordinates, so this needs a sample that
  // lies on routed data. The caller meets that by passing just the samples that were snapped.
  // `point` is the zero-based data row, which is why the message adds 1.
  const QelFlowPathLength path =
      qel_flow_path_length(flow, flow.get_node_index_of_coordinate_point(x[p], y[p]), snapped_node);
  qel_notice_stream() << "The sample of data row " << p + 1 << " of " << points_file << " moved "
                      << qel_cells_and_metres(path.Cells, path.Metres) << " down its flow path to its channel node."
                      << std::endl;
}

// The sample of a point table: "sample <name> (data row k, line n of
// "<file>")" when the table has a column of names (sample_name, sample or
// name, in any case), "the sample of data row k (line n of "<file>")"
// otherwise.
std::string sample_of_row(const QelSpatialCSVReader& points, const std::string& points_file, std::size_t row)
{
  const std::string file = " of \"" + points_file + "\"";
  const std::string data_row = "data row " + std::to_string(row + 1);
  const std::vector<int>& lines = points.get_point_lines();
  const std::string line = row < lines.size() ? "line " + std::to_string(lines[row]) : "";
  const std::map<std::string, std::vector<std::string>> columns = points.get_data_map();
  // The outer loop runs over the wanted names, so sample_name is preferred to sample, and sample
  // to name, whatever order the table has. An empty cell does not end the search: a row with a
  // blank sample_name and B2 under name is reported as B2.
  for (const char* wanted : {"sample_name", "sample", "name"})
    for (const auto& column : columns)
    {
      std::string name = column.first;
      // The cast to unsigned char matters for headings with non-ASCII bytes, since std::tolower is
      // undefined for negative values other than EOF.
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == wanted && row < column.second.size() && !column.second[row].empty())
        return "sample " + column.second[row] + " (" + data_row + (line.empty() ? "" : ", " + line) + file + ")";
    }
  return "the sample of " + data_row + (line.empty() ? file : " (" + line + file + ")");
}

// The samples the snapping left out, each named with its row and line: the
// snapping itself names only their coordinates.
void report_unsnapped_samples(const QelSpatialCSVReader& points, const std::string& points_file,
                              const std::vector<float>& x, const std::vector<float>& y,
                              const std::vector<int>& snapped_points, const QelFlowInfo& flow,
                              const std::string& table)
{
  const std::vector<double> latitudes = points.get_latitude(), longitudes = points.get_longitude();
  // Walks the rows and the snapped list side by side, which relies on snapped_points being in
  // ascending row order. With four rows and snapped points 0, 2, 3, row 0 matches and moves `next`
  // to 1, row 1 differs from 2 and is reported, then rows 2 and 3 match. An empty list reports
  // every row.
  std::size_t next = 0;
  for (std::size_t row = 0; row < x.size(); ++row)
  {
    if (next < snapped_points.size() && snapped_points[next] == static_cast<int>(row))
    {
      ++next;
      continue;
    }
    QelReportStream warning = qel_warning_stream();
    warning << "Warning: " << sample_of_row(points, points_file, row);
    // Separates the two reasons for a missing sample, because the user's remedy differs: a channel
    // threshold too high for that flow path, or coordinates that miss the data. The second message
    // gives both coordinate systems so that a wrong position or UTM zone can be spotted.
    if (qel_is_on_routed_data(flow, x[row], y[row]))
      warning << " lies on the DEM but no channel was found down its flow path";
    else
      warning << ", at latitude " << qel_format_general(latitudes[row], 9) << " and longitude "
              << qel_format_general(longitudes[row], 9) << " (UTM easting " << qel_format_general(x[row], 9)
              << ", northing " << qel_format_general(y[row], 9) << "), lies outside the DEM or on a nodata cell of it";
    warning << "; it has no row in " << table << " and no erosion rate." << std::endl;
  }
}

// The file of the erosion-rate calculator's point table.
std::string erosion_rate_points_file(const CosmoSettings& settings)
{
  // The accumulated points are an output of this run, so their name is built from the output
  // prefix. Points supplied by the user are looked up under the read path.
  if (settings.on(keys::erate_use_accumulated_points))
  {
    qel_notice_stream() << "I'm going to use accumulated points for the point file." << std::endl
                        << "This is typicall calculated alongside accumulation rasters to check" << std::endl
                        << "If the erosion calculator is working or for step change simulations" << std::endl;
    const std::string name = settings.prefix() + "_SAMPLED_CN.csv";
    qel_notice_stream() << "The points file is " << name << std::endl;
    return name;
  }
  qel_notice_stream() << "I am reading points from the file: " << settings.text(keys::points_filename) << std::endl;
  return settings.read_path() + settings.text(keys::points_filename);
}

// Reads the measured samples, moves each down its flow path to a channel node, and searches for
// the uniform erosion rate of the basin above that node that predicts the measured concentration.
// Samples that cannot be snapped are warned about and get no row; samples that snap but have no
// rate still get a row, filled with nodata.
void erosion_rates_from_concentrations(const CosmoSettings& settings, const QelRaster& dem,
                                       const QelRasterInfo& dem_header, RoutedInputs& routed)
{
  qel_notice_stream() << "\n\n"
                      << qel_rule(35) << std::endl
                      << "I am now entering the erosion rate calculator." << std::endl;
  const std::string nuclide = settings.text(keys::nuclide_for_prediction);
  const std::string scheme = prediction_muon_scheme(settings);
  const std::string points_file = erosion_rate_points_file(settings);
  // The reader is given a copy, so the caller's const header is left as it was.
  QelRasterInfo header = dem_header;
  const QelSpatialCSVReader points(header, points_file);
  const std::vector<float> measured = checked_concentrations(settings, points, points_file);
  const std::string column = settings.text(keys::concentration_column_name);

  // This network decides where samples end up. A higher threshold starts channels further
  // downstream, so a sample may travel further and be assigned a larger basin.
  const QelJunctionNetwork network(threshold_sources(settings, routed.Flow, keys::threshold_contributing_pixels),
                                   routed.Flow);
  if (settings.on(keys::print_channels_to_csv))
  {
    qel_notice_stream() << "I am going to print the channel network." << std::endl;
    network.PrintChannelNetworkToCSV(routed.Flow, settings.prefix() + "_CN");
    qel_notice_stream() << "I've printed the channel network. " << std::endl;
    // Nested under the channel printing because the GeoJSON is made from the CSV just written; the
    // conversion switch alone does nothing.
    if (settings.on(keys::convert_csv_to_geojson))
    {
      qel_notice_stream() << "Let me convert that data to json." << std::endl;
      qel_write_geojson_copy(routed.Flow.grid_header(), settings.prefix() + "_CN.csv",
                             settings.prefix() + "_CN.geojson");
    }
  }
  int zone = 0;
  bool is_north = false;
  points.get_UTM_information(zone, is_north);
  qel_notice_stream() << "The UTM zone is: " << zone << " and it " << (is_north ? "is north." : "is south.")
                      << std::endl;
  std::vector<float> x, y;
  // Gives one x and y per data row, so an index into them is also the row index used for
  // `measured` and in the messages.
  points.get_x_and_y_from_latlong(x, y);
  qel_notice_stream() << "The x and y data are: " << std::endl;
  for (std::size_t i = 0; i < x.size(); ++i)
    qel_notice_stream().digits(8) << x[i] << "," << y[i] << std::endl;

  qel_notice_stream() << "I'm snapping some points" << std::endl
                      << "I am going for the closest channel of first order." << std::endl;
  // Down the flow path to the first channel node, however far; the radius
  // is not read by this search.
  std::vector<int> snapped_points, snapped_nodes;
  // The two output lists run in parallel: entry k pairs a data row in snapped_points with its
  // channel node in snapped_nodes. Rows without a channel are absent, so k is not a row number.
  network.snap_point_locations_to_nearest_channel_node_index(x, y, 4, 1, routed.Flow, snapped_points, snapped_nodes);
  qel_notice_stream() << "The number of snapped points is: " << snapped_points.size() << std::endl;
  report_unsnapped_samples(points, points_file, x, y, snapped_points, routed.Flow, settings.prefix() + "_CN_ERATE.csv");
  for (std::size_t k = 0; k < snapped_points.size(); ++k)
    print_snapping_distance(routed.Flow, points_file, snapped_points[k], x, y, snapped_nodes[k]);

  QelRasterMaker maker(dem);
  ShieldingInputs shielding = shielding_inputs(settings, maker);
  // Resets the shared maker once the shielding rasters have been taken from it. The result holds
  // nothing but the production raster's nodata value and is passed for two arguments of
  // calculate_eff_erate_from_conc that have no data here.
  maker.set_to_constant_value(static_cast<float>(routed.Inputs.Production.get_NoDataValue()));
  QelRaster unread = maker.return_as_raster();
  QelCosmoRaster cosmo(dem);

  qel_notice_stream() << "Let me calculate the erosion rate for you. " << std::endl;
  struct Sample
  {
      // The position of the channel node the sample was snapped to, not the one given in the
      // points file.
      double latitude, longitude;
      // The concentration is the measured one, and `predicted` is what the model gives at the rate
      // found. The rate is in g/cm^2/yr; mm_per_year is the same rate divided by the rock density.
      float concentration, predicted, rate, mm_per_year;
  };
  typedef const Sample& R;
  // The heading and the value of each column sit together, so the header line and the rows cannot
  // fall out of step. The order here is the column order of the file.
  const QelTableSchema<Sample> schema{
      {"latitude", [](std::ostream& out, R r) { out << qel_format_general(r.latitude, 9); }},
      {"longitude", [](std::ostream& out, R r) { out << qel_format_general(r.longitude, 9); }},
      {"concentration", [](std::ostream& out, R r) { out << qel_format_general(r.concentration, 8); }},
      {"predicted_conc", [](std::ostream& out, R r) { out << qel_format_general(r.predicted, 8); }},
      {"apparent_eff_e", [](std::ostream& out, R r) { out << qel_format_general(r.rate, 8); }},
      {"apparent_e_mm_yr", [](std::ostream& out, R r) { out << qel_format_general(r.mm_per_year, 8); }}};
  QelOutputFile table(settings.prefix() + "_CN_ERATE.csv");
  std::ostream& out = table.stream();
  schema.write_header(out);
  qel_notice_stream() << "The concentration column name is: " << column << std::endl;
  // In kg/m^3, used below to turn g/cm^2/yr into mm/yr. With a density of 2650, a rate of 0.265
  // gives 0.265 * 10000 / 2650 = 1 mm/yr. Nodata bypasses the formula; otherwise -9999 would come
  // out as about -37732 and look like a value.
  const float density = settings.number(keys::rock_density_kg_m3);
  QelCoordinateConverterLLandUTM converter;
  std::size_t without_production = 0, without_uniform_rate = 0;
  for (std::size_t k = 0; k < snapped_points.size(); ++k)
  {
    // Indexed by data row, not by k. With snapped points 0, 2, 3, the second pass has k = 1 and
    // has to read measured[2]; measured[1] belongs to the sample that was left out.
    const float C = measured[static_cast<std::size_t>(snapped_points[k])];
    qel_notice_stream().digits(8) << "\n\nProcessing sample " << k + 1 << " of " << snapped_points.size() << ". "
                                  << "The concentration is: " << C << std::endl;
    float predicted = 0;
    // Filled in by the search through the pointer, as is `predicted`. It tells apart the reasons
    // for a missing rate, which the returned nodata value alone cannot do.
    QelErateSearch outcome = QelErateSearch::Found;
    const float E = cosmo.calculate_eff_erate_from_conc(
        C, nuclide, scheme, unread, routed.Inputs.Production, shielding.TopographicShielding, shielding.SelfShielding,
        shielding.SnowShielding, unread, routed.Flow, snapped_nodes[k], predicted, &outcome);
    double latitude = 0, longitude = 0;
    routed.Flow.get_lat_and_long_from_current_node(snapped_nodes[k], latitude, longitude, converter);
    qel_notice_stream().digits(8) << "The erosion rate is: " << E << std::endl;
    // A sample without a rate has no rate in any unit.
    const float mm_per_year = E == kNoData ? kNoData : E * 10000.0f / density;
    if (outcome == QelErateSearch::NoProduction)
      ++without_production;
    if (outcome == QelErateSearch::NoUniformRate)
      ++without_uniform_rate;
    // Written for failed searches too, so the table has one row per snapped sample, in the order
    // of snapped_points.
    schema.write_row(out, Sample{latitude, longitude, C, predicted, E, mm_per_year});
  }
  // Comes after the last row, so that the table is complete when it is committed, and before the
  // summary warnings that refer to its nodata rates.
  table.commit();
  if (without_production > 0)
    qel_warning_stream().counting(static_cast<long long>(without_production))
        << "Warning: " << without_production << " of the " << snapped_points.size() << " snapped samples "
        << "have no erosion rate (no node of their basin has production scaling and shielding); their rates "
        << "are nodata (-9999)." << std::endl;
  if (without_uniform_rate > 0)
    qel_warning_stream().counting(static_cast<long long>(without_uniform_rate))
        << "Warning: " << without_uniform_rate << " of the " << snapped_points.size() << " snapped samples "
        << "have no erosion rate (no uniform erosion rate above 0 predicts their measured concentration: "
        << "check the snow and self shielding, the shielding rasters and the concentrations); their rates "
        << "and predicted concentrations are nodata (-9999)." << std::endl;
}

// The filled DEM, routed once, with the forward-model rasters, for the
// upslope means, the accumulated concentrations and the inverse model.
// One routing of the filled DEM; the filled surface lives only until it is
// routed.
QelFlowInfo routed_filled_dem(const CosmoSettings& settings, const QelRaster& dem)
{
  QelFillAndRoute rule = QelFillAndRoute::create(settings.Parameters);
  // carve_before_fill is the step-change block's.
  rule.BreachedFirst = false;
  // The filled surface serves the routing alone. Production and the constant rasters are made from
  // the DEM as given, so filling pits does not alter the elevations they use.
  const QelRaster filled = rule.condition(dem);
  qel_notice_stream() << "\t Flow routing..." << std::endl;
  return rule.route(filled);
}
}  // namespace

// Routes the DEM once, prepares production and erosion, then runs each product whose switch is on.
// The order is fixed: the erosion units must be settled before the first product, and accumulation
// must come before the erosion rates, which may read its table.
void accumulation_block(const CosmoSettings& settings, const QelRaster& dem, const QelRasterInfo& header)
{
  RoutedInputs routed{routed_filled_dem(settings, dem), {}};
  QelCosmoRaster cosmo(dem);
  QelRasterMaker maker(dem);
  qel_notice_stream() << "Let me make or get the production raster." << std::endl;
  routed.Inputs =
      forward_inputs(settings, dem, cosmo, maker, "If you don't have this raster the program will fail. ", "");
  // The constant is used as it stands, even when the conversion switch is on; only a loaded raster
  // is rescaled. One kg/m^2 is 0.1 g/cm^2, hence density * 0.1: at 2650 kg/m^3 the factor is 265,
  // and 0.001 m/yr becomes 0.265 g/cm^2/yr. The change is made in place, so it must happen exactly
  // once.
  if (!settings.Parameters.is_set(keys::background_erosion_rate_raster_prefix))
    qel_notice_stream() << "I am accumulating based on a steady raster" << std::endl
                        << "The erosion rate is based on the parameter effective_erosion_rate" << std::endl;
  else if (settings.on(keys::convert_units_when_input_erosion_in_m_yr))
    routed.Inputs.ErosionRate.raster_multiplier(
        static_cast<float>(static_cast<double>(settings.number(keys::rock_density_kg_m3)) * 0.1));

  if (settings.on(keys::calculate_average_erosion_from_erosion_raster))
  {
    qel_notice_stream() << "I am getting the averaged erosion rate. It will be in the same units as the erosion raster"
                        << std::endl;
    // Averages the raster after any conversion above, so with the switch on the output is in
    // g/cm^2/yr and not in the units of the input file.
    settings.write(routed.Flow.upslope_average(routed.Inputs.ErosionRate), "_AVGEROS");
  }
  // Has to run before the erosion rates: with erate_use_accumulated_points on, they read the
  // "_SAMPLED_CN.csv" that this step writes when channel sampling is on.
  if (settings.on(keys::calculate_accumulated_CRN_concentration))
    accumulated_concentration(settings, dem, routed);
  if (settings.on(keys::calculate_erosion_rates_new))
    erosion_rates_from_concentrations(settings, dem, header, routed);
}

// True as soon as one listed switch is on. A new product in accumulation_block needs its key here
// too if its switch alone is to make this true.
bool accumulation_switched_on(const CosmoSettings& settings)
{
  return any_on(settings, {keys::calculate_accumulated_CRN_concentration,
                           keys::calculate_accumulated_CRN_concentration_from_points, keys::calculate_erosion_rates_new,
                           keys::calculate_average_erosion_from_erosion_raster});
}
}  // namespace cosmo_tool
