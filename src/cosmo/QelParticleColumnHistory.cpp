// QelParticleColumn: the erosion history of a transient column (reading,
// checking, the depth it removes) and the concentrations it leaves in
// samples at given depths below today's surface.
//
// The history holds one row per period, youngest first: row 0 runs from its
// time (years before present) to today; a row k with a nonzero rate is
// steady erosion between its time and that of row k - 1; a row with rate 0
// and a removal is a sudden removal at the time the row before ended; the
// last row, at time -9999, is the background rate before the history began.
#include "cosmo/QelParticleColumn.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"

#include <cmath>
#include <fstream>

namespace
{
constexpr float kBackgroundTime = -9999;

// A number of the history; one that is not a number, or not finite as a
// float, is fatal naming the file, the line and the column.
float history_number(const std::string& field, const char* column, const std::string& file_name, long line_number)
{
  double value = 0;
  const bool number = qel_parse_double(field, value);
  if (number && std::isfinite(static_cast<float>(value)))
    return static_cast<float>(value);
  qel_fatal("\nFATAL ERROR: the erosion history " + file_name + " has \"" + qel_excerpt(field) + "\" as the " +
            column + " on line " + std::to_string(line_number) + ", which is not " +
            (number ? "a finite number" : "a number"));
}

[[noreturn]] void no_history()
{
  qel_fatal("There does not seem to be any time series information. Exiting. ");
}
}  // namespace

void QelParticleColumn::read_erosion_time_series(std::string file_name)
{
  std::ifstream in(file_name, std::ios::binary);
  if (!in.is_open())
    qel_fatal("\nFATAL ERROR: Trying to load csv data file, but the file" + file_name +
              " doesn't exist;  QelSpatialCSVReader::load_csv_data");
  QelCsvRecordReader reader(in);
  std::vector<std::string> header, fields;
  reader.next_fields(header);
  const long header_line = reader.line_number();
  std::vector<float> times, rates, removals;
  std::vector<long> lines;
  while (reader.next_fields(fields))
  {
    const long line_number = reader.line_number();
    if (fields.size() != 3)
      qel_fatal("I am trying to read an erosion/deposition history but you have the wrong number of columns.\n"
                "There should be three columns: time,rate,removal\nLine " + std::to_string(line_number) + " of " +
                file_name + " has " + std::to_string(fields.size()) + " fields; " +
                qel_csv_header_text(file_name, header_line, header) + ".");
    times.push_back(history_number(fields[0], "time", file_name, line_number));
    rates.push_back(history_number(fields[1], "rate", file_name, line_number));
    removals.push_back(history_number(fields[2], "removal", file_name, line_number));
    lines.push_back(line_number);
  }
  ErosionTimes = std::move(times);
  ErosionRates = std::move(rates);
  ErosionRemovals = std::move(removals);
  ErosionLines = std::move(lines);
  check_erosion_time_series();
}

void QelParticleColumn::check_erosion_time_series()
{
  const std::size_t n = ErosionRates.size();
  if (n == 0 || ErosionTimes.size() != n || ErosionRemovals.size() != n)
    no_history();
  // Without the background row the last period would silently be taken as
  // the background rate.
  if (ErosionTimes[n - 1] != kBackgroundTime)
    qel_fatal("Error, the last time must be -9999\n"
              "This indicates the long-term erosion rate.\n"
              "Check your time series and ensure you have a long term erosion rate.");
  if (!(ErosionRates[n - 1] > 0))
    qel_fatal("The final row must contain an erosion rate greater than zero which is the background erosion rate.\n"
              "This is not the case here so exiting.");
  const char* const erosion_and_removal =
      "You cannot have a nonzero removal and a nonzero erosion at the same time, exiting.";
  if (ErosionRates[0] != 0 && ErosionRemovals[0] != 0)
    qel_fatal(erosion_and_removal);
  if (ErosionRates[0] == 0 && ErosionTimes[0] != 0)
    qel_fatal("You cannot have the first removal at a nonzero time, exiting.");
  for (std::size_t k = 1; k + 1 < n; ++k)
  {
    if (ErosionRemovals[k] == 0)
      continue;
    if (ErosionRates[k] != 0)
      qel_fatal(erosion_and_removal);
    if (ErosionTimes[k] != ErosionTimes[k - 1])
      qel_fatal("I have a removal but it must be at the same time the previous step ended. Exiting.");
  }
  // A time before the one of the row above would make a period of negative
  // length, which the calculation would run backwards. A history set row by
  // row has row k on line k + 2, below the header.
  const bool lines_known = ErosionLines.size() == n;
  const auto line_of = [this, lines_known](std::size_t k) {
    return lines_known ? ErosionLines[k] : static_cast<long>(k) + 2;
  };
  for (std::size_t k = 0; k + 1 < n; ++k)
  {
    const std::string line = "line " + std::to_string(line_of(k)) + " of the erosion history";
    if (ErosionTimes[k] < 0)
      qel_fatal("\nFATAL ERROR: " + line + " has the time " + qel_format_general(ErosionTimes[k], 9) +
                "; a time is years before present, 0 or more (only the last line, the background, has -9999).");
    if (k > 0 && ErosionTimes[k] < ErosionTimes[k - 1])
      qel_fatal("\nFATAL ERROR: " + line + " has the time " + qel_format_general(ErosionTimes[k], 9) +
                ", before the time " + qel_format_general(ErosionTimes[k - 1], 9) + " of line " +
                std::to_string(line_of(k - 1)) + "; the times must increase down the file (years before present, the "
                "youngest period first).");
  }
}

float QelParticleColumn::removal_of_row(std::size_t k) const
{
  // Row 0 always counts as a period of its rate, from the present to its
  // time (a removal there is never applied).
  if (k == 0)
    return ErosionRates[0] * ErosionTimes[0];
  if (ErosionRates[k] != 0)
    return (ErosionTimes[k] - ErosionTimes[k - 1]) * ErosionRates[k];
  return ErosionRemovals[k];
}

std::vector<float> QelParticleColumn::removal_since_rows() const
{
  // The background row removes nothing above the sample.
  const std::size_t periods = ErosionTimes.empty() ? 0 : ErosionTimes.size() - 1;
  std::vector<float> removed(periods);
  float sum = 0;
  for (std::size_t k = 0; k < periods; ++k)
    removed[k] = sum += removal_of_row(k);
  return removed;
}

float QelParticleColumn::calculate_increase_in_depth_from_erosion_timeseries() const
{
  const std::vector<float> removed = removal_since_rows();
  return removed.empty() ? 0 : removed.back();
}

QelCRNParticle QelParticleColumn::transient_particle(float depth, float increase, double elevation,
                                                     const QelCRNParameters& params) const
{
  const std::size_t n = ErosionTimes.size();
  const double start_depth = increase + depth;
  QelCRNParticle particle(0, 0.0, 0.0, start_depth, start_depth * RockDensity * 0.1, elevation);
  const double E_background = ErosionRates[n - 1] * RockDensity * 0.1;
  particle.update_10Be_SSfull(E_background, params);
  particle.update_26Al_SSfull(E_background, params);
  particle.update_14C_SSfull(E_background, params);

  // After the period of row j the particle lies as deep as today's depth
  // plus what the younger rows remove. Its depth is set from that sum rather
  // than lowered by each removal in turn: the difference of the two sums of
  // the same removals, formed in another order, is not 0 after rounding and
  // would leave today's surface sample a hair above the surface. `excess` is
  // what `increase` adds beyond the history's own removal (0 when it is the
  // history's increase).
  const std::vector<float> removed = removal_since_rows();
  const double excess = removed.empty() ? 0.0 : static_cast<double>(increase) - removed.back();
  auto rise_after = [&](std::size_t j) {
    const double still_to_remove = j == 0 ? 0.0 : removed[j - 1];
    particle.rise_to_depth_one_layer(depth + (excess + still_to_remove), RockDensity);
  };
  // A period of steady erosion at `rate` (m/yr) lasting dt years.
  auto gather = [&](float dt, float rate) {
    const double E = rate * RockDensity * 0.1;
    particle.update_10Be_conc(dt, E, params);
    particle.update_26Al_conc(dt, E, params);
    particle.update_14C_conc(dt, E, params);
  };

  // Oldest period first; row 0 last, from its time to today.
  for (std::size_t j = n - 1; j-- > 1;)
  {
    const float dt = ErosionTimes[j] - ErosionTimes[j - 1];
    // A row of rate 0 that takes time and removes nothing is a period
    // without erosion, in which the particle gathers nuclides where it is;
    // one that removes material (or takes no time) is a sudden removal.
    if (ErosionRates[j] != 0 || (ErosionRemovals[j] == 0 && dt != 0))
      gather(dt, ErosionRates[j]);
    if (removal_of_row(j) != 0)
      rise_after(j);
  }
  if (n >= 2)
  {
    gather(ErosionTimes[0], ErosionRates[0]);
    rise_after(0);
  }
  return particle;
}

void QelParticleColumn::calculate_CRN_conc_from_erosion_timeseries(std::vector<float> depths, float increase,
                                                                   double latitude, double longitude,
                                                                   double elevation, std::string muon_scheme,
                                                                   std::string atmosphere_path)
{
  if (ErosionTimes.empty() || ErosionRates.size() != ErosionTimes.size() ||
      ErosionRemovals.size() != ErosionTimes.size())
    no_history();

  QelCRNParameters params;
  params.load_parameters_for_atmospheric_scaling(atmosphere_path);
  params.set_CRONUS_data_maps();
  const double pressure = params.NCEPatm_2(latitude, longitude, elevation);
  if (pressure == QelCRNParameters::NoPressure)
    qel_fatal("\nFATAL ERROR: the site at latitude " + std::to_string(latitude) + ", longitude " +
              std::to_string(longitude) + " lies outside the atmosphere grids; its pressure is unknown");
  const double scaling = params.stone2000sp(latitude, pressure, 1);

  params.reset_scaling(muon_scheme);
  params.scale_F_values(scaling, {true, true, false, true});

  for (float depth : depths)
    CRNParticleList.push_back(transient_particle(depth, increase, elevation, params));
  qel_notice_stream() << "I've finished your transient history." << std::endl;
}
