// The denoising sweep of long profiles over the fixed series of lambda.
#include "ChiDesignedChannels.hpp"
#include "ChiTestLandscape.hpp"
#include "TestSupport.hpp"
#include "TestReports.hpp"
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
// Ascending, because a test below compares this list element by element with the lambdas in the
// order the result map yields them. That comparison is exact, so each value must be the same
// double the sweep uses as its key.
const std::vector<double> Lambdas = {0,   0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1,
                                     0.2, 0.3,  0.4,  0.5,  0.6,  0.7,  0.8,  0.9,  1,    1.5,  2,
                                     3,   4,    5,    6,    7,    8,    9,    10,   20};

// The sweep, recording what it reports.
void sweep(QelChiTools& store, QelFlowInfo& flow, QelRecordingSink* said = nullptr)
{
  // Declared ahead of the three calls so that it is in place when they report. It ends with this
  // function, which is why its messages are copied into said; without a sink they are dropped.
  QelRecordedReport report;
  store.calculate_segmented_elevation(flow);
  store.set_map_of_source_and_node(flow, 5);
  store.TVD_on_segelev(flow);
  if (said)
    for (const QelReportMessage& message : report.messages())
      said->report(message);
}
}  // namespace

// The two channels sit on either side of the length limit. Both are announced, yet the result maps
// hold 21 nodes per lambda rather than 41, so the 20-node channel gets no denoised values.
TEST(QelChiToolsDenoisingSweep, ChannelsOfMoreThanTwentyNodesAreDenoisedAtEveryLambda)
{
  // Channel 0: 21 nodes; channel 1: 20 nodes.
  DesignedChannels designed(Designs{{0, std::vector<float>(21, 5.0f)}, {1, {5}}});
  QelChiTools store(designed.flow);
  designed.fill(store);
  QelRecordingSink said;
  // The denoiser's own notice is written by the statistics code, which may
  // write it to the console itself or send it through the report.
  const std::string console = qeltest::reported([&] { sweep(store, designed.flow, &said); });
  EXPECT_EQ(said.count(QelReportChannel::Progress, "Denoising river #0 with size 21\n"), 1u) << said.text();
  EXPECT_EQ(said.count(QelReportChannel::Progress, "Denoising river #1 with size 20\n"), 1u) << said.text();
  EXPECT_TRUE(said.warnings().empty()) << said.text();
  // Lambda 0: the denoiser's notice for each of the three series.
  const std::string printed = console + said.text();
  // The search matches a substring, so "Lambda = 0.01" would be counted too. A total of 3
  // therefore also shows that the lambdas between 0 and 1 print no notice of this form.
  std::size_t notices = 0;
  for (std::size_t at = printed.find("Lambda = 0"); at != std::string::npos; at = printed.find("Lambda = 0", at + 1))
    ++notices;
  EXPECT_EQ(notices, 3u);

  std::vector<double> lambdas;
  for (const auto& entry : store.get_TVDRetrendMap())
  {
    lambdas.push_back(entry.first);
    EXPECT_EQ(entry.second.size(), 21u) << "lambda " << entry.first;
  }
  EXPECT_EQ(lambdas, Lambdas);

  // At lambda 0 the rebuilt profile is the elevation, and its drops the
  // elevation's; the last node's receiver belongs to no channel, so its
  // drop is measured to the receiver's elevation and its change equals it.
  const std::vector<int>& L = designed.nodes[0];
  const QelNodeMap<double>& retrend = store.get_TVDRetrendMap().at(0.0);
  const QelNodeMap<double>& drop = store.get_MChiFromRetrendMap().at(0.0);
  const QelNodeMap<double>& change = store.get_CChiFromRetrendMap().at(0.0);
  for (std::size_t k = 0; k < L.size(); ++k)
    EXPECT_NEAR(retrend.get(L[k]), store.get_ElevationMap().get(L[k]), 1e-3) << k;
  // L runs downstream, so L[k + 1] is the receiver of L[k]. The loop stops one node short because
  // the last node has no successor in L.
  for (std::size_t k = 0; k + 1 < L.size(); ++k)
  {
    EXPECT_NEAR(drop.get(L[k]), std::fabs(store.get_ElevationMap().get(L[k]) - store.get_ElevationMap().get(L[k + 1])),
                1e-3);
    // Both sides come from the sweep's own maps, so the tolerance can be far tighter than the 1e-3
    // allowed against the input elevations.
    EXPECT_NEAR(change.get(L[k]), drop.get(L[k]) - drop.get(L[k + 1]), 1e-9);
  }
  EXPECT_EQ(change.get(L.back()), drop.get(L.back()));
}

TEST(QelChiToolsDenoisingSweep, TheTableListsEveryLambdaAndNodeInThatOrder)
{
  DesignedChannels designed(Designs{{0, std::vector<float>(21, 5.0f)}});
  QelChiTools store(designed.flow);
  designed.fill(store);
  sweep(store, designed.flow);
  qeltest::ScratchDir dir;
  const std::string file = dir.file("sweep.csv");
  {
    // Writing the table says nothing, through the report or otherwise.
    QelRecordedReport report;
    EXPECT_EQ(qeltest::reported([&] {
                store.print_mchisegmented_knickpoint_version_test_on_segmented_elevation(designed.flow, file);
              }),
              "");
    EXPECT_TRUE(report.messages().empty()) << report.text();
  }
  const std::vector<std::string> lines = file_lines(file);
  EXPECT_EQ(lines[0], "node,X,Y,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,lambda,"
                      "TVD_segelev,TVD_elev,TVD_delev,TVD_retrend,delev,mchi_from_retrend,c_chi_from_retrend,"
                      "source_key,basin_key");
  const std::vector<int>& L = designed.nodes[0];
  // 31 lambdas times 21 nodes, plus the header, make 652 lines. The test must stop here on a
  // mismatch, since the loops index lines by computed position.
  ASSERT_EQ(lines.size(), 1 + Lambdas.size() * L.size());
  for (std::size_t l = 0; l < Lambdas.size(); ++l)
    for (std::size_t k = 0; k < L.size(); ++k)
    {
      // Lambda varies slowest: the first node at lambda 0.01 (l = 1, k = 0) is on lines[22].
      const std::vector<std::string> f = fields_of(lines[1 + l * L.size() + k]);
      // This 21 is the number of header columns; that it equals the node count is a coincidence.
      ASSERT_EQ(f.size(), 21u);
      EXPECT_EQ(f[0], std::to_string(L[k]));
      EXPECT_NEAR(std::stod(f[11]), Lambdas[l], 1e-9);
      const int row = designed.flow.row_of_node(L[k]);
      EXPECT_EQ(f[1], "500015");
      // Y is the cell's centre. Rows count down from the top while Y grows upwards, so the bottom
      // row, NRows - 1, gives 4000000 + 10 - 5 = 4000005.
      EXPECT_EQ(std::stod(f[2]), 4000000.0 + (designed.NRows - row) * 10.0 - 5.0);
    }
}

TEST(QelChiToolsDenoisingSweep, AChannelEndingAtBaseLevelHasNoDropBelowItsLastNode)
{
  chitest::RoutedLandscape routed(48, 40);
  QelChiTools store(routed.flow);
  {
    QelRecordedReport quiet;
    routed.fill_chi_only(store, 0.45f);
  }
  sweep(store, routed.flow);
  int base_level_channels = 0;
  for (const auto& entry : store.get_SourceNodesMap())
  {
    const std::vector<int>& nodes = entry.second;
    // Channels this short are not denoised, so the lookups below would have no values for them.
    if (nodes.size() <= 20)
      continue;
    const int last = nodes.back();
    int receiver = 0;
    routed.flow.retrieve_receiver_information(last, receiver);
    for (double lambda : {0.0, 1.0, 20.0})
    {
      // If the receiver has no rebuilt elevation at this lambda, find yields null and the drop is
      // left unchecked.
      const double drop = store.get_MChiFromRetrendMap().at(lambda).get(last);
      // A base-level node is its own receiver, so there is nothing below it to drop to.
      if (receiver == last)
      {
        EXPECT_EQ(drop, 0.0);
        EXPECT_EQ(store.get_CChiFromRetrendMap().at(lambda).get(last), 0.0);
      }
      else if (const double* below = store.get_TVDRetrendMap().at(lambda).find(receiver))
      {
        // Measured to the receiving channel's rebuilt profile.
        EXPECT_NEAR(drop, std::fabs(store.get_TVDRetrendMap().at(lambda).get(last) - *below), 1e-9);
      }
    }
    base_level_channels += receiver == last;
  }
  // Keeps the test from passing without having met the base-level case.
  EXPECT_GE(base_level_channels, 2);
}
