// The forward models and inversions of a cosmogenic basin: the basin sums
// against particle-by-particle means, round trips of concentration and
// erosion rate, the flat high-latitude basin against a point sample, the
// uncertainty budget against its separate inversions, and the messages and
// refusals of bad arguments.
#include "CosmoBasinFixtures.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{
using cosmofix::Atmosphere;
using cosmofix::relative_difference;
using cosmofix::scheme;
using cosmofix::site_concentration;
using cosmofix::Valley;

// The names are matched with case: the model answers an unlisted one such as schaller with a
// warning and the Braucher set, so an entry misspelt here would no longer test its own scheme.
const char* const kSchemes[] = {"Schaller", "Braucher", "Granger", "newCRONUS", "BraucherBorchers"};
// The tests compare with "Be10" to choose the particle and treat the other entry as 26Al, so a
// third nuclide would need more than a new entry here.
const char* const kNuclides[] = {"Be10", "Al26"};

// A 9 x 9 valley at about 45 N from 985 m to 2500 m, with topographic and
// snow shielding varying over the basin and one node of nodata elevation.
struct Relief
{
    Relief() : v(9, 1000, 150, 5000000), basin(v.outlet_basin())
    {
      QelRaster elevation = v.dem;
      // The flow routing and the basin outline already exist when this elevation is removed, so
      // the node stays in the basin's node list but ends up without scaling data. The means must
      // leave it out of both the sum and the count.
      elevation.set_data_element(4, 2, -9999);
      // The remainder runs from 0 to 6, so the topographic factor lies between 0.75 and 0.93; the
      // snow factor below lies between 0.92 and 1. Factors that differ from node to node keep a
      // mean of concentrations distinct from one concentration at a mean scaling.
      const QelRaster topographic = v.raster([](int row, int col) { return 0.75f + 0.03f * ((row + 2 * col) % 7); });
      const QelRaster snow = v.raster([](int row, int col) { return 1.0f - 0.02f * ((row * col) % 5); });
      QelRecordedReport quiet;
      basin.populate_scaling_vectors(v.flow, elevation, topographic, snow, atmosphere.path());
    }
    std::size_t nodes() const { return basin.get_BasinNodes().size(); }
    // Topographic shielding doubles as the mark of a valid node, since a node without elevation
    // receives -9999 there too.
    bool valid(std::size_t i) const { return basin.get_topographic_shielding()[i] != -9999; }
    // Snow enters either as this shielding factor or as a depth above the sample. Tests of the
    // layered models pass false, because passing true would count the snow twice.
    double scaling(std::size_t i, bool with_snow) const
    {
      return basin.get_topographic_shielding()[i] * basin.get_production_scaling()[i] *
             (with_snow ? basin.get_snow_shielding()[i] : 1.0);
    }
    // Per-node snow depths 0 ... 60 and self depths 20 ... 120 g/cm^2.
    QelRaster snow_depths() const
    {
      // The remainder repeats along the diagonals: row 3, column 4 gives 7 % 5 = 2 and so a depth
      // of 30.
      return v.raster([](int row, int col) { return 15.0f * ((row + col) % 5); });
    }
    QelRaster self_depths() const
    {
      // Row 4, column 3 gives 12 % 11 = 1 and so a depth of 30. The self depth never reaches 0, so
      // each sample has a layer to average over.
      return v.raster([](int row, int col) { return 20.0f + 10.0f * ((row * col) % 11); });
    }
    // Members are built in the order of their declaration, whatever the initialiser list says. The
    // basin is made from v, so v has to stay above it.
    Atmosphere atmosphere;
    Valley v;
    QelCosmoBasin basin;
};

// ---- Forward models against the particle ----

TEST(QelCosmoBasinForward, SurfaceMeanIsTheMeanOfTheNodesParticles)
{
  // The fixture can be const here because the surface model only reads the basin; tests that fill
  // the depth vectors need a changeable one.
  const Relief r;
  const double E = 0.003, factor = 1.1;
  for (const char* nuclide : kNuclides)
    for (const char* name : kSchemes)
    {
      const bool be = std::string(nuclide) == "Be10";
      double sum = 0, scaling_sum = 0, count = 0;
      for (std::size_t i = 0; i < r.nodes(); ++i)
        if (r.valid(i))
        {
          // The expected value is built node by node: the production factor multiplies the node's
          // scaling, a single particle gives the concentration, and the mean is taken last.
          // Averaging the scaling first would give a different number, since concentration is not
          // proportional to scaling alone once nodes differ in how the model treats them.
          sum += site_concentration(be, E, scheme(name), factor * r.scaling(i, true));
          scaling_sum += r.scaling(i, true);
          count += 1;
        }
      // Exactly one node may drop out. This also guards the divisions below against a fixture that
      // has lost its valid nodes.
      ASSERT_EQ(count, r.nodes() - 1);
      double uncertainty = 0, average = 0;
      const double mean = r.basin.predict_mean_CRN_conc(E, nuclide, factor, name, false, uncertainty, average, false, false);
      EXPECT_LT(relative_difference(mean, sum / count), 1e-12) << nuclide << " " << name;
      // The reported average leaves the production factor out, and the uncertainty is the factor's
      // excess over 1 times that average, here (1.1 - 1) = 0.1 of it.
      EXPECT_DOUBLE_EQ(average, scaling_sum / count);
      EXPECT_NEAR(uncertainty, 0.1 * scaling_sum / count, 1e-12);

      // With the outlet flag set only node 0 counts, so both the concentration and the reported
      // scaling must be those of that single node.
      const double outlet =
          r.basin.predict_mean_CRN_conc(E, nuclide, factor, name, true, uncertainty, average, false, false);
      EXPECT_LT(relative_difference(outlet, site_concentration(be, E, scheme(name), factor * r.scaling(0, true))),
                1e-12);
      EXPECT_DOUBLE_EQ(average, r.scaling(0, true));
    }
}

TEST(QelCosmoBasinForward, SnowAndSelfMeanIsTheMeanOfDepthAveragedParticles)
{
  Relief r;
  r.basin.populate_snow_and_self_eff_depth_vectors(r.v.flow, r.snow_depths(), r.self_depths());
  const double E = 0.0015;
  // The sign of the variant selects the reference production rate: 0 leaves it alone, 1 sets the
  // plus flag and -1 the minus flag. The particle's parameter set receives the same variant, so
  // both sides of the comparison shift together.
  for (const int variant : {0, 1, -1})
    for (const char* nuclide : kNuclides)
    {
      const bool be = std::string(nuclide) == "Be10";
      double sum = 0, count = 0;
      for (std::size_t i = 0; i < r.nodes(); ++i)
        if (r.valid(i))
        {
          // The snow lies above the sampled layer, so the particle is averaged from the snow depth
          // down to snow plus self depth. Snow of 30 over a self depth of 50 means averaging
          // between 30 and 80 g/cm^2.
          const double top = r.basin.get_snow_eff_depth()[i];
          sum += site_concentration(be, E, scheme("Braucher", variant), r.scaling(i, false), top,
                                    top + r.basin.get_self_eff_depth()[i]);
          count += 1;
        }
      double uncertainty = 0, average = 0;
      const double mean = r.basin.predict_mean_CRN_conc_with_snow_and_self(E, nuclide, 1, "Braucher", false,
                                                                           uncertainty, average, variant > 0,
                                                                           variant < 0);
      EXPECT_LT(relative_difference(mean, sum / count), 1e-12) << nuclide << " " << variant;
      // A production factor of 1 has no excess over 1, so the uncertainty is exactly zero and
      // needs no tolerance.
      EXPECT_EQ(uncertainty, 0);
    }
}

TEST(QelCosmoBasinForward, ZeroDepthVectorsGiveTheSurfaceFormWithoutSnowShielding)
{
  // With snow shielding 1 everywhere and depth vectors {0}, {0}, both forms agree.
  Valley v(9, 1000, 150, 5000000);
  // The forms can agree only because nothing else differs: the topographic factor is 0.9 at every
  // node and the snow factor, which the surface form alone would apply, is 1.
  Atmosphere atmosphere;
  QelCosmoBasin basin = v.outlet_basin();
  {
    QelRecordedReport quiet;
    basin.populate_scaling_vectors(v.flow, v.dem, v.constant(0.9f), atmosphere.path());
  }
  double u = 0, a = 0;
  const double surface = basin.predict_mean_CRN_conc(0.002, "Al26", 1, "Schaller", false, u, a, false, false);
  basin.populate_snow_and_self_eff_depth_vectors(0, 0);
  const double layered =
      basin.predict_mean_CRN_conc_with_snow_and_self(0.002, "Al26", 1, "Schaller", false, u, a, false, false);
  // Both routes do nearly the same arithmetic here, so only rounding may separate them and the
  // limit is tighter than the 1e-12 used for the other means.
  EXPECT_LT(relative_difference(layered, surface), 1e-14);
}

// A known-rate raster: rows 1 and 2 of the block erode at 0.004 and 0.006.
QelRaster known_rates(const Valley& v)
{
  // Every row other than these two is nodata, which the nested model reads as ground eroding at
  // the rate being sought.
  return v.raster([](int row, int) { return row == 1 ? 0.004f : row == 2 ? 0.006f : -9999.0f; });
}

TEST(QelCosmoBasinForward, NestedMeanWeightsEachNodeByItsErosionRate)
{
  Relief r;
  // A single number gives the same snow depth to every node, while the self depths still come from
  // a raster. The expected value below therefore uses 30 directly and looks up only the self depth
  // per node.
  r.basin.populate_snow_and_self_eff_depth_vectors(r.v.flow, 30.0, r.self_depths());
  const QelRaster known = known_rates(r.v);
  const double E = 0.002;
  double weighted = 0, rates = 0;
  for (std::size_t i = 0; i < r.nodes(); ++i)
  {
    if (!r.valid(i))
      continue;
    int row = 0, col = 0;
    r.v.flow.retrieve_current_row_and_col(r.basin.get_BasinNodes()[i], row, col);
    // The known rate is read back from the raster and not written as 0.004, because the raster
    // stores floats and 0.004f differs from the double 0.004 by more than the tolerance of the
    // comparison allows.
    const double rate = known.is_nodata(row, col) ? E : known.get_data_element(row, col);
    const double c =
        site_concentration(true, rate, scheme("Granger"), r.scaling(i, false), 30, 30 + r.basin.get_self_eff_depth()[i]);
    // Each node counts in proportion to its erosion rate, as faster ground supplies more of the
    // sediment. With the trial rate 0.002, a node known to erode at 0.004 weighs twice as much as
    // an unknown one.
    weighted += c * rate;
    rates += rate;
  }
  double u = 0, a = 0;
  const double mean = r.basin.predict_mean_CRN_conc_with_snow_and_self_nested(E, known, r.v.flow, "Be10", 1,
                                                                              "Granger", u, a, false, false);
  EXPECT_LT(relative_difference(mean, weighted / rates), 1e-12);
  // A node of known rate k adds the same whatever the trial rate: the
  // nested mean moves less than the plain one.
  const double other = r.basin.predict_mean_CRN_conc_with_snow_and_self_nested(2 * E, known, r.v.flow, "Be10", 1,
                                                                               "Granger", u, a, false, false);
  const double plain = r.basin.predict_mean_CRN_conc_with_snow_and_self(E, "Be10", 1, "Granger", false, u, a,
                                                                        false, false);
  const double plain_other = r.basin.predict_mean_CRN_conc_with_snow_and_self(2 * E, "Be10", 1, "Granger", false,
                                                                              u, a, false, false);
  // Doubling the rate lowers the plain mean, so its ratio lies below 1. A larger nested ratio
  // therefore means a smaller drop.
  EXPECT_GT(other / mean, plain_other / plain);
}

TEST(QelCosmoBasinForward, CentroidFormIsOneSiteWithTheMeanShielding)
{
  const Relief r;
  double snow = 0, topographic = 0, count = 0;
  // Index 0 also serves as "not found" in the search below. This works as long as the centroid is
  // not the outlet, which is node 0, and the assertion after the loop rejects that case together
  // with a centroid that has no data.
  std::size_t centroid = 0;
  for (std::size_t i = 0; i < r.nodes(); ++i)
    if (r.valid(i))
    {
      int row = 0, col = 0;
      r.v.flow.retrieve_current_row_and_col(r.basin.get_BasinNodes()[i], row, col);
      if (row == r.basin.get_Centroid_i() && col == r.basin.get_Centroid_j())
        centroid = i;
      snow += r.basin.get_snow_shielding()[i];
      topographic += r.basin.get_topographic_shielding()[i];
      count += 1;
    }
  ASSERT_NE(centroid, 0u);
  // The snow and topographic factors are averaged separately over the valid nodes and then
  // multiplied, while the production scaling is that of the centroid node alone.
  const double S = snow / count * (topographic / count) * r.basin.get_production_scaling()[centroid];
  double u = 0, a = 0;
  const double c = r.basin.predict_mean_CRN_conc_centroid(0.002, "Be10", 1.2, "Braucher", r.v.flow, u, a, false, false);
  EXPECT_LT(relative_difference(c, site_concentration(true, 0.002, scheme("Braucher"), 1.2 * S)), 1e-12);
  // Here the reported scaling includes the production factor, unlike the average that the basin
  // mean reports. The uncertainty is again the excess, (1.2 - 1) * S.
  EXPECT_NEAR(a, 1.2 * S, 1e-12);
  EXPECT_NEAR(u, 0.2 * S, 1e-12);
}

// ---- Inversions ----

TEST(QelCosmoBasinInversion, ForwardConcentrationInvertsToItsRate)
{
  Relief r;
  // The surface case has to come first, since both passes share one basin. predict_CRN_erosion
  // takes no argument that names the model: once the depth vectors are filled, the same call
  // inverts the layered form.
  for (const bool layered : {false, true})
  {
    if (layered)
      r.basin.populate_snow_and_self_eff_depth_vectors(r.v.flow, r.snow_depths(), r.self_depths());
    for (const char* nuclide : kNuclides)
      for (const char* name : kSchemes)
        for (const double E0 : {0.0002, 0.002, 0.05})
        {
          // The three rates span a factor of 250, from slow ground where muons and decay matter
          // more to fast ground, so the solver is tried far from any one good starting point.
          double u = 0, a = 0;
          const double N =
              layered ? r.basin.predict_mean_CRN_conc_with_snow_and_self(E0, nuclide, 1.05, name, false, u, a, false, false)
                      : r.basin.predict_mean_CRN_conc(E0, nuclide, 1.05, name, false, u, a, false, false);
          // Separate variables receive the inversion's side results, so that the checks below
          // compare them with those of the forward call and not with themselves.
          double u_inverted = 0, a_inverted = 0;
          const double E = r.basin.predict_CRN_erosion(N, nuclide, 1.05, name, u_inverted, a_inverted, false, false);
          EXPECT_LT(relative_difference(E, E0), 1e-9) << nuclide << " " << name << " " << E0 << " " << layered;
          EXPECT_DOUBLE_EQ(u_inverted, u);
          EXPECT_DOUBLE_EQ(a_inverted, a);
        }
  }
}

TEST(QelCosmoBasinInversion, NestedForwardConcentrationInvertsToItsRate)
{
  Relief r;
  const QelRaster known = known_rates(r.v);
  // One recorder spans all four inversions, which is what lets the count below prove that the
  // warning came only once.
  QelRecordedReport report;
  for (const char* nuclide : kNuclides)
    for (const char* name : {"Schaller", "Braucher"})
    {
      double u = 0, a = 0;
      // On the first pass this forward call meets empty depth vectors, and its concentration must
      // still invert to 0.003 after they have been set, so empty vectors and a depth of 0 have to
      // give the same result.
      const double N = r.basin.predict_mean_CRN_conc_with_snow_and_self_nested(0.003, known, r.v.flow, nuclide, 1,
                                                                               name, u, a, false, false);
      const double E = r.basin.predict_CRN_erosion_nested(N, nuclide, 1, name, u, a, false, false, known, r.v.flow);
      EXPECT_LT(relative_difference(E, 0.003), 1e-9) << nuclide << " " << name;
    }
  // The depth vectors were empty: the nested inversion set them to {0}, once.
  EXPECT_EQ(report.count(QelReportChannel::Warning,
                         "You don't seem to have populated the snow and self shielding vectors.\n"
                         "Setting these to 0 shielding\n"),
            1u)
      << report.text();
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "Be10, initial erate guess in m/yr with density 2650: "));
  // The vector gets one element that stands for the whole basin, not one zero per node. Code that
  // indexes it by node has to allow for that.
  EXPECT_EQ(r.basin.get_snow_eff_depth(), std::vector<double>{0});
  EXPECT_EQ(r.basin.get_self_eff_depth(), std::vector<double>{0});
}

TEST(QelCosmoBasinInversion, FlatSeaLevelBasinAtHighLatitudeIsAPointSample)
{
  // Flat ground at sea level at 63 N without shielding: every node has the
  // scaling of a single site there, whose rate a bisection on the particle
  // finds independently.
  const Valley v(9, 10, 1, 7000000);
  const Atmosphere atmosphere(true);
  QelCosmoBasin basin = v.outlet_basin();
  {
    QelRecordedReport quiet;
    // The valley's own relief serves only to route the flow; the elevation passed here is 0
    // everywhere. The shielding of 1 leaves production scaling as the only factor.
    basin.populate_scaling_vectors(v.flow, v.constant(0), v.constant(1), atmosphere.path());
  }
  const double S = QelCRNParameters().stone2000sp(63, 1013.25, 1.0);
  // A precondition of the comparison: if the nodes did not all have the single site's scaling, a
  // difference in the rates below would say nothing about the solver.
  for (const double p : basin.get_production_scaling())
    ASSERT_NEAR(p, S, 1e-12);

  for (const char* nuclide : kNuclides)
    for (const char* name : {"Schaller", "Braucher"})
    {
      const bool be = std::string(nuclide) == "Be10";
      const double N = be ? 1.2e5 : 8.1e5;
      double u = 0, a = 0;
      const double E = basin.predict_CRN_erosion(N, nuclide, 1, name, u, a, false, false);
      // A bisection suffices because concentration falls steadily as the rate grows, so the
      // bracket from 1e-7 to 10 encloses one answer. It shares no step with the basin's own
      // solver, which makes the agreement meaningful.
      const double point = cosmofix::bisect_decreasing(
          [&](double rate) { return site_concentration(be, rate, scheme(name), S); }, N, 1e-7, 10);
      EXPECT_LT(relative_difference(E, point), 1e-9) << nuclide << " " << name;
    }
}

TEST(QelCosmoBasinInversion, StartsFromTheFirstValidNodeAndKeepsToTheModelsDomain)
{
  // The outlet is nodata, and the next node produces far more than the
  // basin's mean: a plain Newton step from its spallation-only rate would
  // land below zero, beyond the forward model's first pole.
  Valley v(9, 1000, 150, 5000000);
  Atmosphere atmosphere;
  QelCosmoBasin basin = v.outlet_basin();
  QelRaster topographic = v.constant(0.1f);
  // Row 8, column 4 is the outlet, as the assertion on node 0 further down confirms.
  topographic.set_data_element(8, 4, -9999);
  int row = 0, col = 0;
  v.flow.retrieve_current_row_and_col(basin.get_BasinNodes()[1], row, col);
  // This shielding is ten times that of the other nodes. A first guess made from this node alone
  // therefore lies roughly ten times too high for the basin as a whole, which is the hard start
  // the solver has to survive.
  topographic.set_data_element(row, col, 1.0f);
  {
    QelRecordedReport quiet;
    basin.populate_scaling_vectors(v.flow, v.dem, topographic, atmosphere.path());
  }
  // If the outlet still had data, the solver could start from it and the round trips would pass
  // without testing the case at all.
  ASSERT_EQ(basin.get_topographic_shielding()[0], -9999);
  for (const char* name : kSchemes)
  {
    double u = 0, a = 0;
    const double N = basin.predict_mean_CRN_conc(0.001, "Be10", 1, name, false, u, a, false, false);
    const double E = basin.predict_CRN_erosion(N, "Be10", 1, name, u, a, false, false);
    EXPECT_LT(relative_difference(E, 0.001), 1e-9) << name;
  }
}

TEST(QelCosmoBasinInversion, ConcentrationAboveSaturationGivesNodataWithAWarning)
{
  const Relief r;
  double u = 0, a = 0;
  QelRecordedReport report;
  // The call must end and return nodata even though no rate can solve it; a search that only waits
  // for convergence would not.
  const double E = r.basin.predict_CRN_erosion(1e12, "Be10", 1, "Braucher", u, a, false, false);
  EXPECT_EQ(E, -9999);
  // Only the start of the message is matched, as the junction number follows it.
  EXPECT_TRUE(
      report.has(QelReportChannel::Warning, "Warning: QelCosmoBasin: no erosion rate of the basin at junction "))
      << report.text();
}

// At and above the basin's concentration without erosion no rate above 0
// gives the sample, however far above it lies: it is nodata, with one
// warning that gives the concentration at rest (the rates of its
// uncertainty budget follow it silently); just below, a slow rate is found.
TEST(QelCosmoBasinInversion, ConcentrationJustAboveWhatTheBasinHoldsWithoutErosionHasNoRate)
{
  const Relief r;
  for (const char* name : {"Braucher", "BraucherBorchers"})
  {
    double u = 0, a = 0;
    // The forward model accepts a rate of 0 and gives a finite value there, because decay limits
    // what can build up. It is the highest concentration that the basin can explain.
    const double at_rest = r.basin.predict_mean_CRN_conc(0, "Be10", 1, name, false, u, a, false, false);
    ASSERT_GT(at_rest, 0);
    // The factor 1.0 reproduces the limit bit for bit and tests the boundary itself, which already
    // counts as having no rate. The others range from just above it to far beyond, so that neither
    // a near miss nor a huge excess slips through as a tiny rate.
    for (double factor : {1.0, 1.01, 2.0, 2.2, 100.0, 1e5})
    {
      const double N = factor * at_rest;
      QelRecordedReport report;
      const double E = r.basin.predict_CRN_erosion(N, "Be10", 1, name, u, a, false, false);
      EXPECT_EQ(E, -9999) << name << " " << factor;
      // The wording depends on the case: "exactly" at the limit and "more than" above it. The
      // limit is formatted by the same function and precision as expected in the message, so the
      // texts can match.
      const std::string reason = std::string("(it is ") + (factor == 1 ? "exactly" : "more than") + " the " +
                                 qel_format_general(at_rest, 6) + " atoms/g the basin holds when it does not "
                                 "erode, so no erosion rate above 0 gives it); the rate is nodata (-9999).";
      EXPECT_TRUE(report.has(QelReportChannel::Warning, reason)) << report.text();
      // Clearing the recorder keeps the warning of the single inversion out of the count for the
      // full analysis.
      report.clear();
      const std::vector<double> full = r.basin.full_CRN_erosion_analysis(N, "Be10", 0.01 * N, 1, name);
      EXPECT_EQ(full, std::vector<double>(5, -9999)) << name << " " << factor;
      EXPECT_TRUE(report.has(QelReportChannel::Warning,
                             "erode, so no erosion rate above 0 gives it); the rate and its uncertainties are nodata "
                             "(-9999)."))
          << report.text();
      // Warnings are counted twice over. The search through the joined text finds each occurrence,
      // while the recorder's own count is the check made on the warning channel; both must give 1,
      // although the analysis runs several inversions that all fail.
      const std::string printed = report.text();
      std::size_t warnings = 0;
      for (std::size_t at = printed.find("Warning: QelCosmoBasin:"); at != std::string::npos;
           at = printed.find("Warning: QelCosmoBasin:", at + 1))
        ++warnings;
      EXPECT_EQ(warnings, 1u) << printed;
      EXPECT_EQ(report.count(QelReportChannel::Warning, "Warning: QelCosmoBasin:"), 1u) << printed;
    }
    // No rate is known in advance for this concentration, so the result is fed back into the
    // forward model and the concentrations are compared instead.
    const double slow = r.basin.predict_CRN_erosion(0.99 * at_rest, "Be10", 1, name, u, a, false, false);
    ASSERT_GT(slow, 0) << name;
    EXPECT_LT(relative_difference(r.basin.predict_mean_CRN_conc(slow, "Be10", 1, name, false, u, a, false, false),
                                  0.99 * at_rest),
              1e-7)
        << name;
  }
}

TEST(QelCosmoBasinInversion, BasinWithoutValidNodesGivesNodataEverywhere)
{
  Valley v;
  Atmosphere atmosphere;
  QelCosmoBasin basin = v.outlet_basin();
  QelRecordedReport report;
  // With nodata as the elevation everywhere the basin keeps its nodes, but none of them can enter
  // a mean; the count in the division would be zero.
  basin.populate_scaling_vectors(v.flow, v.constant(-9999), v.constant(1), atmosphere.path());
  report.clear();
  double u = 0, a = 0;
  const double E = basin.predict_CRN_erosion(2e5, "Be10", 1, "Braucher", u, a, false, false);
  // The mean must also write -9999 to the uncertainty and the average, so a caller cannot mistake
  // leftovers of an earlier call for results.
  const double mean = basin.predict_mean_CRN_conc(0.001, "Be10", 1, "Braucher", false, u, a, false, false);
  const std::vector<double> full = basin.full_CRN_erosion_analysis(2e5, "Be10", 1e4, 1, "Braucher");
  EXPECT_EQ(E, -9999);
  EXPECT_EQ(mean, -9999);
  EXPECT_EQ(u, -9999);
  EXPECT_EQ(a, -9999);
  EXPECT_EQ(full, std::vector<double>(5, -9999));
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "has no node with elevation and shielding data")) << report.text();
}

// ---- Full analyses ----

TEST(QelCosmoBasinFullAnalysis, BudgetIsItsSeparateInversionsInQuadrature)
{
  const Relief r;
  const struct
  {
      const char* nuclide;
      const char* scheme;
      double factor;
      double N;
      double sigma;
  } cases[] = {{"Be10", "Granger", 1.2, 1.5e5, 6e3},
               {"Al26", "Schaller", 1, 9e5, 3e4},
               {"Be10", "Braucher", 0.9, 4e4, 2e3},
               {"Al26", "newCRONUS", 1, 2e6, 0}};
  for (const auto& c : cases)
  {
    QelRecordedReport quiet;
    const std::vector<double> full = r.basin.full_CRN_erosion_analysis(c.N, c.nuclide, c.sigma, c.factor, c.scheme);
    ASSERT_EQ(full.size(), 5u);
    double u = 0, a = 0;
    // The lambda fixes the nuclide and takes the sample, production factor, scheme and rate
    // variant. The variables u and a only receive side results that this test does not use.
    const auto rate = [&](double N, double factor, const char* name, bool plus, bool minus) {
      return r.basin.predict_CRN_erosion(N, c.nuclide, factor, name, u, a, plus, minus);
    };
    // The analytical part is half the distance between the rates at N + sigma and N - sigma. For
    // the first case these are inversions at 156000 and 144000. They use a production factor of 1,
    // not the case's own.
    const double external = std::fabs(rate(c.N + c.sigma, 1, c.scheme, false, false) -
                                      rate(c.N - c.sigma, 1, c.scheme, false, false)) / 2;
    // The muon part is the Schaller rate against the Braucher rate whatever scheme the case names,
    // so changing the scheme moves full[0] and full[1] but not this term.
    const double muon = std::fabs(rate(c.N, 1, "Schaller", false, false) - rate(c.N, 1, "Braucher", false, false));
    // The production part sets the raised against the lowered reference rate, under Schaller and
    // without halving the distance, unlike the analytical part.
    const double production =
        std::fabs(rate(c.N, 1, "Schaller", true, false) - rate(c.N, 1, "Schaller", false, true));
    // Only the main rate uses both the case's scheme and its production factor, 1.2 in the first
    // case.
    EXPECT_DOUBLE_EQ(full[0], rate(c.N, c.factor, c.scheme, false, false)) << c.scheme;
    EXPECT_NEAR(full[1], external, 1e-12 * full[0]) << c.scheme;
    EXPECT_NEAR(full[2], muon, 1e-12 * full[0]) << c.scheme;
    EXPECT_NEAR(full[3], production, 1e-12 * full[0]) << c.scheme;
    EXPECT_GT(full[2], 0);
    EXPECT_GT(full[3], 0);
    const double squares = full[1] * full[1] + full[2] * full[2] + full[3] * full[3];
    // Comparing squares checks the total as the root of the three squared parts without taking the
    // root here.
    EXPECT_LT(relative_difference(full[4] * full[4], squares), 1e-12) << c.scheme;
    // With sigma 0 both inversions receive the same concentration, so the term must vanish exactly
    // and not just approximately.
    if (c.sigma == 0)
      EXPECT_EQ(full[1], 0);
    else
      EXPECT_GT(full[1], 0);
  }
}

// Near saturation the rate stands while a rate of its budget is lost (the
// concentration plus its uncertainty, or the lower reference production
// rate, lies above what the basin holds at rest): only the uncertainty that
// rate enters and the total are nodata, and the warning says which.
TEST(QelCosmoBasinFullAnalysis, ALostRateOfTheBudgetCostsOnlyItsUncertainty)
{
  const Relief r;
  double u = 0, a = 0;
  const auto at_rest = [&](const char* name, bool plus, bool minus) {
    return r.basin.predict_mean_CRN_conc(0, "Be10", 1, name, false, u, a, plus, minus);
  };
  // Each set has its own limit at rest, since its production differs. The cases below place the
  // sample between these limits.
  const double braucher = at_rest("Braucher", false, false), schaller = at_rest("Schaller", false, false);
  const double lower = at_rest("Schaller", false, true);
  // Both cases rely on this order. The first one needs a gap between the lowered limit and the
  // other two to put its sample in.
  ASSERT_LT(lower, std::min(braucher, schaller));
  const struct
  {
      const char* what;
      double N, sigma;
  } cases[] = {{"between the lower production's and the others' saturation",
                0.5 * (lower + std::min(braucher, schaller)), 1},
               {"its concentration plus its uncertainty above saturation too", braucher * (1 - 1e-6), braucher * 1e-5}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    QelRecordedReport report;
    const std::vector<double> full = r.basin.full_CRN_erosion_analysis(c.N, "Be10", c.sigma, 1, "Braucher");
    ASSERT_EQ(full.size(), 5u);
    const double E = r.basin.predict_CRN_erosion(c.N, "Be10", 1, "Braucher", u, a, false, false);
    ASSERT_GT(E, 0);
    EXPECT_EQ(full[0], E);
    // A sum equal to the limit counts as lost as well, in keeping with the rule that a sample
    // exactly at the limit has no rate. In the second case the sum is the limit times about
    // 1.000009; in the first, sigma is a single atom per gram.
    const bool ams_lost = c.N + c.sigma >= braucher;
    EXPECT_EQ(full[1] == -9999, ams_lost);
    // Whether the muon term survives depends on which of the two limits is lower, so the
    // expectation is computed and not fixed.
    EXPECT_EQ(full[2] == -9999, c.N >= schaller);
    EXPECT_EQ(full[3], -9999);
    EXPECT_EQ(full[4], -9999);
    // The stream copies the report's own number format; with the default format the rate could
    // print with other digits and the message would not match.
    std::ostringstream rate;
    rate.copyfmt(qel_report_format());
    rate << E;
    const std::string stands = "Warning: QelCosmoBasin: the basin at junction " +
                               std::to_string(r.v.outlet_junction) + " has the erosion rate " + rate.str() +
                               " g/cm^2/yr, but no rate explains ";
    EXPECT_TRUE(report.has(QelReportChannel::Warning,
                           stands + "its concentration, ")) << report.text();
    EXPECT_TRUE(report.has(QelReportChannel::Warning,
                           " atoms/g, under the Schaller muons with the reference production rate lowered by its "
                           "uncertainty (it is more than the " + qel_format_general(lower, 6) +
                               " atoms/g the basin holds when it does not erode, so no erosion rate above 0 gives "
                               "it); the rate stands, but its production_uncert and total_uncert are nodata (-9999)."))
        << report.text();
    EXPECT_EQ(report.has(QelReportChannel::Warning, stands + "its concentration plus its uncertainty, "), ams_lost)
        << report.text();
    EXPECT_EQ(report.has(QelReportChannel::Warning, "the rate stands, but its AMS_uncert and total_uncert are nodata"),
              ams_lost);
    // The two messages for a fully lost rate must not appear, because the main rate was found.
    EXPECT_FALSE(report.has(QelReportChannel::Warning, "the rate is nodata")) << report.text();
    EXPECT_FALSE(report.has(QelReportChannel::Warning, "the rate and its uncertainties are nodata")) << report.text();
  }
}

TEST(QelCosmoBasinFullAnalysis, NestedBudgetAndItsReport)
{
  Relief r;
  const QelRaster known = known_rates(r.v);
  QelRecordedReport report;
  const std::vector<double> full =
      r.basin.full_CRN_erosion_analysis_nested(known, r.v.flow, 1.5e5, "Be10", 5e3, 1, "Braucher");
  ASSERT_EQ(full.size(), 5u);
  const std::string printed = report.text();
  double u = 0, a = 0;
  // The recorded text was copied before this call, so the messages that this extra inversion adds
  // cannot satisfy the checks below.
  const double E =
      r.basin.predict_CRN_erosion_nested(1.5e5, "Be10", 1, "Braucher", u, a, false, false, known, r.v.flow);
  EXPECT_DOUBLE_EQ(full[0], E);
  EXPECT_LT(relative_difference(full[4] * full[4], full[1] * full[1] + full[2] * full[2] + full[3] * full[3]), 1e-12);
  EXPECT_TRUE(qeltest::contains(printed, "I got the erosion rate!!!: "));
  EXPECT_TRUE(qeltest::contains(printed, "I am getting the erosion rate for a basin and the muon scaling is: Braucher\n\n"));
  EXPECT_TRUE(qeltest::contains(printed, "\n\nerate: "));
  for (const char* line : {"\nExt uncert: ", "\nMuon uncert: ", "\nProd uncert: ", "\ntotal uncert: "})
    EXPECT_TRUE(qeltest::contains(printed, line)) << line;
}

TEST(QelCosmoBasinFullAnalysis, NestedBasinOfKnownRatesTakesTheirMean)
{
  Relief r;
  // Every cell carries a rate, so no node is left whose rate could be sought. The sample's
  // concentration then has no influence on the result.
  const QelRaster known = r.v.raster([](int row, int) { return 0.001f * row; });
  double u = 0, a = 0;
  QelRecordedReport report;
  const double E =
      r.basin.predict_CRN_erosion_nested(1.5e5, "Be10", 1, "Braucher", u, a, false, false, known, r.v.flow);
  const std::vector<double> full =
      r.basin.full_CRN_erosion_analysis_nested(known, r.v.flow, 1.5e5, "Be10", 5e3, 1, "Braucher");
  const std::string printed = report.text(QelReportChannel::Notice);
  const double mean = r.basin.CalculateBasinMean(r.v.flow, known);
  EXPECT_EQ(E, mean);
  // The three parts and the total are 0 here and not -9999: there was nothing to invert, as
  // opposed to an inversion that failed.
  EXPECT_EQ(full, (std::vector<double>{mean, 0, 0, 0, 0}));
  EXPECT_TRUE(qeltest::contains(printed, "There are no unknown erosion rates in this basin.\n"
                                         " Taking the average of the known erosion rates.\n"));
  // No forward model ran, so the depth vectors are left as they were.
  EXPECT_TRUE(r.basin.get_snow_eff_depth().empty());
}

TEST(QelCosmoBasinFullAnalysis, UncertaintyNotBelowTheConcentrationIsRefusedNamingTheSample)
{
  const Relief r;
  // An uncertainty equal to the concentration is refused too, because N - sigma would be 0 and no
  // finite rate gives a sample without atoms. Zero, negative, nan and infinite concentrations each
  // have to be named for what they are.
  const struct
  {
      double N, sigma;
      const char* message;
  } cases[] = {{1e5, 1e5, "has the concentration 100000.000000 atoms/g and the uncertainty 100000.000000"},
               {1e5, -2e5, "and the uncertainty -200000.000000"},
               {0, 1, "has the concentration 0.000000 atoms/g; a concentration must be above 0."},
               {-5e4, 1, "has the concentration -50000.000000 atoms/g; a concentration must be above 0."},
               {std::nan(""), 1, "has the concentration nan atoms/g; a concentration must be a finite number."},
               {HUGE_VAL, 1, "has the concentration inf atoms/g; a concentration must be a finite number."}};
  for (const auto& c : cases)
  {
    // A refusal ends the process, so the call runs in a child and its exit status and output are
    // examined from outside.
    const qeltest::CommandResult child =
        qeltest::run_in_child([&] { r.basin.full_CRN_erosion_analysis(c.N, "Al26", c.sigma, 1, "Braucher"); });
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(child.standard_output, "FATAL ERROR: QelCosmoBasin: the Al26 sample of the basin "
                                                         "at junction " + std::to_string(r.v.outlet_junction)));
    EXPECT_TRUE(qeltest::contains(child.standard_output, c.message)) << child.standard_output;
  }
}

// ---- Messages ----

TEST(QelCosmoBasinMessages, BadArgumentsAreReportedAndCorrected)
{
  const Relief r;
  double u = 0, a = 0;
  const double E = 0.002;
  const auto plain = [&](const std::string& nuclide, double factor, const std::string& name, bool plus, bool minus) {
    return r.basin.predict_mean_CRN_conc(E, nuclide, factor, name, false, u, a, plus, minus);
  };
  QelRecordedReport report;
  // What the call sent, all of it on the warning channel.
  const auto warned = [&report] {
    // The helper returns the text of the last call and clears the recorder, so each comparison
    // below sees one call's messages and no others.
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
    const std::string text = report.text();
    report.clear();
    return text;
  };

  // The correct call supplies the value that every corrected call must reproduce exactly, which
  // shows that the default replaces the bad argument completely.
  const double reference = plain("Be10", 1, "Braucher", false, false);
  report.clear();
  double corrected = plain("be10", 1, "Braucher", false, false);
  EXPECT_EQ(warned(), "QelBasin line 1583, You didn't choos a valid nuclide. Defaulting to 10Be.\n");
  EXPECT_EQ(corrected, reference);

  corrected = r.basin.predict_mean_CRN_conc_with_snow_and_self(E, "BE10", 1, "Braucher", false, u, a, false, false);
  // The layered form words this message slightly differently from the plain form, so each is
  // matched on its own.
  EXPECT_EQ(warned(), "QelBasin line 1583, You didn't choose a valid nuclide. Defaulting to 10Be.\n");

  corrected = plain("Be10", 1, "schaller", false, false);
  EXPECT_EQ(warned(), "You didn't set the muon scaling.\n"
                      "Options are Schaller, Braucher, newCRONUS, BraucherBorchers, and Granger.\n"
                      "You chose: schaller\n"
                      "Defaulting to the Braucher scaling (Braucher et al.)\n");
  EXPECT_EQ(corrected, reference);

  // The bad factor becomes 1, and since the uncertainty is the factor's excess over 1 times the
  // scaling, it comes out as 0.
  corrected = plain("Be10", -1, "Braucher", false, false);
  EXPECT_EQ(warned(), "You have set an unrealistic production uncertainty factor.\nDefaulting to 1.\n");
  EXPECT_EQ(corrected, reference);
  EXPECT_EQ(u, 0);

  const double upper = plain("Be10", 1, "Braucher", true, false);
  report.clear();
  // When both flags are set the plus side wins, so the result must equal the one with plus alone.
  corrected = plain("Be10", 1, "Braucher", true, true);
  EXPECT_EQ(warned(),
            "You can't have both plus and minus production uncertainty on\nSetting minus uncertainty to false\n");
  EXPECT_EQ(corrected, upper);
  // Concentration is proportional to the reference production rate, so raising that rate by 8.686
  // percent raises the concentration by the same factor.
  EXPECT_LT(relative_difference(upper / reference, 1.086859688195991), 1e-14);

  // The accepted spelling is Be10, although the messages speak of 10Be. The forward model and the
  // inversion each check the name for themselves, hence the two different warnings.
  r.basin.full_CRN_erosion_analysis(1.5e5, "10Be", 5e3, 1, "Braucher");
  EXPECT_TRUE(report.has(QelReportChannel::Warning,
                         "QelBasin line 1583, You didn't choos a valid nuclide. Defaulting to 10Be.\n"));
  EXPECT_TRUE(report.has(QelReportChannel::Warning,
                         "LINE 1295 QelBasin you did not supply a valid nuclide, defaulting to 10Be\n"));
}

TEST(QelCosmoBasinMessages, UnpopulatedScalingVectorsAreFatal)
{
  const Valley v;
  // The scaling vectors are deliberately left unfilled; a basin only knows its nodes until they
  // are populated.
  const QelCosmoBasin basin = v.outlet_basin();
  const qeltest::CommandResult child = qeltest::run_in_child([&] {
    double u = 0, a = 0;
    basin.predict_CRN_erosion(2e5, "Be10", 1, "Braucher", u, a, false, false);
  });
  EXPECT_EQ(child.exit_status, 1);
  // The whole output is compared, so the call has to stop at this check before it prints anything
  // further or returns a rate.
  EXPECT_EQ(child.standard_output, "QelCosmoBasin, trying to precalculate erosion rate.\n"
                                   "\nFATAL ERROR: QelCosmoBasin::predict_CRN_erosion needs the production scaling "
                                   "and shielding of every basin node; populate the scaling vectors first.\n");
}
}  // namespace
