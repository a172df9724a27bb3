// Changes of m_chi along channels, their knickzones and every combination
// within them, on straight channels whose m_chi is chosen node by node.
#include "ChiDesignedChannels.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using chitest::DesignedChannels;
using Designs = std::vector<chitest::DesignedChannel>;
using qeltest::fields_of;
using qeltest::file_lines;

namespace
{
// 14 nodes each (positions 0-13, chi 16 - position).
// Channel 0: 4 x4 | 6 x4 | 5 x3 | 3 x3: changes c1 (position 4, -2),
//            c2 (8, +1) and c3 (11, +2), signs -, +, +.
// Channel 1: 0 0 0 -2 -2 0 0 3 3 3 0 0 0 0: negative m_chi counts as 0, so
//            the changes are at 7 (0 -> 3) and 10 (3 -> 0).
// Channel 2: 5 x4 | 7 ...: a single change at 4.
const Designs KnickzoneDesigns = {{0, {4, 4, 4, 4, 6, 6, 6, 6, 5, 5, 5, 3, 3, 3}},
                                  {0, {0, 0, 0, -2, -2, 0, 0, 3, 3, 3, 0, 0, 0, 0}},
                                  {0, {5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}}};

std::vector<std::string> picked(const std::vector<std::string>& fields, const std::vector<std::size_t>& columns)
{
  std::vector<std::string> values;
  for (std::size_t c : columns)
    values.push_back(fields.at(c));
  return values;
}

struct KnickzoneRun
{
    DesignedChannels designed{KnickzoneDesigns};
    QelChiTools store{designed.flow};
    std::string printed;

    KnickzoneRun()
    {
      designed.fill(store);
      QelRecordedReport quiet;
      store.ksn_knickpoint_detection(designed.flow);
      printed = quiet.text(QelReportChannel::Notice);
    }
    int node(int channel, std::size_t position) const { return designed.nodes[channel][position]; }
};

}  // namespace

TEST(QelChiToolsKnickzones, ChangeNodesCarryTheirDifferenceRatioAngleAndSign)
{
  KnickzoneRun run;
  const QelChiTools& store = run.store;
  const int c1 = run.node(0, 4), c2 = run.node(0, 8), c3 = run.node(0, 11);
  EXPECT_TRUE(qeltest::contains(run.printed, "I am now extracting the knickpoint dataset\n"));
  EXPECT_FLOAT_EQ(store.get_KnickKsnMap().get(c1), -2.0f);
  EXPECT_FLOAT_EQ(store.get_KnickKsnMap().get(c2), 1.0f);
  EXPECT_FLOAT_EQ(store.get_KnickKsnMap().get(c3), 2.0f);
  EXPECT_FLOAT_EQ(store.get_KnickRksnMap().get(c1), 4.0f / 6.0f);
  EXPECT_FLOAT_EQ(store.get_KnickRksnMap().get(c3), 5.0f / 3.0f);
  EXPECT_EQ(store.get_KnickSignMap().get(c1), -1);
  EXPECT_EQ(store.get_KnickSignMap().get(c2), 1);
  // The angles in a plot of elevation / Emax against chi / Cmax.
  float highest_elevation = 0, highest_chi = 0;
  for (int node : store.get_NodeSequence())
  {
    highest_elevation = std::max(highest_elevation, store.get_ElevationMap().get(node));
    highest_chi = std::max(highest_chi, store.get_ChiMap().get(node));
  }
  const double f = highest_chi / highest_elevation;
  EXPECT_NEAR(store.get_KnickRadMap().get(c3), std::atan(f * 5) - std::atan(f * 3), 1e-6);

  // Negative m_chi counts as 0 on both sides: -2 after 0 and 0 after -2 are
  // no change; 0 -> 3 and 3 -> 0 are, the second with the ratio's nodata.
  const std::vector<int> changes_of_channel_1 = {run.node(1, 7), run.node(1, 10)};
  for (std::size_t p = 0; p < 14; ++p)
  {
    const int node = run.node(1, p);
    const bool is_change =
        std::find(changes_of_channel_1.begin(), changes_of_channel_1.end(), node) != changes_of_channel_1.end();
    EXPECT_EQ(store.get_KnickKsnMap().contains(node), is_change) << "position " << p;
  }
  EXPECT_FLOAT_EQ(store.get_KnickKsnMap().get(run.node(1, 7)), -3.0f);
  EXPECT_FLOAT_EQ(store.get_KnickRksnMap().get(run.node(1, 7)), 0.0f);
  EXPECT_FLOAT_EQ(store.get_KnickRksnMap().get(run.node(1, 10)), -9999.0f);
  // A channel's first node follows the previous channel's last node but is
  // never a change node.
  EXPECT_FALSE(store.get_KnickKsnMap().contains(run.node(2, 0)));
  EXPECT_EQ(store.get_KnickKsnMap().size(), 6u);
}

TEST(QelChiToolsKnickzones, KnickzonesAndTheirWeightedCombinations)
{
  KnickzoneRun run;
  const QelChiTools& store = run.store;
  const int c1 = run.node(0, 4), c2 = run.node(0, 8), c3 = run.node(0, 11);
  const int d1 = run.node(1, 7), d2 = run.node(1, 10), single = run.node(2, 4);
  using Key = std::pair<int, int>;
  std::vector<Key> keys;
  for (const auto& entry : store.get_KnickzoneMap())
    keys.push_back(entry.first);
  // Channel 0: knickzones (c3, c2) and (c1, c1); channel 1 two of one node;
  // channel 2, with one change, none.
  std::vector<Key> expected = {{c1, c1}, {c2, c2}, {c3, c2}, {c3, c3}, {d1, d1}, {d2, d2}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_NE(store.get_KnickKsnMap().get(single), 0.0f);

  // (c3, c2): the chi length is 3 (chi 8 at c2, 5 at c3); weights 1 at c3
  // and 1/e at c2.
  const float e = std::exp(-1.0f);
  const auto& zones = store.get_KnickzoneMap();
  EXPECT_FLOAT_EQ(zones.at({c3, c2}).ksn, 3.0f);
  EXPECT_FLOAT_EQ(zones.at({c3, c2}).weighted_ksn, 2.0f + 1.0f * e);
  EXPECT_FLOAT_EQ(zones.at({c3, c2}).rksn, 5.0f / 3.0f + 6.0f / 5.0f);
  EXPECT_FLOAT_EQ(zones.at({c3, c2}).weighted_rksn, 5.0f / 3.0f + 6.0f / 5.0f * e);
  EXPECT_FLOAT_EQ(zones.at({c3, c2}).weighted_rad,
                  store.get_KnickRadMap().get(c3) + store.get_KnickRadMap().get(c2) * e);
  EXPECT_FLOAT_EQ(zones.at({c3, c3}).ksn, 2.0f);
  EXPECT_FLOAT_EQ(zones.at({c2, c2}).weighted_ksn, 1.0f);
  // Knickzones are numbered in the order of their keys (downstream node,
  // then upstream node): nodes 36 (c1), 59 (d1), 80 (d2), then 85 (c3).
  ASSERT_EQ(std::vector<int>({c1, d1, d2, c3}), std::vector<int>({36, 59, 80, 85}));
  EXPECT_EQ(zones.at({c1, c1}).knickzone, 0);
  EXPECT_EQ(zones.at({d2, d2}).knickzone, 2);
  EXPECT_EQ(zones.at({c3, c2}).knickzone, 3);
  EXPECT_EQ(zones.at({c2, c2}).knickzone, 3);

  // Cumulative sums from the downstream end of each run of one sign.
  EXPECT_FLOAT_EQ(store.get_KnickCumulKsnMap().get(c3), 2.0f);
  EXPECT_FLOAT_EQ(store.get_KnickCumulKsnMap().get(c2), 3.0f);
  EXPECT_FLOAT_EQ(store.get_KnickCumulKsnMap().get(c1), -2.0f);
  EXPECT_FLOAT_EQ(store.get_KnickCumulKsnMap().get(single), store.get_KnickKsnMap().get(single));
}

TEST(QelChiToolsKnickzones, TheTwoTablesEachAnnounceTheirOwnFile)
{
  KnickzoneRun run;
  qeltest::ScratchDir dir;
  const std::string zones = dir.file("zones.csv"), points = dir.file("points.csv");
  QelRecordedReport report;
  run.store.print_knickzone_to_csv(run.designed.flow, zones);
  run.store.print_knickpoint_to_csv(run.designed.flow, points);
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  EXPECT_EQ(report.text(QelReportChannel::Notice),
            "I am now writing your ksn knickzone file:\nI am done, your file is:\n" + zones +
                "\nI am now writing your ksn knickpoint file:\nI am done, your file is:\n" + points + "\n");

  const std::vector<std::string> zone_lines = file_lines(zones);
  EXPECT_EQ(zone_lines[0], "Alatitude,Alongitude,Blatitude,Blongitude,Aelevation,Belevation,Aflow_distance,"
                           "Bflow_distance,Achi,Bchi,Adrainage_area,Bdrainage_area,ksn,rksn,sign,rad,Wgksn,Wgrksn,"
                           "Wgrad,source_key,basin_key,knickzone_key,lenght");
  ASSERT_EQ(zone_lines.size(), 7u);
  // Rows by key: (36, 36), (59, 59), (64, 64), (80, 80), (85, 64) = (c3, c2):
  // chi 5 and 8, plain sum 3, sign of c3, zone 3, length 3.
  const std::vector<std::string> f = fields_of(zone_lines[5]);
  ASSERT_EQ(f.size(), 23u);
  EXPECT_EQ(picked(f, {8, 9, 12, 14, 19, 21, 22}), (std::vector<std::string>{"5", "8", "3", "1", "0", "3", "3"}));

  const std::vector<std::string> point_lines = file_lines(points);
  EXPECT_EQ(point_lines[0], "Y,X,latitude,longitude,elevation,flow_distance,chi,drainage_area,ksn,rksn,sign,rad,"
                            "cumul_ksn,cumul_rksn,cumul_rad,source_key,basin_key");
  ASSERT_EQ(point_lines.size(), 7u);
  // The first change node, c1 at row 5 of column 1: the cell centre with
  // every digit of the northing.
  const std::vector<std::string> g = fields_of(point_lines[1]);
  ASSERT_EQ(g.size(), 17u);
  EXPECT_EQ(picked(g, {0, 1, 8, 12}), (std::vector<std::string>{"4000125", "500015", "-2", "-2"}));
}

TEST(QelChiToolsKnickzones, AnEmptyStore)
{
  DesignedChannels designed(Designs{{0, {5}}});
  QelChiTools store(designed.flow);
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  store.print_knickzone_to_csv(designed.flow, dir.file("z.csv"));
  EXPECT_EQ(report.text(QelReportChannel::Warning), "Cannot print since you have not calculated channel properties yet.\n");
  EXPECT_EQ(file_lines(dir.file("z.csv")).size(), 1u);
}
