// One chi for one landscape: the flow network's chi integral, the channel
// tree's chi over its links, a channel profile's chi and a chi network's chi
// integrated from flow distances all weight each node's step to its receiver
// by the node's own drainage area, so on the diagonal valley (diagonal arms,
// a cardinal stem) they give the same chi at every channel node.
#include "chi/QelChiNetwork.hpp"
#include "network/QelChannel.hpp"
#include "network/QelIndexChannelTree.hpp"
#include "../network/NetworkValleys.hpp"

#include <gtest/gtest.h>

#include <cmath>

TEST(QelChiStep, FlowTreeChannelAndNetworkChiAgree)
{
  qeltest::NetworkDiagonalValley v;
  const float m_over_n = 0.45f, A_0 = 3.0f;
  const QelRaster flow_chi = v.flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, 0.0f);
  QelRaster area = v.flow.write_DrainageArea_to_QelRaster();
  auto chi_at = [&](int row, int col) { return flow_chi.get_data_element(row, col); };

  // By hand at J (3,3): three cardinal steps of 10 m from O, each weighted by
  // the upper cell's own area (10 m cells).
  double expected_J = 0;
  for (int row = 3; row < 6; ++row)
  {
    const int node = v.node(row, 3);
    expected_J += 10.0 * std::pow(A_0 / (v.flow.get_NContributingNodes()[node] * 100.0), m_over_n);
  }
  EXPECT_NEAR(chi_at(3, 3), expected_J, 1e-5 * expected_J);

  // The channel profile from A down to O, and from B.
  for (int source : {v.A, v.B})
  {
    const QelChannel channel(source, v.O, 0.0f, m_over_n, A_0, v.flow, v.dem);
    ASSERT_EQ(channel.get_n_nodes_in_channel(), 7);
    for (int i = 0; i < channel.get_n_nodes_in_channel(); ++i)
      EXPECT_EQ(channel.get_Chi()[i], chi_at(channel.get_RowSequence()[i], channel.get_ColSequence()[i])) << i;
  }

  // The channel tree of O's junction, link by link.
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.O));
  const std::vector<std::vector<float>> tree_chi = tree.calculate_chi_from_channel_tree(v.flow, v.network, m_over_n, A_0);
  ASSERT_EQ(tree_chi.size(), tree.get_IndexChannelVector().size());
  std::size_t tree_nodes = 0;
  for (std::size_t k = 0; k < tree_chi.size(); ++k)
  {
    const QelIndexChannel& link = tree.get_IndexChannelVector()[k];
    for (int i = 0; i < link.get_n_nodes_in_channel(); ++i, ++tree_nodes)
      EXPECT_EQ(tree_chi[k][i], chi_at(link.get_RowSequence()[i], link.get_ColSequence()[i])) << k << " " << i;
  }
  EXPECT_GE(tree_nodes, 10u);

  // A chi network of A's channel, chi integrated from its flow distances:
  // the step is the difference of two rounded distances, so it agrees to
  // rounding.
  QelRaster dem = v.dem, distance = v.distance;
  QelFlowInfo flow = v.flow;
  QelChiNetwork network;
  network.create(flow, v.A, v.O, dem, distance, area);
  network.calculate_chi(A_0, m_over_n);
  ASSERT_EQ(network.get_chis().size(), 1u);
  const std::vector<float>& network_chi = network.get_chis()[0];
  const QelChannel channel(v.A, v.O, 0.0f, m_over_n, A_0, v.flow, v.dem);
  ASSERT_EQ(network_chi.size(), 7u);
  EXPECT_GT(network_chi[0], chi_at(3, 3));
  for (std::size_t i = 0; i < network_chi.size(); ++i)
    EXPECT_NEAR(network_chi[i], channel.get_Chi()[i], 1e-5f * (1.0f + channel.get_Chi()[i])) << i;
}
