// Pieces shared by the concavity topic files of QelChiTools: chi of a fixed
// node set recomputed for any m/n in one pass, the projection of one channel
// profile onto another with the collinearity likelihood, and the disorder
// statistic.
#ifndef QelChiToolsConcavity_HPP
#define QelChiToolsConcavity_HPP

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

// Chi of a list of target nodes for any m/n, without a pass over the whole
// grid: the targets and every node below them down to where chi is 0, in
// stack order (each receiver before its donors), with each node's step
// length, area and the slot of its receiver. One run costs one powf per
// node of that set and gives, bit for bit, the chi that the flow routing's
// integration over the whole grid gives the targets.
class QelChiTools::ChiPass
{
  public:
    // Chi integrated from each target's base level, as
    // get_upslope_chi_from_all_baselevel_nodes gives it; the area term is
    // the drainage area, or the discharge raster's value when one is given.
    ChiPass(const QelFlowInfo& flow, const std::vector<int>& targets, const QelRaster* discharge);
    // Chi integrated from `outlet` (0 there), as
    // get_upslope_chi_from_single_starting_node gives it: only targets in
    // the outlet's upslope run with at least `minimum_pixels` contributing
    // pixels (and the outlet itself) are covered.
    ChiPass(const QelFlowInfo& flow, const std::vector<int>& targets, int outlet, int minimum_pixels);

    std::size_t n_targets() const { return TargetSlot.size(); }
    // Nodes integrated by one run.
    std::size_t n_nodes() const { return Step.size(); }
    bool covers(std::size_t target) const { return TargetSlot[target] >= 0; }
    // chi[t] = chi of every covered target t; uncovered entries are left as
    // they are (chi is first sized to the number of targets).
    void run(float m_over_n, float A_0, std::vector<float>& chi) const;

  private:
    void build(const QelFlowInfo& flow, const std::vector<int>& targets, int outlet, int minimum_pixels,
               const QelRaster* discharge);

    // Per node in stack order: the receiver's slot (-1 where chi is 0), the
    // step length to it and the area term.
    std::vector<int> Receiver;
    std::vector<float> Step, Area;
    // Per target its node's slot, -1 where it is not covered.
    std::vector<int> TargetSlot;
    mutable std::vector<float> Work;
};

namespace qelchi
{
// Chi and elevation of one channel's nodes, from its source downstream.
struct Profile
{
    std::vector<float> chi, elevation;
};
}  // namespace qelchi

// Chi of every node of NodeSequence for one m/n after another, held by
// position: what update_chi_data_map would write into ChiMap, which
// receives the values only when they are kept, so that a sweep writes the
// map once, for its last m/n.
class QelChiTools::SequenceChi
{
  public:
    SequenceChi(const QelFlowInfo& flow, const std::vector<int>& sequence, const QelRaster* discharge)
        : Pass(flow, sequence, discharge)
    {
    }

    // With the messages of update_chi_data_map (its warning with `announce`);
    // false, and no values, when ChiMap is empty.
    bool load(const QelChiTools& store, float m_over_n, float A_0, bool announce);
    bool loaded() const { return Loaded; }
    // Per position of NodeSequence; NoDataValue where chi is not finite.
    const std::vector<float>& values() const { return Values; }
    // ChiMap of every node of NodeSequence from the last load.
    void keep(QelChiTools& store) const;

  private:
    ChiPass Pass;
    std::vector<float> Values;
    bool Loaded = false;
};

// What a sweep over m/n reads of the store, built once: chi of NodeSequence,
// the profile nodes of every channel (with their positions in NodeSequence
// and their elevations) and the channel runs of the basins.
struct QelChiTools::StoreProfiles
{
    StoreProfiles(QelChiTools& store, const QelFlowInfo& flow, const QelRaster* discharge);

    // The profiles of the basin's channels for the chi last loaded (from
    // ChiMap when none was), its trunk first (one empty profile for a basin
    // of one channel); first_key is the trunk's source key.
    const std::vector<qelchi::Profile>& basin(QelChiTools& store, int basin_key, int& first_key);

    SequenceChi chi;
    std::vector<std::vector<int>> nodes_of_key, positions_of_key;
    std::vector<std::vector<float>> elevations_of_key;
    BasinChannels runs;
    std::vector<qelchi::Profile> buffer;
};

// The nodes of one basin for the disorder tests: their order by elevation,
// their channels (numbered by first occurrence) and each channel's nodes in
// that order, so that a subset of channels is merged, not sorted.
class QelChiTools::DisorderBasin
{
  public:
    // elevation and source key of each node, in NodeSequence order.
    DisorderBasin(const std::vector<float>& elevation, const std::vector<int>& source_key);

    int n_channels() const { return static_cast<int>(ChannelKeys.size()); }
    int n_nodes() const { return static_cast<int>(ByElevation.size()); }
    int source_key_of_channel(int channel) const { return ChannelKeys[static_cast<std::size_t>(channel)]; }
    // The disorder of all nodes; chi per node in NodeSequence order.
    float disorder(const std::vector<float>& chi) const;
    // The disorder of the nodes of the listed channels.
    float subset_disorder(const std::vector<float>& chi, const std::vector<int>& channels, bool old_range) const;
    // subset_disorder(chi, subset, false) of each subset of channel 0 and
    // three others.
    std::vector<float> trunk_and_three_disorders(const std::vector<float>& chi,
                                                 const std::vector<std::vector<int>>& subsets) const;

  private:
    // Node indices (NodeSequence order) sorted by elevation, ties by index.
    std::vector<int> ByElevation;
    // Per channel the ranks (positions in ByElevation) of its nodes, ascending.
    std::vector<std::vector<int>> ChannelRanks;
    std::vector<int> ChannelKeys;
    mutable std::vector<float> Ordered;
    // Scratch of trunk_and_three_disorders: chi by rank, each channel's
    // lowest and highest chi, and the merged ranks of the subset's first
    // three channels with the running sum of chi steps after each.
    mutable std::vector<float> ChiByRank, ChannelLowest, ChannelHighest, BaseSteps;
    mutable std::vector<int> BaseRanks;
};

namespace qelchi
{
// m/n values i x step + start, i = 0 ... count - 1, in single precision.
std::vector<float> movern_series(float start, float step, int count);

// The outlet node of a basin key in the map of get_outlet_node_from_basin_key_map;
// a key the map lacks is fatal.
int outlet_of_basin_key(int basin_key, const std::map<int, int>& outlet_of_basin_key);

// ---------------------------------------------------------------------------
// Collinearity of channel profiles
// ---------------------------------------------------------------------------

// Residuals of every tributary node that a pair of consecutive reference
// nodes brackets in chi (bounds included). With `warn`, a one-node channel
// or a pair that does not overlap prints its message.
std::vector<float> project_every_node(const std::vector<float>& reference_chi,
                                      const std::vector<float>& reference_elevation,
                                      const std::vector<float>& trib_chi, const std::vector<float>& trib_elevation,
                                      bool warn);
// Residuals at chi distances above the tributary's lowest node.
std::vector<float> project_at_distances(const std::vector<float>& reference_chi,
                                        const std::vector<float>& reference_elevation,
                                        const std::vector<float>& trib_chi,
                                        const std::vector<float>& trib_elevation,
                                        const std::vector<float>& distances);
// Sum over the residuals of -r^2 / (2 sigma^2), in double precision.
double log_likelihood_of(const std::vector<float>& residuals, float sigma);

// The score of one channel pair; a pair without residuals is not scored.
struct PairScore
{
    int reference_key = 0, test_key = 0;
    bool scored = false;
    double log_likelihood = 0;
    float rmse = 0;
};

// The score of a basin: its pairs in pair order and the sum of the scored
// pairs' log likelihoods (0 for one channel).
struct BasinScore
{
    bool single_channel = false;
    double log_likelihood = 0;
    std::vector<PairScore> pairs;
    // With keep_residuals, every pair's residuals concatenated in pair order.
    std::vector<float> residuals;
};

// Scores the channels of a basin (channels[0] is the trunk, with source key
// first_key). With chi fractions, each tributary is sampled at the distances
// fraction x the trunk's chi extent; without, at every node.
BasinScore score_basin(const std::vector<Profile>& channels, int first_key, bool trunk_only, float sigma,
                       const std::vector<float>* chi_fractions, bool keep_residuals);

// ---------------------------------------------------------------------------
// Disorder
// ---------------------------------------------------------------------------

// The disorder of chi values in ascending order of elevation; NaN for fewer
// than two values or a zero range. With `old_range` the range runs from
// min(10000, all but the last value) to max(0, all values), and the
// "BUGDETECTED" line is printed first.
float disorder_of(const std::vector<float>& chi, bool old_range);

// The combinations of three channels besides the trunk: {0, a, b, c} with
// 1 <= a < b < c < n_channels, in lexicographic order.
std::vector<std::vector<int>> subsets_of_trunk_and_three(int n_channels);
}  // namespace qelchi

#endif
