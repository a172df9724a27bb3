// QelCosmoData: topographic shielding runs (a "_SH" raster per DEM and the
// "_Shield" file set naming them), the topographic shielding computed once
// per DEM and reused, and the scaling, shielding and production rasters.
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoDataInternal.hpp"

#include <cmath>
#include <fstream>

#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelCosmoBasin.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace
{
// Shared by the snow and self shielding formulas below. It must be in the unit of the depths
// divided by it, because just the ratio of the two enters the exponentials.
constexpr double kAttenuationLength = 160;
}  // namespace

// A cache holding one raster, so the results for a single key are kept and a different key
// replaces them. Work on the same DEM is therefore best done back to back. The grid passed in is
// not part of the key: the caller must give a name that identifies the surface as well as the
// file, or a differently prepared surface would get the stored result.
QelRaster QelCosmoData::topographic_shielding_of(const std::string& DEM_name, const QelRaster& dem)
{
  // The angle steps decide the result directly. MinSlope is not passed to the shielding call, but
  // it shaped the filled surface the caller hands in, so changing it has to force a new
  // computation as well.
  const std::string key = DEM_name + " theta " + std::to_string(ThetaStep) + " phi " + std::to_string(PhiStep) +
                          " min slope " + std::to_string(MinSlope);
  // On a match the dem argument is not read at all.
  if (key != ShieldingKey)
  {
    ShieldingRaster = dem.TopographicShielding(ThetaStep, PhiStep);
    // Set after the raster, so an exception in the computation leaves the old key paired with the
    // old raster.
    ShieldingKey = key;
    ++ShieldingComputations;
  }
  else
  {
    qel_notice_stream() << "Reusing the topographic shielding already computed for " << DEM_name << std::endl;
  }
  // Handed out through sharing, so callers should treat the result as read-only.
  return QelRaster::sharing(ShieldingRaster);
}

void QelCosmoData::RunShielding(std::string directory, std::string prefix)
{
  shielding_run(directory, prefix, false);
}

// Produces the same set of files as RunShielding, under the same names, so one run overwrites the
// output of the other in the same place.
void QelCosmoData::RunShielding_Unshielded(std::string directory, std::string prefix)
{
  shielding_run(directory, prefix, true);
}

// Writes one raster per DEM, then the file set that names them. shield_names gains one entry per
// DEM in the order of get_DEM_fnames, and that order matters: write_shield_file_set pairs names
// with list records by position, not by comparing DEM names.
void QelCosmoData::shielding_run(const std::string& directory, const std::string& prefix, bool unshielded)
{
  const std::vector<std::string> DEMs = get_DEM_fnames();
  std::vector<std::string> shield_names;
  for (std::size_t i = 0; i < DEMs.size(); ++i)
  {
    qel_notice_stream() << "Processing " << i + 1 << " of " << DEMs.size() << std::endl;
    // Read in the unshielded case too, where it gives the maker its grid.
    QelRaster dem(DEMs[i], "bil", RasterReading);
    QelRaster shielding;
    if (unshielded)
    {
      QelRasterMaker maker(dem);
      // Shielding is a multiplier on production, so 1 leaves production unreduced.
      maker.set_to_constant_value(1.0f);
      shielding = maker.return_as_raster();
    }
    else
    {
      // The surface of the full and spawned analyses: seas removed, filled.
      dem.remove_seas();
      float min_slope = MinSlope;
      const QelRaster filled = dem.fill(min_slope);
      shielding = topographic_shielding_of(qel_cosmo_data::shielding_key(DEMs[i], true), filled);
    }
    shielding.write_raster(DEMs[i] + "_SH", "bil");
    shield_names.push_back(DEMs[i] + "_SH");
  }
  write_shield_file_set(directory, prefix, shield_names);
}

// Reads the raster list again, puts the shielding raster names in its fourth column and writes the
// result under the prefix with "_Shield" added, leaving the original list untouched. The directory
// is joined to the prefix as it stands, so it must already end in a separator.
void QelCosmoData::write_shield_file_set(const std::string& directory, const std::string& prefix,
                                         const std::vector<std::string>& shield_names)
{
  const std::string list_name = directory + prefix + "_CRNRasters.csv";
  qel_notice_stream() << "\n\n\n" << std::string(33, '-') << std::endl << "Rasters name is: " << list_name << std::endl;
  std::ifstream infile(list_name.c_str(), std::ios::binary);
  if (!infile)
    qel_fatal("\nFATAL ERROR: Trying to load csv filenames file, but the file" + list_name +
              "doesn't exist; LINE 348 QelCosmoData");
  std::vector<qel_cosmo_data::RasterListRow> rows;
  QelCsvRecordReader reader(infile);
  std::vector<std::string> fields;
  for (std::size_t k = 0; reader.next_fields(fields); ++k)
  {
    // Guards the index into shield_names. With three names, records k = 0 to 2 are kept, while k =
    // 3 is reported and dropped.
    if (k >= shield_names.size())
    {
      // Lines the run left out (a DEM without a name) have no shielding.
      qel_warning_stream() << "Line " << reader.line_number()
                           << " of the raster list is not a DEM of this run; it is left out." << std::endl;
      continue;
    }
    // Short records are padded: a line holding just "dem1" becomes dem1, 0, 0, dem1_SH, which
    // means no snow or self shielding depth. A topographic entry already in the list is replaced.
    const qel_cosmo_data::RasterListRow row{fields[0], fields.size() > 1 ? fields[1] : std::string("0"),
                                            fields.size() > 2 ? fields[2] : std::string("0"), shield_names[k]};
    qel_notice_stream() << "line is: " << row.dem << "," << row.snow << "," << row.self << "," << row.topographic
                        << " and shield name is: " << shield_names[k] << std::endl;
    rows.push_back(row);
  }
  infile.close();

  const QelTableSchema<qel_cosmo_data::RasterListRow> columns = qel_cosmo_data::raster_list_columns(true);
  QelOutputFile list(directory + prefix + "_Shield_CRNRasters.csv");
  qel_notice_stream() << "N_files is: " << rows.size() << std::endl;
  for (const qel_cosmo_data::RasterListRow& row : rows)
    columns.write_row(list.stream(), row);
  // Done once all rows are written and before the companion files are made under the same
  // "_Shield" prefix.
  list.commit();
  print_renamed_cosmo_data(directory, prefix + "_Shield");
  print_renamed_parameter_data(directory, prefix + "_Shield");
}

// Works on whole DEMs, needing neither samples nor erosion rates. Each row of RasterFilenames must
// hold four names (DEM, snow, self, topographic), and the row of ShieldingDepthConstants at the
// same index must hold the constant snow and self depths.
void QelCosmoData::print_scaling_and_shielding_complete_rasters()
{
  for (std::size_t i = 0; i < RasterFilenames.size(); ++i)
  {
    const std::vector<std::string>& names = RasterFilenames[i];
    const std::vector<double>& constants = ShieldingDepthConstants[i];
    qel_notice_stream() << "Checking rasters, this raster is: " << names[0] << std::endl;
    const QelRaster dem(names[0], "bil", RasterReading);
    float min_slope = MinSlope;
    const QelRaster filled = dem.fill(min_slope);
    const int rows = filled.get_NRows(), cols = filled.get_NCols();
    const float ndv = static_cast<float>(filled.get_NoDataValue());
    // All four grids start as nodata, so a cell skipped in the loop below needs no further
    // handling.
    TNT::Array2D<float> pressure(rows, cols, ndv), production(rows, cols, ndv), shielding(rows, cols, ndv),
        scaling(rows, cols, ndv);

    // The text "NULL" marks a raster that was not supplied. Snow and self shielding then fall back
    // on their constants, and topographic shielding on 1.
    const bool has_snow = names[1] != "NULL", has_self = names[2] != "NULL", has_topo = names[3] != "NULL";
    QelRaster snow, self, topo;
    if (has_snow)
      snow = QelRaster(names[1], "bil", RasterReading);
    if (has_self)
      self = QelRaster(names[2], "bil", RasterReading);
    if (has_topo)
      topo = QelRaster(names[3], "bil", RasterReading);

    QelCRNParameters parameters;
    parameters.load_parameters_for_atmospheric_scaling(PathToAtmosphericData);
    parameters.set_CRONUS_data_maps();
    QelCoordinateConverterLLandUTM converter;
    long long without_pressure = 0;
    // A nodata cell of a depth raster is no shielding.
    auto depth = [](bool has, const QelRaster& raster, int row, int col, double constant) {
      if (!has)
        return constant;
      return raster.is_nodata(row, col) ? 0.0 : static_cast<double>(raster.get_data_element(row, col));
    };
    for (int row = 0; row < rows; ++row)
      for (int col = 0; col < cols; ++col)
      {
        if (filled.is_nodata(row, col))
          continue;
        double latitude = 0, longitude = 0;
        filled.get_lat_and_long_locations(row, col, latitude, longitude, converter);
        const double site_pressure = parameters.NCEPatm_2(latitude, longitude, filled.get_data_element(row, col));
        // Tested before scaling, since NoPressure is a marker and not a pressure that stone2000sp
        // could use.
        if (site_pressure == QelCRNParameters::NoPressure)
        {
          ++without_pressure;
          continue;
        }
        const float P = static_cast<float>(site_pressure);
        const float S = static_cast<float>(parameters.stone2000sp(latitude, P, 1));
        // Unlike a gap in snow or self depth, missing topographic shielding leaves the total
        // unknown. Pressure and production do not depend on it and are kept; shielding and scaling
        // stay nodata.
        if (has_topo && topo.is_nodata(row, col))
        {
          pressure[row][col] = P;
          production[row][col] = S;
          continue;
        }
        const double T = has_topo ? topo.get_data_element(row, col) : 1.0;
        const double snow_depth = depth(has_snow, snow, row, col, constants[0]);
        const double self_depth = depth(has_self, self, row, col, constants[1]);
        // Snow lies above the sample, so its whole depth attenuates: a depth of 16 gives
        // exp(-0.1), about 0.905.
        const double W = std::exp(-snow_depth / kAttenuationLength);
        // Self shielding is the mean of the exponential over the sample's own thickness, so it
        // reduces production less than snow of equal depth: 16 gives 10 x (1 - 0.905), about
        // 0.952. Zero depth is handled apart because the formula would become infinity times zero;
        // 1 is its limit.
        const double H =
            self_depth == 0 ? 1.0 : (kAttenuationLength / self_depth) * (1 - std::exp(-self_depth / kAttenuationLength));
        // The three factors multiply. With the values above and T = 0.95, K is about 0.818, and a
        // production factor S of 2 gives a scaling of about 1.64.
        const float K = static_cast<float>(H * (T * W));
        pressure[row][col] = P;
        production[row][col] = S;
        shielding[row][col] = K;
        scaling[row][col] = S * K;
      }
    QelCRNParameters::report_sites_without_pressure("print_scaling_and_shielding_complete_rasters", without_pressure);
    filled.QelRasterTemplate(pressure).write_raster(names[0] + "_PRES", "bil");
    filled.QelRasterTemplate(production).write_raster(names[0] + "_PROD", "bil");
    filled.QelRasterTemplate(scaling).write_raster(names[0] + "_CSCALE", "bil");
    filled.QelRasterTemplate(shielding).write_raster(names[0] + "_CSHIELD", "bil");
  }
  qel_warning_stream() << std::endl
                       << std::endl
                       << "=====================================================" << std::endl
                       << "++WARNING++" << std::endl
                       << "You have printed the scaling, sheilding and production rasters." << std::endl
                       << " The snow and self shielding are determined by an approximation, " << std::endl
                       << " where shielding is due to attenuation of spallation only." << std::endl
                       << " This differs from the full analysis which uses an analytical solution" << std::endl
                       << " of all the production mechanisms (incl. muons)." << std::endl
                       << "See Kestrin et al (2016) ESURF for details." << std::endl
                       << "=====================================================" << std::endl;
}

// Uses the elevations as given, with no filling and no shielding. Cells without elevation or
// without a pressure stay nodata, and the latter are counted and reported once after the loop.
QelRaster QelCosmoData::calculate_production_raster(QelRaster& elevation, std::string atmospheric_data_path)
{
  QelCRNParameters parameters;
  parameters.load_parameters_for_atmospheric_scaling(atmospheric_data_path);
  parameters.set_CRONUS_data_maps();
  QelCoordinateConverterLLandUTM converter;
  const int rows = elevation.get_NRows(), cols = elevation.get_NCols();
  TNT::Array2D<float> production(rows, cols, static_cast<float>(elevation.get_NoDataValue()));
  long long without_pressure = 0;
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
    {
      if (elevation.is_nodata(row, col))
        continue;
      double latitude = 0, longitude = 0;
      elevation.get_lat_and_long_locations(row, col, latitude, longitude, converter);
      const double P = parameters.NCEPatm_2(latitude, longitude, elevation.get_data_element(row, col));
      if (P == QelCRNParameters::NoPressure)
        ++without_pressure;
      else
        production[row][col] = static_cast<float>(parameters.stone2000sp(latitude, P, 1));
    }
  QelCRNParameters::report_sites_without_pressure("QelCosmoData::calculate_production_raster", without_pressure);
  return elevation.QelRasterTemplate(production);
}

// Does nothing beyond a notice unless WriteFullScalingRasters is set. Call it after the erosion
// rates have been computed: the basin printer reads ErosionRateResults and skips samples that have
// none.
void QelCosmoData::print_rasters()
{
  if (!WriteFullScalingRasters)
  {
    qel_notice_stream() << "QelCosmoData::print_rasters, raster printing set to false" << std::endl
                        << "If you wish to print out production, shielding, scaling and" << std::endl
                        << "predicted concentration rasters, add this line to the parameter file: " << std::endl
                        << "write_full_scaling_rasters: true" << std::endl;
    return;
  }
  qel_notice_stream() << std::endl
                      << std::endl
                      << "============================================" << std::endl
                      << "I am now going to print some rasters for you. You will find these" << std::endl
                      << "In the folders with the DEMs" << std::endl
                      << "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -" << std::endl;
  for (std::size_t i = 0; i < RasterFilenames.size(); ++i)
    full_shielding_raster_printer(RasterFilenames[i], ShieldingDepthConstants[i]);
}

// Writes rasters basin by basin for the samples that fall on one DEM. The shielding inputs are
// loaded once and reused for all its basins.
void QelCosmoData::full_shielding_raster_printer(std::vector<std::string> raster_row,
                                                 std::vector<double> constants_row)
{
  PreparedDEM prepared = prepare_DEM(raster_row[0], false, true);
  // Returning here avoids loading shielding for a DEM that has no basin to print.
  if (prepared.samples.empty())
  {
    qel_notice_stream() << "There are no valid CRN points in this raster" << std::endl;
    return;
  }
  const ShieldingInputs inputs = load_shielding(raster_row, constants_row, prepared.filled, false, false);
  qel_notice_stream() << std::string(59, '-') << std::endl
                      << "I found " << prepared.samples.size() << " valid CRN basins in this raster! " << std::endl;
  for (std::size_t j = 0; j < prepared.samples.size(); ++j)
  {
    // Two indices are in play: j runs over the samples of this DEM and goes with nodes and
    // junctions, while s is the index in the full sample list. If samples is {4, 7}, then j = 1
    // reads nodes[1] but SampleNames[7].
    const int s = prepared.samples[j];
    // The empty test must come first, since it protects the read of element 0. A stored nodata
    // rate is skipped as well, because no concentration can be predicted from it.
    if (ErosionRateResults[s].empty() || ErosionRateResults[s][0] == qel_cosmo_data::kNoData)
    {
      qel_warning_stream() << "Sample " << SampleNames[s]
                           << " has no erosion rate yet; its basin rasters are not written." << std::endl;
      continue;
    }
    const SampleConcentrations sample = concentrations_of(s);
    qel_notice_stream().digits(8) << std::endl
                                  << "Valid point is: " << s << " Sample name: " << SampleNames[s]
                                  << " Easting: " << UTMEasting[s] << " Northing: " << UTMNorthing[s] << std::endl
                                  << "Node index is: " << prepared.nodes[j]
                                  << " and junction is: " << prepared.junctions[j] << std::endl
                                  << "-  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -  -" << std::endl
                        << "Making the basin" << std::endl;
    QelCosmoBasin basin(prepared.junctions[j], prepared.nodes[j], prepared.flow, prepared.network, sample.conc_10Be,
                        sample.unc_10Be,
                        sample.conc_26Al, sample.unc_26Al);
    // The depths and the scaling vectors are put into the basin before printing; the print calls
    // below receive neither as arguments and rely on what the basin holds.
    set_effective_depths(basin, prepared.flow, inputs, false, true);
    qel_notice_stream() << "Populating shielding vectors" << std::endl;
    basin.populate_scaling_vectors(prepared.flow, prepared.filled, inputs.topographic, PathToAtmosphericData);
    // The sample index keeps names apart when several basins share a DEM: sample 7 on "dem1" gives
    // "dem1_BASIN7".
    const std::string base = raster_row[0] + "_BASIN" + std::to_string(s);
    qel_notice_stream().digits(8) << "The erosion rate for this basin is: " << ErosionRateResults[s][0]
                                  << " g/m^2/yr" << std::endl
                                  << "Printing the concentration raster" << std::endl;
    basin.print_CRN_conc_raster(base, ErosionRateResults[s][0], sample.nuclide, MuonScaling, prepared.flow);
    qel_notice_stream() << "Printing the scaling rasters" << std::endl;
    basin.print_scaling_and_shielding_rasters(base, prepared.flow);
    qel_notice_stream() << "Finished printing rasters from this basin." << std::endl;
  }
}
