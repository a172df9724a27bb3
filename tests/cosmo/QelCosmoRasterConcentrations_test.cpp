// Concentration rasters (steady state, over a basin or a list of nodes, after
// a step change) against the point calculation of each cell, and the
// concentrations mixed by erosion flux over basins and upslope areas.
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelParticle.hpp"
#include "CosmoRasterFixtures.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using cosmofix::constant_like;
using cosmofix::with_cell;
using qeltest::contains;

namespace
{
// The inputs of the concentration rasters on the valley: erosion rate,
// production scaling, topographic shielding, self and snow shielding, each
// varying over the grid.
struct Inputs
{
    // The constructor body runs after the default initializers, so the valley exists by the time
    // field() takes its shape and size from it.
    QelRaster dem = cosmofix::valley_dem();
    QelRaster E, production, topographic, self, snow;

    Inputs()
    {
      // Each input gets its own slope, so a mix-up of two rasters would change the result. At
      // (2,5) the steps count 7 times: E is 0.0048, production 1.65, topographic 0.90, self 12 and
      // snow 14. Topographic shielding is the one that falls with row + col, and it has to stay
      // above 0 over the grid.
      E = field(0.002f, 0.0004f);
      production = field(1.3f, 0.05f);
      topographic = field(0.97f, -0.01f);
      self = field(5, 1);
      snow = field(0, 2);
    }
    // base + step x (row + col) in every cell.
    QelRaster field(float base, float step) const
    {
      QelRaster raster = constant_like(dem, 0);
      for (int row = 0; row < dem.get_NRows(); ++row)
        for (int col = 0; col < dem.get_NCols(); ++col)
          raster.set_data_element(row, col, base + step * static_cast<float>(row + col));
      return raster;
    }
};

// The concentration of one cell computed on its own.
double point_concentration(const std::string& nuclide, const std::string& scheme, float E, float P, float T,
                           float self, float snow)
{
  // The parameters and the particle are built anew on each call, so no scaling carries over from
  // one cell or nuclide to the next.
  QelCRNParameters params;
  params.reset_scaling(scheme);
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  // The sample lies under the snow, so its depth range starts at the snow depth and is as thick as
  // the self shielding. With self 10 and snow 10, as at (2,3), the production is averaged from 10
  // to 20 g/cm^2.
  const float top = snow, bottom = self + snow;
  if (nuclide == "Be10")
  {
    // The flags choose the nuclide whose production is scaled: the first is 10Be, the second 26Al
    // and the fourth 14C. They have to match the update that follows, or it would run on unscaled
    // production.
    params.scale_F_values(T * P, {true, false, false, false});
    particle.update_10Be_SSfull_depth_integrated(E, params, top, bottom);
    // The raster stores floats, so the double is narrowed here; without this the exact comparisons
    // in the tests would fail on rounding alone.
    return static_cast<float>(particle.Conc_10Be);
  }
  if (nuclide == "Al26")
  {
    params.scale_F_values(T * P, {false, true, false, false});
    particle.update_26Al_SSfull_depth_integrated(E, params, top, bottom);
    return static_cast<float>(particle.Conc_26Al);
  }
  // Names other than "Be10" and "Al26" end up here, so a misspelt nuclide would be computed as
  // 14C. The raster method treats an unknown name differently and takes it as 10Be.
  params.scale_F_values(T * P, {false, false, false, true});
  particle.update_14C_SSfull_depth_integrated(E, params, top, bottom);
  return static_cast<float>(particle.Conc_14C);
}

// The mix over one node's upslope area, its warnings dropped.
float quietly_accumulated(QelCosmoRaster& cosmo, QelRaster& C, QelRaster& E, QelFlowInfo& flow, int node)
{
  // The recorder has to be alive during the call to catch what it says. It goes out of scope on
  // return, and its text with it.
  QelRecordedReport quiet;
  return cosmo.calculate_accumulated_CRN_concentration(C, E, flow, node);
}
}  // namespace

TEST(QelCosmoRasterConcentrations, EveryValidCellIsItsPointConcentration)
{
  Inputs in;
  QelCosmoRaster cosmo(in.dem);
  for (const char* nuclide : {"Be10", "Al26", "C14"})
    for (const char* scheme : {"Braucher", "newCRONUS"})
    {
      const QelRaster C = cosmo.calculate_CRN_concentration_raster(nuclide, scheme, in.E, in.production,
                                                                   in.topographic, in.self, in.snow, false, false);
      // The result takes its header, nodata value included, from the production raster. The nodata
      // test below relies on this when it looks for -1.
      qeltest::expect_same_header(C, in.production);
      for (int row = 0; row < C.get_NRows(); ++row)
        for (int col = 0; col < C.get_NCols(); ++col)
          EXPECT_EQ(C.get_data_element(row, col),
                    point_concentration(nuclide, scheme, in.E.get_data_element(row, col),
                                        in.production.get_data_element(row, col),
                                        in.topographic.get_data_element(row, col), in.self.get_data_element(row, col),
                                        in.snow.get_data_element(row, col)))
              << nuclide << " " << scheme << " " << row << " " << col;
    }

  // Without snow and sample thickness the cell is the point steady state at
  // the surface.
  QelRaster zero = constant_like(in.dem, 0);
  const QelRaster surface = cosmo.calculate_CRN_concentration_raster("Be10", "Braucher", in.E, in.production,
                                                                     in.topographic, zero, zero, false, false);
  QelCRNParameters params;
  params.reset_scaling("Braucher");
  // At (2,5) the scaling is 0.90 x 1.65, about 1.485. It goes through the surface solution without
  // any depth range, a second route to the value that the raster gets from a range of zero
  // thickness at depth 0.
  params.scale_F_values(in.topographic.get_data_element(2, 5) * in.production.get_data_element(2, 5),
                        {true, false, false, false});
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  particle.update_10Be_SSfull(in.E.get_data_element(2, 5), params);
  EXPECT_EQ(surface.get_data_element(2, 5), static_cast<float>(particle.Conc_10Be));

  // Raising the reference production raises 10Be in proportion.
  const QelRaster plus = cosmo.calculate_CRN_concentration_raster("Be10", "Braucher", in.E, in.production,
                                                                  in.topographic, in.self, in.snow, true, true);
  // The last flag turns the change of the reference production on and the one before it chooses
  // the direction: true raises it, false lowers it. The two ratios below lie about 0.08686 on
  // either side of 1, so they add up to 2.
  const QelRaster minus = cosmo.calculate_CRN_concentration_raster("Be10", "Braucher", in.E, in.production,
                                                                   in.topographic, in.self, in.snow, false, true);
  const QelRaster plain = cosmo.calculate_CRN_concentration_raster("Be10", "Braucher", in.E, in.production,
                                                                   in.topographic, in.self, in.snow, false, false);
  EXPECT_NEAR(plus.get_data_element(3, 3) / plain.get_data_element(3, 3), 1.086859688195991, 1e-6);
  EXPECT_NEAR(minus.get_data_element(3, 3) / plain.get_data_element(3, 3), 0.9131403118040089, 1e-6);
}

TEST(QelCosmoRasterConcentrations, NodataRatesAndScalingLeaveTheCellNodataMissingShieldingIsNone)
{
  Inputs in;
  QelCosmoRaster cosmo(in.dem);
  // The object's nodata in a raster whose own nodata differs, and a
  // raster's own nodata that is not the object's.
  QelRaster topographic = with_cell(in.topographic, 1, 1, -9999);
  // The values are those of the inputs, but the nodata value is -1 instead of -9999. As the result
  // inherits it, cells without data are expected to hold -1 below.
  QelRaster production = qeltest::raster_of(in.dem.get_NRows(), in.dem.get_NCols(), qeltest::cells(in.production),
                                            -1, 600000, 5000000, 30);
  production.set_data_element(5, 5, -1);
  QelRaster E = with_cell(in.E, 3, 3, -9999);
  QelRaster snow = with_cell(in.snow, 2, 2, -9999);
  // NaN has to count as missing shielding just as nodata does; taken as a number it would turn the
  // concentration of the cell into NaN.
  QelRaster self = with_cell(in.self, 4, 4, std::nanf(""));
  const QelRaster C = cosmo.calculate_CRN_concentration_raster("Be10", "Braucher", E, production, topographic,
                                                               self, snow, false, false);
  int nodata_cells = 0;
  // The count over the whole grid shows that no other cell lost its value, and the loop after it
  // shows where the three are: topographic shielding is missing at (1,1), the erosion rate at
  // (3,3) and production at (5,5).
  for (int row = 0; row < C.get_NRows(); ++row)
    for (int col = 0; col < C.get_NCols(); ++col)
      nodata_cells += C.get_data_element(row, col) == -1;
  EXPECT_EQ(nodata_cells, 3);
  for (int k : {1, 3, 5})
    EXPECT_EQ(C.get_data_element(k, k), -1);
  auto point = [&](int k, float self_depth, float snow_depth) {
    return point_concentration("Be10", "Braucher", in.E.get_data_element(k, k), in.production.get_data_element(k, k),
                               in.topographic.get_data_element(k, k), self_depth, snow_depth);
  };
  // Missing snow counts as a depth of 0, so with a self shielding of 9 the sample at (2,2) reaches
  // from 0 to 9 g/cm^2.
  EXPECT_EQ(C.get_data_element(2, 2), point(2, in.self.get_data_element(2, 2), 0));
  // Missing self shielding leaves a sample without thickness below the snow: top and bottom are
  // both 16 g/cm^2 at (4,4), and the average has to become the value at that depth.
  EXPECT_EQ(C.get_data_element(4, 4), point(4, 0, in.snow.get_data_element(4, 4)));

  // A size mismatch ends the process with status 1, so the call runs in a child process. Made here
  // directly, it would end the whole test program.
  const qeltest::CommandResult mismatch = qeltest::run_in_child([&] {
    QelRaster small = qeltest::raster_of(2, 2, {1, 1, 1, 1});
    cosmo.calculate_CRN_concentration_raster("Be10", "Braucher", in.E, in.production, small, in.self, in.snow,
                                             false, false);
  });
  EXPECT_EQ(mismatch.exit_status, 1);
  EXPECT_TRUE(contains(mismatch.standard_output,
                       "FATAL ERROR: QelCosmoRaster::calculate_CRN_concentration_raster: the rasters differ in size"));
}

TEST(QelCosmoRasterConcentrations, UnknownNuclideIsReportedOnceAndTakenAs10Be)
{
  Inputs in;
  QelCosmoRaster cosmo(in.dem);
  QelRecordedReport report;
  const QelRaster C = cosmo.calculate_CRN_concentration_raster("10Be", "Braucher", in.E, in.production, in.topographic,
                                                               in.self, in.snow, false, false);
  // The comparison is with the complete text, so a message repeated for each cell would fail it.
  // It comes before the second calculation because the recorder is still listening then.
  EXPECT_EQ(report.text(), "QelBasin line 1583, You didn't choose a valid nuclide. Defaulting to 10Be.\n");
  // The text of the warning channel equals the whole text, so nothing was said on another channel.
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  const QelRaster be = cosmo.calculate_CRN_concentration_raster("Be10", "Braucher", in.E, in.production,
                                                                in.topographic, in.self, in.snow, false, false);
  EXPECT_EQ(qeltest::cells(C), qeltest::cells(be));
}

TEST(QelCosmoRasterConcentrations, BasinAndNodeListFormsComputeOnlyTheirNodes)
{
  Inputs in;
  QelCosmoRaster cosmo(in.dem);
  QelFlowInfo flow = qeltest::route_no_flux(in.dem);
  const QelRaster whole = cosmo.calculate_CRN_concentration_raster("Al26", "Braucher", in.E, in.production,
                                                                   in.topographic, in.self, in.snow, false, false);
  // The basin of the valley-floor node in row 5.
  const int node = flow.get_NodeIndex()[5][3];
  // The list has to include the outlet itself, because the form that takes a node computes that
  // node too.
  const std::vector<int> basin = flow.get_upslope_nodes_include_outlet(node);
  const QelRaster by_outlet = cosmo.calculate_CRN_concentration_raster(
      "Al26", "Braucher", in.E, in.production, in.topographic, in.self, in.snow, flow, node, false, false);
  const QelRaster by_list = cosmo.calculate_CRN_concentration_raster(
      "Al26", "Braucher", in.E, in.production, in.topographic, in.self, in.snow, flow, basin, false, false);
  EXPECT_EQ(qeltest::cells(by_outlet), qeltest::cells(by_list));
  int computed = 0;
  for (int row = 0; row < whole.get_NRows(); ++row)
    for (int col = 0; col < whole.get_NCols(); ++col)
    {
      // The node counts as upstream of itself here; otherwise the count below would be one short
      // of the basin list, which holds the outlet.
      const bool in_basin = flow.is_node_upstream(node, flow.get_NodeIndex()[row][col]) == 1;
      // Restricting the calculation to a basin must not alter a value: cells inside equal those of
      // the whole raster exactly, and cells outside stay nodata.
      EXPECT_EQ(by_outlet.get_data_element(row, col), in_basin ? whole.get_data_element(row, col) : -9999);
      computed += in_basin;
    }
  EXPECT_EQ(static_cast<std::size_t>(computed), basin.size());

  QelRecordedReport report;
  // The typed empty vector selects the form that takes a list. An empty list is no fatal error: it
  // gives one warning and a raster of nodata.
  const QelRaster none = cosmo.calculate_CRN_concentration_raster("Al26", "Braucher", in.E, in.production,
                                                                  in.topographic, in.self, in.snow, flow,
                                                                  std::vector<int>{}, false, false);
  EXPECT_EQ(report.text(), "Warning, the upslope nodes vector is empty\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  EXPECT_EQ(qeltest::cells(none), std::vector<float>(cosmofix::kRows * cosmofix::kCols, -9999.0f));
}

TEST(QelCosmoRasterConcentrations, StepChangeCellsFollowTheirTimeSinceTheChange)
{
  Inputs in;
  QelCosmoRaster cosmo(in.dem);
  // The rates are lengths per year and become mass rates only with the density, unlike the rates
  // of the steady-state rasters, which are in g/cm^2/yr already.
  const float old_rate = 0.00005f, new_rate = 0.0004f, density = 2650;
  QelRaster rate = constant_like(in.dem, new_rate);
  QelRaster time = constant_like(in.dem, 20000);
  // This rate is neither the old nor the new one. That is allowed because the time since the
  // change is set to 0 here, so the cell is computed as a steady state and the step is not used.
  rate.set_data_element(0, 0, 0.0002f);
  time.set_data_element(0, 0, 0);
  const QelRaster C = cosmo.calculate_CRN_concentration_raster_step_change(
      "Be10", "Braucher", rate, time, in.production, in.topographic, old_rate, new_rate, density, false, false);

  auto params_at = [&](int row, int col) {
    QelCRNParameters p;
    p.reset_scaling("Braucher");
    p.scale_F_values(in.topographic.get_data_element(row, col) * in.production.get_data_element(row, col),
                     {true, false, false, false});
    return p;
  };
  // Metres per year times kg/m^3 gives kg/m^2/yr, and 0.1 turns that into g/cm^2/yr: 0.0004 x 2650
  // x 0.1 = 0.106. The old rate becomes 0.01325 and the rate of cell (0,0) 0.053.
  auto effective = [&](float r) { return static_cast<float>((r * density) * 0.1); };
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  particle.update_10Be_step_change_surface(effective(old_rate), effective(new_rate), 20000, params_at(4, 2));
  EXPECT_FLOAT_EQ(C.get_data_element(4, 2), particle.Conc_10Be);
  // Time 0: the steady state of the cell's own rate at the surface.
  particle.update_10Be_SSfull(effective(0.0002f), params_at(0, 0));
  EXPECT_FLOAT_EQ(C.get_data_element(0, 0), particle.Conc_10Be);

  // This cell keeps its time of 20000 years, so its rate has to be the new one. 0.0003 becomes
  // 0.0795 instead of 0.106, and the calculation stops the process rather than choose between the
  // two.
  rate.set_data_element(2, 2, 0.0003f);
  const qeltest::CommandResult fishy = qeltest::run_in_child([&] {
    cosmo.calculate_CRN_concentration_raster_step_change("Be10", "Braucher", rate, time, in.production,
                                                         in.topographic, old_rate, new_rate, density, false, false);
  });
  EXPECT_EQ(fishy.exit_status, 1);
  EXPECT_TRUE(contains(fishy.standard_output,
                       "Something is fishy, you have a step change but this erate 0.0795 is not the same as the new "
                       "erate 0.106\n"));
}

TEST(QelCosmoRasterConcentrations, BasinMixIsTheFluxWeightedMeanOverItsNodesOnce)
{
  Inputs in;
  QelCosmoRaster cosmo(in.dem);
  QelFlowInfo flow = qeltest::route_no_flux(in.dem);
  QelRaster C = in.field(1e5f, 3e3f);
  QelRaster E = in.field(0.01f, 0.002f);
  QelRaster W = in.field(0.5f, 0.03f);
  // A nodata concentration inside the basin is left out.
  C.set_data_element(2, 3, -9999);
  const int outlet = cosmofix::outlet_node(flow);

  // The sums run over the whole grid, which matches the mix at the outlet only because the valley
  // drains to it completely. Cells (0,0) and (0,1) alone would give (100000 x 0.01 + 103000 x
  // 0.012) / 0.022, about 101636, above their plain mean of 101500 because the faster cell
  // supplies more sediment.
  double atoms = 0, flux = 0, weighted_atoms = 0, weighted_flux = 0;
  for (int row = 0; row < C.get_NRows(); ++row)
    for (int col = 0; col < C.get_NCols(); ++col)
    {
      // The cell is missing from the flux as well as from the atoms. Its erosion rate left in the
      // denominator would dilute the mean.
      if (row == 2 && col == 3)
        continue;
      const double c = C.get_data_element(row, col), e = E.get_data_element(row, col), w = W.get_data_element(row, col);
      atoms += c * e;
      flux += e;
      weighted_atoms += c * e * w;
      weighted_flux += e * w;
    }
  EXPECT_NEAR(cosmo.calculate_accumulated_CRN_concentration(C, E, flow, outlet), atoms / flux, 1e-6 * atoms / flux);
  EXPECT_NEAR(cosmo.calculate_accumulated_CRN_concentration(C, E, W, flow, outlet), weighted_atoms / weighted_flux,
              1e-6 * atoms / flux);
  QelRaster ones = constant_like(in.dem, 1);
  // Weights of 1 must not change even the last bit, so the two forms are compared exactly.
  EXPECT_EQ(cosmo.calculate_accumulated_CRN_concentration(C, E, ones, flow, outlet),
            cosmo.calculate_accumulated_CRN_concentration(C, E, flow, outlet));

  // Equal rates give the plain mean of the listed nodes.
  QelRaster uniform = constant_like(in.dem, 0.02f);
  // The node at (8,3) is the outlet, yet the list form takes just the listed nodes and not their
  // upslope areas. The concentrations are 100000, 130000 and 133000, so the mean is 121000.
  const std::vector<int> nodes = {flow.get_NodeIndex()[0][0], flow.get_NodeIndex()[4][6], flow.get_NodeIndex()[8][3]};
  const double mean = (C.get_data_element(0, 0) + C.get_data_element(4, 6) + C.get_data_element(8, 3)) / 3.0;
  EXPECT_NEAR(cosmo.calculate_accumulated_CRN_concentration(C, uniform, flow, nodes), mean, 1e-6 * mean);

  QelRecordedReport report;
  const float empty = cosmo.calculate_accumulated_CRN_concentration(C, E, flow, std::vector<int>{});
  // The size is asserted, not just expected, because the next line reads the first warning and
  // must not run on an empty list.
  ASSERT_EQ(report.warnings().size(), 1u) << report.text();
  EXPECT_TRUE(contains(report.warnings()[0].Text, "nodata")) << report.text();
  EXPECT_EQ(empty, -9999);
  // Nodes that do not erode give no mix either; the warning counts them.
  report.clear();
  // With rates of 0 the total flux is 0 and the mean would be 0 / 0; the result is nodata instead.
  QelRaster still = constant_like(in.dem, 0);
  EXPECT_EQ(cosmo.calculate_accumulated_CRN_concentration(C, still, flow, nodes), -9999);
  ASSERT_EQ(report.warnings().size(), 1u) << report.text();
  EXPECT_TRUE(contains(report.warnings()[0].Text, "none of the 3 nodes has data with a nonzero erosion rate"))
      << report.text();
  EXPECT_EQ(report.warnings()[0].Count, 3);
}

TEST(QelCosmoRasterConcentrations, AccumulatedRasterMixesEveryUpslopeArea)
{
  Inputs in;
  QelCosmoRaster cosmo(in.dem);
  QelFlowInfo flow = qeltest::route_no_flux(in.dem);
  QelRaster C = in.field(2e5f, -1e3f);
  QelRaster E = in.field(0.01f, 0.001f);
  // With this rate at 0 the upslope area of (0,0) delivers no sediment, which puts one cell
  // without a mix among cells that have one.
  E.set_data_element(0, 0, 0);
  QelRaster raster;
  {
    // The recorder is confined to this block so that it ends before the loop below, where each
    // call sets up its own. The raster is declared outside because the loop still needs it.
    QelRecordedReport report;
    raster = cosmo.calculate_accumulated_CRN_concentration(C, E, flow);
    EXPECT_EQ(report.text(), "Let me accumulate some CRN.\nGot atoms flux...\ngot accumulated CRN...\n"
                             "got accumulated erosion...got the accumulated concentration.\n");
    // Since the text holds notices alone, the raster form passes over the cell without a mix in
    // silence, whereas the form for a list of nodes warns.
    EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  }
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    // The raster is built by accumulating atoms and erosion over the grid, then checked node by
    // node against the separate mix of each upslope area. The node at (0,0) has its value written
    // out because its flux is 0.
    const float expected = node == flow.get_NodeIndex()[0][0]
                               ? -9999.0f
                               : quietly_accumulated(cosmo, C, E, flow, node);
    // The absolute value keeps the tolerance positive for the expected -9999, where it is about
    // 0.01; a negative tolerance could not be met.
    EXPECT_NEAR(raster.get_data_element(row, col), expected, 1e-6 * std::fabs(expected)) << row << " " << col;
  }
  // A one-cell upslope area with C = 3 and E = 2 gives 3.
  QelRaster three = constant_like(in.dem, 3), two = constant_like(in.dem, 2);
  QelRecordedReport quiet;
  // The atoms flux is 3 x 2 = 6 and the erosion flux 2, so the division gives 3 exactly and no
  // tolerance is needed.
  EXPECT_EQ(cosmo.calculate_accumulated_CRN_concentration(three, two, flow).get_data_element(0, 6), 3);
  QelRaster W = in.field(1, 0.1f);
  const QelRaster weighted = cosmo.calculate_accumulated_CRN_concentration(C, E, W, flow);
  const float at_outlet = cosmo.calculate_accumulated_CRN_concentration(C, E, W, flow, cosmofix::outlet_node(flow));
  // Cell (8,3) is the outlet, so the weighted raster there has to agree with the weighted mix of
  // the whole basin.
  EXPECT_NEAR(weighted.get_data_element(8, 3), at_outlet, 1e-6 * at_outlet);
}
