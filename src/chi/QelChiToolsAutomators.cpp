// The chi-map automators, which fill the store from lists of channels, and
// the updates of its chi for another concavity.
#include "chi/QelChiTools.hpp"

#include <cmath>

#include "chi/QelChiNetwork.hpp"
#include "chi/QelChiToolsConcavity.hpp"
#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The one channel traced from the source to the outlet, with the rasters'
// values at its nodes.
QelChiNetwork trace_channel(const QelFlowInfo& flow, int source, int outlet, const QelRaster& elevation,
                            const QelRaster& flow_distance, const QelRaster& drainage_area, const QelRaster& chi)
{
  // The network is built over the path from source to outlet, including nodes that an earlier
  // channel has already passed through. Deciding which channel keeps a shared node is left to the
  // callers.
  QelChiNetwork network(flow, source, outlet, elevation, flow_distance, drainage_area, chi);
  const std::size_t n_channels = network.get_node_indices().size();
  // A count other than one only raises a warning and the network is still returned. The callers
  // therefore read channel 0 alone, and check that there is a channel before indexing it.
  if (n_channels != 1)
  {
    qel_warning_stream() << "Whoa there, I am trying to make a chi map but something seems to have gone wrong with "
                            "the channel extraction."
                         << std::endl
                         << "I should only have one channel per look but I have " << n_channels << " channels."
                         << std::endl;
  }
  return network;
}

// One line per automator run for the channel nodes left without a fit.
void warn_nodes_without_chi(std::size_t count)
{
  if (count > 0)
    qel_warning_stream().counting(static_cast<long long>(count))
        << "WARNING: " << count
        << " channel nodes have no chi value (their drainage area is not above the chi area threshold); they are "
           "left out of the segment fits and of the channel data."
        << std::endl;
}

}  // namespace

// ===========================================================================
// Keys and channel order
// ===========================================================================

void QelChiTools::check_channel_lists(const std::vector<int>& sources, const std::vector<int>& outlets,
                                      const std::vector<int>& baselevels) const
{
  // Only lists shorter than the sources are fatal, because the automators index all three by the
  // same position. Surplus outlets or baselevels are accepted and never read.
  if (outlets.size() < sources.size() || baselevels.size() < sources.size())
    qel_fatal("FATAL ERROR: the chi-map automator needs an outlet node and a baselevel node for every source "
              "node; there are " + std::to_string(sources.size()) + " sources, " +
              std::to_string(outlets.size()) + " outlets and " + std::to_string(baselevels.size()) +
              " baselevel nodes.");
}

// Gives each channel the position of its source in the list as source key, and numbers basins in
// the order their baselevel node first appears. With sources {10, 20, 30} and baselevels {5, 5,
// 9}, the basin keys are 0, 0, 1 and the positions within the basin 0, 1, 0. The sources are
// expected grouped by basin. The ordered member lists are appended to, not replaced.
QelChiTools::ChannelKeys QelChiTools::assign_channel_keys(const std::vector<int>& sources,
                                                          const std::vector<int>& baselevels)
{
  ChannelKeys keys;
  int key_counter = -1;
  int position_in_basin = -1;
  for (std::size_t i = 0; i < sources.size(); ++i)
  {
    const int baselevel = baselevels[i];
    if (!keys.baselevel_node_keys.contains(baselevel))
    {
      ++key_counter;
      position_in_basin = -1;
      keys.baselevel_node_keys[baselevel] = key_counter;
      OrderedBaselevelNodes.push_back(baselevel);
      // Written only when a basin is new, so it stays the first listed source of that basin
      // however many channels follow.
      BasinFirstSourceNodeMap[key_counter] = sources[i];
    }
    ++position_in_basin;
    OrderedSourceNodes.push_back(sources[i]);
    SourceIndexInBasin.push_back(position_in_basin);
    // A source node listed twice ends up with the key of its last position, since the second
    // assignment overwrites the first.
    keys.source_node_keys[sources[i]] = static_cast<int>(i);
    // The key of the basin created last: a channel whose basin was met
    // earlier, but not just before it, takes the previous channel's key.
    keys.channel_baselevel_key.push_back(key_counter);
  }
  return keys;
}

// Hands the result of a walk over to the store. The value vectors hold no node numbers, so
// position alone ties a value to its node, and whoever fills them must push one value per node in
// the same order. The nodes and the key maps are moved out, so callers must finish reading them
// before this call.
void QelChiTools::store_walked_nodes(WalkedNodes& walked, ChannelKeys& keys, bool with_fit)
{
  set_node_sequence(std::move(walked.nodes));
  // A walk without a fit leaves m_chi and b_chi empty, so they would not match the node sequence;
  // the flag keeps them out of the maps.
  if (with_fit)
  {
    assign_by_sequence(MChiMap, walked.m_chi);
    assign_by_sequence(BChiMap, walked.b_chi);
  }
  assign_by_sequence(ElevationMap, walked.elevation);
  assign_by_sequence(ChiMap, walked.chi);
  assign_by_sequence(FlowDistanceMap, walked.flow_distance);
  assign_by_sequence(DrainageAreaMap, walked.drainage_area);
  assign_by_sequence(SourceKeysMap, walked.source_key);
  assign_by_sequence(BaselevelKeysMap, walked.baselevel_key);
  SourceNodeKeyMap = std::move(keys.source_node_keys);
  BaselevelNodeKeyMap = std::move(keys.baselevel_node_keys);
}

// ===========================================================================
// Automators
// ===========================================================================

namespace
{
// Walks every channel from its source down; nodes an earlier channel owns
// are skipped. `on_channel(i, network, new_positions)` may add per-node
// values for the new nodes (their positions in the network's channel).
// With `without_chi`, nodes whose chi is nodata are left out of the channel
// before anything sees it, and counted there once each.
template <typename Walked, typename OnChannel>
void walk_channels(const QelFlowInfo& flow, const std::vector<int>& sources, const std::vector<int>& outlets,
                   const std::vector<int>& channel_keys, const QelRaster& elevation, const QelRaster& flow_distance,
                   const QelRaster& drainage_area, const QelRaster& chi, Walked& walked, OnChannel on_channel,
                   std::size_t* without_chi = nullptr)
{
  for (std::size_t i = 0; i < sources.size(); ++i)
  {
    QelChiNetwork network =
        trace_channel(flow, sources[i], outlets[i], elevation, flow_distance, drainage_area, chi);
    // Without a counter the nodata nodes stay in the channel and are stored with their nodata chi.
    // With one, they are removed before the fit and marked as owned, so that a later channel
    // through the same node does not count it again.
    if (without_chi)
      for (int node : network.remove_nodes_without_chi())
        if (!walked.owned[static_cast<std::size_t>(node)])
        {
          walked.owned[static_cast<std::size_t>(node)] = true;
          ++*without_chi;
        }
    // Removing the nodes without chi can leave nothing of a channel. The callback is then skipped,
    // so a fit never runs on an empty channel.
    if (network.get_node_indices().empty() || network.get_node_indices()[0].empty())
      continue;
    const std::vector<int>& nodes = network.get_node_indices()[0];
    // Positions within this channel, not node numbers. If channel 0 is A B C D and channel 1 is E
    // F C D, the second pass gives {0, 1}: the network still holds all four nodes, but only E and
    // F are added to the walk.
    std::vector<std::size_t> new_positions;
    for (std::size_t p = 0; p < nodes.size(); ++p)
    {
      const int node = nodes[p];
      // The first channel in the list to reach a node keeps it, so the order of the sources
      // decides which source key, basin key and fit a shared node carries.
      if (walked.owned[static_cast<std::size_t>(node)])
        continue;
      walked.owned[static_cast<std::size_t>(node)] = true;
      walked.nodes.push_back(node);
      walked.chi.push_back(network.get_chis()[0][p]);
      walked.elevation.push_back(network.get_elevations()[0][p]);
      walked.flow_distance.push_back(network.get_flow_distances()[0][p]);
      walked.drainage_area.push_back(network.get_drainage_areas()[0][p]);
      walked.source_key.push_back(static_cast<int>(i));
      walked.baselevel_key.push_back(channel_keys[i]);
      new_positions.push_back(p);
    }
    // Called after the new nodes are pushed, and also when there are none. A callback that adds
    // values must push exactly one per entry of new_positions, or its vectors fall out of step
    // with the node list.
    on_channel(i, network, new_positions);
  }
}
}  // namespace

// Stores the channels with their chi, elevation, flow distance, drainage area and keys, but runs
// no fit. As no counter is passed to the walk, nodes with nodata chi are kept and no warning about
// them is given.
void QelChiTools::chi_map_automator_chi_only(const QelFlowInfo& flow, std::vector<int> sources, std::vector<int> outlets,
                                             std::vector<int> baselevels, const QelRaster& elevation,
                                             const QelRaster& flow_distance, const QelRaster& drainage_area, const QelRaster& chi)
{
  check_channel_lists(sources, outlets, baselevels);
  // assign_channel_keys appends to these two lists, so they are emptied first to hold the channels
  // of this run only.
  OrderedBaselevelNodes.clear();
  OrderedSourceNodes.clear();
  ChannelKeys keys = assign_channel_keys(sources, baselevels);

  WalkedNodes walked(flow.get_NDataNodes());
  walk_channels(flow, sources, outlets, keys.channel_baselevel_key, elevation, flow_distance, drainage_area, chi,
                walked, [](std::size_t, const QelChiNetwork&, const std::vector<std::size_t>&) {});

  store_walked_nodes(walked, keys, false);
}

// Fits segments channel by channel and stores slope and intercept beside the raster values. The
// fit sees the whole traced channel, shared lower reach included, but its results are kept only
// for nodes that no earlier channel owns. A shared node thus carries the fit of the first channel
// through it.
void QelChiTools::chi_map_automator(const QelFlowInfo& flow, std::vector<int> sources, std::vector<int> outlets,
                                    std::vector<int> baselevels, const QelRaster& elevation, const QelRaster& flow_distance,
                                    const QelRaster& drainage_area, const QelRaster& chi, int target_nodes, int n_iterations,
                                    int skip, int minimum_segment_length, float sigma)
{
  check_channel_lists(sources, outlets, baselevels);
  ChannelKeys keys = assign_channel_keys(sources, baselevels);

  WalkedNodes walked(flow.get_NDataNodes());
  std::size_t without_chi = 0;
  walk_channels(flow, sources, outlets, keys.channel_baselevel_key, elevation, flow_distance, drainage_area, chi,
                walked, [&](std::size_t, QelChiNetwork& network, const std::vector<std::size_t>& new_positions) {
                  // A network traced from rasters holds its chi; A_0 and m/n
                  // would serve only a network that computes chi itself.
                  network.split_all_channels(1.0f, 0.5f, n_iterations, skip, target_nodes, minimum_segment_length,
                                             sigma);
                  network.monte_carlo_sample_river_network_for_best_fit_after_breaks(
                      1.0f, 0.5f, n_iterations, skip, minimum_segment_length, sigma);
                  // The means are indexed by position in the channel. This matches new_positions
                  // because the nodes without chi were removed before the fit, so no position
                  // shifts between the two.
                  const std::vector<float>& m_mean = network.get_m_mean()[0];
                  const std::vector<float>& b_mean = network.get_b_mean()[0];
                  for (std::size_t p : new_positions)
                  {
                    walked.m_chi.push_back(m_mean[p]);
                    walked.b_chi.push_back(b_mean[p]);
                  }
                },
                &without_chi);
  warn_nodes_without_chi(without_chi);

  // Worked out while the walk is still complete, and in the same order as its nodes, so that it
  // can be assigned by position once the node sequence is in the store.
  const std::vector<float> segmented_elevation =
      qelchi::segmented_elevations(walked.m_chi, walked.chi, walked.b_chi, NoDataValue);
  // This test has to come before store_walked_nodes, which moves the node list away. It only
  // warns: the empty result is still stored.
  if (walked.nodes.empty())
    qel_warning_stream() << "Cannot calculate segments since you have not calculated channel properties yet."
                         << std::endl;
  store_walked_nodes(walked, keys, true);
  assign_by_sequence(SegmentedElevationMap, segmented_elevation);
}

// Records just the node sequence and the keys; no chi, elevation or fit is stored. The five
// unnamed parameters are ignored.
void QelChiTools::chi_map_pre_automator(const QelFlowInfo& flow, std::vector<int> sources, std::vector<int> outlets,
                                        std::vector<int> baselevels, const QelRaster& elevation, const QelRaster& flow_distance,
                                        const QelRaster& drainage_area, const QelRaster& chi, int, int, int, int, float)
{
  check_channel_lists(sources, outlets, baselevels);
  ChannelKeys keys = assign_channel_keys(sources, baselevels);

  // Every node of every channel, shared nodes once per channel; the keys of
  // a shared node are those of the last channel through it.
  std::vector<int> sequence;
  QelNodeMap<int> source_keys, baselevel_keys;
  for (std::size_t i = 0; i < sources.size(); ++i)
  {
    const QelChiNetwork network =
        trace_channel(flow, sources[i], outlets[i], elevation, flow_distance, drainage_area, chi);
    if (network.get_node_indices().empty())
      continue;
    for (int node : network.get_node_indices()[0])
    {
      // Taking the channels A B C D and E F C D, the sequence becomes A B C D E F C D, and C and D
      // end with source key 1. This is the reverse of walk_channels, where the first channel keeps
      // a shared node.
      sequence.push_back(node);
      source_keys[node] = static_cast<int>(i);
      baselevel_keys[node] = keys.channel_baselevel_key[i];
    }
  }
  // The maps are built apart and then moved in, so they replace the previous ones whole and no
  // keys of nodes from an earlier run remain.
  SourceKeysMap = std::move(source_keys);
  BaselevelKeysMap = std::move(baselevel_keys);
  SourceNodeKeyMap = std::move(keys.source_node_keys);
  BaselevelNodeKeyMap = std::move(keys.baselevel_node_keys);
  set_node_sequence(std::move(sequence));
}

// Slides a window of regression nodes down each channel one node at a time and gives the centre
// node the slope and intercept of elevation against chi in that window. Unlike the segment fit
// there is no random sampling. The upper half window of a channel is never its centre, so with 11
// regression nodes its first five nodes are not stored from that channel.
void QelChiTools::chi_map_automator_rudimentary(const QelFlowInfo& flow, std::vector<int> sources,
                                                std::vector<int> outlets, std::vector<int> baselevels,
                                                const QelRaster& elevation, const QelRaster& flow_distance,
                                                const QelRaster& drainage_area, const QelRaster& chi, int regression_nodes)
{
  check_channel_lists(sources, outlets, baselevels);
  // An odd count gives the window a true centre node: 10 becomes 11, with five nodes on either
  // side.
  if (regression_nodes % 2 == 0)
  {
    qel_warning_stream() << "Hello user. You need an odd number of regression nodes." << std::endl
                         << " Changing your regression nodes to " << regression_nodes + 1 << std::endl;
    ++regression_nodes;
  }
  const int half_window = (regression_nodes - 1) / 2;
  // With fewer than three regression nodes the window is the centre node alone.
  const bool single_node_window = regression_nodes < 3;

  // The keys are set as the other automators set them, so that the tables
  // of this store carry real source and basin keys.
  OrderedBaselevelNodes.clear();
  OrderedSourceNodes.clear();
  ChannelKeys keys = assign_channel_keys(sources, baselevels);

  auto value_at = [&flow](const QelRaster& raster, int node) {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    return raster.get_data_element(row, col);
  };
  // At most `steps` nodes down, stopping at the base level: a window longer
  // than the channel is held to the channel's length.
  auto down = [&flow](int node, int steps) {
    // A node that is its own receiver is a base level, and stepping on from there would only
    // return the same node.
    for (int s = 0; s < steps; ++s)
    {
      int receiver = node;
      flow.retrieve_receiver_information(node, receiver);
      if (receiver == node)
        break;
      node = receiver;
    }
    return node;
  };

  WalkedNodes walked(flow.get_NDataNodes());
  // Cast to float so that the exact comparison with the float values read from the raster holds.
  const float chi_nodata = static_cast<float>(chi.get_NoDataValue());
  std::size_t without_chi = 0;
  // Kept apart from the owned flags: a centre without chi is not marked as owned, so a later
  // channel can meet it again, and this list stops it being counted twice.
  std::vector<bool> counted_without_chi(static_cast<std::size_t>(flow.get_NDataNodes()), false);
  std::vector<float> window_chi, window_elevation;
  for (std::size_t i = 0; i < sources.size(); ++i)
  {
    const int outlet = outlets[i];
    const float outlet_elevation = value_at(elevation, outlet);
    int top = sources[i];
    int centre = single_node_window ? top : down(top, half_window);
    // The exclusive end of the window. For 11 regression nodes, counting from the source as 0, top
    // is 0, centre 5 and below 11, so the window is nodes 0 to 10. With a single-node window, top
    // and centre are both 0 and below is 1.
    int below = down(centre, single_node_window ? 1 : half_window + 1);
    while (true)
    {
      // The window: from the top node down to the node above `below` (cut
      // short where a base level comes first).
      window_chi.clear();
      window_elevation.clear();
      for (int node = top; node != below;)
      {
        // A node without chi stays out of the regression.
        if (value_at(chi, node) != chi_nodata)
        {
          window_chi.push_back(value_at(chi, node));
          window_elevation.push_back(value_at(elevation, node));
        }
        int receiver = 0;
        flow.retrieve_receiver_information(node, receiver);
        if (receiver == node)
          break;
        node = receiver;
      }
      // Fewer than three nodes give no gradient: nodata, not a division by zero.
      float intercept = static_cast<float>(NoDataValue), gradient = static_cast<float>(NoDataValue), R2 = 0;
      // The count is of nodes that have chi, not of the window's length, so a full window with
      // many nodata cells can also end up without a gradient. A single-node window always does,
      // and its nodes are stored with nodata slope and intercept.
      if (window_chi.size() >= 3)
        least_squares_linear_regression(window_chi, window_elevation, intercept, gradient, R2);

      // A centre owned already (by an earlier channel, or met again at a
      // base level) ends the channel.
      const bool finished = walked.owned[static_cast<std::size_t>(centre)];
      // A centre without chi is counted but not stored, and the walk goes on, because nodes
      // further down may have chi.
      if (!finished && value_at(chi, centre) == chi_nodata)
      {
        if (!counted_without_chi[static_cast<std::size_t>(centre)])
          ++without_chi;
        counted_without_chi[static_cast<std::size_t>(centre)] = true;
      }
      else if (!finished)
      {
        walked.owned[static_cast<std::size_t>(centre)] = true;
        walked.nodes.push_back(centre);
        walked.m_chi.push_back(gradient);
        walked.b_chi.push_back(intercept);
        walked.chi.push_back(value_at(chi, centre));
        walked.elevation.push_back(value_at(elevation, centre));
        walked.flow_distance.push_back(value_at(flow_distance, centre));
        walked.drainage_area.push_back(value_at(drainage_area, centre));
        walked.source_key.push_back(static_cast<int>(i));
        walked.baselevel_key.push_back(keys.channel_baselevel_key[i]);
      }
      // The three markers move together, which keeps the window's length until one of them reaches
      // a base level and stays there while the others close up.
      top = down(top, 1);
      centre = down(centre, 1);
      below = down(below, 1);
      // On a short channel, below can start past the outlet and never equal it; the elevation test
      // ends the walk in that case. A finished centre ends it too, as the reach below was already
      // walked.
      if (finished || below == outlet || value_at(elevation, below) < outlet_elevation)
        break;
    }
  }
  warn_nodes_without_chi(without_chi);

  store_walked_nodes(walked, keys, true);
}

// ===========================================================================
// Chi updates
// ===========================================================================

namespace
{
// A refused update is a warning, not a fatal error: the callers return and leave the store as it
// was.
void print_update_refusal(const char* operation)
{
  qel_warning_stream() << "Trying to update chi but you have not run the automator yet to" << std::endl
                       << "organise the sources and channels. " << operation << std::endl;
}
}  // namespace

// Only ChiMap changes. Slopes, intercepts and segmented elevations keep the values fitted to the
// earlier chi until an automator is run again.
void QelChiTools::update_chi_data_map(const QelFlowInfo& flow, float A_0, float m_over_n)
{
  // Chi integrated over the stored nodes and the paths below them only: the
  // values of the whole grid's integration from the base levels, without
  // the pass over every cell.
  SequenceChi chi(flow, NodeSequence, nullptr);
  // load takes m_over_n before A_0, the reverse of this method's own parameters. Both are floats,
  // so swapping them would compile without complaint.
  if (chi.load(*this, m_over_n, A_0, true))
    chi.keep(*this);
}

bool QelChiTools::begin_chi_update(bool announce) const
{
  // ChiMap is filled by store_walked_nodes, which chi_map_pre_automator does not call, so the
  // pre-automator alone is not enough for an update.
  if (ChiMap.empty())
  {
    print_update_refusal("QelChiTools::update_chi_data_map");
    return false;
  }
  if (announce)
  {
    qel_warning_stream() << "WARNING: update_chi_data_map" << std::endl
                         << "Chi is being calculated from outlet nodes, so interior basins may have different "
                            "starting chi values."
                         << std::endl;
  }
  return true;
}

// Computes chi into this object and leaves the store untouched, so a caller can try a concavity
// and write it back with keep only if it wants the result.
bool QelChiTools::SequenceChi::load(const QelChiTools& store, float m_over_n, float A_0, bool announce)
{
  // Set anew on each call, so a refused load also turns a following keep into a no-op, even if an
  // earlier load had succeeded.
  Loaded = store.begin_chi_update(announce);
  if (!Loaded)
    return false;
  Pass.run(m_over_n, A_0, Values);
  // A chi raster holds NoDataValue where the integral is not finite (a zero
  // or nodata discharge).
  const float ndv = static_cast<float>(store.NoDataValue);
  for (float& value : Values)
    if (!std::isfinite(value))
      value = ndv;
  return true;
}

// Writes the loaded values back by position in NodeSequence, so the store must still hold the
// sequence the values were computed for. The double bound prevents reading past the shorter of the
// two lists but does not detect a changed sequence.
void QelChiTools::SequenceChi::keep(QelChiTools& store) const
{
  if (!Loaded)
    return;
  for (std::size_t i = 0; i < store.NodeSequence.size() && i < Values.size(); ++i)
    store.ChiMap[store.NodeSequence[i]] = Values[i];
}

// Takes chi from a ready raster instead of integrating it. The raster must share the grid of the
// flow info, since cells are looked up by row and column, and nodata cells are copied as they are.
void QelChiTools::update_chi_data_map(const QelFlowInfo& flow, const QelRaster& chi)
{
  if (ChiMap.empty())
  {
    print_update_refusal("QelChiTools::update_chi_data_map");
    return;
  }
  for (int node : NodeSequence)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    ChiMap[node] = chi.get_data_element(row, col);
  }
}

// An unknown key ends in qel_fatal, which must not return, because the line after it dereferences
// the iterator.
int qelchi::outlet_of_basin_key(int basin_key, const std::map<int, int>& outlet_of_basin_key)
{
  const auto outlet = outlet_of_basin_key.find(basin_key);
  if (outlet == outlet_of_basin_key.end())
    qel_fatal("Fatal error: you have selected a basin key (" + std::to_string(basin_key) +
              " that is not amongst the basins.");
  return outlet->second;
}

// Replaces the chi of one basin, integrated upslope from its outlet, and leaves the others alone.
// An empty store only gives a warning, whereas an unknown basin key is fatal.
void QelChiTools::update_chi_data_map_for_single_basin(const QelFlowInfo& flow, float A_0, float m_over_n,
                                                       int minimum_pixels, int basin_key,
                                                       std::map<int, int> outlet_of_basin_key)
{
  if (ChiMap.empty())
  {
    print_update_refusal("QelChiTools::update_chi_data_map_for_single_basin");
    return;
  }
  const int outlet = qelchi::outlet_of_basin_key(basin_key, outlet_of_basin_key);
  // The nodes come from the flow info and not from NodeSequence, so ChiMap can gain entries for
  // nodes that are on no stored channel.
  for (const auto& entry : flow.get_upslope_chi_from_single_starting_node(outlet, m_over_n, A_0, minimum_pixels))
    ChiMap[entry.first] = entry.second;
}

// The same update with a discharge raster passed on to the integration; the checks and their order
// are those of the overload without it.
void QelChiTools::update_chi_data_map_for_single_basin(const QelFlowInfo& flow, float A_0, float m_over_n,
                                                       int minimum_pixels, int basin_key,
                                                       std::map<int, int> outlet_of_basin_key, const QelRaster& discharge)
{
  if (ChiMap.empty())
  {
    print_update_refusal("QelChiTools::update_chi_data_map_for_single_basin");
    return;
  }
  const int outlet = qelchi::outlet_of_basin_key(basin_key, outlet_of_basin_key);
  for (const auto& entry :
       flow.get_upslope_chi_from_single_starting_node(outlet, m_over_n, A_0, minimum_pixels, discharge))
    ChiMap[entry.first] = entry.second;
}
