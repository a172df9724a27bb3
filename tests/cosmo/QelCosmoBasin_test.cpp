// Building a cosmogenic basin and filling its per-node vectors, on the
// georeferenced valley of CosmoBasinFixtures.hpp: the basin starts at the
// junction's own node, the scaling vectors match a direct computation node
// by node and stay aligned with BasinNodes when cells are nodata, and the
// effective depths come from rasters or constants.
#include "CosmoBasinFixtures.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
using cosmofix::Atmosphere;
using cosmofix::Valley;

TEST(QelCosmoBasinCreate, OutletBasinIsTheOutletNodeAndTheWholeValley)
{
  const Valley v;
  // The recorder is confined to the lambda, so construction stays quiet without holding back later
  // messages.
  QelCosmoBasin basin = [&] {
    QelRecordedReport quiet;
    return QelCosmoBasin(v.outlet_junction, v.flow, v.network, 1.5e5, 3e3, 2.5e6, 4e4);
  }();
  EXPECT_EQ(basin.get_Junction(), v.outlet_junction);
  // The 25 inner nodes of rows and columns 1 to 5, plus the outlet on the edge at (6,3). The
  // assertion guards the access to the first node below.
  ASSERT_EQ(basin.get_NumberOfCells(), 26);
  EXPECT_EQ(basin.get_BasinNodes().front(), v.node(6, 3));
  // A set drops duplicates, so a size of 26 proves that no node is listed twice.
  const std::set<int> nodes(basin.get_BasinNodes().begin(), basin.get_BasinNodes().end());
  EXPECT_EQ(nodes.size(), 26u);
  for (int row = 1; row <= 5; ++row)
    for (int col = 1; col <= 5; ++col)
      EXPECT_EQ(nodes.count(v.node(row, col)), 1u) << row << "," << col;
  // Cells are 10 m wide, 100 square metres each, which makes 2600 in total.
  EXPECT_FLOAT_EQ(basin.get_Area(), 26 * 100.0f);
  EXPECT_EQ(basin.get_Outlet_i(), 6);
  EXPECT_EQ(basin.get_Outlet_j(), 3);
  // Rows 1 to 6 and columns 1 to 5.
  EXPECT_EQ(basin.get_Centroid_i(), 3);
  EXPECT_EQ(basin.get_Centroid_j(), 3);
  EXPECT_EQ(basin.get_BasinOrder(), v.network.get_JunctionOrders()[v.outlet_junction]);
  EXPECT_EQ(basin.get_Beheaded(), v.network.node_tester(v.flow, v.outlet_junction));

  // The four constructor numbers are 10Be, its uncertainty, 26Al and its uncertainty. Distinct
  // values are used so that a swapped pair would show.
  EXPECT_EQ(basin.get_measured_conc_10Be(), 1.5e5);
  EXPECT_EQ(basin.get_measured_conc_unc_10Be(), 3e3);
  EXPECT_EQ(basin.get_measured_conc_26Al(), 2.5e6);
  EXPECT_EQ(basin.get_measured_conc_unc_26Al(), 4e4);
  // A new basin has no per-node data: these vectors stay empty until one of the populate calls, or
  // the pressure call, fills them.
  for (const auto* vector : {&basin.get_snow_shielding(), &basin.get_topographic_shielding(),
                             &basin.get_production_scaling(), &basin.get_atmospheric_pressure(),
                             &basin.get_self_eff_depth(), &basin.get_snow_eff_depth()})
    EXPECT_TRUE(vector->empty());
  // Metrics that have not been computed hold -9999, and the perimeter list holds it as its one
  // entry.
  EXPECT_EQ(basin.get_SlopeMean(), -9999.0f);
  EXPECT_EQ(basin.get_Perimeter_nodes(), std::vector<int>{-9999});
}

TEST(QelCosmoBasinCreate, SourceJunctionBasinStartsAtItsOwnNodeInsideTheDrainageBasin)
{
  // H = (1,3) has no donors: its cosmogenic basin is H alone, while the
  // drainage basin of junction 0 grows from (5,3) above the receiver and
  // holds the link's nodes below H.
  const Valley v;
  const QelCosmoBasin cosmo = v.basin(0);
  ASSERT_EQ(cosmo.get_NumberOfCells(), 1);
  EXPECT_EQ(cosmo.get_BasinNodes().front(), v.node(1, 3));
  EXPECT_EQ(cosmo.get_Centroid_i(), 1);
  EXPECT_EQ(cosmo.get_Centroid_j(), 3);
  EXPECT_EQ(cosmo.get_Outlet_i(), 1);
  EXPECT_EQ(cosmo.get_Outlet_j(), 3);

  const QelBasin drainage = [&] {
    QelRecordedReport quiet;
    return QelBasin(0, v.flow, v.network);
  }();
  // The same 25 inner nodes as in the outlet basin, without the outlet (6,3).
  EXPECT_EQ(drainage.get_NumberOfCells(), 25);
  for (const int node : cosmo.get_BasinNodes())
    EXPECT_EQ(drainage.is_node_in_basin(node), 1);
  // These are the link's nodes below the junction's own node (1,3). They separate the two kinds of
  // basin: the drainage basin holds them, the cosmogenic basin does not.
  for (int row = 2; row <= 5; ++row)
  {
    EXPECT_EQ(drainage.is_node_in_basin(v.node(row, 3)), 1) << row;
    EXPECT_EQ(cosmo.is_node_in_basin(v.node(row, 3)), 0) << row;
  }
}

TEST(QelCosmoBasinCreate, OneNodeLinkGivesTheDrainageBasinsNodeList)
{
  const Valley v;
  const QelBasin drainage = [&] {
    QelRecordedReport quiet;
    return QelBasin(v.outlet_junction, v.flow, v.network);
  }();
  // Comparing the vectors checks the order of the nodes as well as the set, which matters because
  // per-node vectors are matched by position.
  EXPECT_EQ(v.outlet_basin().get_BasinNodes(), drainage.get_BasinNodes());
}

TEST(QelCosmoBasinCreate, JunctionOutsideTheNetworkIsFatal)
{
  const Valley v;
  // Junctions are numbered from 0, so the count itself is the first index past the end. The fatal
  // exit ends the child process and leaves the test running.
  const qeltest::CommandResult child = qeltest::run_in_child(
      [&] { QelCosmoBasin(v.network.get_NJunctions(), v.flow, v.network, 2e5, 1e4, 1e9, 0); });
  EXPECT_EQ(child.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(child.standard_output, "is not a junction of the channel network"));
}

// ---- Scaling vectors ----

// The valley at about 63 N with relief, nodata elevation at (3,1) and
// nodata topographic shielding at (4,5).
struct ScaledValley
{
    // The valley is declared first because the basin and both rasters are made from it. The two
    // nodata cells sit in different rasters at different nodes, so each input's effect can be told
    // apart.
    ScaledValley()
        : v(7, 800, 120), basin(v.outlet_basin()), elevation(v.dem),
          topographic(v.raster([](int row, int col) { return 0.8f + 0.02f * row + 0.01f * col; }))
    {
      elevation.set_data_element(3, 1, -9999);
      topographic.set_data_element(4, 5, -9999);
    }
    // Nodata in either raster is enough to make a node nodata in the scaling vectors.
    bool nodata_node(int node) const { return node == v.node(3, 1) || node == v.node(4, 5); }
    Valley v;
    QelCosmoBasin basin;
    QelRaster elevation;
    QelRaster topographic;
    Atmosphere atmosphere;
};

TEST(QelCosmoBasinScaling, EveryNodeMatchesItsSiteAndNodataNodesStayAligned)
{
  ScaledValley s;
  QelCRNParameters direct;
  {
    QelRecordedReport quiet;
    s.basin.populate_scaling_vectors(s.v.flow, s.elevation, s.topographic, s.atmosphere.path());
    direct.load_parameters_for_atmospheric_scaling(s.atmosphere.path());
  }
  const std::vector<int>& nodes = s.basin.get_BasinNodes();
  // Entry i of each vector belongs to BasinNodes[i]. If nodata nodes were dropped instead of
  // stored, later entries would shift onto the wrong nodes, so the sizes are asserted before
  // anything is indexed.
  ASSERT_EQ(s.basin.get_production_scaling().size(), nodes.size());
  ASSERT_EQ(s.basin.get_topographic_shielding().size(), nodes.size());
  ASSERT_EQ(s.basin.get_snow_shielding().size(), nodes.size());
  const QelCoordinateConverterLLandUTM converter;
  int nodata_nodes = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    int row = 0, col = 0;
    s.v.flow.retrieve_current_row_and_col(nodes[i], row, col);
    // One missing input blanks all three vectors: (4,5) has an elevation, yet its production
    // scaling is -9999 too.
    if (s.nodata_node(nodes[i]))
    {
      ++nodata_nodes;
      EXPECT_EQ(s.basin.get_production_scaling()[i], -9999);
      EXPECT_EQ(s.basin.get_topographic_shielding()[i], -9999);
      EXPECT_EQ(s.basin.get_snow_shielding()[i], -9999);
      continue;
    }
    double lat = 0, lon = 0;
    s.elevation.get_lat_and_long_locations(row, col, lat, lon, converter);
    const double pressure = direct.NCEPatm_2(lat, lon, s.elevation.get_data_element(row, col));
    // The scaling is worked out in two steps, from position and elevation to pressure and from
    // latitude and pressure to scaling, using the same atmosphere data as the basin.
    EXPECT_DOUBLE_EQ(s.basin.get_production_scaling()[i], direct.stone2000sp(lat, pressure, 1.0)) << i;
    EXPECT_DOUBLE_EQ(s.basin.get_topographic_shielding()[i], s.topographic.get_data_element(row, col));
    // Without a snow raster, a valid node gets a snow shielding of 1, meaning no reduction.
    EXPECT_EQ(s.basin.get_snow_shielding()[i], 1.0);
  }
  // Makes sure the loop really met both nodata nodes, so the branch above cannot pass by never
  // being taken.
  EXPECT_EQ(nodata_nodes, 2);
  // Higher nodes see more production.
  EXPECT_GT(s.basin.get_production_scaling()[1], s.basin.get_production_scaling()[0]);
}

TEST(QelCosmoBasinScaling, SnowShieldingRasterIsReadAndItsNodataIsNoSnow)
{
  ScaledValley s;
  QelRaster snow = s.v.raster([](int row, int) { return 0.9f - 0.05f * row; });
  // (2,2) has valid elevation and topographic shielding, so the missing snow value is the only gap
  // at that node.
  snow.set_data_element(2, 2, -9999);
  {
    QelRecordedReport quiet;
    s.basin.populate_scaling_vectors(s.v.flow, s.elevation, s.topographic, snow, s.atmosphere.path());
  }
  const std::vector<int>& nodes = s.basin.get_BasinNodes();
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    int row = 0, col = 0;
    s.v.flow.retrieve_current_row_and_col(nodes[i], row, col);
    // The order of the cases matters: a node without elevation or topographic shielding is nodata
    // whatever the snow raster says, and only then does missing snow mean 1. Elsewhere the raster
    // value is kept, for example 0.9 - 0.15 = 0.75 in row 3.
    const double expected = s.nodata_node(nodes[i]) ? -9999.0 : row == 2 && col == 2 ? 1.0 : snow.get_data_element(row, col);
    EXPECT_DOUBLE_EQ(s.basin.get_snow_shielding()[i], expected) << row << "," << col;
  }
}

TEST(QelCosmoBasinScaling, PressureOfEveryNodeAndTheOutletLine)
{
  ScaledValley s;
  QelRecordedReport report;
  // This overload fills the vector and reports the outlet's pressure; the one without arguments,
  // used next, returns the vector. It works on a basin whose scaling vectors were never filled.
  s.basin.get_atmospheric_pressure(s.v.flow, s.elevation, s.atmosphere.path());
  const std::vector<double>& pressure = s.basin.get_atmospheric_pressure();
  ASSERT_EQ(pressure.size(), s.basin.get_BasinNodes().size());
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "the pressure at the outlet is: ")) << report.text();
  EXPECT_TRUE(report.has(QelReportChannel::Notice, " mbar\n")) << report.text();
  // Sea-level pressure near 1017 hPa at 63 N; the outlet at 780 m is lower.
  EXPECT_GT(pressure[0], 900);
  EXPECT_LT(pressure[0], 1000);
  // Only (3,1) is nodata here. Topographic shielding plays no part in pressure, so (4,5) has a
  // value. The small margin lets the outlet, at position 0, pass the comparison with itself.
  for (std::size_t i = 0; i < pressure.size(); ++i)
    if (s.basin.get_BasinNodes()[i] == s.v.node(3, 1))
      EXPECT_EQ(pressure[i], -9999);
    else
      EXPECT_LT(pressure[i], pressure[0] + 1e-9);
}

TEST(QelCosmoBasinScaling, BadInputsAreFatal)
{
  ScaledValley s;
  // The same cells as the elevation raster but without its georeferencing, so the map info is the
  // one thing that differs.
  const QelRaster no_map = qeltest::raster_of(7, 7, qeltest::cells(s.elevation));
  const QelRaster small = qeltest::raster_of(3, 3, std::vector<float>(9, 1.0f));
  // Each case pairs a call with the start of its expected message. The text is searched for within
  // the output, so details that follow, such as a path, are not pinned down.
  const struct
  {
      const char* what;
      std::function<void()> call;
      const char* message;
  } cases[] = {
      {"missing atmosphere grids",
       [&] { s.basin.populate_scaling_vectors(s.v.flow, s.elevation, s.topographic, s.atmosphere.path() + "none"); },
       "FATAL ERROR: the data file \""},
      {"DEM without map info",
       [&] { s.basin.populate_scaling_vectors(s.v.flow, no_map, s.topographic, s.atmosphere.path()); },
       "FATAL ERROR: QelCosmoBasin::populate_scaling_vectors: the DEM has no UTM map info"},
      {"shielding raster of another grid",
       [&] { s.basin.populate_scaling_vectors(s.v.flow, s.elevation, small, s.atmosphere.path()); },
       "FATAL ERROR: QelBasin::populate_scaling_vectors: the raster has 3 rows and 3 columns"},
      {"snow raster of another grid",
       [&] { s.basin.populate_snow_and_self_eff_depth_vectors(s.v.flow, small, 2.0); },
       "FATAL ERROR: QelBasin::populate_snow_and_self_eff_depth_vectors: the raster has 3 rows"},
  };
  for (const auto& c : cases)
  {
    // Each call ends its process with status 1, so every case gets a child of its own.
    const qeltest::CommandResult child = qeltest::run_in_child(c.call);
    EXPECT_EQ(child.exit_status, 1) << c.what;
    EXPECT_TRUE(qeltest::contains(child.standard_output, c.message)) << c.what << ": " << child.standard_output;
  }
}

// ---- Effective depths ----

TEST(QelCosmoBasinDepths, RastersGiveOneDepthPerNodeAndConstantsOne)
{
  const Valley v;
  QelCosmoBasin basin = v.outlet_basin();
  QelRaster snow = v.raster([](int row, int col) { return 10.0f * row + col; });
  snow.set_data_element(2, 4, -9999);
  QelRaster self = v.raster([](int row, int col) { return 100.0f + row * col; });
  self.set_data_element(5, 1, -9999);
  const std::vector<int>& nodes = basin.get_BasinNodes();
  // Rebuilds the expected depths in BasinNodes order. A nodata depth counts as 0, unlike nodata
  // elevation, which makes the node itself nodata.
  const auto per_node = [&](const QelRaster& raster) {
    std::vector<double> depths;
    for (const int node : nodes)
    {
      int row = 0, col = 0;
      v.flow.retrieve_current_row_and_col(node, row, col);
      depths.push_back(raster.is_nodata(row, col) ? 0.0 : raster.get_data_element(row, col));
    }
    return depths;
  };

  // Each populate call replaces what the one before it stored, so the same basin can go through
  // the overloads in turn.
  basin.populate_snow_and_self_eff_depth_vectors(v.flow, snow, self);
  EXPECT_EQ(basin.get_snow_eff_depth(), per_node(snow));
  EXPECT_EQ(basin.get_self_eff_depth(), per_node(self));
  EXPECT_EQ(basin.get_snow_eff_depth().size(), nodes.size());

  basin.populate_snow_and_self_eff_depth_vectors(v.flow, 3.0, self);
  // A constant is stored as a single entry and not repeated for the 26 nodes, so code that reads
  // the depths has to tell a vector of length 1 from one with an entry per node.
  EXPECT_EQ(basin.get_snow_eff_depth(), std::vector<double>{3.0});
  EXPECT_EQ(basin.get_self_eff_depth(), per_node(self));

  {
    QelRecordedReport report;
    basin.populate_snow_and_self_eff_depth_vectors(v.flow, snow, 7.0);
    EXPECT_EQ(report.text(), "I am getting effective depths, I have a snow raster but not a self raster\n");
    EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  }
  EXPECT_EQ(basin.get_snow_eff_depth(), per_node(snow));
  EXPECT_EQ(basin.get_self_eff_depth(), std::vector<double>{7.0});

  // Two constants need no flow information, since no raster cell has to be looked up for a node.
  basin.populate_snow_and_self_eff_depth_vectors(2.0, 5.0);
  EXPECT_EQ(basin.get_snow_eff_depth(), std::vector<double>{2.0});
  EXPECT_EQ(basin.get_self_eff_depth(), std::vector<double>{5.0});

  // Resetting returns both vectors to the empty state of a new basin, which is different from a
  // stored depth of 0.
  basin.reset_snow_and_self_eff_depth_vectors();
  EXPECT_TRUE(basin.get_snow_eff_depth().empty());
  EXPECT_TRUE(basin.get_self_eff_depth().empty());
}

TEST(QelCosmoBasinDepths, UnknownErosionRatesAreNodataCellsOfTheBasin)
{
  const Valley v;
  const QelCosmoBasin basin = v.outlet_basin();
  QelRaster known = v.constant(0.01f);
  // Nodata off the basin (the edge) does not count.
  known.set_data_element(0, 0, -9999);
  EXPECT_FALSE(basin.are_there_unknown_erosion_rates_in_basin(known, v.flow));
  // The outlet belongs to the basin, so this single nodata cell is enough to turn the answer to
  // true.
  known.set_data_element(6, 3, -9999);
  EXPECT_TRUE(basin.are_there_unknown_erosion_rates_in_basin(known, v.flow));
}
}  // namespace
