// QelCosmoData: the sample file (CSV or whitespace-separated text) with the
// standardisation of its concentrations, the raster list, the soil file, the
// check of shielding rasters against their DEMs and the sample positions in
// UTM.
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoDataInternal.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Calls row(fields, numbers) for every data line of a table below its header
// line, `numbers` at the line's number; a line of fewer than `needed` fields
// is skipped with a warning naming it and the header (`what` names the
// table's data, as "cosmo" or "soil").
template <typename Row>
void for_each_data_line(std::istream& in, const std::string& file_name, std::size_t needed, const char* what, Row row)
{
  // The header line is consumed before the loop, so row never sees it. An empty file leaves the
  // header empty and the loop without a turn, and the caller is left with no rows.
  qel_cosmo_data::FileNumbers numbers(file_name);
  QelCsvRecordReader reader(in);
  std::vector<std::string> header, fields;
  reader.next_fields(header);
  // Kept now because the reader's line number moves on with each record, while the warning below
  // still has to say where the header stood.
  const long header_line = reader.line_number();
  while (reader.next_fields(fields))
  {
    // Set before row runs, so that a value refused inside it is reported with the line it came
    // from.
    numbers.at_line(reader.line_number());
    if (fields.size() >= needed)
    {
      row(fields, numbers);
      continue;
    }
    // A short line is skipped before row is called, so a caller that fills several vectors in row
    // gets no partial entry and its vectors keep equal lengths.
    qel_warning_stream() << "Hey there, I am trying to load your " << what << " data but you seem not to have"
                         << std::endl
                         << "enough columns in your file. I am ignoring a line" << std::endl;
    qel_warning_stream() << "Line " << reader.line_number() << " of " << file_name << " has " << fields.size()
                         << " field" << (fields.size() == 1 ? "" : "s") << " where " << needed << " are needed; "
                         << qel_csv_header_text(file_name, header_line, header) << "." << std::endl;
  }
}

// The CSV sample loader and the soil loader both pass names through here, so a sample written
// "A_1" in both files is "A-1" on both sides when load_soil_info compares them.
std::string dashed_sample_name(std::string name)
{
  if (name.find('_') == std::string::npos)
    return name;
  qel_notice_stream() << "I found an underscore in the sample name. Replacing with a dash." << std::endl;
  for (char& c : name)
    if (c == '_')
      c = '-';
  qel_notice_stream() << "New sample name is: " << name << std::endl;
  return name;
}

// Every key of a standardisation map, for the message of an unknown one.
std::string names_of(const std::map<std::string, double>& names)
{
  // The names come out in the sorted order of the map, not in the order in which the tables list
  // them.
  std::string list;
  for (const auto& entry : names)
    list += (list.empty() ? "" : ", ") + entry.first;
  return list;
}

// A field that reads whole as a number ("-50" as well as "30") is a
// shielding depth; anything else names a raster.
bool is_number_field(const std::string& field)
{
  if (field.empty())
    return false;
  if (std::isdigit(static_cast<unsigned char>(field[0])))
    return true;
  char* end = nullptr;
  // Reached by fields that start with something other than a digit. "-50" is read up to the
  // terminator and counts as a number, "-50m" stops at the m and counts as a name, and "NULL"
  // yields no number at all. "inf" does count as a number here, and FileNumbers then refuses it
  // with a fatal error.
  std::strtod(field.c_str(), &end);
  return end != field.c_str() && *end == '\0';
}
}  // namespace

// Loads the samples and prepares everything that is sized by them: the factors are set up, one of
// the two loaders fills the sample vectors, NSamples is taken from them, and then the
// concentrations are standardised. load_soil_info and convert_to_UTM loop over NSamples, so they
// have to come after this.
void QelCosmoData::load_cosmogenic_data(std::string file_name, std::string type)
{
  if (type != "csv" && type != "txt")
  {
    qel_warning_stream() << "QelCosmoData line 111 You have not selected a valid filetype!" << std::endl
                         << "Options are csv and txt" << std::endl
                         << "Defaulting to txt" << std::endl;
    type = "txt";
  }
  {
    // The inner scope closes this stream again before the loader opens the file for itself.
    std::ifstream check(file_name.c_str());
    if (!check)
      qel_fatal("\nFATAL ERROR: The file" + file_name + "doesn't exist");
  }
  // Each factor multiplies a measured concentration and its uncertainty further down. Keys are
  // compared exactly, including case, with the standardisation field of the sample.
  BeStandardisationMap = {{"07KNSTD", 1},       {"KNSTD", 0.9042},     {"NIST_Certified", 1.0425},
                          {"LLNL31000", 0.8761}, {"LLNL10000", 0.9042}, {"LLNL3000", 0.8644},
                          {"LLNL1000", 0.9313},  {"LLNL300", 0.8562},   {"NIST_30000", 0.9313},
                          {"NIST_30200", 0.9251}, {"NIST_30300", 0.9221}, {"NIST_30600", 0.913},
                          {"NIST_27900", 1},     {"S555", 0.9124},      {"S2007", 0.9124},
                          {"BEST433", 0.9124},   {"BEST433N", 1},       {"S555N", 1},
                          {"S2007N", 1}};
  AlStandardisationMap = {{"KNSTD", 1},  {"ZAL94", 0.9134}, {"SMAL11", 1.021},  {"0", 1},
                          {"ZAL94N", 1}, {"ASTER", 1.021},  {"Z92-0222", 1}};
  // Set before loading because sample_description quotes it in the error messages below.
  SampleFile = file_name;
  if (type == "csv")
    load_csv_cosmo_data(file_name);
  else
    load_txt_cosmo_data(file_name);
  NSamples = static_cast<int>(SampleNames.size());
  if (NSamples == 0)
    qel_fatal("\nFATAL ERROR: the sample file \"" + file_name + "\" holds no sample: it needs a header line and "
              "one line per sample (sample_name,latitude,longitude,nuclide,concentration,uncertainty,"
              "standardisation).");

  // A sample of another nuclide or standard would be computed as something
  // it is not: the run stops instead of putting a default in its place.
  const auto where = [this](int i) { return sample_description(i); };
  // Both vectors are appended to in the loop, so values from an earlier load have to go first or
  // index i would no longer belong to sample i.
  StandardisedConc.clear();
  StandardisedConcUncert.clear();
  for (int i = 0; i < NSamples; ++i)
  {
    double factor = 1;
    if (Nuclide[i] == "Be10")
    {
      // The lookup with count has to precede the square brackets: on a missing key these would
      // insert a factor of 0 and turn the concentration into 0 without a message.
      if (BeStandardisationMap.count(Standardisation[i]) == 0)
        qel_fatal("\nFATAL ERROR: " + where(i) + " has the 10Be standardisation \"" + Standardisation[i] +
                  "\", which is not known; the known ones are " + names_of(BeStandardisationMap) + ".");
      factor = BeStandardisationMap[Standardisation[i]];
    }
    else if (Nuclide[i] == "Al26")
    {
      if (AlStandardisationMap.count(Standardisation[i]) == 0)
        qel_fatal("\nFATAL ERROR: " + where(i) + " has the 26Al standardisation \"" + Standardisation[i] +
                  "\", which is not known; the known ones are " + names_of(AlStandardisationMap) + ".");
      factor = AlStandardisationMap[Standardisation[i]];
    }
    else
      qel_fatal("\nFATAL ERROR: " + where(i) + " has the nuclide \"" + Nuclide[i] +
                "\", which is not known; the known nuclides are Be10 and Al26 (names are case-sensitive). No rate "
                "is computed for another nuclide in its place.");
    // A Be10 concentration of 100000 with the standard KNSTD becomes 100000 * 0.9042 = 90420. The
    // uncertainty takes the same factor, so the relative uncertainty does not change.
    StandardisedConc.push_back(Concentration[i] * factor);
    StandardisedConcUncert.push_back(ConcUncert[i] * factor);
  }
  // One empty slot per sample, which also drops results that belonged to a previously loaded
  // sample file.
  ErosionRateResults.assign(NSamples, std::vector<double>());
  BasinQuantities.assign(NSamples, QelBasinQuantities());
}

std::string QelCosmoData::sample_description(int sample) const
{
  // Line numbers exist only after a CSV load. The text loader clears SampleLines, and the message
  // then counts data rows from 1, so that index 0 is "data row 1".
  const std::string line = sample < static_cast<int>(SampleLines.size())
                               ? "line " + std::to_string(SampleLines[sample])
                               : "data row " + std::to_string(sample + 1);
  return "sample " + SampleNames[sample] + " (" + line + " of \"" + SampleFile + "\")";
}

void QelCosmoData::store_samples(const std::vector<std::string>& names, const std::vector<double>& latitudes,
                                 const std::vector<double>& longitudes, const std::vector<std::string>& nuclides,
                                 const std::vector<double>& concentrations, const std::vector<double>& uncertainties,
                                 const std::vector<std::string>& standards)
{
  // The seven vectors are parallel: index i is the same sample in each. They are replaced together
  // after a loader has read its file, so a load does not mix with the one before. SampleLines is
  // left to the loader.
  SampleNames = names;
  Latitude = latitudes;
  Longitude = longitudes;
  Nuclide = nuclides;
  Concentration = concentrations;
  ConcUncert = uncertainties;
  Standardisation = standards;
}

void QelCosmoData::load_csv_cosmo_data(std::string file_name)
{
  std::ifstream infile(file_name.c_str(), std::ios::binary);
  if (!infile)
    qel_fatal("\nFATAL ERROR: Trying to load csv cosmo data file, but the file" + file_name +
              "doesn't exist; LINE 245 QelCosmoData");
  std::vector<std::string> names, nuclides, standards;
  std::vector<double> latitudes, longitudes, concentrations, uncertainties;
  std::vector<int> lines;
  // Seven fields are required and further ones are ignored. A numeric field without a number reads
  // as 0, while an infinite or not-a-number value stops the run.
  for_each_data_line(infile, file_name, 7, "cosmo",
                     [&](const std::vector<std::string>& fields, const qel_cosmo_data::FileNumbers& numbers) {
                       names.push_back(dashed_sample_name(fields[0]));
                       lines.push_back(numbers.line());
                       latitudes.push_back(numbers.number("the column latitude", fields[1]));
                       longitudes.push_back(numbers.number("the column longitude", fields[2]));
                       nuclides.push_back(fields[3]);
                       concentrations.push_back(numbers.number("the column concentration", fields[4]));
                       uncertainties.push_back(numbers.number("the column uncertainty", fields[5]));
                       standards.push_back(fields[6]);
                     });
  store_samples(names, latitudes, longitudes, nuclides, concentrations, uncertainties, standards);
  SampleLines = lines;
}

void QelCosmoData::load_txt_cosmo_data(std::string file_name)
{
  qel_notice_stream() << "Opening text file: " << file_name << std::endl;
  std::ifstream infile(file_name.c_str());
  if (!infile)
    qel_fatal("\nFATAL ERROR: The file" + file_name + "doesn't exist");
  std::string word;
  // Skips the header by counting seven words, so each column title has to be a single word; a
  // title with a space in it would shift every value read after it.
  for (int i = 0; i < 7; ++i)
    infile >> word;
  std::vector<std::string> names, nuclides, standards;
  std::vector<double> latitudes, longitudes, concentrations, uncertainties;
  std::string name, nuclide, standard;
  double latitude, longitude, concentration, uncertainty;
  // Values are split at whitespace and not at line ends, so names and standards cannot contain
  // spaces. A sample is stored only once all seven of its values have been read.
  while (infile >> name >> latitude >> longitude >> nuclide >> concentration >> uncertainty >> standard)
  {
    names.push_back(name);
    latitudes.push_back(latitude);
    longitudes.push_back(longitude);
    nuclides.push_back(nuclide);
    concentrations.push_back(concentration);
    uncertainties.push_back(uncertainty);
    standards.push_back(standard);
  }
  store_samples(names, latitudes, longitudes, nuclides, concentrations, uncertainties, standards);
  // Line numbers left from an earlier CSV load would otherwise be quoted for these samples.
  SampleLines.clear();
}

// Reads a list without a header line. Each line becomes a row of four names (DEM, snow, self,
// topographic) in RasterFilenames and a pair of constant depths (snow, self) at the same index in
// ShieldingDepthConstants.
void QelCosmoData::load_DEM_and_shielding_filenames_csv(std::string file_name)
{
  std::ifstream infile(file_name.c_str(), std::ios::binary);
  if (!infile)
    qel_fatal("\nFATAL ERROR: Trying to load csv filenames file, but the file" + file_name +
              "doesn't exist; LINE 348 QelCosmoData");
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<double>> constants;
  qel_cosmo_data::FileNumbers numbers(file_name);
  QelCsvRecordReader reader(infile);
  std::vector<std::string> fields;
  while (reader.next_fields(fields))
  {
    numbers.at_line(reader.line_number());
    // "NULL" stands for no raster and is what check_rasters skips; the depths start at 0. A column
    // that is absent keeps these defaults.
    std::vector<std::string> row(4, "NULL");
    std::vector<double> pair(2, 0.0);
    row[0] = fields[0];
    if (fields.size() >= 5)
    {
      qel_warning_stream() << "QelCosmoData line 383, your cosmo data file names has the" << std::endl
                           << "wrong number of elements on this line. " << std::endl
                           << "I am only going to keep the DEM name" << std::endl;
    }
    else
    {
      // A number goes to the constants and a name to the row, each leaving the other at its
      // default. The line "dem,30,selfmap" gives the row dem, NULL, selfmap, NULL and the depths
      // 30 and 0.
      for (std::size_t k = 1; k < fields.size() && k < 3; ++k)
      {
        if (is_number_field(fields[k]))
        {
          const char* column = k == 1 ? "the column snow shielding" : "the column self shielding";
          pair[k - 1] = numbers.number(column, fields[k]);
          // A field such as "-50" counts as a number and so arrives here, where it is refused
          // rather than being taken for the name of a raster.
          if (pair[k - 1] < 0)
            qel_fatal("\nFATAL ERROR: the value \"" + fields[k] + "\" of " + column + " (column " +
                      std::to_string(k + 1) + ") on line " + std::to_string(numbers.line()) + " of \"" + file_name +
                      "\" is not a shielding depth: it must be an effective depth of 0 or more (g/cm^2) or the "
                      "name of a shielding raster.");
        }
        else
          row[k] = fields[k];
      }
      // The topographic column is kept as text, since there is no constant depth for it.
      if (fields.size() == 4)
        row[3] = fields[3];
    }
    rows.push_back(row);
    constants.push_back(pair);
  }
  // Works from the back and stops at the first row that has a DEM name. Names and constants are
  // popped together because they share their index.
  while (!rows.empty())
  {
    qel_notice_stream() << "Last_DEM_name:" << rows.back()[0] << std::endl;
    if (!rows.back()[0].empty())
      break;
    qel_notice_stream() << "Oh, BUGGER, who put a bunch of empty lines at the back of this file!" << std::endl
                        << "Microsoft is probably to blame if you opened in excel." << std::endl
                        << "I'm getting rid of this one." << std::endl;
    rows.pop_back();
    constants.pop_back();
  }
  if (rows.empty())
    qel_fatal("\nFATAL ERROR: the raster file \"" + file_name + "\" names no DEM: it needs one line per DEM "
              "(DEM name, then optionally snow shielding, self shielding and topographic shielding).");
  // The members are replaced only after the whole file has passed its checks.
  RasterFilenames = rows;
  ShieldingDepthConstants = constants;
}

// Links soil rows to samples by name, so the samples must be loaded first. A missing file is not
// fatal: it leaves the soil vectors empty and every sample without soil data.
void QelCosmoData::load_soil_info(std::string file_name)
{
  // -1 marks a sample without a soil row; other values are positions in the three soil vectors.
  SoilSampleIndex.assign(NSamples, -1);
  std::vector<int> soil_samples;
  std::vector<double> depths, thicknesses;
  std::ifstream infile(file_name.c_str(), std::ios::binary);
  if (!infile)
  {
    qel_notice_stream() << "\nThere isn't any soil information. If you think there should be, check your filename."
                        << std::endl
                        << "You looked for: " << file_name << std::endl;
  }
  else
  {
    for_each_data_line(
        infile, file_name, 4, "soil",
        [&](const std::vector<std::string>& fields, const qel_cosmo_data::FileNumbers& numbers) {
          const std::string name = dashed_sample_name(fields[0]);
          const double top = numbers.number("the column top depth", fields[1]),
                       thickness = numbers.number("the column thickness", fields[2]),
                       density = numbers.number("the column density", fields[3]);
          for (int s = 0; s < NSamples; ++s)
          {
            // The search goes on after a match, so one soil row serves every sample of that name,
            // for instance a Be10 and an Al26 measurement listed under the same name. Each match
            // gets its own entry.
            if (SampleNames[s] != name)
              continue;
            qel_notice_stream() << "You found a valid sample: " << name << std::endl;
            soil_samples.push_back(s);
            // A top depth of 10 with a density of 1200 gives 10 * 1200 * 0.001 = 12, and a
            // thickness of 5 gives 6 in the same way.
            depths.push_back(top * density * 0.001);
            thicknesses.push_back(thickness * density * 0.001);
            qel_notice_stream() << "This effective depth is: " << depths.back() << std::endl
                                << "The eff thickness is: " << thicknesses.back() << std::endl;
            // Points at the entry just pushed, so the first match gets 0. If a later row names the
            // same sample again, the index moves to that later entry.
            SoilSampleIndex[s] = static_cast<int>(soil_samples.size()) - 1;
          }
        });
  }
  SoilSamples = soil_samples;
  SoilEffectiveDepth = depths;
  SoilEffectiveThickness = thicknesses;
  if (!SoilSamples.empty())
    qel_notice_stream() << "The number of soil samples are: " << SoilSamples.size() << " " << SoilEffectiveDepth.size()
                        << " " << SoilEffectiveThickness.size() << std::endl;
}

void QelCosmoData::check_rasters()
{
  static const char* const kinds[3] = {"Snow", "Self", "Topo"};
  static const char* const lower[3] = {"snow", "self", "topo"};
  for (std::vector<std::string>& row : RasterFilenames)
  {
    qel_notice_stream() << "Checking rasters, this raster is: " << row[0] << std::endl;
    const QelRasterInfo dem(row[0], "bil", RasterReading);
    for (int k = 0; k < 3; ++k)
    {
      // A reference into RasterFilenames, so that setting it to "NULL" below removes the raster
      // from the list itself and not from a copy.
      std::string& name = row[k + 1];
      if (name == "NULL")
        continue;
      const QelRasterInfo shielding(name, "bil", RasterReading);
      if (shielding != dem)
      {
        qel_warning_stream() << kinds[k] << " shielding raster not the same shape and size as the DEM!" << std::endl
                             << "Setting " << lower[k] << " shielding to NULL" << std::endl;
        name = "NULL";
      }
    }
  }
}

void QelCosmoData::require_utm_zone(const QelRaster& dem, const std::string& DEM_name) const
{
  // Latitude and longitude can only be projected onto the DEM's grid when its zone is known, so
  // the run ends here instead of assuming one.
  if (!dem.has_utm_zone())
    qel_fatal("\nFATAL ERROR: the map info of the DEM " + DEM_name + ".bil gives no UTM zone, so the samples of \"" +
              SampleFile + "\", given by latitude and longitude, cannot be placed on it.");
}

void QelCosmoData::convert_to_UTM(int zone)
{
  QelCoordinateConverterLLandUTM converter;
  std::vector<double> eastings, northings;
  for (int i = 0; i < NSamples; ++i)
  {
    double northing = 0, easting = 0;
    // The zone is forced so that all samples share one grid. A sample at longitude 6.1 would by
    // itself fall in zone 32, but with zone 31 passed it gets coordinates that continue zone 31.
    // Northing comes before easting in the arguments; both are doubles, so a swap would compile
    // without complaint.
    converter.LLtoUTM_ForceZone(22, Latitude[i], Longitude[i], northing, easting, zone);
    eastings.push_back(easting);
    northings.push_back(northing);
  }
  UTMEasting = eastings;
  UTMNorthing = northings;
}

void QelCosmoData::convert_to_UTM(const QelRaster& raster)
{
  int zone = 0;
  bool is_north = true;
  // The zone is taken from the raster, so the samples end up in its coordinates. This overload
  // makes no check of its own; require_utm_zone is the one that stops on a DEM without a zone.
  raster.get_UTM_information(zone, is_north);
  convert_to_UTM(zone);
}

namespace
{
std::vector<std::string> column_of(const std::vector<std::vector<std::string>>& rows, std::size_t column,
                                   bool report_empty)
{
  std::vector<std::string> names;
  // Only a notice: the caller still gets an empty list. get_DEM_fnames asks for no notice, the
  // three shielding getters do.
  if (rows.empty() && report_empty)
    qel_notice_stream() << "QelCosmoData::print_file_structures_to_screen; files have not been loaded!" << std::endl;
  for (const std::vector<std::string>& row : rows)
    names.push_back(row[column]);
  return names;
}
}  // namespace

std::vector<std::string> QelCosmoData::get_DEM_fnames() const { return column_of(RasterFilenames, 0, false); }
std::vector<std::string> QelCosmoData::get_Snow_fnames() const { return column_of(RasterFilenames, 1, true); }
std::vector<std::string> QelCosmoData::get_Self_fnames() const { return column_of(RasterFilenames, 2, true); }
std::vector<std::string> QelCosmoData::get_toposhield_fnames() const { return column_of(RasterFilenames, 3, true); }

void QelCosmoData::add_shielding_fnames_to_raster_vecvec()
{
  // Replaces whatever the fourth column held, a name from the file as well as "NULL": a DEM
  // "ridge" gets "ridge_SH". A later check_rasters will then look for rasters of these names.
  for (std::vector<std::string>& row : RasterFilenames)
    row[3] = row[0] + "_SH";
}

std::string QelCosmoData::sample_file_component(int sample) const
{
  // The comparison uses the converted names, because two different sample names may become equal
  // once made fit for a file name. The first keeps the plain form and a later one gets its own
  // index: samples 0 and 2, both "A", give "A" and "A-2".
  const std::string safe = qel_safe_file_name_component(SampleNames[sample]);
  for (int earlier = 0; earlier < sample; ++earlier)
    if (qel_safe_file_name_component(SampleNames[earlier]) == safe)
      return safe + "-" + std::to_string(sample);
  return safe;
}
