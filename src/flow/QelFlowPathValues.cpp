#include "flow/QelFlowPathValues.hpp"

#include <utility>

QelFlowPathValues::QelFlowPathValues(const QelFlowInfo& flow_info, const std::vector<int>& sources,
                                     const QelRaster& raster)
    : NoDataValue(raster.get_NoDataValue())
{
  flow_info.check_same_grid(raster);
  const int n_nodes = flow_info.get_NDataNodes();
  const int* const receivers = flow_info.get_Receivers().data();
  const std::size_t n_words = (static_cast<std::size_t>(n_nodes) + 63) / 64;
  std::vector<std::uint64_t> kept_bits(n_words, 0);
  std::uint64_t* const kept = kept_bits.data();
  // Paths merge: each walk stops at the first node another one reached. The
  // kept nodes are the union of the paths, whatever order the walks take,
  // so several walks go down together and their next receivers are read
  // from memory at the same time.
  constexpr int Walks = 8;
  int walk[Walks];
  int n_walks = 0;
  std::size_t next_source = 0;
  // The next source that is a node, or -1.
  const auto next_start = [&] {
    while (next_source < sources.size())
    {
      const int source = sources[next_source++];
      if (source >= 0 && source < n_nodes)
        return source;
    }
    return -1;
  };
  for (int start = next_start(); start >= 0 && n_walks < Walks; start = n_walks < Walks ? next_start() : -1)
    walk[n_walks++] = start;
  std::size_t n_kept = 0;
  while (n_walks > 0)
  {
    for (int i = 0; i < n_walks;)
    {
      const int node = walk[i];
      std::uint64_t& word = kept[static_cast<std::size_t>(node) / 64];
      const std::uint64_t bit = std::uint64_t(1) << (node % 64);
      int receiver = node;
      if ((word & bit) == 0)
      {
        word |= bit;
        ++n_kept;
        receiver = receivers[node];
      }
      if (receiver != node)
      {
        __builtin_prefetch(receivers + receiver);
        walk[i++] = receiver;
        continue;
      }
      // This walk has ended: the next source takes its place.
      const int start = next_start();
      if (start >= 0)
        walk[i++] = start;
      else
        walk[i] = walk[--n_walks];
    }
  }

  // The kept nodes in ascending order from the bits.
  Values.reserve(n_kept);
  for (std::size_t w = 0; w < n_words; ++w)
  {
    for (std::uint64_t bits = kept[w]; bits != 0; bits &= bits - 1)
    {
      const int node = static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
      Values.push_back(raster.get_data_element(flow_info.row_of_node(node), flow_info.col_of_node(node)));
    }
  }
  Kept = QelNodeKeySet::from_bits(std::move(kept_bits));
}

float QelFlowPathValues::at(int node) const
{
  const long rank = Kept.rank(node);
  return rank < 0 ? NoDataValue : Values[static_cast<std::size_t>(rank)];
}
