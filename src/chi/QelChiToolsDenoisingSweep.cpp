// Total-variation denoising of long profiles over a fixed series of lambda:
// the segmented elevation, the elevation and the node-to-node drops of every
// channel, the profile rebuilt from the denoised drops, and the table of all
// (lambda, node) results.
#include "chi/QelChiTools.hpp"

#include <cmath>

#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::begin_node_table;
using qelchi::number_column;

namespace
{
// Each value becomes a key of the per-lambda maps, so a lookup must use exactly the same double.
// Each channel that is long enough is denoised three times per value, and a longer series adds its
// cost and its table rows in proportion.
const double SweepLambdas[] = {0,    0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1,
                               0.2,  0.3,  0.4,  0.5,  0.6,  0.7,  0.8,  0.9,  1,    1.5,  2,
                               3,    4,    5,    6,    7,    8,    9,    10,   20};

// Channels of at most this many nodes are not denoised.
const std::size_t SweepMinimumExcluded = 20;
}  // namespace

// Gathers three parallel vectors in NodeSequence order and writes the result back by position, so
// the order must not change in between. TVD_on_segelev reads SegmentedElevationMap and therefore
// has to run afterwards.
void QelChiTools::calculate_segmented_elevation(const QelFlowInfo&)
{
  if (NodeSequence.empty())
  {
    qel_warning_stream() << "Cannot calculate segments since you have not calculated channel properties yet."
                         << std::endl;
    // Elevations from an earlier run would otherwise remain and pass for current ones.
    SegmentedElevationMap.clear();
    return;
  }
  std::vector<float> m_chi, chi, b_chi;
  for (int node : NodeSequence)
  {
    m_chi.push_back(MChiMap.get(node));
    chi.push_back(ChiMap.get(node));
    b_chi.push_back(BChiMap.get(node));
  }
  assign_by_sequence(SegmentedElevationMap, qelchi::segmented_elevations(m_chi, chi, b_chi, NoDataValue));
}

// Works through the channels in SourceNodesMap order, and each channel's nodes must be listed from
// upstream to downstream, because the drops are differences of neighbours and the last node is
// joined to its receiver. The maps are added to or overwritten, not cleared first.
void QelChiTools::TVD_on_segelev(const QelFlowInfo& flow)
{
  int counter = 0;
  for (const auto& entry : SourceNodesMap)
  {
    const std::vector<int>& nodes = entry.second;
    const std::size_t n = nodes.size();
    qel_progress_stream() << "Denoising river #" << counter << " with size " << n << std::endl;
    ++counter;
    // A skipped channel gets no entry in the maps, so it has no rows in the table, and tributaries
    // that join it fall back on its raw elevation.
    if (n <= SweepMinimumExcluded)
      continue;

    std::vector<double> S, Z, D0;
    S.reserve(n);
    Z.reserve(n);
    for (int node : nodes)
    {
      S.push_back(SegmentedElevationMap.get(node));
      Z.push_back(ElevationMap.get(node));
    }
    // One drop per node: n - 1 inside the channel and a last one to the receiver. Elevations 12,
    // 10, 7 above a receiver at 6 give 2, 3, 1.
    D0.reserve(n);
    for (std::size_t j = 0; j + 1 < n; ++j)
      D0.push_back(Z[j] - Z[j + 1]);
    const int last = nodes.back();
    int receiver = 0;
    flow.retrieve_receiver_information(last, receiver);
    D0.push_back(ElevationMap.get(last) - ElevationMap.get(receiver));
    // The receiver's raw elevation, not a denoised one, anchors the rebuilt profile at every
    // lambda.
    const double base = ElevationMap.get(receiver);

    std::vector<double> Q(n), M(n);
    for (double lambda : SweepLambdas)
    {
      const std::vector<double> TS = TV1D_denoise_v2(S, lambda);
      const std::vector<double> TE = TV1D_denoise_v2(Z, lambda);
      const std::vector<double> TD = TV1D_denoise_v2(D0, lambda);
      // The profile is summed upstream from the base. Drops 2, 3, 1 on a base of 6 give 7 at the
      // last node, then 10 and 12. The loop tests k before decrementing it, so the unsigned index
      // stops at 0 without wrapping.
      Q[n - 1] = base + TD[n - 1];
      for (std::size_t k = n - 1; k-- > 0;)
        Q[k] = Q[k + 1] + TD[k];

      QelNodeMap<double>& retrend = TVDRetrendMap[lambda];
      QelNodeMap<double>& segelev = TVDSegelevMap[lambda];
      QelNodeMap<double>& elev = TVDElevMap[lambda];
      QelNodeMap<double>& delev = TVDDelevMap[lambda];
      // These drops are not denoised and are the same for every lambda; storing them under each
      // one lets the table read them like the other columns.
      QelNodeMap<double>& raw_delev = DelevMap[lambda];
      for (std::size_t k = 0; k < n; ++k)
      {
        segelev[nodes[k]] = TS[k];
        elev[nodes[k]] = TE[k];
        delev[nodes[k]] = TD[k];
        raw_delev[nodes[k]] = D0[k];
        retrend[nodes[k]] = Q[k];
      }

      // Drops of the rebuilt profile; the last one to the receiving channel's
      // rebuilt profile when that was denoised at this lambda.
      for (std::size_t k = 0; k + 1 < n; ++k)
        M[k] = std::fabs(Q[k] - Q[k + 1]);
      // Looked up only after this channel's own values are stored, so a receiver within the
      // channel is found too. On a first run, a receiving channel that comes later in
      // SourceNodesMap is not there yet, and the raw elevation is used.
      const double* receiver_retrend = retrend.find(receiver);
      M[n - 1] = std::fabs(Q[n - 1] - (receiver_retrend ? *receiver_retrend : ElevationMap.get(receiver)));
      QelNodeMap<double>& drop = MChiFromRetrendMap[lambda];
      for (std::size_t k = 0; k < n; ++k)
        drop[nodes[k]] = M[k];

      QelNodeMap<double>& drop_change = CChiFromRetrendMap[lambda];
      for (std::size_t k = 0; k + 1 < n; ++k)
        drop_change[nodes[k]] = M[k] - M[k + 1];
      // This reads the receiver's drop from the same map, so it also depends on the receiving
      // channel having been handled before. Inside the channel, drops 2, 3, 1 give changes of -1
      // and 2.
      drop_change[last] = M[n - 1] - drop.get(receiver);
    }
  }
}

// The nodes and lambdas found in TVDSegelevMap decide the rows, and the other maps are only looked
// up for them. TVD_on_segelev must have filled the maps before.
void QelChiTools::print_mchisegmented_knickpoint_version_test_on_segmented_elevation(const QelFlowInfo& flow,
                                                                                     std::string file)
{
  // The values of each lambda's maps, in the order of their columns.
  enum
  {
    // These index Row::maps, so they must keep the order of the initializers of the array in the
    // lambda loop, with NLambdaMaps last as its size.
    TVDSegelev,
    TVDElev,
    TVDDelev,
    TVDRetrend,
    Delev,
    MChiFromRetrend,
    CChiFromRetrend,
    NLambdaMaps
  };
  // Borrows the position and the map array; both need to last only for the one write_row call.
  struct Row
  {
      int node;
      double lambda;
      const qelchi::CellLatLong::Position* at;
      const QelNodeMap<double>* const* maps;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  // The map index is captured by value, because the column function is called long after
  // lambda_value has returned.
  auto lambda_value = [ndv](int map) {
    return number_column<Row>([map](R r) { return r.maps[map]->get(r.node); }, 5, ndv);
  };
  const QelTableSchema<Row> schema{
      {"node", [](std::ostream& out, R r) { out << r.node; }},
      {"X", number_column<Row>([](R r) { return r.at->x; }, 9, ndv)},
      {"Y", number_column<Row>([](R r) { return r.at->y; }, 9, ndv)},
      {"row", [](std::ostream& out, R r) { out << r.at->row; }},
      {"col", [](std::ostream& out, R r) { out << r.at->col; }},
      {"latitude", number_column<Row>([](R r) { return r.at->latitude; }, 9, ndv)},
      {"longitude", number_column<Row>([](R r) { return r.at->longitude; }, 9, ndv)},
      {"chi", number_column<Row>([this](R r) { return ChiMap.get(r.node); }, 5, ndv)},
      {"elevation", number_column<Row>([this](R r) { return ElevationMap.get(r.node); }, 5, ndv)},
      {"flow_distance", number_column<Row>([this](R r) { return FlowDistanceMap.get(r.node); }, 5, ndv)},
      {"drainage_area", number_column<Row>([this](R r) { return DrainageAreaMap.get(r.node); }, 5, ndv)},
      {"lambda", number_column<Row>([](R r) { return r.lambda; }, 5, ndv)},
      {"TVD_segelev", lambda_value(TVDSegelev)},
      {"TVD_elev", lambda_value(TVDElev)},
      {"TVD_delev", lambda_value(TVDDelev)},
      {"TVD_retrend", lambda_value(TVDRetrend)},
      {"delev", lambda_value(Delev)},
      {"mchi_from_retrend", lambda_value(MChiFromRetrend)},
      {"c_chi_from_retrend", lambda_value(CChiFromRetrend)},
      {"source_key", [this](std::ostream& out, R r) { out << SourceKeysMap.get(r.node); }},
      {"basin_key", [this](std::ostream& out, R r) { out << BaselevelKeysMap.get(r.node); }}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    // The position of a node, the same at every lambda: found once per node.
    QelNodeMap<qelchi::CellLatLong::Position> positions;
    auto position_of = [&](int node) -> const qelchi::CellLatLong::Position& {
      const qelchi::CellLatLong::Position* known = positions.find(node);
      if (known)
        return *known;
      // The reference serves a single row, which is written before another node can be inserted.
      return positions[node] = cells.position_of_node(flow, node);
    };
    // Stands in for a lambda that one of the other maps lacks. It is static so that a reference to
    // it can be returned and the lambda below needs no capture.
    static const QelNodeMap<double> none;
    auto at_lambda = [](const LambdaNodeMap& map, double lambda) -> const QelNodeMap<double>& {
      const auto found = map.find(lambda);
      return found == map.end() ? none : found->second;
    };
    for (const auto& lambda_entry : TVDSegelevMap)
    {
      const double lambda = lambda_entry.first;
      const QelNodeMap<double>* maps[NLambdaMaps] = {&lambda_entry.second,
                                                     &at_lambda(TVDElevMap, lambda),
                                                     &at_lambda(TVDDelevMap, lambda),
                                                     &at_lambda(TVDRetrendMap, lambda),
                                                     &at_lambda(DelevMap, lambda),
                                                     &at_lambda(MChiFromRetrendMap, lambda),
                                                     &at_lambda(CChiFromRetrendMap, lambda)};
      for (const auto& entry : lambda_entry.second)
        schema.write_row(out, Row{entry.first, lambda, &position_of(entry.first), maps});
    }
  }
  output.commit();
}
