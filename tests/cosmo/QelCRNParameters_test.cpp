// Parameter sets, the choice of a muon scheme by name, the scaling setters,
// the reference production uncertainty and the calibration constants.
#include "cosmo/QelCRNParameters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
// The start value 0.0 makes std::accumulate add in double; an integer 0 would cut each partial sum
// to a whole number. For the default 36Cl fractions it gives 0.903 + 0.0447 + 0.05023 + 0 =
// 0.99793.
double sum_of(const std::array<double, 4>& F) { return std::accumulate(F.begin(), F.end(), 0.0); }
}  // namespace

// Construction alone must yield a usable set, so nothing but the constructor runs here. The maps
// start empty because the calibration constants are filled in only on request.
TEST(QelCRNParameters, NewObjectHoldsTheCreationDefaults)
{
  QelCRNParameters p;
  EXPECT_EQ(p.version, "1.0");
  EXPECT_EQ(p.lambda_10Be, 4.56e-7);
  EXPECT_EQ(p.P0_10Be, 5.11);
  EXPECT_EQ(p.P0_3He, 97.4);
  EXPECT_EQ(p.S_t, 1);
  EXPECT_EQ(p.neutron_S_t, 1);
  EXPECT_EQ(p.Gamma, (std::array<double, 4>{160, 738.6, 2688, 4360}));
  EXPECT_EQ(p.F_36Cl, (std::array<double, 4>{0.903, 0.0447, 0.05023, 0}));
  EXPECT_TRUE(p.CRONUS_data_map.empty());
  EXPECT_TRUE(p.CRONUS_muon_data.empty());
  EXPECT_TRUE(p.NCEP_hgt_second.empty());
}

TEST(QelCRNParameters, ResetScalingAppliesTheNamedSetAndKeepsTheScalingFactors)
{
  QelCRNParameters p;
  // A factor other than the default 1 is needed here: were S_t left at 1, the check below could
  // not tell a kept factor from a reset one.
  p.set_scaling(0.5, 1, 1);
  {
    QelRecordedReport report;
    p.reset_scaling("Braucher");
    EXPECT_EQ(report.text(), "");
  }
  EXPECT_EQ(p.lambda_10Be, 5e-7);
  EXPECT_EQ(p.P0_10Be, 4.3);
  EXPECT_EQ(p.Gamma, (std::array<double, 4>{160, 1500, 1500, 4320}));
  EXPECT_EQ(p.S_t, 0.5);

  // Each scheme writes its own values (one distinctive value per set).
  const struct
  {
      const char* name;
      double P0_10Be, Gamma2, F_10Be_2;
  } cases[] = {{"Schaller", 4.3, 2688, -0.0074},
               {"Granger", 4.3, 2688, 0.004},
               {"BraucherBorchers", 4.061, 1500, 0},
               {"newCRONUS", 4.075213, 11039.2402217, 0.00252519164093}};
  // One object runs through all the schemes in turn, so each set must overwrite what the previous
  // one left. Schaller and Granger share the rate 4.3 and the length 2688, and only F_10Be[2]
  // tells them apart.
  for (const auto& c : cases)
  {
    p.reset_scaling(c.name);
    EXPECT_EQ(p.P0_10Be, c.P0_10Be) << c.name;
    EXPECT_EQ(p.Gamma[2], c.Gamma2) << c.name;
    EXPECT_EQ(p.F_10Be[2], c.F_10Be_2) << c.name;
  }
}

TEST(QelCRNParameters, UnknownSchemeNamesAreReportedAndGiveBraucher)
{
  // Matching is exact: a lower-case name, a name with a setter but no place among the schemes, and
  // an empty name all take the same fallback.
  for (const std::string name : {"braucher", "CRONUS_stone", ""})
  {
    QelCRNParameters p;
    // Starting from the Schaller set shows that the fallback really writes the Braucher values;
    // Gamma[1] has to move from 738.6 to 1500.
    p.set_Schaller_parameters();
    QelRecordedReport report;
    p.reset_scaling(name);
    // Equality of the warning text with the whole text means that nothing went out on another
    // channel.
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text()) << name;
    const auto lines = qeltest::lines_of(report.text());
    ASSERT_EQ(lines.size(), 4u) << name;
    EXPECT_EQ(lines[0], "You didn't set the muon scaling.");
    EXPECT_EQ(lines[1], "Options are Schaller, Braucher, newCRONUS, BraucherBorchers, and Granger.");
    EXPECT_EQ(lines[2], "You chose: " + name);
    EXPECT_TRUE(qeltest::contains(lines[3], "Braucher"));
    EXPECT_EQ(p.Gamma, (std::array<double, 4>{160, 1500, 1500, 4320})) << name;
    EXPECT_EQ(p.F_26Al, (std::array<double, 4>{0.9699, 0.0275, 0, 0.0026})) << name;
  }
}

TEST(QelCRNParameters, FractionsOfEveryNuclideAddUpToOneExceptTheKnownSets)
{
  // The exceptions: 36Cl of the Granger set and of the creation defaults
  // (0.99793), 10Be of the newCRONUS set (0.999984).
  const struct
  {
      const char* name;
      // The setters are called through member pointers so that one loop covers them all. create
      // can also be run again on an object that already exists.
      void (QelCRNParameters::*apply)();
      double sum_10Be, sum_36Cl;
  } sets[] = {{"creation", &QelCRNParameters::create, 1, 0.99793},
              {"Granger", &QelCRNParameters::set_Granger_parameters, 1, 0.99793},
              {"Schaller", &QelCRNParameters::set_Schaller_parameters, 1, 1},
              {"Braucher", &QelCRNParameters::set_Braucher_parameters, 1, 1},
              {"BraucherBorchers", &QelCRNParameters::set_BraucherBorchers_parameters, 1, 1},
              {"newCRONUS", &QelCRNParameters::set_newCRONUS_parameters, 0.999984, 1},
              {"Neutron_only", &QelCRNParameters::set_Neutron_only_parameters, 1, 1}};
  for (const auto& set : sets)
  {
    QelCRNParameters p;
    (p.*set.apply)();
    // The 10Be tolerance is wider than the others, 1e-8 against 1e-12, while the exception
    // 0.999984 still lies far outside it when compared with 1.
    EXPECT_NEAR(sum_of(p.F_10Be), set.sum_10Be, 1e-8) << set.name;
    EXPECT_NEAR(sum_of(p.F_14C), 1, 1e-12) << set.name;
    EXPECT_NEAR(sum_of(p.F_26Al), 1, 1e-12) << set.name;
    EXPECT_NEAR(sum_of(p.F_36Cl), set.sum_36Cl, 1e-12) << set.name;
  }
}

TEST(QelCRNParameters, StoneParametersWriteOnlyFourValues)
{
  QelCRNParameters p;
  // The stone values are laid over a complete set: the two decay constants and the 10Be and 26Al
  // rates change, while the 14C rate, the fractions and the lengths stay as Schaller wrote them.
  p.set_Schaller_parameters();
  p.set_CRONUS_stone_parameters();
  EXPECT_EQ(p.lambda_10Be, 4.9975e-7);
  EXPECT_EQ(p.lambda_26Al, 9.83e-7);
  EXPECT_EQ(p.P0_10Be, 4.617441382147264);
  EXPECT_EQ(p.P0_26Al, 31.374624546866908);
  EXPECT_EQ(p.P0_14C, 15.21);
  EXPECT_EQ(p.F_10Be, (std::array<double, 4>{0.964, 0.0266, -0.0074, 0.0168}));
  EXPECT_EQ(p.Gamma, (std::array<double, 4>{160, 738.6, 2688, 4360}));
}

TEST(QelCRNParameters, ScalingSettersStoreTheProduct)
{
  QelCRNParameters p;
  // The product 0.9 * 0.8 * 1 = 0.72 goes to neutron_S_t alone. The later call stores 2 * 0.5 *
  // 0.25 = 0.25 in S_t, and neither setter touches the other's result.
  p.set_neutron_scaling(0.9, 0.8, 1);
  EXPECT_EQ(p.S_t, 1);
  EXPECT_DOUBLE_EQ(p.neutron_S_t, 0.72);
  p.set_scaling(2, 0.5, 0.25);
  EXPECT_DOUBLE_EQ(p.S_t, 0.25);
  EXPECT_DOUBLE_EQ(p.neutron_S_t, 0.72);
}

TEST(QelCRNParameters, ProductionUncertaintyChangesTheRatesAndReportsTheNewUncertainties)
{
  QelCRNParameters plus;
  plus.set_Braucher_parameters();
  // The rate is raised by its relative uncertainty, 4.3 * 1.08686 = 4.6735. The returned
  // uncertainty is then taken from the raised rate, 4.6735 * 0.08686 = 0.40594, not from 4.3. The
  // vector holds 10Be first and 26Al second; the 14C rate is not changed.
  const std::vector<double> up = plus.set_P0_CRONUS_uncertainty_plus();
  EXPECT_NEAR(plus.P0_10Be, 4.673496659242762, 1e-14);
  EXPECT_NEAR(plus.P0_26Al, 33.80133630289532, 1e-13);
  ASSERT_EQ(up.size(), 2u);
  EXPECT_NEAR(up[0], 0.4059384626068323, 1e-15);
  EXPECT_NEAR(up[1], 2.935973531877322, 1e-14);
  EXPECT_EQ(plus.P0_14C, 15.21);

  QelCRNParameters minus;
  minus.set_Braucher_parameters();
  // Lowering works the same way: 4.3 * (1 - 0.08686) = 3.9265, and 3.9265 * 0.08686 = 0.34105.
  const std::vector<double> down = minus.set_P0_CRONUS_uncertainty_minus();
  EXPECT_NEAR(minus.P0_10Be, 3.9265033407572383, 1e-14);
  EXPECT_NEAR(minus.P0_26Al, 28.398663697104677, 1e-13);
  EXPECT_NEAR(down[0], 0.34105485587869105, 1e-15);
  EXPECT_NEAR(down[1], 2.4666990739133237, 1e-14);

  // Calls compound; applying a set undoes them.
  plus.set_P0_CRONUS_uncertainty_plus();
  // The second call starts from the raised rate, so 4.3 becomes 4.6735 and then about 5.079.
  EXPECT_NEAR(plus.P0_10Be, 4.3 * 1.086859688195991 * 1.086859688195991, 1e-13);
  plus.reset_scaling("Braucher");
  EXPECT_EQ(plus.P0_10Be, 4.3);
}

TEST(QelCRNParameters, UncertaintyScalingPairs)
{
  QelCRNParameters p;
  // These pairs are compared exactly, down to the last rounding digits, so even a rearrangement of
  // the arithmetic behind them can fail the test.
  EXPECT_EQ(p.get_uncertainty_scaling_pair(0), (std::vector<double>{0.024700000000000055, -0.0006000000000000449}));
  EXPECT_EQ(p.get_uncertainty_scaling_pair(4), (std::vector<double>{-0.03600000000000003, -0.03249999999999997}));
  // One index lies above the valid range and one below it; both must yield pair 0 with a warning
  // instead of reading outside the table.
  for (int index : {7, -1})
  {
    QelRecordedReport report;
    const std::vector<double> pair = p.get_uncertainty_scaling_pair(index);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "QelCRNP, line 1268, you did not supply a valud scaling pair\nDefaulting to Braucher-Schaller\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
    EXPECT_EQ(pair, p.get_uncertainty_scaling_pair(0));
  }
}

// ---- Calibration constants ----

TEST(QelCRNParametersCalibration, DataMapHoldsExactlyItsSixtyNineConstants)
{
  QelCRNParameters p;
  // A stale key planted beforehand shows that the setter replaces the contents of the map and does
  // not merely add to them.
  p.CRONUS_data_map["left over"] = 3;
  p.set_CRONUS_data_maps();
  EXPECT_EQ(p.CRONUS_data_map.size(), 69u);
  EXPECT_EQ(p.CRONUS_data_map.count("left over"), 0u);
  EXPECT_EQ(p.CRONUS_data_map.at("l10"), 4.997456240518711e-7);
  EXPECT_EQ(p.CRONUS_data_map.at("k_neg26"), 0.0042712207999999995);
  EXPECT_EQ(p.CRONUS_data_map.at("Be_std_NIST_30600"), 0.913);
  EXPECT_EQ(p.CRONUS_data_map.at("Al_std_Z92-0222"), 1);
  // The 26Al reference rates are the 10Be ones times 6.7466: 4.49 * 6.7466 = 30.292234.
  EXPECT_NEAR(p.CRONUS_data_map.at("P26_ref_St"), 30.292234, 1e-12);
  EXPECT_NEAR(p.CRONUS_data_map.at("delP26_ref_Li"), 0.48 * 6.7466, 1e-14);

  // The map holds the named constants the calculations read.
  const QelCRONUSConstants& constants = qel_CRONUS_constants();
  EXPECT_EQ(constants.l10, 4.997456240518711e-7);
  EXPECT_EQ(p.CRONUS_data_map.at("dell26"), constants.dell26);
  EXPECT_EQ(p.CRONUS_data_map.at("Lsp"), constants.Lsp);
  EXPECT_EQ(p.CRONUS_data_map.at("sigma190_10"), constants.sigma190_10);
  EXPECT_EQ(p.CRONUS_data_map.at("delk_neg26"), constants.delk_neg26);
  EXPECT_EQ(p.CRONUS_data_map.at("Al26_Natoms_sigma_modified_for_fast"), constants.Al26_Natoms_sigma_modified_for_fast);
  for (const std::string code : {"St", "Lm", "De", "Du", "Li"})
  {
    const QelCRONUSConstants::ReferenceRates* rates = constants.rates_of(code);
    // rates_of returns a null pointer for a code it does not know, with case counting, so a caller
    // has to test the result before reading a rate.
    ASSERT_NE(rates, nullptr) << code;
    EXPECT_EQ(p.CRONUS_data_map.at("P10_ref_" + code), rates->P10) << code;
    EXPECT_EQ(p.CRONUS_data_map.at("delP10_ref_" + code), rates->delP10) << code;
    EXPECT_EQ(p.CRONUS_data_map.at("P26_ref_" + code), rates->P26) << code;
    EXPECT_EQ(p.CRONUS_data_map.at("delP26_ref_" + code), rates->delP26) << code;
  }
  EXPECT_EQ(constants.rates_of("Lm")->P10, 4.39);
  EXPECT_EQ(constants.rates_of("st"), nullptr);
  EXPECT_EQ(constants.rates_of(""), nullptr);
}

TEST(QelCRNParametersCalibration, DecayAndAttenuationReadTheMapOnlyWhenAsked)
{
  QelCRNParameters p;
  // With false the answers come from the object's own fields, and the map is not filled as a side
  // effect.
  EXPECT_EQ(p.get_decay_coefficients(false), (std::vector<double>{4.56e-7, 9.8e-7}));
  EXPECT_EQ(p.get_spallation_attenuation_length(false), 160);
  EXPECT_TRUE(p.CRONUS_data_map.empty());

  QelRecordedReport report;
  // With true an empty map is filled first, without a message, and the calibration values replace
  // the fields.
  const std::vector<double> decay = p.get_decay_coefficients(true);
  EXPECT_EQ(report.text(), "");
  EXPECT_EQ(decay, (std::vector<double>{4.997456240518711e-7, 9.83e-7}));
  EXPECT_EQ(p.CRONUS_data_map.size(), 69u);
  // Changing the field to 150 proves that the next call reads 160 from the map.
  p.Gamma[0] = 150;
  EXPECT_EQ(p.get_spallation_attenuation_length(true), 160);
}

TEST(QelCRNParametersCalibration, StoneReferenceRatesFillTheMapWithAMessageOnce)
{
  QelCRNParameters p;
  QelRecordedReport report;
  // Unlike get_decay_coefficients, this getter announces that it fills the map. A second call
  // finds the map filled and stays silent.
  const std::vector<double> rates = p.get_Stone_Pref();
  EXPECT_EQ(report.text(), "You haven't set the CRONUS data map. I'm doing that for you now!\n");
  EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  EXPECT_EQ(rates[0], 4.49);
  EXPECT_NEAR(rates[1], 30.292234, 1e-12);
  report.clear();
  p.get_Stone_Pref();
  EXPECT_EQ(report.text(), "");
}

TEST(QelCRNParametersCalibration, RelativeProductionUncertaintiesPerSchemeCode)
{
  QelCRNParameters p;
  p.set_CRONUS_data_maps();
  const struct
  {
      // Each ratio is the uncertainty over the rate, such as 0.39 / 4.49 = 0.08686. The factor
      // 6.7466 cancels for 26Al, so both nuclides share one ratio.
      const char* code;
      double ratio;
  } codes[] = {{"St", 0.39 / 4.49}, {"Lm", 0.37 / 4.39}, {"De", 0.52 / 4.41}, {"Du", 0.52 / 4.43}, {"Li", 0.48 / 4.87}};
  for (const auto& c : codes)
  {
    const std::vector<double> ratios = p.CRONUS_get_uncert_production_ratios(c.code);
    EXPECT_NEAR(ratios[0], c.ratio, 1e-15) << c.code;
    EXPECT_NEAR(ratios[1], c.ratio, 1e-15) << c.code;
  }
  EXPECT_NEAR(p.CRONUS_get_uncert_production_ratios("St")[0], 0.08685968819599109, 1e-17);

  // An unknown code yields zeros, which read like a production rate without uncertainty; only the
  // warning tells the two apart.
  for (const std::string code : {"st", "Stone"})
  {
    QelRecordedReport report;
    const std::vector<double> ratios = p.CRONUS_get_uncert_production_ratios(code);
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text()) << code;
    const auto lines = qeltest::lines_of(report.text());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Warning: you have not selected a valid scaling name, options are: ");
    EXPECT_EQ(lines[1], "St  for Stone scaling");
    EXPECT_EQ(lines[5], "Lm  for Lal magnetic scaling");
    EXPECT_EQ(lines[6], "You selected: " + code);
    EXPECT_EQ(ratios, (std::vector<double>{0, 0}));
  }
}
