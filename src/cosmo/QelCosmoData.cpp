// QelCosmoData: construction of a run, the ".CRNParam" parameter file with
// its checks, the ".CRNParamReport" report and the copies of the samples and
// parameters under a new prefix.
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoDataInternal.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "cosmo/QelCRNParameters.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Case-sensitive prefix test. Text shorter than the word, or empty, simply fails to match, because
// compare cuts the range at the end of the text. Text after the word is accepted, so "true # note"
// still counts as "true".
bool begins_with(const std::string& text, const std::string& word) { return text.compare(0, word.size(), word) == 0; }

std::string lower_cased(std::string text)
{
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `key` is the lower-cased key of the switch, named by the warning with the
// value, its line and the file.
bool boolean_value(const std::string& value, const std::string& key, const qel_cosmo_data::FileNumbers& where,
                   const std::string& file_name)
{
  // Only a lower-case or capitalised first letter is recognised. "TRUE" and "1" match neither test
  // and reach the warning, which also yields true.
  if (begins_with(value, "true") || begins_with(value, "True"))
    return true;
  if (begins_with(value, "false") || begins_with(value, "False"))
    return false;
  qel_warning_stream().naming(key) << "You have not selected a valid " << key << " (\"" << value << "\" on line "
                                   << where.line() << " of \"" << file_name
                                   << "\" is neither true nor false). Defaulting to true." << std::endl;
  return true;
}

// The muon scheme a ".CRNParam" value selects, with one line that names it.
// "BraucherBorchers" is tested before "Braucher", which it begins with.
std::string muon_scheme_value(const std::string& value)
{
  // This start value is what the Braucher branch and the final warning branch return, since
  // neither assigns a scheme of its own.
  std::string scheme = "Braucher";
  if (begins_with(value, "braucherborchers") || begins_with(value, "BraucherBorchers"))
  {
    scheme = "BraucherBorchers";
    qel_notice_stream() << "You have selected Braucher/Borchers scaling" << std::endl;
  }
  else if (begins_with(value, "braucher") || begins_with(value, "Braucher"))
  {
    qel_notice_stream() << "You have selected Braucher scaling" << std::endl;
  }
  else if (begins_with(value, "granger") || begins_with(value, "Granger"))
  {
    scheme = "Granger";
    qel_notice_stream() << "You have selected Granger scaling" << std::endl;
  }
  else if (begins_with(value, "Schaller") || begins_with(value, "schaller"))
  {
    scheme = "Schaller";
    qel_notice_stream() << "You have selected Schaller scaling" << std::endl;
  }
  else if (begins_with(value, "newCRONUS"))
  {
    // The returned names are compared exactly in check_parameter_values, so this spelling must
    // stay the same in both places.
    scheme = "newCRONUS";
    qel_notice_stream() << "You have selected the new CRONUS scaling" << std::endl;
  }
  else
  {
    qel_warning_stream().naming("muon_scaling")
        << "You have not selected a valid scaling, defaulting to Braucher" << std::endl;
  }
  return scheme;
}

// The largest divisor of `whole` not above `step`, reported when it differs.
// A step of 0 or below has no divisor to search for and takes `fallback`.
int divisor_step(int step, int whole, int fallback, const std::string& name, const std::string& key)
{
  // This test comes first because a zero step would divide by zero in the remainder below. The
  // fallback is returned untested, so callers must pass a divisor of whole; 30 divides both 360
  // and 90.
  if (step <= 0)
  {
    qel_warning_stream().naming(key) << name << " step must be positive, changing from: " << std::endl
                                     << step << std::endl
                                     << " to: " << std::endl
                                     << fallback << std::endl;
    return fallback;
  }
  if (whole % step == 0)
    return step;
  // A step above whole starts the search at whole, which divides itself: 400 against 360 gives
  // 360. Otherwise the search runs down from step - 1: 50 against 360 tries 49, 48, 47 and 46 and
  // stops at 45. A step of 1 has already returned above, so the divisor starts at 1 or more and
  // the loop ends at 1 at the latest.
  int divisor = step > whole ? whole : step - 1;
  while (whole % divisor != 0)
    --divisor;
  qel_warning_stream().naming(key) << name << " was not a factor of " << whole << ", changing from: " << std::endl
                                   << step << std::endl
                                   << " to: " << std::endl
                                   << divisor << std::endl;
  return divisor;
}

// An empty problem text means that the grid can be used; any other text becomes part of the fatal
// message.
void require_readable(const std::string& name, const std::string& parameter_file)
{
  const std::string problem = qel_atmosphere_file_problem(name);
  if (problem.empty())
    return;
  // The hint about the path depends on the exact wording that qel_atmosphere_file_problem returns.
  // If that text changes, the hint drops out of the message without any error.
  const std::string missing =
      problem == "doesn't exist" ? ". You need to put the atmospheric data\nIn the correct path" : "";
  qel_fatal("\nFATAL ERROR: the data file \"" + name + "\" " + problem + missing + ": the atmosphere grids "
            "NCEP2.bin and NCEP_hgt.bin are read from the folder path_to_atmospheric_data of \"" + parameter_file +
            "\" (default ./, the directory the program is started in); python3 scripts/make-standard-atmosphere.py "
            "<folder> writes a uniform standard atmosphere there.");
}

// The sample table: one row per sample with its name, position, nuclide,
// concentration and uncertainty as read, and standardisation.
QelTableSchema<int> sample_columns(const QelCosmoData& data, int coordinate_digits, int value_digits)
{
  typedef QelTableCell Cell;
  // The inner function holds a reference to the run's own vector but a copy of the digit count.
  // The schema must therefore not outlive the QelCosmoData it was built from, nor be used after
  // the samples are replaced by fewer ones.
  const auto number = [](const std::vector<double>& values, int digits) {
    return [&values, digits](int i) { return Cell::real(values[static_cast<std::size_t>(i)], digits); };
  };
  const auto text = [](const std::vector<std::string>& texts) {
    return [&texts](std::ostream& out, int i) { out << texts[static_cast<std::size_t>(i)]; };
  };
  QelTableSchema<int> schema;
  // The column order is the one the sample file "_CRNData.csv" uses, which
  // print_renamed_cosmo_data relies on. The row index passed to each column is the sample number,
  // from 0 to NSamples - 1.
  schema.add("Sample_name", text(data.get_SampleNames()))
      .add_value("Latitude", number(data.get_Latitude(), coordinate_digits))
      .add_value("Longitude", number(data.get_Longitude(), coordinate_digits))
      .add("Nuclide", text(data.get_Nuclide()))
      .add_value("Concentration", number(data.get_Concentration(), value_digits))
      .add_value("Uncertainty", number(data.get_ConcUncert(), value_digits))
      .add("Standardisation", text(data.get_Standardisation()));
  return schema;
}

void require_input_file(const std::string& name, const std::string& what, const std::string& found)
{
  // Opening the file is the test, so a file that exists but cannot be opened for reading is
  // reported in the same way as a missing one.
  std::ifstream file(name.c_str());
  if (!file)
    qel_fatal("FATAL ERROR: The " + what + name + "doesn't exist");
  qel_notice_stream() << found << std::endl;
}
}  // namespace

// The other parameters get their defaults from the initialisers in the class. MuonScaling has none
// there and would otherwise stay an empty string, which is no valid scheme.
void QelCosmoData::create() { MuonScaling = "Braucher"; }

// The order of the steps matters: defaults are set before the parameter file overrides some of
// them, the checks follow the file, and the report comes last so that it shows the corrected
// parameters and the raster names left after check_rasters.
void QelCosmoData::create(std::string path, std::string prefix, const QelRasterReading& reading)
{
  RasterReading = reading;
  path = FixPath(path);
  qel_notice_stream() << "I am loading an QelCosmoData object" << std::endl
                      << "Your pathname is: " << path << std::endl
                      << "You parameter name prefix is: " << prefix << std::endl;
  // Both parts are cleaned before they are joined, so the input names, the report name and the
  // stored members all come from the same text.
  path = RemoveControlCharacters(path);
  prefix = RemoveControlCharacters(prefix);
  qel_notice_stream() << "The combined filename is: " << path + prefix << std::endl;
  // These members must be set before check_parameter_values runs, because it rebuilds the name of
  // the parameter file from them for its fatal message.
  PathName = path;
  ParamNamePrefix = prefix;

  const std::string base = path + prefix;
  const std::string sample_file = base + "_CRNData.csv";
  const std::string raster_list = base + "_CRNRasters.csv";
  const std::string parameter_file = base + ".CRNParam";
  const std::string soil_file = base + "_CRNSoilInfo.csv";
  qel_notice_stream() << "The files I am checking are: " << std::endl
                      << sample_file << std::endl
                      << raster_list << std::endl
                      << parameter_file << std::endl;
  // Missing files are found here, before any member is filled from a file.
  check_files(sample_file, raster_list, parameter_file, soil_file);

  initiate_default_parameters();
  qel_notice_stream() << "Loading CRN data" << std::endl;
  load_cosmogenic_data(sample_file, "csv");
  qel_notice_stream() << "Number of samples: " << NSamples << std::endl;

  qel_notice_stream() << "Loading file structures" << std::endl;
  load_DEM_and_shielding_filenames_csv(raster_list);
  qel_notice_stream() << "Loading parameters" << std::endl;
  load_parameters(parameter_file);
  check_parameter_values();

  qel_notice_stream() << "Hold on while I check the rasters. I don't want to eat dirty rasters!" << std::endl;
  // This needs the raster list loaded above, since the shielding rasters are compared with the DEM
  // of their own row.
  check_rasters();
  qel_notice_stream() << "The rasters seem okay. Mmmm, rasters." << std::endl;

  qel_notice_stream() << "Checking soil information from the file:" << soil_file << std::endl;
  load_soil_info(soil_file);
  qel_notice_stream() << "I'm all done loading the CRN data!" << std::endl
                      << std::string(49, '=') << std::endl
                      << std::endl
                      << std::endl;
  print_all_data_parameters_and_filestructures(base + ".CRNParamReport");
}

// The required files are tested in turn, so the message names the first one missing. The soil file
// only draws a warning, as a run without soil samples doesn't need it.
void QelCosmoData::check_files(std::string sample_file, std::string raster_list, std::string parameter_file,
                               std::string soil_file)
{
  qel_notice_stream() << std::string(55, '=') << std::endl
                      << "I am checking on your files to see if they exist." << std::endl;
  require_input_file(sample_file, "crn file: ", "The CRN file exists.");
  require_input_file(raster_list, "rasters file: ", "The Rasters file exists.");
  require_input_file(parameter_file, "parameter file: ", "The parameter file exists.");
  std::ifstream soil(soil_file.c_str());
  if (!soil)
    qel_warning_stream() << "WARNING: The soil file: " << soil_file << "doesn't exist." << std::endl
                         << "This is fine as long as you are not doing soil analysis." << std::endl;
  else
    qel_notice_stream() << "There is a soil file." << std::endl;
  qel_notice_stream() << std::string(53, '=') << std::endl;
}

// Sets the same values as the initialisers in the class, so that a second create on one object
// doesn't keep parameters of the earlier run. A changed default has to be changed in both places.
void QelCosmoData::initiate_default_parameters()
{
  qel_notice_stream() << "I am initiating default parameters, these will be overwittern by the paramfile...";
  MinSlope = 0.0001f;
  SourceThreshold = 12;
  SearchRadiusNodes = 1;
  ThresholdStreamOrder = 1;
  ThetaStep = 30;
  PhiStep = 30;
  // No key of the parameter file sets this factor or the boundary conditions below, so
  // load_parameters leaves both as they are here.
  ProdUncertFactor = 1.0;
  MuonScaling = "Braucher";
  PathToAtmosphericData = "./";
  BoundaryConditions = std::vector<std::string>(4, "n");
  WriteTopoShieldRaster = true;
  WriteBasinIndexRaster = true;
  // Not set by the text of a run; the full-scaling rasters are off unless
  // the parameter file asks for them.
  WriteFullScalingRasters = false;
  qel_notice_stream() << "done." << std::endl;
}

// Only the keys present in the file replace a member; the others keep their current value, so the
// defaults must be set first. When a key occurs twice, the later line wins. Ranges are not tested
// here but in check_parameter_values.
void QelCosmoData::load_parameters(std::string file_name)
{
  std::ifstream infile(file_name.c_str());
  if (!infile)
  {
    // create has already stopped on a missing file, so this branch serves direct calls of this
    // public method.
    qel_warning_stream() << "Parameter file: " << file_name << " does not exist." << std::endl
                         << "Using default parameters." << std::endl;
    return;
  }
  std::string key, value;
  qel_cosmo_data::FileNumbers numbers(file_name);
  while (infile.good())
  {
    parse_line(infile, key, value);
    // The count advances before the "NULL" test, so skipped lines are counted too and the line
    // named in a warning matches the file.
    numbers.next_line();
    if (key == "NULL")
      continue;
    // Only the key is lower-cased. The value keeps its case because it may be a folder name, and
    // case matters in paths on many systems.
    const std::string lower = lower_cased(key);
    qel_notice_stream() << "parameter is: " << lower << " and value is: " << value << std::endl;
    // Trailing control characters, such as the carriage return of a file with Windows line ends,
    // would otherwise become part of the atmosphere path.
    value = RemoveControlCharactersFromEndOfString(value);
    if (lower == "min_slope")
      MinSlope = numbers.real(key, value);
    else if (lower == "source_threshold")
      SourceThreshold = numbers.integer(key, value);
    else if (lower == "search_radius_nodes")
      SearchRadiusNodes = numbers.integer(key, value);
    else if (lower == "threshold_stream_order")
      ThresholdStreamOrder = numbers.integer(key, value);
    else if (lower == "theta_step")
      ThetaStep = numbers.integer(key, value);
    else if (lower == "phi_step")
      PhiStep = numbers.integer(key, value);
    else if (lower == "path_to_atmospheric_data")
      PathToAtmosphericData = value;
    else if (lower == "muon_scaling")
      MuonScaling = muon_scheme_value(value);
    else if (lower == "write_toposhield_raster")
      WriteTopoShieldRaster = boolean_value(value, lower, numbers, file_name);
    else if (lower == "write_basin_index_raster")
      WriteBasinIndexRaster = boolean_value(value, lower, numbers, file_name);
    else if (lower == "write_full_scaling_rasters")
      WriteFullScalingRasters = boolean_value(value, lower, numbers, file_name);
    else
      qel_warning_stream().naming(lower) << "Line " << 775 << ": No parameter '" << key
                                         << "' expected.\n\t> Check spelling." << std::endl;
  }
}

// Repairs the members in place with a warning and goes on; only an unusable atmosphere grid stops
// the run. It belongs after load_parameters, whose values would otherwise go unchecked.
void QelCosmoData::check_parameter_values()
{
  // Zero is replaced as well as negative values.
  if (MinSlope <= 0)
  {
    qel_warning_stream().naming("min_slope")
        << "Your minimum slope is negative! Changing to default 0.0001" << std::endl;
    MinSlope = 0.0001f;
  }
  else if (static_cast<double>(MinSlope) > 0.05)
  {
    // A high slope is reported but kept. The float nearest to 0.05 is slightly above it, about
    // 0.0500000007, so a file value of exactly 0.05 draws this warning too.
    qel_warning_stream().naming("min_slope") << "You minimum slope is a bit high at: " << MinSlope << std::endl
                                             << "Are you sure about this? Check your parameter file. " << std::endl;
  }
  if (SourceThreshold <= 0)
  {
    qel_warning_stream().naming("source_threshold")
        << "Your source threshold is too small! Changing to default 10" << std::endl;
    SourceThreshold = 10;
  }
  if (SearchRadiusNodes <= 0)
  {
    qel_warning_stream().naming("search_radius_nodes")
        << "Your earch_radius_nodes is too small! Changing to default 1" << std::endl;
    SearchRadiusNodes = 1;
  }
  if (ThresholdStreamOrder <= 0)
  {
    qel_warning_stream().naming("threshold_stream_order")
        << "Your threshold_stream_order is too small! Changing to default 1" << std::endl;
    ThresholdStreamOrder = 1;
  }
  // These are the five names muon_scheme_value can return. A scheme added there must be added here
  // as well, or it is reset to Braucher.
  if (MuonScaling != "Braucher" && MuonScaling != "Granger" && MuonScaling != "Schaller" &&
      MuonScaling != "newCRONUS" && MuonScaling != "BraucherBorchers")
  {
    qel_warning_stream().naming("muon_scaling")
        << "You have not seleceted a valid scaling. Defaulting to Braucher" << std::endl;
    MuonScaling = "Braucher";
  }
  if (!(ProdUncertFactor == 1.0))
  {
    qel_warning_stream() << "Production uncertainty factor must be 1." << std::endl;
    ProdUncertFactor = 1.0;
  }
  // The atmosphere grids live in a folder: its name gains the separator it lacks.
  if (!PathToAtmosphericData.empty() && PathToAtmosphericData.back() != '/')
    PathToAtmosphericData += "/";
  // Used only in the fatal message, to tell the user which file holds the path. By now a folder
  // "data" has become "data/", giving "data/NCEP2.bin", while an empty path stays empty and the
  // bare file name is looked up in the working directory.
  const std::string parameter_file = PathName + ParamNamePrefix + ".CRNParam";
  require_readable(PathToAtmosphericData + "NCEP2.bin", parameter_file);
  require_readable(PathToAtmosphericData + "NCEP_hgt.bin", parameter_file);
  // Theta has to divide 360 and phi 90, so that whole steps fill each range. With phi, a step of
  // 40 is lowered to 30, the next divisor of 90 below it.
  ThetaStep = divisor_step(ThetaStep, 360, 30, "Theta", "theta_step");
  PhiStep = divisor_step(PhiStep, 90, 30, "Phi", "phi_step");
}

// The path is stored as given. The closing "/" is added and the grids are tested only in
// check_parameter_values, so pass a path that ends in "/" or call that method afterwards.
void QelCosmoData::set_path_to_atmospheric_data(std::string path)
{
  qel_notice_stream() << "I am setting the path to atmospheric data to: " << std::endl << path;
  PathToAtmosphericData = path;
}

void QelCosmoData::print_all_data_parameters_and_filestructures(std::string file_name)
{
  // The samples as a stream's default six significant digits give them,
  // without a header.
  const QelTableSchema<int> samples = sample_columns(*this, 6, 6);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  for (int i = 0; i < NSamples; ++i)
    samples.write_row(out, i);
  out << std::string(46, '-') << "\n\n";
  // The report holds just these seven parameters; the three write switches and the atmosphere path
  // appear only in the renamed copy.
  write_parameter_lines(out);
  out << std::string(46, '-') << "\n\n";
  write_file_structures(out);
  // commit follows the last write, so a return added above it would leave the file uncommitted.
  file.commit();
}

// The keys must be ones load_parameters knows, because the renamed copy is read back as a
// parameter file. The capital in "Muon_scaling" does no harm, as keys are lower-cased on reading.
void QelCosmoData::write_parameter_lines(std::ostream& out) const
{
  out << "min_slope: " << MinSlope << "\n"
      << "source_threshold: " << SourceThreshold << "\n"
      << "search_radius_nodes: " << SearchRadiusNodes << "\n"
      << "threshold_stream_order: " << ThresholdStreamOrder << "\n"
      << "theta_step: " << ThetaStep << "\n"
      << "phi_step: " << PhiStep << "\n"
      << "Muon_scaling: " << MuonScaling << "\n";
}

// Writes the concentrations as read, not the standardised ones, because each row also names the
// standard they refer to. Writing the standardised values beside that name would invite a second
// correction.
void QelCosmoData::print_renamed_cosmo_data(std::string path, std::string new_prefix)
{
  const std::string name = path + new_prefix + "_CRNData.csv";
  qel_notice_stream() << "I am printing a renamed cosmo data file for you." << std::endl
                      << "The filename is: " << name << std::endl;
  // More digits than in the report, since this copy serves as input: at nine significant digits a
  // longitude of -123.456789 survives whole, while six would leave -123.457.
  const QelTableSchema<int> schema = sample_columns(*this, 9, 8);
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (int i = 0; i < NSamples; ++i)
    schema.write_row(out, i);
  file.commit();
}

// Writes the members as they stand, so corrections made by check_parameter_values go into the copy
// instead of the text of the original file.
void QelCosmoData::print_renamed_parameter_data(std::string path, std::string new_prefix)
{
  const std::string name = path + new_prefix + ".CRNParam";
  qel_notice_stream() << "I am printing a renamed cosmo data file for you." << std::endl
                      << "The filename is: " << name << std::endl;
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  // "True" and "False" are spellings that boolean_value accepts, so the switches survive a round
  // trip.
  auto word = [](bool flag) { return flag ? "True" : "False"; };
  write_parameter_lines(out);
  // With the seven lines above, these four cover all eleven keys of load_parameters. A new key
  // needs a line here too, or a run started from the copy falls back to its default.
  out << "write_basin_index_raster: " << word(WriteBasinIndexRaster) << "\n"
      << "write_toposhield_raster: " << word(WriteTopoShieldRaster) << "\n"
      << "write_full_scaling_rasters: " << word(WriteFullScalingRasters) << "\n"
      // The copy finds the same atmosphere grids as the run it came from.
      << "path_to_atmospheric_data: " << PathToAtmosphericData << "\n";
  file.commit();
}
