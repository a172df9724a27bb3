// qelmo-cosmo-tool: in-situ cosmogenic nuclides over a DEM. Snow shielding,
// basin-averaged denudation rates of a cosmogenic run, production-scaling
// and pressure rasters, test benches of the nuclide formulas (adjustment to a
// step change of erosion, a column of particles through an erosion history),
// a synthetic basin after a step change of uplift, and forward and inverse
// models of concentrations over the DEM and its channels.
//
// The blocks run in one fixed order, each under its own switches: start-up and
// DEM loading, the snow, burning and hillshade tools, the cosmogenic basin
// runs with the production and pressure rasters, the adjustment time series,
// the column calculator, the step-change rasters, then the concentration and
// accumulation blocks. The DEM in memory (seas removed) is never changed; the
// blocks that route flow fill their own copy.
//
// Rates are effective erosion rates in g/cm^2/yr unless a key says m/yr;
// shielding thicknesses are effective depths in g/cm^2; concentrations are in
// atoms/g. Every output is named output prefix (write path + write fname) +
// a suffix unless its key names the file.
#include "parameters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "app/QelProgramStartup.hpp"
#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelMeasuredConcentration.hpp"
#include "cosmo/QelParticle.hpp"
#include "cosmo/QelParticleColumn.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "landforms/QelSoilHydroRaster.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"

namespace
{
const float kNoData = -9999.0f;
// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

// What the blocks share: the settings, the DEM header and the DEM with its
// seas removed, which no block changes.
struct CosmoRun
{
    QelRunParameters& Parameters;
    QelRasterInfo Header;
    QelRaster DEM;

    std::string prefix() const { return Parameters.output_prefix(); }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
    const std::string& read_path() const { return Parameters.ReadPath; }
    const std::string& write_path() const { return Parameters.WritePath; }
    bool on(const std::string& key) const { return Parameters.get_bool(key); }
    float number(const std::string& key) const { return Parameters.get_float(key); }
    int count(const std::string& key) const { return Parameters.get_int(key); }
    std::string text(const std::string& key) const { return Parameters.get_string(key); }
    void write(const QelRaster& raster, const std::string& suffix) const
    {
      raster.write_raster(prefix() + suffix, extension());
    }
};

// ---------------------------------------------------------------------------
// Snow shielding, raster burning and hillshade
// ---------------------------------------------------------------------------

void snow_shielding(CosmoRun& run)
{
  std::cout << "Let me make a snow shielding raster for you." << std::endl;
  QelSoilHydroRaster snow(run.DEM);
  const std::string method = run.text("snowpack_method");
  if (method == "Bilinear")
    snow.SetSnowEffDepthBilinear(run.number("snow_SlopeAscend"), run.number("snow_SlopeDescend"),
                                 run.number("snow_PeakElevation"), run.number("snow_PeakSnowpack"), run.DEM);
  else if (method == "Richards")
    snow.SetSnowEffDepthRichards(run.number("snow_PeakSnowpack"), run.number("snow_MaximumSlope"),
                                 run.number("snow_v"), run.number("snow_lambda"), run.DEM);
  else
  {
    std::cout << "You did not give me a valid snow shielding method. " << std::endl
              << "Options are Richards or Bilinear" << std::endl;
    return;
  }
  // One name for both curves.
  snow.write_raster(run.prefix() + "_SnowBL", run.extension());
}

void burn_raster_to_table(CosmoRun& run) { qel_burn_raster_to_point_table(run.Parameters, run.Header); }

void dem_hillshade(CosmoRun& run)
{
  std::cout << "Let me print the hillshade for you. " << std::endl;
  run.write(run.DEM.hillshade(45.0f, 315.0f, 1.0f), "_hs");
}

// ---------------------------------------------------------------------------
// The cosmogenic basin runs
// ---------------------------------------------------------------------------

// The switches that need a cosmogenic run. The production and pressure
// rasters need none, so they are not among them.
const char* const kBasinSwitches[] = {"check_cosmo_basins",           "spawn_cosmo_basins",
                                      "make_shielding_rasters",       "calculate_nested_erosion_rates",
                                      "calculate_soil_erosion_rates", "calculate_erosion_rates"};

// True when a basin analysis is asked for and the parameter file names the
// cosmogenic run; without a run the basin switches are turned off.
bool cosmogenic_run_named(CosmoRun& run)
{
  bool asked = false;
  for (const char* key : kBasinSwitches)
    asked = asked || run.on(key);
  if (!asked)
    return false;
  std::cout << "You have asked for an analysis that requires cosmogenic data input." << std::endl
            << "You are using the analysis that reproduces the QUENDOR approach." << std::endl
            << "Kestrin et al ESURF 2016 " << kMethodPaper << std::endl
            << "I am now going to try to load cosmogenic data." << std::endl;
  if (run.text("cosmo_parameter_prefix") != "NULL")
    return true;
  std::cout << "You have not specified a cosmogenic parameter prefix. " << std::endl
            << "I'm afraid I can't do any cosmogenic computations without this information." << std::endl
            << "Make sure you designate the cosmo_parameter_prefix in the parameter file." << std::endl
            << "I can still print a production raster or a pressure raster from here though." << std::endl
            << "I am switching off the other analyses." << std::endl;
  for (const char* key : kBasinSwitches)
    run.Parameters.Bools[key] = false;
  return false;
}

void print_spawning_notes()
{
  std::cout << "Note that if you want spawned basins you will need to run the spawning routine first." << std::endl
            << "use  spawn_cosmo_basins: true" << std::endl
            << "to activate spawning." << std::endl;
}

void print_shield_file_notes()
{
  std::cout << "This will add the shielding raster in this analysis." << std::endl
            << "It will also generate a new set of parameter files with *shield* in the filename" << std::endl
            << "So you can run the analysis again without recalculating shielding." << std::endl;
}

void shielding_rasters(CosmoRun& run, QelCosmoData& data, const std::string& prefix)
{
  std::cout << "I am going to make some shielding rasters for you." << std::endl;
  if (run.on("calculate_shielding"))
  {
    std::cout << "I will calculate shielding for you." << std::endl;
    print_spawning_notes();
    print_shield_file_notes();
    data.RunShielding(run.read_path(), prefix);
  }
  else
  {
    std::cout << "I am going to set all topographic shielding to 1." << std::endl
              << "A recent study (Marrosi, in ESURF) argued that topographic shielding does not matter." << std::endl;
    print_spawning_notes();
    std::cout << "However spawning was introduced to reduce computational expense of shielding, so if you"
              << std::endl
              << "have turned topographic shielding off you probably don't need to use spawning." << std::endl;
    print_shield_file_notes();
    data.RunShielding_Unshielded(run.read_path(), prefix);
  }
  // The analyses that follow read the shielding rasters just written.
  data.add_shielding_fnames_to_raster_vecvec();
}

void erosion_rates(CosmoRun& run, QelCosmoData& data)
{
  const int basic = 0, full = 1, full_on_spawned_basins = 2;
  if (!run.on("calculate_using_muons_and_errors"))
  {
    std::cout << "I am going to calculate basic erosion rates without" << std::endl
              << "muogenic production or errors. This is just a very" << std::endl
              << "fast way to get ballpark erosion rates." << std::endl;
    data.calculate_erosion_rates(basic);
  }
  else if (run.on("use_spawned_basins"))
  {
    std::cout << "I am calculating erosion rates using spawning. " << std::endl
              << "If you haven't run the spawning routine yet this won't work!" << std::endl;
    data.calculate_erosion_rates(full_on_spawned_basins);
  }
  else
  {
    std::cout << "I am calculating erosion rates without spawning. " << std::endl
              << "If you have a big DEM and haven't done shielding this will take ages!" << std::endl;
    data.calculate_erosion_rates(full);
  }
  data.print_results();
}

// One cosmogenic run, read from the read path under cosmo_parameter_prefix,
// through its analyses in their fixed order.
void cosmogenic_basin_runs(CosmoRun& run)
{
  const std::string prefix = run.text("cosmo_parameter_prefix");
  QelCosmoData data(run.read_path(), prefix);
  std::cout << "Got the CosmoData, I am going to write the basin data and stream order rasters now." << std::endl;
  if (run.on("check_cosmo_basins"))
    data.print_basins_to_for_checking();
  if (run.on("spawn_cosmo_basins"))
  {
    std::cout << "I am spawning rasters. " << std::endl
              << "Please note that if you want to use these rasters you need to run this program again" << std::endl
              << "Using the updated parameter file produced by this routine that has _spawned in its name."
              << std::endl;
    data.BasinSpawnerMaster(run.read_path(), prefix, run.count("spawn_padding_pixels"));
  }
  if (run.on("make_shielding_rasters"))
    shielding_rasters(run, data, prefix);
  if (run.on("calculate_nested_erosion_rates"))
  {
    std::cout << "I am now going to calculate nested erosion rates for you." << std::endl
              << "This starts with the smallest nested basin and then" << std::endl
              << "progressively calculates the erosion rates from the proportions" << std::endl
              << "of the basin remaining. " << std::endl;
    const std::map<int, std::list<int>> nesting_map = data.calculate_nesting_map();
    data.print_nesting_map_to_screen(nesting_map);
    data.cosmogenic_analysis_nested_build_erosion_rasters(nesting_map, run.write_path(), run.Parameters.WriteFname);
  }
  if (run.on("calculate_soil_erosion_rates"))
  {
    std::cout << "I am now going to calculate erosion rates from soil samples." << std::endl
              << "This is a purely local calculation." << std::endl;
    const int soil_samples = 3;
    data.calculate_erosion_rates(soil_samples);
    data.print_results();
  }
  if (run.on("calculate_erosion_rates"))
    erosion_rates(run, data);
  if (run.on("print_scaling_and_shielding_rasters"))
  {
    std::cout << "Let me print the scaling and shielding rasters for you." << std::endl;
    data.print_scaling_and_shielding_complete_rasters();
  }
}

// ---------------------------------------------------------------------------
// Production and pressure rasters of the DEM
// ---------------------------------------------------------------------------

// The atmosphere grids of the forward models are read from the working
// directory.
const char* const kAtmospherePath = "./";

void production_and_pressure_rasters(CosmoRun& run)
{
  if (run.on("print_production_raster"))
  {
    std::cout << "I am going to print the production raster for you." << std::endl;
    QelCosmoRaster cosmo(run.DEM);
    run.write(cosmo.calculate_production_raster(run.DEM, kAtmospherePath), "_PROD");
  }
  if (run.on("print_pressure_raster"))
  {
    std::cout << "I am going to print the pressure raster for you." << std::endl;
    QelCosmoRaster cosmo(run.DEM);
    run.write(cosmo.calculate_atm_pressure_raster(run.DEM, kAtmospherePath), "_ATMPRESSURE");
  }
}

// ---------------------------------------------------------------------------
// The nuclide test benches
// ---------------------------------------------------------------------------

// A test particle at the effective depth transient_effective_depth_test.
QelCRNParticle test_particle(const CosmoRun& run)
{
  QelCRNParticle particle;
  particle.create(0, 0.0, 0.0, 0.0, run.number("transient_effective_depth_test"), 0.0);
  return particle;
}

// The value of a table cell, or nodata where a ratio divides by zero.
float ratio_or_nodata(float numerator, float denominator)
{
  return denominator != 0.0f ? numerator / denominator : kNoData;
}

// A finite value, or `nodata` counted in `count`: extreme keys can take the
// nuclide and landscape formulas beyond the range of a float.
float finite_or_nodata(float value, long long& count, float nodata = kNoData)
{
  if (std::isfinite(value))
    return value;
  ++count;
  return nodata;
}

// The one warning of an output whose `count` cells were not finite.
void report_not_finite(const std::string& output, long long count, const std::string& cause,
                       float nodata = kNoData)
{
  if (count > 0)
    std::cout << "Warning: " << count << " cells of " << output << " are not finite numbers (" << cause
              << " take the formulas beyond the range of a float); they hold nodata (" << qel_format_general(nodata, 9)
              << ")." << std::endl;
}

// The three nuclides of the adjustment table, each with its step-change form
// and its inversion.
struct AdjustingNuclide
{
    void (QelCRNParticle::*steady_state)(double, const QelCRNParameters&);
    void (QelCRNParticle::*step_change)(double, double, double, const QelCRNParameters&);
    std::vector<double> (QelCRNParticle::*inversion)(double, QelCRNParameters&, double, double);
    double QelCRNParticle::*concentration;
};

const AdjustingNuclide kAdjustingNuclides[] = {
    {&QelCRNParticle::update_10Be_SSfull, &QelCRNParticle::update_10Be_step_change,
     &QelCRNParticle::apparent_erosion_10Be_COSMOCALC_prescaled, &QelCRNParticle::Conc_10Be},
    {&QelCRNParticle::update_26Al_SSfull, &QelCRNParticle::update_26Al_step_change,
     &QelCRNParticle::apparent_erosion_26Al_COSMOCALC_prescaled, &QelCRNParticle::Conc_26Al},
    {&QelCRNParticle::update_14C_SSfull, &QelCRNParticle::update_14C_step_change,
     &QelCRNParticle::apparent_erosion_14C_COSMOCALC_prescaled, &QelCRNParticle::Conc_14C}};

// 501 rows of the 10Be, 26Al and 14C concentrations after a step change of
// erosion rate, normalised between the two steady states, and the apparent
// erosion rates a surface inversion would give.
void adjustment_time_series(CosmoRun& run)
{
  std::cout << "Hello, I am going to go through some steady scenarios and transient scenarios for you. "
            << std::endl;
  QelCRNParameters params;
  params.reset_scaling(run.text("muon_scheme_for_prediction"));
  params.scale_F_values(run.number("total_shielding_test"), {true, true, false, true});
  const QelCRNParticle at_depth = test_particle(run);
  const double E_old = run.number("effective_erosion_rate"), E_new = run.number("effective_erosion_rate_new");
  const float dt = run.number("transient_CRN_response_end_time") / 500.0f;
  const double rock_density = 2650;

  float C_old[3], C_new[3];
  for (int k = 0; k < 3; ++k)
  {
    QelCRNParticle particle = at_depth;
    (particle.*kAdjustingNuclides[k].steady_state)(E_old, params);
    C_old[k] = static_cast<float>(particle.*kAdjustingNuclides[k].concentration);
    (particle.*kAdjustingNuclides[k].steady_state)(E_new, params);
    C_new[k] = static_cast<float>(particle.*kAdjustingNuclides[k].concentration);
  }

  // A row: the twelve values in the order of the columns, 6 significant digits.
  typedef std::array<float, 12> Row;
  const auto value = [](std::size_t v) {
    return [v](std::ostream& out, const Row& row) { out << qel_format_general(row[v], 6); };
  };
  const QelTableSchema<Row> schema{{"time", value(0)},
                                   {"conc_10Be", value(1)},
                                   {"conc_26Al", value(2)},
                                   {"conc_14C", value(3)},
                                   {"normalised_conc_10Be", value(4)},
                                   {"normalised_conc_26Al", value(5)},
                                   {"normalised_conc_14C", value(6)},
                                   {"app_eros_10Be", value(7)},
                                   {"app_eros_26Al", value(8)},
                                   {"app_eros_14C", value(9)},
                                   {"app_eros_ratio_14C_10Be", value(10)},
                                   {"app_eros_ratio_14C_26Al", value(11)}};
  QelOutputFile table(run.write_path() + run.text("CRN_adjustment_data_file"));
  std::ostream& out = table.stream();
  schema.write_header(out);
  long long not_finite = 0;
  for (int i = 0; i <= 500; ++i)
  {
    const double t = static_cast<double>(static_cast<float>(i) * dt);
    float C[3], normalised[3], apparent[3];
    for (int k = 0; k < 3; ++k)
    {
      // Every row at the test depth: the inversion leaves its particle at
      // the surface, so each nuclide starts from its own copy.
      QelCRNParticle particle = at_depth;
      (particle.*kAdjustingNuclides[k].step_change)(E_old, E_new, t, params);
      C[k] = static_cast<float>(particle.*kAdjustingNuclides[k].concentration);
      normalised[k] = ratio_or_nodata(C[k] - C_old[k], C_new[k] - C_old[k]);
      apparent[k] = static_cast<float>((particle.*kAdjustingNuclides[k].inversion)(rock_density, params, 0, 0)[0]);
    }
    Row row{static_cast<float>(t), C[0], C[1], C[2], normalised[0], normalised[1], normalised[2],
            apparent[0], apparent[1], apparent[2], ratio_or_nodata(apparent[2], apparent[0]),
            ratio_or_nodata(apparent[2], apparent[1])};
    for (float& value : row)
      value = finite_or_nodata(value, not_finite);
    schema.write_row(out, row);
  }
  table.commit();
  report_not_finite("the adjustment table", not_finite, "the rates or the depth of the test particle");
  std::cout << "I'm all done calculating the adjustment response of various nuclides to a step change."
            << std::endl;
}

// The nuclide of the column calculator and its forms.
struct ColumnNuclide
{
    std::string Name;
    std::vector<bool> Flags;  // 10Be, 26Al, 36Cl, 14C
    double QelCRNParticle::*Concentration;
    void (QelCRNParticle::*StepChange)(double, double, double, const QelCRNParameters&);
    void (QelCRNParticle::*StepChangeIntegrated)(double, double, double, const QelCRNParameters&, double, double);
    void (QelCRNParticle::*SteadyIntegrated)(double, const QelCRNParameters&, double, double);
    std::vector<double> (QelCRNParticle::*Inversion)(double, QelCRNParameters&, double, std::string, double,
                                                      double);
};

ColumnNuclide column_nuclide(const std::string& name)
{
  if (name == "Al26")
    return {name, {false, true, false, false}, &QelCRNParticle::Conc_26Al, &QelCRNParticle::update_26Al_step_change,
            &QelCRNParticle::update_26Al_step_change_depth_integrated,
            &QelCRNParticle::update_26Al_SSfull_depth_integrated, &QelCRNParticle::apparent_erosion_26Al_COSMOCALC};
  if (name == "C14")
    return {name, {false, false, false, true}, &QelCRNParticle::Conc_14C, &QelCRNParticle::update_14C_step_change,
            &QelCRNParticle::update_14C_step_change_depth_integrated,
            &QelCRNParticle::update_14C_SSfull_depth_integrated, &QelCRNParticle::apparent_erosion_14C_COSMOCALC};
  if (name != "Be10")
    std::cout << "You didn't choose a valid nuclide for your test column. Defaulting" << " to 10Be." << std::endl;
  return {"Be10", {true, false, false, false}, &QelCRNParticle::Conc_10Be, &QelCRNParticle::update_10Be_step_change,
          &QelCRNParticle::update_10Be_step_change_depth_integrated,
          &QelCRNParticle::update_10Be_SSfull_depth_integrated, &QelCRNParticle::apparent_erosion_10Be_COSMOCALC};
}

void print_rates_and_time(double E_old, double E_new, double t)
{
  std::cout << "The initial erosion rate is: " << E_old << " and the new erosion rate is: " << E_new << std::endl
            << "The time since the step is: " << t << std::endl;
}

// The full_transient mode: a column of samples carried through the erosion
// history of transient_history_file, written to transient_particle_data_file.
void transient_column(CosmoRun& run, const std::string& scheme)
{
  std::cout << "\n\n\n" << qel_rule(26) << std::endl
            << "I am implementing a transient column. " << std::endl
            << "This requires a transient erosion file." << std::endl
            << "See the help file for the format of this file." << std::endl
            << "It is a csv with three columns with headers: " << std::endl
            << "time,rate,removal" << std::endl
            << "time is the time before present of the change. So must be increasing in time" << std::endl
            << "rate erosion rate in m per year." << std::endl
            << "removal is a depth of removal in the past." << std::endl
            << "removal will be triggered if the subsequent time is the same as the past time, otherwise ignored"
            << std::endl
            << "The last row is the erosion rate as the background and must have a time of -9999" << std::endl;
  QelParticleColumn column;
  const std::string history = run.read_path() + run.text("transient_history_file");
  try
  {
    column.read_erosion_time_series(history);
  }
  catch (const QelFatalStop& stop)
  {
    // The reader knows the file, not the key that named it.
    qel_fatal(stop.message() + "\nThe erosion history is transient_history_file (\"" + history +
              "\", read path + the key's value); fix that file or the key.");
  }
  const float increase = column.calculate_increase_in_depth_from_erosion_timeseries();
  std::cout << "The change in the starting depth is: " << increase << std::endl;
  std::vector<float> depths;
  const float spacing = run.number("transient_column_sample_spacing");
  for (int i = 0; i < run.count("transient_column_n_samples"); ++i)
    depths.push_back(static_cast<float>(i) * spacing);
  column.calculate_CRN_conc_from_erosion_timeseries(depths, increase, run.number("transient_column_latitude"),
                                                    run.number("transient_column_longitude"),
                                                    run.number("transient_column_elevation"), scheme,
                                                    kAtmospherePath);
  column.print_particle_properties_3CRN(run.write_path() + run.text("transient_particle_data_file"));
  std::cout << "Okay, folks, I am quitting now, I'm exhausted." << std::endl;
}

// The column calculator on a test particle. False when the run ends here:
// after the full history, or for a mode it does not know.
bool column_calculator(CosmoRun& run)
{
  std::cout << "Let me make a column for you to test some concentrations." << std::endl;
  const std::string scheme = run.text("muon_scheme_for_prediction");
  const double shielding = run.number("total_shielding_test");
  const double top = run.number("transient_effective_depth_test_top");
  const double bottom = run.number("transient_effective_depth_test_bottom");
  QelCRNParticle particle = test_particle(run);
  QelCRNParameters params;
  params.reset_scaling(scheme);
  const ColumnNuclide nuclide = column_nuclide(run.text("nuclide_for_prediction"));
  params.scale_F_values(shielding, nuclide.Flags);

  std::cout << "\n\n\n" << qel_rule(63) << std::endl
            << "I am using the " << scheme << " scaling with a total shielding of: " << shielding << std::endl
            << "The nuclide parameters are: " << std::endl;
  params.print_parameters_to_screen(nuclide.Flags);
  std::cout << qel_rule(63) << "\n\n" << std::endl;

  const std::string mode = run.text("column_mode");
  const double E_old = run.number("effective_erosion_rate"), E_new = run.number("effective_erosion_rate_new");
  const double t = run.number("time_since_step");
  double C = 0;
  if (mode == "step_change")
  {
    std::cout << "I am now going to simulate a step change in erosion rate" << std::endl;
    (particle.*nuclide.StepChange)(E_old, E_new, t, params);
    C = particle.*nuclide.Concentration;
    std::cout << "Okay, I got particle with a step change." << std::endl
              << "The nuclide is " << nuclide.Name << std::endl
              << "The depth of the particle, in effective depth units (g/cm^2) is: " << particle.get_effective_dLoc()
              << std::endl;
    print_rates_and_time(E_old, E_new, t);
  }
  else if (mode == "step_change_depth_integrated")
  {
    std::cout << "I am now going to simulate a step change in erosion rate with depth integration" << std::endl;
    (particle.*nuclide.StepChangeIntegrated)(E_old, E_new, t, params, top, bottom);
    C = particle.*nuclide.Concentration;
    std::cout << "Okay, I got particle with a step change. This is DEPTH INTEGRATED" << std::endl
              << "The nuclide is " << nuclide.Name << std::endl
              << "The top and  bottom effective depths are: " << top << ", " << bottom << std::endl;
    print_rates_and_time(E_old, E_new, t);
  }
  else if (mode == "full_transient")
  {
    transient_column(run, scheme);
    return false;
  }
  else if (mode == "steady_state")
  {
    (particle.*nuclide.SteadyIntegrated)(E_old, params, 0, 0);
    C = particle.*nuclide.Concentration;
    std::cout << "Okay, I got a steady state particle, the nuclide is " << nuclide.Name
              << " and the concentration is: " << C << " atoms/g" << std::endl;
  }
  else
  {
    std::cout << "You said you wanted a transient column calculator but did not give me an appropriate mode"
              << std::endl
              << "Currently the functioning modes are step_change, full_transient, and steady_state" << std::endl
              << "You chose: " << mode << std::endl
              << "I am exiting the program." << std::endl;
    return false;
  }
  if (mode != "steady_state")
    std::cout << " The concentration is: " << C << " atoms/g" << std::endl;
  if (C != -99)
  {
    std::cout << "Let me check what the apparent erosion rate would be in COSMOCALC" << std::endl;
    const std::vector<double> rates = (particle.*nuclide.Inversion)(2650, params, shielding, scheme, 0, 0);
    std::cout << "Apparent erosion rates are:" << std::endl
              << rates[0] << " g/cm^3/yr" << std::endl
              << rates[1] << " m/yr" << std::endl;
  }
  return true;
}

// Write path + the key's value, or the output prefix + the suffix for "NULL".
std::string named_output(const CosmoRun& run, const std::string& key, const std::string& suffix)
{
  const std::string name = run.text(key);
  return name == "NULL" ? run.prefix() + suffix : run.write_path() + name;
}

// ---------------------------------------------------------------------------
// A basin after a step change of uplift
// ---------------------------------------------------------------------------

// The junction of the step-change basin: the first that the outlet table
// snaps to, or the largest complete catchment of the DEM.
int step_change_junction(const CosmoRun& run, const QelFlowInfo& flow, const QelJunctionNetwork& network,
                         const QelIndexRaster& contributing, const QelRaster& filled, const QelRasterInfo& header)
{
  std::vector<int> junctions;
  if (run.on("get_basins_from_outlets"))
  {
    std::cout << "I am getting a specific basin to simulate" << std::endl
              << "I am going to get basins lat-long coordinates" << std::endl
              << "I need a csv with a latitude and a longitude location of the basin outlet." << std::endl;
    const std::string outlets = run.read_path() + run.text("basin_outlet_csv");
    std::cout << "The file is: " << outlets << std::endl;
    // Outlets snap down their flow paths to a channel of order 3 or more.
    junctions = network.snap_point_locations_to_upstream_junctions_from_latlong_csv(
        outlets, run.count("search_radius_nodes"), 3, flow, header);
    if (junctions.empty())
      qel_fatal("\nFATAL ERROR: no outlet of " + outlets + " snaps to a junction of the channel network.");
  }
  else
  {
    std::cout << "You did not supply a basin outlet file so I will assume you want the largest complete catchment "
                 "in this DEM."
              << std::endl
              << "Let me get that for you now." << std::endl;
    // Base-level junctions whose basins the edge does not touch; when every
    // basin touches it, all of them.
    std::vector<int> base_levels = network.get_BaseLevelJunctions();
    std::vector<int> complete = network.Prune_Junctions_Edge_Ignore_Outlet_Reach(base_levels, flow, filled);
    junctions = network.Prune_Junctions_Largest(complete.empty() ? base_levels : complete, flow, contributing);
  }
  return junctions.front();
}

// Steepness of a steady channel under uplift U: (U / K)^(1/n).
float steady_steepness(float uplift, float K, float n)
{
  return n == 1.0f ? uplift / K : std::pow(uplift / K, 1.0f / n);
}

void step_change_rasters(CosmoRun& run)
{
  std::cout << "Hi there. I am going to make some rasters to model a step change in erosion rate" << std::endl
            << "I'll be using some theory from Haskel and Vitrac 2013" << std::endl
            << "Which was nicely abbreviated by Carrow and Belquist and Carrow 2019" << std::endl
            << "\n\n\n\nBefore I start, I need to make sure the raster is filled. " << std::endl;
  const QelRasterInfo header(run.DEM);
  float min_slope = run.number("min_slope_for_fill");
  QelRaster filled = run.on("carve_before_fill") ? run.DEM.Breaching_Lindsay2016().fill(min_slope)
                                                 : run.DEM.fill(min_slope);
  std::cout << "Flow routing in the initial DEM." << std::endl;
  QelFlowInfo flow(filled);
  std::cout << "Getting the junction network" << std::endl;
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork network(
      flow.get_sources_index_threshold(contributing, run.count("threshold_contributing_pixels")), flow);

  const int junction = step_change_junction(run, flow, network, contributing, filled, header);
  std::cout << "The junction number is: " << junction << std::endl;
  const int outlet = network.get_Node_of_Junction(junction);
  int outlet_row = 0, outlet_col = 0;
  flow.retrieve_current_row_and_col(outlet, outlet_row, outlet_col);
  const float z_outlet = filled.get_data_element(outlet_row, outlet_col);
  std::cout << "The outlet elevation is: " << z_outlet << std::endl;

  std::cout << "I am calculating the chi coordinate." << std::endl;
  std::vector<int> outlets{outlet};
  // Every node drains at least one cell of area, so chi reaches all of them.
  QelRaster chi = flow.get_upslope_chi_from_multiple_starting_nodes(outlets, run.number("m_over_n"),
                                                                    run.number("A_0"), 0.5f);

  std::vector<int> basin_nodes = flow.get_upslope_nodes(outlet);
  float chi_max = 0, last_chi = 0;
  for (int node : basin_nodes)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    last_chi = chi.get_data_element(row, col);
    chi_max = std::max(chi_max, last_chi);
  }
  std::cout << "max_chi: " << chi_max << " and test max chi = " << last_chi << std::endl;
  if (chi_max <= 0)
    qel_fatal("\nFATAL ERROR: the basin of junction " + std::to_string(junction) +
              " has no chi above 0, so no erodibility can give it the relief step_change_old_relief.");

  const float U_old = run.number("step_change_uplift_old"), U_new = run.number("step_change_uplift_new");
  const float n = run.number("n"), t = run.number("step_change_uplift_age");
  const float K = U_old * std::pow(run.number("step_change_old_relief") / chi_max, -n);
  std::cout << "The calculated K value is: " << K << std::endl;
  const float k_old = steady_steepness(U_old, K, n), k_new = steady_steepness(U_new, K, n);
  std::cout << "The kn values are: " << k_old << " upstream and " << k_new << " downstream " << std::endl;
  if (!(std::isfinite(K) && K > 0 && std::isfinite(k_old) && k_old > 0 && std::isfinite(k_new) && k_new > 0))
    qel_fatal("\nFATAL ERROR: with n = " + qel_format_general(n, 9) + " the step change has no finite erodibility "
              "and channel steepness (K = " + qel_format_general(K, 9) + ", steepness " + qel_format_general(k_old, 9) +
              " before and " + qel_format_general(k_new, 9) + " after the step); choose n nearer 1.");
  if (n > 1.0f && k_new == k_old)
    qel_fatal("\nFATAL ERROR: with n above 1 the knickpoint needs different uplift rates before and after the "
              "step; step_change_uplift_old and step_change_uplift_new are both " + qel_format_general(U_old, 9) +
              ".");

  float chi_knickpoint = 0, z_knickpoint = 0;
  if (n == 1.0f)
  {
    chi_knickpoint = K * t;
    z_knickpoint = U_new * t + z_outlet;
  }
  else if (n > 1.0f)
  {
    chi_knickpoint = (U_new - U_old) * t / (k_new - k_old);
    z_knickpoint = (U_new - U_old) * t * k_new / (k_new - k_old) + z_outlet;
  }
  else
  {
    chi_knickpoint = n * U_old * t / k_old;
    z_knickpoint = (U_new + (1 - n) * U_old) * t + z_outlet;
  }
  std::cout << "The chi of the knickpoint is: " << chi_knickpoint << " and its elevation is: " << z_knickpoint
            << std::endl;

  // Written once the keys are known to give a step change.
  run.write(chi, "_SC_CHI");
  QelCosmoRaster cosmo(chi);
  QelRaster erosion, elevation, time_since_step;
  cosmo.calculate_step_change_rasters(flow, basin_nodes, chi, erosion, elevation, time_since_step, t, U_old, U_new,
                                      chi_knickpoint, z_knickpoint, n, k_old, k_new, z_outlet, K);
  QelRaster node_type, landscape;
  cosmo.calculate_step_change_hillslopes(elevation, node_type, landscape, erosion, time_since_step,
                                         run.Parameters.BoundaryConditions,
                                         run.count("step_change_contributing_pixels"),
                                         U_old, run.number("step_change_Sc_old"), run.number("step_change_Sc_new"));

  long long not_finite = 0;
  QelRaster hillshade = landscape.hillshade(45.0f, 315.0f, 1.0f);
  for (QelRaster* raster : {&erosion, &landscape, &time_since_step, &hillshade})
  {
    // Each raster's own nodata value: the DEM's may not be -9999.
    const float nodata = static_cast<float>(raster->get_NoDataValue());
    for (int row = 0; row < raster->get_NRows(); ++row)
      for (int col = 0; col < raster->get_NCols(); ++col)
        raster->set_data_element(row, col, finite_or_nodata(raster->get_data_element(row, col), not_finite, nodata));
  }
  report_not_finite("the step-change rasters", not_finite, "the uplift rates, n and the age of the step",
                    static_cast<float>(elevation.get_NoDataValue()));
  erosion.write_raster(named_output(run, "background_erosion_rate_raster_prefix", "_SC_ERATE"), run.extension());
  run.write(landscape, "_SC_DEM");
  time_since_step.write_raster(named_output(run, "time_since_change_raster_prefix", "_SC_STEPTIME"),
                               run.extension());
  run.write(node_type, "_SC_TAG");
  run.write(hillshade, "_SC_DEM_hs");
}

// ---------------------------------------------------------------------------
// Concentrations over the DEM
// ---------------------------------------------------------------------------

// The input rasters of the forward models, on the DEM's grid.
struct ForwardInputs
{
    QelRaster Production;
    QelRaster ErosionRate;
};

struct ShieldingInputs
{
    QelRaster SelfShielding;
    QelRaster SnowShielding;
    QelRaster TopographicShielding;
};

// Where the erosion and time rasters of a step change are read: the write
// path when this run's step-change block wrote them there, else the read
// path.
std::string step_change_raster_path(const CosmoRun& run)
{
  return run.on("make_step_change_rasters") ? run.write_path() : run.read_path();
}

// The raster named by the key (read from `path`), or a constant raster.
QelRaster named_or_constant(const CosmoRun& run, QelRasterMaker& maker, const std::string& key,
                            const std::string& path, float constant)
{
  const std::string name = run.text(key);
  if (name != "NULL")
    return QelRaster(run.Parameters.raster_path_of(key, path), run.extension());
  maker.set_to_constant_value(constant);
  return maker.return_as_raster();
}

// `trailing` ends the file-name line: the concentration block ends it, the
// accumulation block lets the next line follow on it.
QelRaster production_raster(CosmoRun& run, QelCosmoRaster& cosmo, const char* warning, const char* trailing)
{
  if (!run.on("load_production_raster"))
  {
    QelRaster production = cosmo.calculate_production_raster(run.DEM, kAtmospherePath);
    std::cout << "I've got the production raster." << std::endl;
    return production;
  }
  const std::string name = run.Parameters.dem_name() + run.text("production_raster_suffix");
  std::cout << "Let me load a production raster. " << std::endl
            << warning << std::endl
            << "The production raster filename is: " << name << trailing;
  const QelRasterInfo header(name, run.extension());
  QelRaster production(name, run.extension());
  std::cout << "I've got the production raster." << std::endl;
  return production;
}

const char* const kErosionLoadingLine =
    "I am loading an erosion raster. This is typically in g/cm^2/yr but for the step change it is in m/yr";

// The raster background_erosion_rate_raster_prefix, in the units it was
// written in, or the constant effective_erosion_rate.
QelRaster erosion_raster(const CosmoRun& run, QelRasterMaker& maker)
{
  if (run.text("background_erosion_rate_raster_prefix") != "NULL")
    std::cout << kErosionLoadingLine << std::endl;
  return named_or_constant(run, maker, "background_erosion_rate_raster_prefix", step_change_raster_path(run),
                           run.number("effective_erosion_rate"));
}

// The production and erosion-rate rasters; `warning` and `trailing` as for
// production_raster.
ForwardInputs forward_inputs(CosmoRun& run, QelCosmoRaster& cosmo, QelRasterMaker& maker, const char* warning,
                             const char* trailing)
{
  ForwardInputs inputs;
  inputs.Production = production_raster(run, cosmo, warning, trailing);
  inputs.ErosionRate = erosion_raster(run, maker);
  return inputs;
}

ShieldingInputs shielding_inputs(const CosmoRun& run, QelRasterMaker& maker)
{
  ShieldingInputs inputs;
  inputs.SelfShielding = named_or_constant(run, maker, "self_shielding_raster_prefix", run.read_path(),
                                           run.number("self_shield_eff_thickness"));
  inputs.SnowShielding = named_or_constant(run, maker, "snow_shielding_raster_prefix", run.read_path(),
                                           run.number("snow_shield_eff_thickness"));
  inputs.TopographicShielding =
      named_or_constant(run, maker, "topographic_shielding_raster_prefix", run.read_path(), 1.0f);
  return inputs;
}


void concentration_raster(CosmoRun& run)
{
  std::cout << "I will now calculate the concentration of your nuclide at each pixel in your raster." << std::endl
            << "For pixels with landslides, this is the mean concentration of the eroded material. " << std::endl;
  QelRasterMaker maker(run.DEM);
  QelCosmoRaster cosmo(run.DEM);
  std::cout << "Let me make the production raster." << std::endl;
  QelRaster production = production_raster(
      run, cosmo, "At the moment there is no error checking so if you don't have this raster the program will fail. ",
      "\n");
  ShieldingInputs shielding = shielding_inputs(run, maker);
  QelRaster erosion = erosion_raster(run, maker);
  QelRaster time_since_change =
      named_or_constant(run, maker, "time_since_change_raster_prefix", step_change_raster_path(run), 0.0f);
  const std::string nuclide = run.text("nuclide_for_prediction");
  const std::string scheme = run.text("muon_scheme_for_prediction");
  std::cout << "The nuclide you are using is: " << nuclide << std::endl;
  const QelRaster concentration =
      run.on("calculate_step_change_CRN_concentration_raster")
          ? cosmo.calculate_CRN_concentration_raster_step_change(
                nuclide, scheme, erosion, time_since_change, production, shielding.TopographicShielding,
                run.number("step_change_uplift_old"), run.number("step_change_uplift_new"),
                run.number("rock_density_kg_m3"), false, false)
          : cosmo.calculate_CRN_concentration_raster(nuclide, scheme, erosion, production,
                                                       shielding.TopographicShielding, shielding.SelfShielding,
                                                       shielding.SnowShielding, false, false);
  concentration.write_raster(named_output(run, "cosmo_concentration_raster_prefix", "_CONC"), run.extension());
}

// ---------------------------------------------------------------------------
// Accumulated concentrations and erosion rates from concentrations
// ---------------------------------------------------------------------------

// What the products of the accumulation block share: one routing of the
// filled DEM and the forward-model rasters of the unfilled one.
struct Accumulation
{
    CosmoRun& Run;
    QelFlowInfo Flow;
    ForwardInputs Inputs;
};

std::vector<int> threshold_sources(const QelFlowInfo& flow, int threshold)
{
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  return flow.get_sources_index_threshold(contributing, threshold);
}

void accumulated_concentration(Accumulation& a)
{
  CosmoRun& run = a.Run;
  QelRaster concentration(run.Parameters.raster_path_of("cosmo_concentration_raster_prefix"), run.extension());
  std::cout << "\n\n" << qel_rule(33) << std::endl
            << "I will now calculate the accumulated concentration of your nuclide." << std::endl;
  QelCosmoRaster cosmo(run.DEM);
  QelRaster accumulated = cosmo.calculate_accumulated_CRN_concentration(concentration, a.Inputs.ErosionRate, a.Flow);
  std::cout << "Done with accumulating the concentration." << std::endl;
  accumulated.write_raster(named_output(run, "cosmo_accumulated_concentration_raster_prefix", "_ACCCONC"),
                           run.extension());

  const std::string column = run.text("concentration_column_name");
  if (run.on("sample_accumulated_conc_in_channels"))
  {
    std::cout << "Let me sample the accumulated concentration in the channels." << std::endl;
    const QelJunctionNetwork network(threshold_sources(a.Flow, run.count("threshold_pixels_for_sampling")), a.Flow);
    std::cout << "I am going to print the thinned channel network now." << std::endl;
    network.PrintChannelNetworkToCSV_WithValuesThinned(a.Flow, run.prefix() + "_SAMPLED_CN", accumulated,
                                                       run.count("thinning_factor_for_sampling"), column);
    std::cout << "I've printed the channel network. " << std::endl;
  }
  if (run.on("print_outlet_accumulated_concentration"))
  {
    // One row for the outlet of every basin of the DEM.
    std::vector<int> outlets = a.Flow.get_BaseLevelNodes();
    a.Flow.print_vector_of_nodeindices_to_csv_file_with_latlong(
        outlets, named_output(run, "cosmo_accumulated_concentration_points_fname", "_ACCCONC_pts.csv"), accumulated,
        column);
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
  int node = flow.get_node_index_of_coordinate_point(x[p], y[p]);
  const std::vector<int>& receivers = flow.get_Receivers();
  long cells = 0;
  double metres = 0;
  while (node != snapped_node && receivers[static_cast<std::size_t>(node)] != node)
  {
    metres += flow.step_length(node);
    node = receivers[static_cast<std::size_t>(node)];
    ++cells;
  }
  std::cout << "The sample of data row " << p + 1 << " of " << points_file << " moved " << cells
            << (cells == 1 ? " cell" : " cells") << " (" << qel_format_general(metres, 6)
            << " m) down its flow path to its channel node." << std::endl;
}

// The file of the erosion-rate calculator's point table.
std::string erosion_rate_points_file(CosmoRun& run)
{
  if (run.on("erate_use_accumulated_points"))
  {
    std::cout << "I'm going to use accumulated points for the point file." << std::endl
              << "This is typicall calculated alongside accumulation rasters to check" << std::endl
              << "If the erosion calculator is working or for step change simulations" << std::endl;
    const std::string name = run.prefix() + "_SAMPLED_CN.csv";
    std::cout << "The points file is " << name << std::endl;
    return name;
  }
  std::cout << "I am reading points from the file: " << run.text("points_filename") << std::endl;
  return run.read_path() + run.text("points_filename");
}

// The measured concentrations of the point table; a table without
// coordinates or points, or without the concentration column, stops.
std::vector<float> checked_concentrations(const CosmoRun& run, const QelSpatialCSVReader& points,
                                          const std::string& points_file)
{
  points.require_points("sample", false);
  const std::string column = run.text("concentration_column_name");
  if (!points.is_column_in_csv(column))
    qel_fatal("\nFATAL ERROR: the point table has no column \"" + column +
              "\" (concentration_column_name) of measured concentrations.");
  return qel_measured_concentrations(points, column, points_file);
}

void erosion_rates_from_concentrations(Accumulation& a)
{
  CosmoRun& run = a.Run;
  std::cout << "\n\n" << qel_rule(35) << std::endl << "I am now entering the erosion rate calculator." << std::endl;
  const std::string nuclide = run.text("nuclide_for_prediction");
  const std::string scheme = run.text("muon_scheme_for_prediction");
  const std::string points_file = erosion_rate_points_file(run);
  const QelSpatialCSVReader points(run.Header, points_file);
  const std::vector<float> measured = checked_concentrations(run, points, points_file);
  const std::string column = run.text("concentration_column_name");

  const QelJunctionNetwork network(threshold_sources(a.Flow, run.count("threshold_contributing_pixels")), a.Flow);
  if (run.on("print_channels_to_csv"))
  {
    std::cout << "I am going to print the channel network." << std::endl;
    network.PrintChannelNetworkToCSV(a.Flow, run.prefix() + "_CN");
    std::cout << "I've printed the channel network. " << std::endl;
    if (run.on("convert_csv_to_geojson"))
    {
      std::cout << "Let me convert that data to json." << std::endl;
      qel_write_geojson_copy(run.prefix() + "_CN.csv", run.prefix() + "_CN.geojson");
    }
  }
  int zone = 0;
  bool is_north = false;
  points.get_UTM_information(zone, is_north);
  std::cout << "The UTM zone is: " << zone << " and it " << (is_north ? "is north." : "is south.") << std::endl;
  std::vector<float> x, y;
  points.get_x_and_y_from_latlong(x, y);
  std::cout << "The x and y data are: " << std::endl;
  for (std::size_t i = 0; i < x.size(); ++i)
    std::cout << x[i] << "," << y[i] << std::endl;

  std::cout << "I'm snapping some points" << std::endl
            << "I am going for the closest channel of first order." << std::endl;
  // Down the flow path to the first channel node, however far; the radius
  // is not read by this search.
  std::vector<int> snapped_points, snapped_nodes;
  network.snap_point_locations_to_nearest_channel_node_index(x, y, 4, 1, a.Flow, snapped_points, snapped_nodes);
  std::cout << "The number of snapped points is: " << snapped_points.size() << std::endl;
  for (std::size_t k = 0; k < snapped_points.size(); ++k)
    print_snapping_distance(a.Flow, points_file, snapped_points[k], x, y, snapped_nodes[k]);

  QelRasterMaker maker(run.DEM);
  ShieldingInputs shielding = shielding_inputs(run, maker);
  maker.set_to_constant_value(static_cast<float>(a.Inputs.Production.get_NoDataValue()));
  QelRaster unread = maker.return_as_raster();
  QelCosmoRaster cosmo(run.DEM);

  std::cout << "Let me calculate the erosion rate for you. " << std::endl;
  struct Sample
  {
      double latitude, longitude;
      float concentration, predicted, rate, mm_per_year;
  };
  typedef const Sample& R;
  const QelTableSchema<Sample> schema{
      {"latitude", [](std::ostream& out, R r) { out << qel_format_general(r.latitude, 9); }},
      {"longitude", [](std::ostream& out, R r) { out << qel_format_general(r.longitude, 9); }},
      {"concentration", [](std::ostream& out, R r) { out << qel_format_general(r.concentration, 8); }},
      {"predicted_conc", [](std::ostream& out, R r) { out << qel_format_general(r.predicted, 8); }},
      {"apparent_eff_e", [](std::ostream& out, R r) { out << qel_format_general(r.rate, 8); }},
      {"apparent_e_mm_yr", [](std::ostream& out, R r) { out << qel_format_general(r.mm_per_year, 8); }}};
  QelOutputFile table(run.prefix() + "_CN_ERATE.csv");
  std::ostream& out = table.stream();
  schema.write_header(out);
  std::cout << "The concentration column name is: " << column << std::endl;
  const float density = run.number("rock_density_kg_m3");
  QelCoordinateConverterLLandUTM converter;
  std::size_t without_production = 0, without_uniform_rate = 0;
  for (std::size_t k = 0; k < snapped_points.size(); ++k)
  {
    const float C = measured[static_cast<std::size_t>(snapped_points[k])];
    std::cout << "\n\nProcessing sample " << k + 1 << " of " << snapped_points.size() << ". "
              << "The concentration is: " << C << std::endl;
    float predicted = 0;
    QelErateSearch outcome = QelErateSearch::Found;
    const float E = cosmo.calculate_eff_erate_from_conc(C, nuclide, scheme, unread, a.Inputs.Production,
                                                        shielding.TopographicShielding, shielding.SelfShielding,
                                                        shielding.SnowShielding, unread, a.Flow, snapped_nodes[k],
                                                        predicted, &outcome);
    double latitude = 0, longitude = 0;
    a.Flow.get_lat_and_long_from_current_node(snapped_nodes[k], latitude, longitude, converter);
    std::cout << "The erosion rate is: " << E << std::endl;
    // A sample without a rate has no rate in any unit.
    const float mm_per_year = E == kNoData ? kNoData : E * 10000.0f / density;
    if (outcome == QelErateSearch::NoProduction)
      ++without_production;
    if (outcome == QelErateSearch::NoUniformRate)
      ++without_uniform_rate;
    schema.write_row(out, Sample{latitude, longitude, C, predicted, E, mm_per_year});
  }
  table.commit();
  if (without_production > 0)
    std::cout << "Warning: " << without_production << " of the " << snapped_points.size() << " snapped samples "
              << "have no erosion rate (no node of their basin has production scaling and shielding); their rates "
              << "are nodata (-9999)." << std::endl;
  if (without_uniform_rate > 0)
    std::cout << "Warning: " << without_uniform_rate << " of the " << snapped_points.size() << " snapped samples "
              << "have no erosion rate (no uniform erosion rate above 0 predicts their measured concentration: "
              << "check the snow and self shielding, the shielding rasters and the concentrations); their rates "
              << "and predicted concentrations are nodata (-9999)." << std::endl;
}

// The filled DEM, routed once, with the forward-model rasters, for the
// upslope means, the accumulated concentrations and the inverse model.
void accumulation_block(CosmoRun& run)
{
  QelRaster filled;
  if (run.on("raster_is_filled"))
  {
    std::cout << "You have chosen to use a filled raster." << std::endl;
    filled = run.DEM;
  }
  else
  {
    float min_slope = run.number("min_slope_for_fill");
    std::cout << "Let me fill that raster for you, the min slope is: " << min_slope << std::endl;
    filled = run.DEM.fill(min_slope);
  }
  std::cout << "\t Flow routing..." << std::endl;
  Accumulation a{run, QelFlowInfo(), {}};
  std::vector<std::string> boundary_conditions = run.Parameters.BoundaryConditions;
  a.Flow.create(boundary_conditions, filled);
  filled = QelRaster();

  QelCosmoRaster cosmo(run.DEM);
  QelRasterMaker maker(run.DEM);
  std::cout << "Let me make or get the production raster." << std::endl;
  a.Inputs = forward_inputs(run, cosmo, maker, "If you don't have this raster the program will fail. ", "");
  if (run.text("background_erosion_rate_raster_prefix") == "NULL")
    std::cout << "I am accumulating based on a steady raster" << std::endl
              << "The erosion rate is based on the parameter effective_erosion_rate" << std::endl;
  else if (run.on("convert_units_when_input_erosion_in_m_yr"))
    a.Inputs.ErosionRate.raster_multiplier(
        static_cast<float>(static_cast<double>(run.number("rock_density_kg_m3")) * 0.1));

  if (run.on("calculate_average_erosion_from_erosion_raster"))
  {
    std::cout << "I am getting the averaged erosion rate. It will be in the same units as the erosion raster"
              << std::endl;
    run.write(a.Flow.upslope_average(a.Inputs.ErosionRate), "_AVGEROS");
  }
  if (run.on("calculate_accumulated_CRN_concentration"))
    accumulated_concentration(a);
  if (run.on("calculate_erosion_rates_new"))
    erosion_rates_from_concentrations(a);
}

bool accumulation_switched_on(const CosmoRun& run)
{
  for (const char* key : {"calculate_accumulated_CRN_concentration",
                          "calculate_accumulated_CRN_concentration_from_points", "calculate_erosion_rates_new",
                          "calculate_average_erosion_from_erosion_raster"})
    if (run.on(key))
      return true;
  return false;
}

// ---------------------------------------------------------------------------
// Checks made before the first output is written
// ---------------------------------------------------------------------------

// True when a block of this run computes production scaling or pressure from
// the atmosphere grids of the working directory.
bool reads_atmosphere_grids(const CosmoRun& run)
{
  if (run.on("print_production_raster") || run.on("print_pressure_raster"))
    return true;
  const bool computes_production = !run.on("load_production_raster");
  if (computes_production && (run.on("calculate_CRN_concentration_raster") ||
                              run.on("calculate_step_change_CRN_concentration_raster") ||
                              accumulation_switched_on(run)))
    return true;
  return run.on("transient_column_calculator") && run.text("column_mode") == "full_transient";
}

// The elevations (m) a transient column may have: below the lowest and
// above the highest land.
constexpr float kLowestColumnElevation = -1000, kHighestColumnElevation = 10000;

// A key whose value is a file name in the write path, not a path: a ".."
// component would put the file above the write path.
void require_name_not_path(const CosmoRun& run, const std::string& key)
{
  const std::string name = run.text(key);
  std::size_t start = 0;
  while (start <= name.size())
  {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0)
      qel_fatal("\nFATAL ERROR: " + key + " is \"" + name + "\", which has a \"..\" component; it is a name "
                "in the write path, not a path: give a name without \"..\".");
    start = end + 1;
  }
}

// Inputs that would otherwise stop the run after earlier blocks have
// written their files.
void check_before_any_output(const CosmoRun& run)
{
  for (const char* key : {"cosmo_accumulated_concentration_raster_prefix",
                          "cosmo_accumulated_concentration_points_fname"})
    require_name_not_path(run, key);
  if (run.on("calculate_accumulated_CRN_concentration") && run.text("cosmo_concentration_raster_prefix") == "NULL")
  {
    std::cout << "You have asked me to accumulate cosmo but you didn't give me a concentration raster" << std::endl;
    qel_fatal("\nFATAL ERROR: calculate_accumulated_CRN_concentration needs a concentration raster: set "
              "cosmo_concentration_raster_prefix to its name in the read path (for example the _CONC raster "
              "written by calculate_CRN_concentration_raster).");
  }
  // The nuclide of the forward and inverse models: another name would be
  // computed as 10Be.
  const bool predicts = run.on("calculate_CRN_concentration_raster") ||
                        run.on("calculate_step_change_CRN_concentration_raster") ||
                        run.on("calculate_erosion_rates_new") || run.on("transient_column_calculator");
  const std::string nuclide = run.text("nuclide_for_prediction");
  if (predicts && nuclide != "Be10" && nuclide != "Al26" && nuclide != "C14")
    qel_fatal("\nFATAL ERROR: nuclide_for_prediction is \"" + nuclide + "\", which is not known; the known "
              "nuclides are Be10, Al26 and C14 (names are case-sensitive). No concentration or rate is computed "
              "for another nuclide in its place.");
  // The air pressure of the column comes from the atmosphere grids and a
  // standard-atmosphere profile: beyond the lowest and highest land the
  // elevation means nothing (and far beyond it the pressure is not a number).
  const float elevation = run.number("transient_column_elevation");
  if (run.on("transient_column_calculator") && run.text("column_mode") == "full_transient" &&
      !(elevation >= kLowestColumnElevation && elevation <= kHighestColumnElevation))
    qel_fatal("\nFATAL ERROR: transient_column_elevation is " + qel_format_general(elevation, 6) +
              " m; the air pressure of the column is known only for elevations from " +
              qel_format_general(kLowestColumnElevation, 9) + " to " + qel_format_general(kHighestColumnElevation, 9) +
              " m: give the elevation of the site in metres.");
  if (reads_atmosphere_grids(run))
    qel_require_atmosphere_grids(kAtmospherePath, "the directory the program is started in (no key sets it "
                                 "for the production, pressure, concentration and column blocks)");
  // The grids of a cosmogenic run are where its parameter file says; the
  // run's own loading reports every other fault of its files.
  bool basin_analysis = false;
  for (const char* key : kBasinSwitches)
    basin_analysis = basin_analysis || run.on(key);
  const std::string parameter_file = run.read_path() + run.text("cosmo_parameter_prefix") + ".CRNParam";
  if (basin_analysis && run.text("cosmo_parameter_prefix") != "NULL" && std::ifstream(parameter_file).good())
  {
    QelCosmoData probe;
    probe.load_parameters(parameter_file);
    std::string path = probe.get_PathToAtmosphericData();
    if (!path.empty() && path.back() != '/')
      path += "/";
    qel_require_atmosphere_grids(path, "the folder path_to_atmospheric_data of \"" + parameter_file +
                                           "\" (default ./, the directory the program is started in)");
  }
  // The sample table of the inverse model, unless this run writes it.
  if (run.on("calculate_erosion_rates_new") && !run.on("erate_use_accumulated_points"))
  {
    const std::string points_file = run.read_path() + run.text("points_filename");
    QelRasterInfo header = run.Header;
    checked_concentrations(run, QelSpatialCSVReader(header, points_file), points_file);
  }
}

// The DEM with kNoData in place of its own nodata value. The rasters of
// every block are made on the DEM's grid and take its nodata value, and a
// DEM whose nodata value is 0 (or any value a result can have) would turn a
// shielding depth of 0, or any result equal to it, into nodata.
QelRaster with_result_nodata(const QelRaster& dem)
{
  const float nodata = static_cast<float>(dem.get_NoDataValue());
  if (nodata == kNoData)
    return dem;
  TNT::Array2D<float> cells = dem.get_RasterData();
  for (int row = 0; row < cells.dim1(); ++row)
    for (int col = 0; col < cells.dim2(); ++col)
      if (cells[row][col] == nodata || !std::isfinite(cells[row][col]))
        cells[row][col] = kNoData;
  return QelRaster(dem.get_NRows(), dem.get_NCols(), dem.get_XMinimum(), dem.get_YMinimum(), dem.get_DataResolution(),
                   kNoData, cells, dem.get_GeoReferencingStrings());
}

int cosmo_tool_main(int argc, char* argv[])
{
  QelProgramStartup startup(cosmo_tool_identity(), cosmo_tool_parameters());
  QelRunParameters& parameters = startup.parameters();
  // Held once: the start-up's copy of the DEM is released with the lambda.
  CosmoRun run = [&] {
    const QelLoadedDem loaded = startup.start(argc, argv);
    return CosmoRun{parameters, loaded.Header, with_result_nodata(loaded.DEM)};
  }();

  check_before_any_output(run);
  qel_run_step(run.on("calculate_snow_shielding"), "making the snow-shielding raster", snow_shielding, run);
  qel_run_step(run.on("burn_raster_to_csv"), "burning a raster into a point table", burn_raster_to_table, run);
  qel_run_step(run.on("write_hillshade"), "writing the hillshade", dem_hillshade, run);
  std::cout << qel_rule(31) << std::endl;

  qel_run_step(cosmogenic_run_named(run), "running the cosmogenic basin analyses", cosmogenic_basin_runs, run);
  qel_run_step(true, "writing the production and pressure rasters", production_and_pressure_rasters, run);
  qel_run_step(run.on("CRN_adjustment_timeseries"), "computing the nuclide adjustment time series",
               adjustment_time_series, run);
  if (run.on("transient_column_calculator"))
  {
    qel_set_run_step("running the column calculator");
    // The full history and an unknown mode end the run here.
    if (!column_calculator(run))
      return 0;
  }
  qel_run_step(run.on("make_step_change_rasters"), "making the step-change rasters", step_change_rasters, run);
  qel_run_step(run.on("calculate_CRN_concentration_raster") || run.on("calculate_step_change_CRN_concentration_raster"),
               "computing the concentration raster", concentration_raster, run);
  qel_run_step(accumulation_switched_on(run), "accumulating the concentrations", accumulation_block, run);

  std::cout << "I'm all finished! Have a nice day." << std::endl;
  return 0;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(cosmo_tool_main, argc, argv);
}
