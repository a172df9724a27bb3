// Concavity sweeps: for every m/n of a series, chi of the whole store is
// recomputed (one pass over the stored nodes and the paths below them) and
// every basin's channels are scored by their collinearity; the scores go to
// one table per m/n and one table of basins against m/n.
#include <algorithm>
#include <cmath>
#include <functional>

#include "chi/QelChiToolsConcavity.hpp"
#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::number;

// ===========================================================================
// What every sweep shares
// ===========================================================================

std::vector<float> qelchi::movern_series(float start, float step, int count)
{
  // Each value is computed from its index rather than by adding the step repeatedly, so rounding
  // errors do not build up along the series. With start 0.25, step 0.125 and count 3 this gives
  // 0.25, 0.375, 0.5; a count of zero or less gives an empty series, and the sweeps then score
  // nothing.
  std::vector<float> series;
  for (int i = 0; i < count; ++i)
    series.push_back(static_cast<float>(i) * step + start);
  return series;
}

// Gathers once what does not change with m/n, so that each step of a sweep only has to reload chi.
// The chi values are held by position in NodeSequence and the positions collected below index into
// them, so NodeSequence must stay unchanged while this object is in use.
QelChiTools::StoreProfiles::StoreProfiles(QelChiTools& store, const QelFlowInfo& flow, const QelRaster* discharge)
    : chi(flow, store.NodeSequence, discharge), nodes_of_key(store.profile_nodes_of_all_channels(flow)),
      runs(store.basin_channels())
{
  // The outer vectors get one entry per source key before the loop, since it appends to them by
  // key; a key without profile nodes keeps empty lists.
  positions_of_key.resize(nodes_of_key.size());
  elevations_of_key.resize(nodes_of_key.size());
  for (std::size_t key = 0; key < nodes_of_key.size(); ++key)
    for (int node : nodes_of_key[key])
    {
      // A position of -1 marks a profile node that NodeSequence does not hold; basin() then takes
      // its chi from ChiMap instead of using the position as an index.
      positions_of_key[key].push_back(store.FirstPositionOfNode.get(node, -1));
      elevations_of_key[key].push_back(store.ElevationMap[node]);
    }
}

// The returned reference is to the shared buffer, which the next call overwrites, so a caller must
// finish with one basin's profiles before asking for the next.
const std::vector<qelchi::Profile>& QelChiTools::StoreProfiles::basin(QelChiTools& store, int basin_key,
                                                                       int& first_key)
{
  // The key is checked before it is used to look up the basin's run of channels.
  store.check_collinearity_basin_key(basin_key);
  const int n = runs.count_of(basin_key);
  first_key = runs.first_of(basin_key);
  // The buffer has at least one entry even for a basin without tributaries, so the number of
  // profiles tells the scoring whether there is anything to compare.
  buffer.resize(n > 1 ? static_cast<std::size_t>(n) : 1);
  if (n <= 1)
    return buffer;
  const std::vector<float>& sequence_chi = chi.values();
  for (int c = 0; c < n; ++c)
  {
    // The channels of a basin have consecutive source keys, so a first key of 5 and three channels
    // mean keys 5, 6 and 7 in buffer slots 0, 1 and 2. Slot 0 is therefore the trunk, as
    // score_basin expects.
    const std::size_t key = static_cast<std::size_t>(first_key + c);
    // A key without a profile ends the run with the profile's message.
    if (key >= nodes_of_key.size() || nodes_of_key[key].empty())
      store.source_of_profile_key(static_cast<int>(key));
    qelchi::Profile& profile = buffer[static_cast<std::size_t>(c)];
    // Elevation does not depend on m/n, so it comes from the lists built in the constructor; only
    // chi is filled in anew for the m/n last loaded.
    profile.elevation = elevations_of_key[key];
    profile.chi.resize(nodes_of_key[key].size());
    for (std::size_t i = 0; i < nodes_of_key[key].size(); ++i)
    {
      // Chi is looked up by position because a sweep leaves ChiMap alone until keep() is called
      // after its last m/n. The map is read when no chi has been loaded yet or the node has no
      // position.
      const int position = positions_of_key[key][i];
      profile.chi[i] = chi.loaded() && position >= 0 ? sequence_chi[static_cast<std::size_t>(position)]
                                                      : store.ChiMap[nodes_of_key[key][i]];
    }
  }
  return buffer;
}

std::vector<int> QelChiTools::outlet_junctions(const QelFlowInfo& flow, const QelJunctionNetwork& network) const
{
  // The junctions follow the order of OrderedBaselevelNodes. The sweeps count basins by the size
  // of that same list, so entry b belongs to basin b in the tables written by write_run_table.
  std::vector<int> junctions;
  for (int baselevel : OrderedBaselevelNodes)
    junctions.push_back(network.get_Junction_of_Node(baselevel, flow));
  return junctions;
}

// The options that tell the sweep members apart.
struct QelChiTools::CollinearitySweep
{
    // Sets only what all members share. Everything else keeps its default below, which describes
    // the plainest sweep: chi from drainage area, every node compared, and a basin_key column.
    CollinearitySweep(float start_movern, float delta_movern, int n_movern, bool only_use_mainstem_as_reference,
                      const std::string& file_prefix)
        : series(qelchi::movern_series(start_movern, delta_movern, n_movern)),
          trunk_only(only_use_mainstem_as_reference), prefix(file_prefix)
    {
    }

    // Random fractions in n_fractions bins up to max_fraction, `iterations`
    // times per m/n; the member's name and table suffixes.
    void sample_randomly(float likelihood_sigma, int fractions_per_iteration, int iterations_per_movern,
                         float largest_fraction, const std::string& member, const std::string& movern_suffix,
                         const std::string& run_suffix)
    {
      // chi_fractions stays null here, because the Monte Carlo sweep draws its own fractions and
      // passes them to the scoring directly.
      sigma = likelihood_sigma;
      n_fractions = fractions_per_iteration;
      iterations = iterations_per_movern;
      max_fraction = largest_fraction;
      name = member;
      per_movern_suffix = movern_suffix;
      run_table_suffix = run_suffix;
    }

    // The m/n values in the order they are run; the index into this list also addresses the scores
    // kept per basin.
    std::vector<float> series;
    bool trunk_only = true;
    std::string prefix;
    // Scales the residuals in the log likelihood, -r^2 / (2 sigma^2): at sigma 1 a residual of 2
    // adds -2, at sigma 2 only -0.5. The two pointers that follow are not owned, so what they
    // point to must outlive the sweep.
    float sigma = 1.0f;
    // Chi from this raster instead of the drainage area.
    const QelRaster* discharge = nullptr;
    // Fixed chi fractions; every node when null.
    const std::vector<float>* chi_fractions = nullptr;
    // The full table's first column.
    bool basin_column = true;
    // Monte Carlo sampling: fractions per iteration, iterations, largest fraction.
    int n_fractions = 0, iterations = 0;
    // A fraction of the trunk's chi extent, as score_basin takes its sampling distances.
    float max_fraction = 0;
    // Names and messages of the Monte Carlo members.
    bool opening_lines = true;
    // The member's name appears only in the warning about changing reference keys; the suffixes
    // complete the names of the table per m/n and of the run table.
    std::string name, per_movern_suffix, run_table_suffix;
};

namespace
{
void print_opening_lines(const std::string& name)
{
  // The A_0 of 1 announced here is the 1.0f that the sweeps pass to every chi load; the two have
  // to be changed together.
  qel_notice_stream() << name << std::endl;
  qel_notice_stream() << "I am defaulting to A_0 = 1." << std::endl;
}

void print_separator()
{
  qel_notice_stream() << "\n\n==========================" << std::endl;
}

std::string movern_file(const std::string& prefix, float m_over_n, const std::string& suffix)
{
  // The m/n text is what keeps the tables of one sweep apart, so two values that dtoa prints alike
  // would get the same file name.
  return prefix + "_" + dtoa(m_over_n) + suffix;
}

double likelihood_of(double log_likelihood)
{
  // A log likelihood of 0, as for residuals that are all zero or a basin with one channel, becomes
  // 1, the best possible score. Two residuals of 1 at sigma 1 sum to -1 and give about 0.368. Sums
  // below roughly -745 underflow to 0 in double precision, so poor fits over many nodes can all
  // show as 0.
  return std::exp(log_likelihood);
}

// A scored pair of channels of one basin, a row of the full statistics.
struct ScoredPair
{
    int basin;
    // Not owned: it points into the pairs of a BasinScore, which must still exist when the row is
    // written.
    const qelchi::PairScore* pair;
};

// "basin_key" when asked for, then "reference_source_key,test_source_key,MLE,RMSE";
// a pair that was not scored has nodata for its likelihood and RMSE.
QelTableSchema<ScoredPair> full_table_columns(bool basin_column, int ndv)
{
  // The order of the add calls is the order of the columns.
  typedef const ScoredPair& R;
  QelTableSchema<ScoredPair> schema;
  schema.add_if(basin_column, "basin_key", [](std::ostream& out, R r) { out << r.basin; });
  schema.add("reference_source_key", [](std::ostream& out, R r) { out << r.pair->reference_key; });
  schema.add("test_source_key", [](std::ostream& out, R r) { out << r.pair->test_key; });
  // The nodata value is captured by copy because the schema is used after this function has
  // returned. The scored flag has to be tested: an unscored pair still holds its default log
  // likelihood of 0, which would be written as 1, a perfect fit.
  schema.add("MLE", [ndv](std::ostream& out, R r) {
    out << number(r.pair->scored ? likelihood_of(r.pair->log_likelihood) : ndv, 6, ndv);
  });
  schema.add("RMSE", [ndv](std::ostream& out, R r) { out << number(r.pair->scored ? r.pair->rmse : ndv, 6, ndv); });
  return schema;
}

// Minimum, first quartile, median, third quartile and maximum of the values
// (the rule of get_IQR_and_median, in double precision so that small
// likelihoods keep their digits); the nodata statistics of an empty list.
std::vector<double> five_number_summary(std::vector<double> values)
{
  // This happens in a Monte Carlo sweep with no iterations. Returning five entries here too lets
  // the callers index 0 to 4 without checking.
  if (values.empty())
  {
    std::vector<float> none;
    const std::vector<float> nodata = calculate_descriptive_stats(none);
    return std::vector<double>(nodata.begin(), nodata.begin() + 5);
  }
  // The vector was passed by value, so sorting it leaves the caller's order alone. The medians
  // below depend on this sort.
  std::sort(values.begin(), values.end());
  // Median of `count` consecutive sorted values starting at `first`; an even count averages the
  // two middle ones. The count must be at least 1, which the early return for an empty list
  // ensures.
  auto median_of = [&values](std::size_t first, std::size_t count) {
    const std::size_t middle = first + count / 2;
    return count % 2 == 1 ? values[middle] : (values[middle] + values[middle - 1]) * 0.5;
  };
  const std::size_t n = values.size(), half = n / 2;
  // With an odd number of values the middle one belongs to both halves. Five values give halves
  // 0-2 and 2-4, so the quartiles are values 1 and 3; four values give halves 0-1 and 2-3, whose
  // quartiles are the averages of each pair. A single value serves as all five statistics.
  const std::size_t lower_count = n % 2 == 1 ? half + 1 : half;
  return {values.front(), median_of(0, lower_count), median_of(0, n), median_of(half, n - half), values.back()};
}
}  // namespace

// ===========================================================================
// Likelihood sweeps (every node or fixed fractions)
// ===========================================================================

void QelChiTools::run_collinearity_sweep(const QelFlowInfo& flow, const QelJunctionNetwork& network,
                                         const CollinearitySweep& sweep)
{
  // This line is the same for all four members that run this sweep, whichever options they set.
  print_opening_lines("QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern");
  QelOutputFile run_table(sweep.prefix + "_basinstats.csv");
  const std::vector<int> junctions = outlet_junctions(flow, network);
  print_separator();

  // Built before the loop, so the channel profiles and the integration order are worked out once
  // and not for every m/n.
  StoreProfiles store(*this, flow, sweep.discharge);
  const int n_basins = static_cast<int>(OrderedBaselevelNodes.size());
  // Indexed by basin, then by m/n. Each pass of the loop appends one value per basin, so the
  // second index matches the index into the series.
  std::vector<std::vector<double>> log_likelihood(static_cast<std::size_t>(n_basins));
  for (std::size_t i = 0; i < sweep.series.size(); ++i)
  {
    const float m_over_n = sweep.series[i];
    qel_notice_stream() << "i: " << i << " and m over n: " << m_over_n << " ";
    QelOutputFile full_table(movern_file(sweep.prefix, m_over_n, "_fullstats.csv"));
    std::ostream& out = full_table.stream();
    // The load must come before any basin is asked for, since basin() reads the chi loaded last.
    // The warning is announced only when chi uses the drainage area.
    store.chi.load(*this, m_over_n, 1.0f, sweep.discharge == nullptr);
    const QelTableSchema<ScoredPair> full_columns = full_table_columns(sweep.basin_column, NoDataValue);
    full_columns.write_header(out);
    for (int basin = 0; basin < n_basins; ++basin)
    {
      int first_key = 0;
      // A reference to the store's reused buffer, valid until the next basin is requested; the
      // basin is scored before that happens.
      const std::vector<qelchi::Profile>& channels = store.basin(*this, basin, first_key);
      const qelchi::BasinScore score =
          qelchi::score_basin(channels, first_key, sweep.trunk_only, sweep.sigma, sweep.chi_fractions, false);
      for (const qelchi::PairScore& pair : score.pairs)
        full_columns.write_row(out, ScoredPair{basin, &pair});
      // The sum is kept as a logarithm and turned into a likelihood only when it is printed or
      // written.
      log_likelihood[static_cast<std::size_t>(basin)].push_back(score.log_likelihood);
      qel_notice_stream() << "basin: " << basin << " and tot_MLE: " << likelihood_of(score.log_likelihood)
                          << std::endl;
    }
    full_table.commit();
  }

  // ChiMap now receives chi for the last m/n of the series, so the store is left with that value
  // and not with the best-fitting one.
  store.chi.keep(*this);
  // There is a single label, so the callback ignores its second argument and picks the score by
  // basin and m/n index.
  qelchi::write_run_table(run_table.stream(), sweep.series, {"m_over_n = "}, junctions, n_basins,
                  [&](std::size_t basin, std::size_t, std::size_t i) { return likelihood_of(log_likelihood[basin][i]); },
                  NoDataValue);
  run_table.commit();
}

// ===========================================================================
// Monte Carlo sweeps over random chi fractions
// ===========================================================================

void QelChiTools::run_collinearity_MC_sweep(const QelFlowInfo& flow, const QelJunctionNetwork& network,
                                            const CollinearitySweep& sweep)
{
  QelOutputFile run_table(sweep.prefix + sweep.run_table_suffix);
  // Set once for the whole sweep. Every draw passes the same variable by address, so the random
  // sequence carries on across iterations and m/n values instead of restarting.
  long seed = clock_seed();
  if (sweep.opening_lines)
    print_opening_lines("QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern");
  const std::vector<int> junctions = outlet_junctions(flow, network);
  print_separator();

  StoreProfiles store(*this, flow, sweep.discharge);
  const int n_basins = static_cast<int>(OrderedBaselevelNodes.size());
  // Per basin, per m/n: minimum, quartiles, median, maximum of the likelihood.
  std::vector<std::vector<std::vector<double>>> summaries(static_cast<std::size_t>(n_basins));
  // For a largest fraction of 1 and 4 fractions the width is 0.25; a draw of 0.5 in bin 2 then
  // gives 0.125 + 0.5 = 0.625. With no fractions this division has no usable result, but no bin is
  // filled from it either.
  const float bin_width = sweep.max_fraction / static_cast<float>(sweep.n_fractions);
  for (std::size_t i = 0; i < sweep.series.size(); ++i)
  {
    const float m_over_n = sweep.series[i];
    qel_notice_stream() << "i: " << i << " and m over n: " << m_over_n << " ";
    store.chi.load(*this, m_over_n, 1.0f, sweep.discharge == nullptr);

    // Started afresh for each m/n: one likelihood per iteration for each basin, from which the
    // summaries below are taken.
    std::vector<std::vector<double>> likelihoods(static_cast<std::size_t>(n_basins));
    std::vector<int> first_reference_keys;
    // A negative count is raised to 0, as converting it to an unsigned size would ask for an
    // enormous vector.
    std::vector<float> fractions(static_cast<std::size_t>(std::max(sweep.n_fractions, 0)));
    for (int iteration = 0; iteration < sweep.iterations; ++iteration)
    {
      // One fraction in each of the equal bins from 0 to the largest fraction.
      for (std::size_t j = 0; j < fractions.size(); ++j)
        fractions[j] = ran3(&seed) * bin_width + static_cast<float>(j) * bin_width;
      // Reference keys of all pairs of all basins, in scoring order. Only the sampling distances
      // differ between iterations, so this list is expected to be the same every time.
      std::vector<int> reference_keys;
      for (int basin = 0; basin < n_basins; ++basin)
      {
        int first_key = 0;
        const std::vector<qelchi::Profile>& channels = store.basin(*this, basin, first_key);
        // The fractions were drawn before the loop over basins, so all basins of one iteration are
        // sampled at the same fractions, each scaled by its own trunk's chi extent.
        const qelchi::BasinScore score =
            qelchi::score_basin(channels, first_key, sweep.trunk_only, sweep.sigma, &fractions, false);
        // Stored after the exponential, so the quartiles are those of the likelihoods themselves;
        // averaging two middle logarithms would give a different median.
        likelihoods[static_cast<std::size_t>(basin)].push_back(likelihood_of(score.log_likelihood));
        for (const qelchi::PairScore& pair : score.pairs)
          reference_keys.push_back(pair.reference_key);
      }
      // The first iteration sets the list that later ones are compared with. A difference is only
      // reported: the likelihoods are kept and the sweep goes on.
      if (iteration == 0)
        first_reference_keys = reference_keys;
      else if (reference_keys != first_reference_keys)
        qel_warning_stream() << sweep.name << std::endl
                             << "We have a problem with the source vector, buddy!" << std::endl;
    }

    QelOutputFile movern_table(movern_file(sweep.prefix, m_over_n, sweep.per_movern_suffix));
    std::ostream& out = movern_table.stream();
    struct Summary
    {
        int basin;
        // Points at the summary of the basin being written, which lives until its row is done.
        const std::vector<double>* values;
    };
    QelTableSchema<Summary> schema{{"basin_number", [](std::ostream& o, const Summary& s) { o << s.basin; }}};
    // These names must stay in the order in which five_number_summary returns its values, because
    // column k prints entry k.
    const char* const names[] = {"minimum_MLE", "first_quartile_MLE", "median_MLE", "third_quartile_MLE",
                                 "maximum_MLE"};
    // The column index is captured by copy, since the callbacks run after this loop has ended.
    for (std::size_t k = 0; k < 5; ++k)
      schema.add(names[k], [k, ndv = NoDataValue](std::ostream& o, const Summary& s) {
        o << number((*s.values)[k], 6, ndv);
      });
    schema.write_header(out);
    for (int basin = 0; basin < n_basins; ++basin)
    {
      const std::vector<double> summary = five_number_summary(likelihoods[static_cast<std::size_t>(basin)]);
      schema.write_row(out, Summary{basin, &summary});
      // Kept for the run table as well, so that summaries[basin][i] holds the five statistics for
      // the i-th m/n.
      summaries[static_cast<std::size_t>(basin)].push_back(summary);
    }
    movern_table.commit();
  }

  // Every iteration of an m/n used the same chi, so what is stored is simply chi for the last
  // value of the series.
  store.chi.keep(*this);
  // The median, then the first and third quartiles of the summaries.
  const std::size_t statistics[] = {2, 1, 3};
  qelchi::write_run_table(run_table.stream(), sweep.series, {"median_MLE_m_over_n=", "FQ_MLE_m_over_n=", "TQ_MLE_m_over_n="},
                  junctions, n_basins,
                  [&](std::size_t basin, std::size_t label, std::size_t i) {
                    // The label number selects the statistic through the array above: label 0, the
                    // median, reads entry 2 of the summary, and labels 1 and 2 read entries 1 and
                    // 3.
                    return summaries[basin][i][statistics[label]];
                  },
                  NoDataValue);
  run_table.commit();
}

// ===========================================================================
// Residual quartiles
// ===========================================================================

void QelChiTools::run_residual_sweep(const QelFlowInfo& flow, const QelJunctionNetwork& network, const CollinearitySweep& sweep)
{
  // Compares the channels as the likelihood sweep does, but reports the spread of the residuals
  // themselves, which keep their sign and elevation units.
  print_opening_lines("QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_using_median_residuals");
  QelOutputFile median_table(sweep.prefix + "_movern_residuals_median.csv");
  QelOutputFile first_quartile_table(sweep.prefix + "_movern_residuals_Q1.csv");
  QelOutputFile third_quartile_table(sweep.prefix + "_movern_residuals_Q3.csv");
  const std::vector<int> junctions = outlet_junctions(flow, network);
  print_separator();

  // Chi comes from the drainage area here whatever the sweep's options hold; the discharge pointer
  // is not consulted.
  StoreProfiles store(*this, flow, nullptr);
  const int n_basins = static_cast<int>(OrderedBaselevelNodes.size());
  // Per basin, per m/n: the first quartile, median and third quartile.
  std::vector<std::vector<std::vector<float>>> quartiles(static_cast<std::size_t>(n_basins));
  for (std::size_t i = 0; i < sweep.series.size(); ++i)
  {
    const float m_over_n = sweep.series[i];
    qel_notice_stream() << "i: " << i << " and m over n: " << m_over_n << " ";
    store.chi.load(*this, m_over_n, 1.0f, true);
    for (int basin = 0; basin < n_basins; ++basin)
    {
      int first_key = 0;
      const std::vector<qelchi::Profile>& channels = store.basin(*this, basin, first_key);
      // Null fractions compare every node and the last argument keeps the residuals. Sigma enters
      // only the likelihood, which is not used here, so its value of 1 has no effect on the
      // results.
      qelchi::BasinScore score = qelchi::score_basin(channels, first_key, sweep.trunk_only, 1.0f, nullptr, true);
      // A basin with one channel has nothing to compare and so no residuals. A single zero stands
      // in for them, in line with its log likelihood of 0 in the other sweeps.
      if (score.single_channel)
        score.residuals.assign(1, 0.0f);
      const std::vector<float> stats = calculate_descriptive_stats(score.residuals);
      // Entries 1 to 3 of the statistics are the first quartile, median and third quartile, so
      // they sit at 0, 1 and 2 from here on.
      quartiles[static_cast<std::size_t>(basin)].push_back({stats[1], stats[2], stats[3]});
      qel_notice_stream() << "basin: " << basin << " and median residual is: " << stats[2] << std::endl;
    }
  }

  store.chi.keep(*this);
  // The order here has to match the stored quartiles, not the order in which the files were
  // opened: index 0 is the first quartile, 1 the median and 2 the third quartile.
  QelOutputFile* tables[3] = {&first_quartile_table, &median_table, &third_quartile_table};
  for (std::size_t statistic = 0; statistic < 3; ++statistic)
  {
    qelchi::write_run_table(tables[statistic]->stream(), sweep.series, {"m_over_n="}, junctions, n_basins,
                    [&](std::size_t basin, std::size_t, std::size_t i) { return quartiles[basin][i][statistic]; },
                    NoDataValue);
  }
  // The tables are committed only once all three have been written.
  median_table.commit();
  first_quartile_table.commit();
  third_quartile_table.commit();
}

// ===========================================================================
// The seven members
// ===========================================================================

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern(const QelFlowInfo& flow, const QelJunctionNetwork& network,
                                                                    float start_movern, float delta_movern,
                                                                    int n_movern, bool only_use_mainstem_as_reference,
                                                                    std::string file_prefix, float sigma)
{
  CollinearitySweep sweep(start_movern, delta_movern, n_movern, only_use_mainstem_as_reference, file_prefix);
  sweep.sigma = sigma;
  // Neither a discharge raster nor fractions are set, so chi follows the drainage area and every
  // bracketed tributary node is compared.
  run_collinearity_sweep(flow, network, sweep);
}

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge(
    const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
    bool only_use_mainstem_as_reference, std::string file_prefix, const QelRaster& discharge, float sigma)
{
  CollinearitySweep sweep(start_movern, delta_movern, n_movern, only_use_mainstem_as_reference, file_prefix);
  sweep.sigma = sigma;
  // Only the address is kept; the sweep finishes before this call returns, so the caller's raster
  // is still there throughout.
  sweep.discharge = &discharge;
  run_collinearity_sweep(flow, network, sweep);
}

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_using_points(
    const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
    bool only_use_mainstem_as_reference, std::string file_prefix, float sigma, std::vector<float> chi_fractions)
{
  CollinearitySweep sweep(start_movern, delta_movern, n_movern, only_use_mainstem_as_reference, file_prefix);
  sweep.sigma = sigma;
  // Points at this function's own copy of the fractions, which lasts until the sweep has returned.
  sweep.chi_fractions = &chi_fractions;
  run_collinearity_sweep(flow, network, sweep);
}

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points(
    const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
    bool only_use_mainstem_as_reference, std::string file_prefix, const QelRaster& discharge, float sigma,
    std::vector<float> chi_fractions)
{
  CollinearitySweep sweep(start_movern, delta_movern, n_movern, only_use_mainstem_as_reference, file_prefix);
  sweep.sigma = sigma;
  sweep.discharge = &discharge;
  sweep.chi_fractions = &chi_fractions;
  // The full statistics of this member start with reference_source_key. Code that reads them by
  // column position must allow for the missing basin_key, which the other three likelihood members
  // write.
  sweep.basin_column = false;
  run_collinearity_sweep(flow, network, sweep);
}

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_using_points_MC(
    const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
    bool only_use_mainstem_as_reference, std::string file_prefix, float sigma, int n_fractions, int MC_iterations,
    float max_fraction)
{
  CollinearitySweep sweep(start_movern, delta_movern, n_movern, only_use_mainstem_as_reference, file_prefix);
  // The sweep draws new fractions for every iteration, so no fixed list is passed in.
  sweep.sample_randomly(sigma, n_fractions, MC_iterations, max_fraction,
                        "QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_using_points_MC",
                        "_pointsMC.csv", "_points_MC_basinstats.csv");
  run_collinearity_MC_sweep(flow, network, sweep);
}

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points_MC(
    const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
    bool only_use_mainstem_as_reference, std::string file_prefix, float sigma, int n_fractions, int MC_iterations,
    float max_fraction, const QelRaster& discharge)
{
  CollinearitySweep sweep(start_movern, delta_movern, n_movern, only_use_mainstem_as_reference, file_prefix);
  sweep.sample_randomly(sigma, n_fractions, MC_iterations, max_fraction,
                        "QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points_MC",
                        "_pointsMC_Q.csv", "_points_MC_basinstats_Q.csv");
  sweep.discharge = &discharge;
  // The opening lines name a different member, and this one leaves them out. The _Q suffixes above
  // keep its tables apart from those of the drainage-area version under the same prefix.
  sweep.opening_lines = false;
  run_collinearity_MC_sweep(flow, network, sweep);
}

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_using_median_residuals(
    const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
    bool only_use_mainstem_as_reference, std::string file_prefix)
{
  // Sigma is left at its default because the residual sweep does not read it.
  const CollinearitySweep sweep(start_movern, delta_movern, n_movern, only_use_mainstem_as_reference, file_prefix);
  run_residual_sweep(flow, network, sweep);
}
