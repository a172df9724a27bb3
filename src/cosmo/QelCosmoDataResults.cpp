// QelCosmoData: the results table "_CRNResults.csv", the input file of the
// outside CRONUS calculator "_CRONUSInput.txt", and the screen reports.
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoDataInternal.hpp"

#include <cmath>
#include <cstddef>
#include <sstream>
#include <vector>

#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelParticle.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
using qel_cosmo_data::kNoData;

// g/cm^2/yr to mm/kyr at a rock density of 2650 kg/m^3.
constexpr double kToMillimetresPerKyr = 1e7 / 2650;

// The COSMOCALC-style apparent erosion rate (g/cm^2/yr) of a surface sample
// under Braucher muons at the given production scaling; nodata, with a
// message, for a scaling without production (a sample whose analysis stored
// no basin averages).
double calculator_rate(const std::string& sample_name, const std::string& nuclide, double concentration,
                       double scaling, const char* column)
{
  // Written as a negation so that NaN is caught along with 0 and the negative nodata mark; a plain
  // test for scaling <= 0 would let NaN through.
  if (!(scaling > 0))
  {
    qel_warning_stream() << "Sample " << sample_name << " has no basin-averaged scaling; its column " << column
                         << " is nodata." << std::endl;
    return kNoData;
  }
  QelCRNParticle particle;
  particle.create(0, 0, 0, 0, 0, 0);
  QelCRNParameters parameters;
  double rate = 0;
  // Whatever is not "Al26" is taken as 10Be, in line with the default nuclide of the point
  // analysis.
  if (nuclide == "Al26")
  {
    particle.Conc_26Al = concentration;
    rate = particle.apparent_erosion_26Al_COSMOCALC(2650, parameters, scaling, "Braucher", 0, 0)[0];
  }
  else
  {
    particle.Conc_10Be = concentration;
    rate = particle.apparent_erosion_10Be_COSMOCALC(2650, parameters, scaling, "Braucher", 0, 0)[0];
  }
  // Its muons differ from the basin's, so a concentration near saturation
  // can have a basin rate and still no point rate above 0.
  if (!(rate > 0) || !std::isfinite(rate))
  {
    // NaN ends up here as well, because it is not greater than 0.
    qel_warning_stream() << "Sample " << sample_name
                         << ": no erosion rate above 0 of a single point gives its concentration " << concentration
                         << " atoms/g; its column " << column << " is nodata." << std::endl;
    return kNoData;
  }
  return rate;
}

// The basin's mean shielding times its mean production scaling; nodata when
// the analysis computed neither.
double shielding_times_scaling(const QelBasinQuantities& quantities)
{
  const double shielding = quantities.AverageShielding, scaling = quantities.AverageProdScaling;
  // The test must come before the product: two nodata marks multiplied give 99980001, a positive
  // number that calculator_rate would accept as a scaling.
  return shielding == kNoData || scaling == kNoData ? kNoData : shielding * scaling;
}

std::string number(double value) { return qel_format_general(value, 8); }
std::string coordinate(double value) { return qel_format_general(value, 9); }
// A rate in mm/kyr, nodata staying nodata.
double millimetres(double rate) { return rate == kNoData ? kNoData : rate * kToMillimetresPerKyr; }

// Digits of the results table: coordinates and the other numbers.
constexpr int kCoordinateDigits = 9, kValueDigits = 8;

// A sample of the results table: its rates (rate, AMS, muon, production and
// total uncertainty; all nodata when it has no rate) and the calculator rates
// of its concentration.
struct ResultRow
{
    // The place in the per-sample vectors, through which the columns fetch name, nuclide,
    // coordinates and basin averages. The rates beside it must have five entries, since the
    // columns read positions 0 to 4 without a check.
    int sample;
    std::vector<double> rates;
    double calculator, emulating_cronus;
};
}  // namespace

void QelCosmoData::print_results() { print_results(""); }

// Writes both files in one pass over the samples. The columns are first described in a schema,
// then each sample with results gives one row of the table and one line of the calculator input.
// The tag goes between prefix and file ending, so "_LEVEL_0" leads to a name ending in
// "_LEVEL_0_CRNResults.csv".
void QelCosmoData::print_results(std::string tag)
{
  const std::string base = PathName + ParamNamePrefix + tag;
  QelOutputFile results_file(base + "_CRNResults.csv");
  QelOutputFile cronus_file(base + "_CRONUSInput.txt");
  std::ostream& results = results_file.stream();
  std::ostream& cronus = cronus_file.stream();

  typedef const ResultRow& R;
  typedef QelTableCell Cell;
  // A pointer to a member lets one helper make the column of whichever basin average it is given,
  // instead of one lambda for each field.
  typedef double QelBasinQuantities::*Quantity;
  const auto value = [](double v) { return Cell::real(v, kValueDigits); };
  // The return type is spelled out because a lambda without it would return a copy of the whole
  // struct for each cell.
  const auto of = [this](R r) -> const QelBasinQuantities& {
    return BasinQuantities[static_cast<std::size_t>(r.sample)];
  };
  // Returns a lambda that outlives this call, so the helpers and the member pointer are captured
  // by value; references to the local q would dangle by the time a row is written.
  const auto quantity = [of, value](Quantity q) { return [of, value, q](R r) { return value(of(r).*q); }; };
  const auto latitude_of = [of](Quantity q) {
    return [of, q](R r) { return Cell::real(of(r).*q, kCoordinateDigits); };
  };
  const auto rate = [value](std::size_t k) { return [value, k](R r) { return value(r.rates[k]); }; };
  QelTableSchema<ResultRow> schema;
  schema.set_nodata(static_cast<int>(kNoData));
  // The order of these calls is the order of the columns. Header and rows come from the same
  // schema, so a column added here appears in both. The basin_ID is the sample's position counted
  // from 0, not an identifier from the input.
  schema.add_value("basin_ID", [](R r) { return Cell::whole(r.sample); })
      .add("sample_name", [this](std::ostream& out, R r) { out << SampleNames[r.sample]; })
      .add("nuclide", [this](std::ostream& out, R r) { out << Nuclide[r.sample]; })
      .add_value("latitude", [this](R r) { return Cell::real(Latitude[r.sample], kCoordinateDigits); })
      .add_value("longitude", [this](R r) { return Cell::real(Longitude[r.sample], kCoordinateDigits); })
      .add_value("concentration", [this, value](R r) { return value(StandardisedConc[r.sample]); })
      .add_value("concentration_uncert", [this, value](R r) { return value(StandardisedConcUncert[r.sample]); })
      .add_value("erate_g_percm2_peryr", rate(0))
      .add_value("AMS_uncert", rate(1))
      .add_value("muon_uncert", rate(2))
      .add_value("production_uncert", rate(3))
      .add_value("total_uncert", rate(4))
      .add_value("AvgProdScaling", quantity(&QelBasinQuantities::AverageProdScaling))
      .add_value("AverageTopoShielding", quantity(&QelBasinQuantities::AverageTopoShielding))
      .add_value("AverageSelfShielding", quantity(&QelBasinQuantities::AverageSelfShielding))
      .add_value("AverageSnowShielding", quantity(&QelBasinQuantities::AverageSnowShielding))
      .add_value("AverageShielding", quantity(&QelBasinQuantities::AverageShielding))
      .add_value("AvgShield_times_AvgProd", [=](R r) { return value(shielding_times_scaling(of(r))); })
      .add_value("AverageCombinedScaling", quantity(&QelBasinQuantities::AverageCombinedScaling))
      .add_value("outlet_latitude", latitude_of(&QelBasinQuantities::OutletLatitude))
      .add_value("OutletPressure", quantity(&QelBasinQuantities::OutletPressure))
      .add_value("OutletEffPressure", quantity(&QelBasinQuantities::OutletEffectivePressure))
      .add_value("centroid_latitude", latitude_of(&QelBasinQuantities::CentroidLatitude))
      .add_value("CentroidPressure", quantity(&QelBasinQuantities::CentroidPressure))
      .add_value("CentroidEffPressure", quantity(&QelBasinQuantities::CentroidEffectivePressure))
      .add_value("eff_erate_COSMOCALC", [value](R r) { return value(r.calculator); })
      .add_value("erate_COSMOCALC_mmperkyr_rho2650", [value](R r) { return value(millimetres(r.calculator)); })
      .add_value("eff_erate_COSMOCALC_emulating_CRONUS", [value](R r) { return value(r.emulating_cronus); })
      .add_value("erate_COSMOCALC_emulating_CRONUS_mmperkyr_rho2650",
                 [value](R r) { return value(millimetres(r.emulating_cronus)); })
      .add_value("erate_mmperkyr_rho2650", [value](R r) { return value(millimetres(r.rates[0])); })
      .add_value("erate_totalerror_mmperkyr_rho2650", [value](R r) { return value(millimetres(r.rates[4])); })
      .add_value("basin_relief", quantity(&QelBasinQuantities::BasinRelief));

  results << "All concentrations are standardised to 07KNSTD using Vessard et al 2008\n"
          << "Results generated by the QelCosmoBasin program,\n"
          << "written by the QelmoTerrain2 developers.\n";
  schema.write_header(results);
  cronus << "->IMPORTANT nuclide concentrations are not original!\n"
         << "  They are scaled to the 07KNSTD!!\n"
         << "->Scaling is averaged over the basin for snow, self and topographic shielding.\n"
         << "->Snow and self shielding are considered by neutron spallation only.\n"
         << "->Pressure is an effective pressure that reproduces Stone scaled production\n"
         << "  that is calculated on a pixel by pixel basis.\n"
         << "->Self shielding is embedded in the shielding calculation and so\n"
         << "  sample thickness is set to 0.\n"
         << "->These results generated by the QelCosmoBasin program,\n"
         << " written by the QelmoTerrain2 developers.\n"
         << std::string(57, '=') << "\n";

  for (int i = 0; i < NSamples; ++i)
  {
    // A sample that has not been analysed appears in neither file. One that was analysed but has
    // no rate still gets its row and its calculator line, with nodata rates in the table.
    if (ErosionRateResults[i].empty())
      continue;
    // A sample without a rate has none in any form: its uncertainties and
    // the single-point rates derived from its concentration are nodata too.
    const bool has_rate = ErosionRateResults[i][0] != kNoData;
    // Keeps the length of the stored vector, so the columns that read by position stay within it.
    const std::vector<double> rates =
        has_rate ? ErosionRateResults[i] : std::vector<double>(ErosionRateResults[i].size(), kNoData);
    const QelBasinQuantities& quantities = BasinQuantities[static_cast<std::size_t>(i)];
    const double shielding = quantities.AverageShielding;
    const double combined = quantities.AverageCombinedScaling;
    // The two calculator rates differ only in their scaling: A takes the stored combined scaling,
    // B the product of mean shielding and mean production. For samples from Soil_sample_calculator
    // both are the same product, so the two columns agree there.
    const double A = has_rate ? calculator_rate(SampleNames[i], Nuclide[i], StandardisedConc[i], combined,
                                                "eff_erate_COSMOCALC")
                              : kNoData;
    const double B = has_rate ? calculator_rate(SampleNames[i], Nuclide[i], StandardisedConc[i],
                                                shielding_times_scaling(quantities),
                                                "eff_erate_COSMOCALC_emulating_CRONUS")
                              : kNoData;
    schema.write_row(results, ResultRow{i, rates, A, B});

    // The fields are separated by spaces, so a blank in a sample name would shift those after it.
    // The effective pressure takes the place of an elevation, as "pre" declares. Thickness is 0
    // because self shielding is already part of the shielding value, and 2.65 is the density in
    // g/cm^3.
    cronus << SampleNames[i] << " " << coordinate(Latitude[i]) << " " << coordinate(Longitude[i]) << " "
           << number(quantities.CentroidEffectivePressure) << " pre 0 2.65 " << number(shielding) << " ";
    // Each line has a slot for both nuclides, 10Be first, and the one not measured is filled with
    // zeros. A 10Be sample of 5000 +- 100 ends in "5000 100 07KNSTD 0 0 KNSTD".
    if (Nuclide[i] == "Al26")
      cronus << "0 0 07KNSTD " << number(StandardisedConc[i]) << " " << number(StandardisedConcUncert[i])
             << " KNSTD\n";
    else
      cronus << number(StandardisedConc[i]) << " " << number(StandardisedConcUncert[i]) << " 07KNSTD 0 0 KNSTD\n";
  }
  // Both files are committed after the last row of either has been written, so that table and
  // calculator input cover the same samples.
  results_file.commit();
  cronus_file.commit();
}

// Shows the Concentration and ConcUncert members beside their standardisation, not the
// standardised values that the analyses and the results table use.
void QelCosmoData::print_data_to_screen() const
{
  qel_notice_stream() << std::endl
                      << std::string(58, '=') << std::endl
                      << "PRINTING COSMO DATA HELD IN QELCOSMODATA OBJECT" << std::endl
                      << "Sample_name\tLatitude\tLongitude\tNuclide\tConcentration\tUncertainty\tscaling" << std::endl;
  for (int i = 0; i < NSamples; ++i)
    qel_notice_stream() << SampleNames[i] << "\t" << Latitude[i] << "\t" << Longitude[i] << "\t" << Nuclide[i] << "\t"
                        << Concentration[i] << "\t" << ConcUncert[i] << "\t" << Standardisation[i] << std::endl;
  qel_notice_stream() << std::string(58, '=') << std::endl;
}

// Expects rho in kg/m^3 and not 0. A rate of 0.0265 g/cm^2/yr at 2650 is 10 * 0.0265 / 2650 = 1e-4
// m/yr, or 10 cm/kyr, which the results table would show as 100 mm/kyr. Samples without results
// are left out.
void QelCosmoData::print_simple_results_to_screen(double rho) const
{
  qel_notice_stream() << std::string(55, '=') << std::endl << "Printing results of the analysis" << std::endl;
  for (int i = 0; i < NSamples; ++i)
  {
    const std::vector<double>& R = ErosionRateResults[i];
    if (R.empty())
      continue;
    qel_notice_stream() << std::string(53, '-') << std::endl
                        << "Sample " << SampleNames[i] << " , a " << Nuclide[i] << " sample" << std::endl
                        << "latitude:\t" << Latitude[i] << "\tlongitude:\t" << Longitude[i] << std::endl
                        << "Concentration: " << StandardisedConc[i] << " +/- " << StandardisedConcUncert[i]
                        << " atoms/g" << std::endl
                        << "Erate is: " << R[0] << " g/cm^2/yr" << std::endl
                        << "The erosion rate for rho = " << rho << " is: " << std::endl
                        << 10 * R[0] / rho << " m/yr and " << 1e6 * R[0] / rho << " cm/kyr" << std::endl
                        << "Ext uncert: " << R[1] << " muon uncert: " << R[2] << " production uncert: " << R[3]
                        << " g/cm^2/yr" << std::endl
                        << "Total uncertainty in g/cm^2/yr: " << R[4] << std::endl;
  }
  qel_notice_stream() << std::string(55, '=') << std::endl;
}

void QelCosmoData::print_nesting_map_to_screen(std::map<int, std::list<int>> nesting_map) const
{
  for (const auto& level : nesting_map)
  {
    qel_notice_stream() << std::endl
                        << std::endl
                        << std::string(28, '=') << std::endl
                        << "nesting level is: " << level.first << std::endl
                        << "Samples in this level are: " << std::endl;
    // The map holds positions in the snapped samples of its DEM.
    for (int position : level.second)
    {
      // With NestingSamples holding {2, 5, 7}, position 1 means sample 5. A position outside the
      // list, as when no nesting map has been calculated by this object, is taken as the sample
      // number itself.
      const int sample = position >= 0 && position < static_cast<int>(NestingSamples.size())
                             ? NestingSamples[position]
                             : position;
      // A number that leads to no sample prints nothing, so a level can show fewer names than it
      // has entries.
      if (sample >= 0 && sample < NSamples)
        qel_notice_stream() << SampleNames[sample] << ", ";
    }
    qel_notice_stream() << std::endl;
  }
}

void QelCosmoData::print_file_structures_to_screen() const
{
  // The lines of the report file, in the report's number format.
  std::ostringstream text;
  // A new string stream would print numbers with the default six digits, whatever format the
  // report uses. The text is then passed on in one piece.
  text.copyfmt(qel_report_format());
  write_file_structures(text);
  qel_notice(text.str());
}

// Shared by the screen report and callers with a stream of their own, so both show the same lines.
// ShieldingDepthConstants must have a row for each row of the raster list, as both are read with
// the same index.
void QelCosmoData::write_file_structures(std::ostream& out) const
{
  if (RasterFilenames.empty())
  {
    out << "QelCosmoData::print_file_structures_to_screen; files have not been loaded!\n";
    return;
  }
  for (std::size_t i = 0; i < RasterFilenames.size(); ++i)
  {
    const std::vector<std::string>& row = RasterFilenames[i];
    const std::vector<double>& constants = ShieldingDepthConstants[i];
    // The number after "sample" counts the rows of the raster list from 0; it is not the position
    // of a cosmogenic sample.
    out << std::string(30, '-') << "\n" << "sample" << i << "\n" << "DEM: " << row[0] << "\n";
    // The constant counts only where no raster is named, the same choice that
    // Soil_sample_calculator makes, so the report shows the depth source that is used there.
    if (row[1] == "NULL")
      out << "Snow shielding constant depth (g/cm^2): " << constants[0] << "\n";
    else
      out << "Snow shield raster: " << row[1] << "\n";
    if (row[2] == "NULL")
      out << "Self shielding constant depth (g/cm^2): " << constants[1] << "\n";
    else
      out << "Self shield raster: " << row[2] << "\n";
    // Printed as it stands: "NULL" here means that no raster was supplied, and
    // Soil_sample_calculator then computes the shielding from the DEM.
    out << "Topo shield raster: " << row[3] << "\n";
  }
  out.flush();
}
