// Markov-chain Monte Carlo search of a basin's m/n: a Metropolis chain whose
// state is one m/n value, scored by the trunk-only collinearity likelihood of
// the basin's channels; tuning loops adjust sigma (or the step) until the
// acceptance rate of short chains lies between 0.2 and 0.33.
#include <cmath>
#include <memory>

#include "chi/QelChiToolsConcavity.hpp"
#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::number;

// What the chain runs on one store share, built once: chi of the whole
// store at m/n 0.5 (to which every run resets), the channels' profile nodes
// and, for the basin of the last run, the chi pass over its channel nodes.
struct QelChiTools::ChainContext
{
    ChainContext(QelChiTools& store, const QelFlowInfo& flow);

    // Chi of the whole store back at m/n 0.5 (A_0 = 1), with the messages of
    // update_chi_data_map; only the nodes changed since the last reset are
    // written again.
    void reset_store_to_half(QelChiTools& store);
    // The basin's profiles and the chi pass from its outlet, kept for the
    // runs that follow on the same basin.
    void prepare_basin(QelChiTools& store, int basin_key, int minimum_pixels);
    // The log likelihood of the basin with the chi of its profile nodes in `chi`.
    double log_likelihood(const std::vector<float>& chi, float sigma, bool use_points);
    // The stored nodes in the outlet's upslope run, which the single-basin
    // chi update has changed.
    void mark_basin_changed(int basin_key);

    const QelFlowInfo& flow;
    SequenceChi store_chi;
    std::vector<std::vector<int>> nodes_of_key;
    BasinChannels runs;
    std::map<int, int> outlets;
    // 0.4 - 0.025 k, k = 0 ... 10.
    std::vector<float> fractions;

    std::vector<float> chi_at_half;
    bool store_at_half = false;
    std::vector<int> changed_positions;
    // (stack position, NodeSequence position) of every stored node, sorted.
    std::vector<std::pair<int, int>> positions_by_stack;

    int basin_key = -1, minimum_pixels = 0, first_key = 0;
    std::unique_ptr<ChiPass> basin_pass;
    // The basin's profile nodes once each, and each profile as indices into them.
    std::vector<int> targets;
    std::vector<std::vector<int>> profile_targets;
    std::vector<qelchi::Profile> profiles;
};

QelChiTools::ChainContext::ChainContext(QelChiTools& store, const QelFlowInfo& flow_info)
    : flow(flow_info), store_chi(flow_info, store.NodeSequence, nullptr),
      nodes_of_key(store.profile_nodes_of_all_channels(flow_info)), runs(store.basin_channels()),
      outlets(store.get_outlet_node_from_basin_key_map())
{
  for (int k = 0; k <= 10; ++k)
    fractions.push_back(0.4f - 0.025f * static_cast<float>(k));
  const std::vector<int>& stack_position = flow.get_SVectorIndex();
  for (std::size_t p = 0; p < store.NodeSequence.size(); ++p)
    positions_by_stack.emplace_back(stack_position[store.NodeSequence[p]], static_cast<int>(p));
  std::sort(positions_by_stack.begin(), positions_by_stack.end());
}

void QelChiTools::ChainContext::reset_store_to_half(QelChiTools& store)
{
  if (!store_at_half)
  {
    if (!store_chi.load(store, 0.5f, 1.0f, true))
      return;
    store_chi.keep(store);
    chi_at_half = store_chi.values();
    store_at_half = true;
  }
  else
  {
    store.begin_chi_update(true);
    for (int position : changed_positions)
      store.ChiMap[store.NodeSequence[static_cast<std::size_t>(position)]] =
          chi_at_half[static_cast<std::size_t>(position)];
  }
  changed_positions.clear();
}

void QelChiTools::ChainContext::mark_basin_changed(int key)
{
  const int outlet = qelchi::outlet_of_basin_key(key, outlets);
  const int start = flow.get_SVectorIndex()[outlet];
  const int end = start + flow.get_NContributingNodes()[outlet];
  auto first = std::lower_bound(positions_by_stack.begin(), positions_by_stack.end(), std::make_pair(start, -1));
  for (auto entry = first; entry != positions_by_stack.end() && entry->first < end; ++entry)
    changed_positions.push_back(entry->second);
}

void QelChiTools::ChainContext::prepare_basin(QelChiTools& store, int key, int pixels)
{
  if (basin_pass && key == basin_key && pixels == minimum_pixels)
    return;
  basin_key = key;
  minimum_pixels = pixels;
  first_key = runs.first_of(key);
  const int n = runs.count_of(key);
  targets.clear();
  profile_targets.assign(n > 1 ? static_cast<std::size_t>(n) : 1, std::vector<int>());
  profiles.assign(profile_targets.size(), qelchi::Profile());
  QelNodeMap<int> target_of_node;
  for (int c = 0; c < n && n > 1; ++c)
  {
    const int source_key = first_key + c;
    if (source_key >= static_cast<int>(nodes_of_key.size()) || nodes_of_key[static_cast<std::size_t>(source_key)].empty())
      store.source_of_profile_key(source_key);
    for (int node : nodes_of_key[static_cast<std::size_t>(source_key)])
    {
      if (!target_of_node.contains(node))
      {
        target_of_node[node] = static_cast<int>(targets.size());
        targets.push_back(node);
      }
      profile_targets[static_cast<std::size_t>(c)].push_back(target_of_node.get(node));
      profiles[static_cast<std::size_t>(c)].elevation.push_back(store.ElevationMap[node]);
    }
    profiles[static_cast<std::size_t>(c)].chi.resize(profiles[static_cast<std::size_t>(c)].elevation.size());
  }
  basin_pass = std::make_unique<ChiPass>(flow, targets, qelchi::outlet_of_basin_key(key, outlets), pixels);
}

double QelChiTools::ChainContext::log_likelihood(const std::vector<float>& chi, float sigma, bool use_points)
{
  for (std::size_t c = 0; c < profile_targets.size(); ++c)
    for (std::size_t i = 0; i < profile_targets[c].size(); ++i)
      profiles[c].chi[i] = chi[static_cast<std::size_t>(profile_targets[c][i])];
  return qelchi::score_basin(profiles, first_key, true, sigma, use_points ? &fractions : nullptr, false)
      .log_likelihood;
}

namespace
{
// The proposal reflected at the bounds, the lower first, until it lies
// between them. A proposal many ranges away is folded in at once.
float reflect_into(float proposal, float minimum, float maximum)
{
  if (!(maximum > minimum))
    return minimum;
  for (int round = 0; round < 64 && (proposal < minimum || proposal > maximum); ++round)
  {
    if (minimum > proposal)
      proposal = 2 * minimum - proposal;
    if (proposal > maximum)
      proposal = 2 * maximum - proposal;
  }
  if (proposal < minimum || proposal > maximum)
  {
    const double width = static_cast<double>(maximum) - minimum;
    double offset = std::fmod(static_cast<double>(proposal) - minimum, 2 * width);
    if (offset < 0)
      offset += 2 * width;
    proposal = static_cast<float>(offset <= width ? minimum + offset : minimum + 2 * width - offset);
    proposal = std::min(std::max(proposal, minimum), maximum);
  }
  return proposal;
}

// One link of the chain: the proposal against the current m/n, their
// likelihoods and the counts so far.
struct ChainLink
{
    int link;
    float proposal, current_movern;
    double proposed_likelihood, current_likelihood;
    int accepted, rejected;
};

QelTableSchema<ChainLink> chain_columns(int ndv)
{
  typedef const ChainLink& L;
  return {{"i", [](std::ostream& out, L l) { out << l.link; }},
          {"movern_New", [ndv](std::ostream& out, L l) { out << number(l.proposal, 6, ndv); }},
          {"movern_Old", [ndv](std::ostream& out, L l) { out << number(l.current_movern, 6, ndv); }},
          {"NewLikelihood", [ndv](std::ostream& out, L l) { out << number(l.proposed_likelihood, 6, ndv); }},
          {"LastLikelihood", [ndv](std::ostream& out, L l) { out << number(l.current_likelihood, 6, ndv); }},
          {"NAccepted", [](std::ostream& out, L l) { out << l.accepted; }},
          {"NRejected", [](std::ostream& out, L l) { out << l.rejected; }}};
}
}  // namespace

float QelChiTools::run_chain(ChainContext& context, const std::string& chain_file, bool print_chain,
                             int minimum_pixels, int n_chain_links, float sigma, float dmovern_stddev,
                             float minimum_movern, float maximum_movern, int basin_key, bool use_points)
{
  if (minimum_movern > maximum_movern)
    qel_fatal("\nFATAL ERROR: the m/n range of the Markov chain is reversed: minimum " +
              qel_format_general(minimum_movern, 6) + ", maximum " + qel_format_general(maximum_movern, 6));
  // Only a chain whose links are printed has a file.
  std::unique_ptr<QelOutputFile> chain;
  const QelTableSchema<ChainLink> columns = chain_columns(NoDataValue);
  if (print_chain)
  {
    chain = std::make_unique<QelOutputFile>(chain_file);
    columns.write_header(chain->stream());
  }
  long seed = clock_seed();

  context.reset_store_to_half(*this);
  check_collinearity_basin_key(basin_key);
  context.prepare_basin(*this, basin_key, minimum_pixels);
  // Chi of the basin's profile nodes: the store's for nodes the basin's
  // update leaves alone, the proposal's for the others.
  std::vector<float> base_chi(context.targets.size());
  for (std::size_t t = 0; t < context.targets.size(); ++t)
    base_chi[t] = ChiMap[context.targets[t]];
  std::vector<float> proposal_chi = base_chi;

  float current_movern = 0.5f;
  double current = context.log_likelihood(base_chi, sigma, use_points);
  int accepted = 0, rejected = 0;
  float last_proposal = current_movern;
  for (int link = 0; link < n_chain_links; ++link)
  {
    if (link % 100 == 0)
      qel_progress_stream() << "Iteration " << link << " of " << n_chain_links << std::endl;
    float proposal = current_movern + getGaussianRandom(-3 * dmovern_stddev, 0.0f, true);
    proposal = reflect_into(proposal, minimum_movern, maximum_movern);
    last_proposal = proposal;
    context.basin_pass->run(proposal, 1.0f, proposal_chi);
    const double proposed = context.log_likelihood(proposal_chi, sigma, use_points);

    // The likelihood ratio from the difference of logarithms: no 0 / 0.
    const double ratio = std::exp(proposed - current);
    const bool accept = static_cast<double>(ran3(&seed)) < ratio;
    if (accept)
      ++accepted;
    else
      ++rejected;
    if (chain)
      columns.write_row(chain->stream(), ChainLink{link, proposal, current_movern, std::exp(proposed),
                                                   std::exp(current), accepted, rejected});
    if (accept)
    {
      current_movern = proposal;
      current = proposed;
    }
  }
  // The store as the chain leaves it: the basin's chi of the last proposal.
  if (n_chain_links > 0)
  {
    update_chi_data_map_for_single_basin(context.flow, 1.0f, last_proposal, minimum_pixels, basin_key,
                                         context.outlets);
    context.mark_basin_changed(basin_key);
  }
  if (chain)
    chain->commit();
  return static_cast<float>(accepted) / static_cast<float>(accepted + rejected);
}

float QelChiTools::tune_sigma(ChainContext& context, int minimum_pixels, float dmovern_stddev, float minimum_movern,
                              float maximum_movern, int basin_key, bool use_points)
{
  float sigma = use_points ? 100.0f : 2000.0f;
  for (int trial = 0; trial < 20; ++trial)
  {
    qel_notice_stream() << "Looking at the acceptance rate. I've changed sigma to: " << sigma << std::endl;
    const float rate = run_chain(context, "NULL", false, minimum_pixels, 2500, sigma, dmovern_stddev,
                                 minimum_movern, maximum_movern, basin_key, use_points);
    qel_notice_stream() << "The acceptance rate is: " << rate << " and the m/n stddev is: " << sigma << std::endl;
    if (rate > 0.33f)
      sigma = static_cast<float>(sigma * 0.77);
    else if (rate < 0.2f)
      sigma = static_cast<float>(sigma * 1.45);
    else
      return sigma;
  }
  return sigma;
}

float QelChiTools::MCMC_for_movern(std::string chain_file, bool print_chain, const QelFlowInfo& flow, int minimum_pixels,
                                   int n_chain_links, float sigma, float dmovern_stddev, float minimum_movern,
                                   float maximum_movern, int basin_key, bool use_points)
{
  ChainContext context(*this, flow);
  return run_chain(context, chain_file, print_chain, minimum_pixels, n_chain_links, sigma, dmovern_stddev,
                   minimum_movern, maximum_movern, basin_key, use_points);
}

float QelChiTools::MCMC_for_movern_tune_sigma(const QelFlowInfo& flow, int minimum_pixels, float dmovern_stddev,
                                              float minimum_movern, float maximum_movern, int basin_key,
                                              bool use_points)
{
  ChainContext context(*this, flow);
  return tune_sigma(context, minimum_pixels, dmovern_stddev, minimum_movern, maximum_movern, basin_key, use_points);
}

float QelChiTools::MCMC_for_movern_tune_dmovern(const QelFlowInfo& flow, int minimum_pixels, float sigma,
                                                float minimum_movern, float maximum_movern, int basin_key,
                                                bool use_points)
{
  ChainContext context(*this, flow);
  float step = 0.2f;
  const float cap = (maximum_movern - minimum_movern) / 3;
  for (int trial = 0; trial < 10; ++trial)
  {
    qel_notice_stream() << "Looking at the acceptance rate. The current dmovern_stddev is: " << step << std::endl;
    const float rate = run_chain(context, "NULL", false, minimum_pixels, 1000, sigma, step, minimum_movern,
                                 maximum_movern, basin_key, use_points);
    qel_notice_stream() << "The acceptance rate is: " << rate << " and the m/n stddev is: " << step << std::endl;
    bool in_band = false;
    if (rate > 0.33f)
      step = static_cast<float>(step * 1.45);
    else if (rate < 0.2f)
      step = static_cast<float>(step * 0.77);
    else
      in_band = true;
    if (step > cap)
      return cap;
    if (in_band)
      return step;
  }
  return step;
}

void QelChiTools::MCMC_driver(const QelFlowInfo& flow, int minimum_pixels, float, float minimum_movern,
                              float maximum_movern, int n_chain_links, std::string path, std::string prefix,
                              bool use_points)
{
  ChainContext context(*this, flow);
  const int n_basins = static_cast<int>(BaselevelNodeKeyMap.size());
  for (int basin_key = 0; basin_key < n_basins; ++basin_key)
  {
    qel_notice_stream() << "Running MCMC on basin: " << basin_key << std::endl;
    const float sigma =
        tune_sigma(context, minimum_pixels, 0.1f, minimum_movern, maximum_movern, basin_key, use_points);
    const float rate = run_chain(context, path + prefix + "_Basin" + itoa(basin_key) + "_chain.csv", true,
                                 minimum_pixels, n_chain_links, sigma, 0.1f, minimum_movern, maximum_movern,
                                 basin_key, use_points);
    qel_notice_stream() << "The final acceptance rate was: " << rate << std::endl;
  }
}
