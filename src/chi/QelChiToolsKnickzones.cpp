// Knickpoints and knickzones on the fitted m_chi itself (no denoising):
// every node where m_chi changes along a channel, runs of changes of one
// sign as knickzones, and plain and chi-weighted sums over every contiguous
// part of each knickzone, with their two tables.
#include "chi/QelChiTools.hpp"

#include <cmath>

#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::begin_node_table;
using qelchi::number_column;

namespace
{
// Stored as the ratio where m_chi below the change is 0, since dividing by it would give infinity.
const float NoRatio = -9999.0f;
}  // namespace

// Walks NodeSequence once, comparing each node with the one before it, then groups the changes of
// each source into runs of one sign and hands those runs to knickzone_weighting_completion.
// Channel properties and m_chi must already be in the member maps. Within a source the sequence
// runs from upstream to downstream, so prev is the upstream neighbour of cur, and a change is
// recorded at its downstream node.
void QelChiTools::ksn_knickpoint_detection(const QelFlowInfo& flow)
{
  if (NodeSequence.empty())
    qel_fatal("Cannot calculate segments since you have not calculated channel properties yet.");
  set_map_of_source_and_node(flow, 20);

  // f m_chi is the slope of the profile in elevation / Emax against chi / Cmax.
  float highest_elevation = 0.0f, highest_chi = 0.0f;
  for (int node : NodeSequence)
  {
    highest_elevation = std::max(highest_elevation, ElevationMap.get(node));
    highest_chi = std::max(highest_chi, ChiMap.get(node));
  }
  // This equals Cmax / Emax and turns m_chi into a dimensionless slope whose angle can be taken.
  // With Emax = 1000 and Cmax = 10 the scale is 0.01, so an m_chi of 100 becomes a slope of 1.
  const float scale = 1.0f / (highest_elevation / highest_chi);

  qel_notice_stream() << "I am now extracting the knickpoint dataset" << std::endl;
  std::map<int, std::vector<int>> changes_of_source;
  QelNodeMap<float> ksn, rksn, rad;
  QelNodeMap<int> sign;
  // Starts at 1 because each step needs a predecessor; the first node can never be a change.
  for (std::size_t i = 1; i < NodeSequence.size(); ++i)
  {
    const int cur = NodeSequence[i], prev = NodeSequence[i - 1];
    // A negative m_chi counts as 0, above as below the change.
    const float k = std::max(MChiMap.get(cur), 0.0f);
    const float kp = std::max(MChiMap.get(prev), 0.0f);
    const int key = SourceKeysMap.get(cur);
    // Neighbours in the sequence with different source keys belong to different channels, so a
    // step between them is not a knickpoint. Two negative values are both 0 by now and count as no
    // change.
    if (k == kp || key != SourceKeysMap.get(prev))
      continue;
    changes_of_source[key].push_back(cur);
    // Upstream minus downstream: positive where the channel is steeper above the node. For kp =
    // 100 and k = 50, delta is 50, the ratio is 2 and the sign is 1.
    const float delta = kp - k;
    ksn[cur] = delta;
    rksn[cur] = k == 0.0f ? NoRatio : kp / k;
    // The difference of the two slope angles, in radians. With a scale of 0.01, kp = 100 and k =
    // 50 give atan(1) - atan(0.5), about 0.785 - 0.464 = 0.322.
    rad[cur] = std::fabs(std::atan(scale * kp)) - std::fabs(std::atan(scale * k));
    sign[cur] = delta > 0 ? 1 : -1;
  }

  // Knickzones, each listed from its downstream end up; and per change node
  // the sums from the downstream end of its run of one sign.
  std::map<std::pair<int, int>, std::vector<int>> knickzones;
  QelNodeMap<float> cumul_ksn, cumul_rksn, cumul_rad;
  for (const auto& entry : changes_of_source)
  {
    const std::vector<int>& c = entry.second;
    float sum_ksn = 0.0f, sum_rksn = 0.0f, sum_rad = 0.0f;
    // Counts down because the last change of a source is the furthest downstream. Deltas of 3, 2
    // and -1 from upstream to downstream give sums of 5, 2 and -1: the walk starts at -1, then
    // restarts where the sign flips.
    for (std::size_t k = c.size(); k-- > 0;)
    {
      if (k + 1 < c.size() && sign[c[k]] != sign[c[k + 1]])
        sum_ksn = sum_rksn = sum_rad = 0.0f;
      sum_ksn += ksn[c[k]];
      sum_rksn += rksn[c[k]];
      sum_rad += rad[c[k]];
      cumul_ksn[c[k]] = sum_ksn;
      cumul_rksn[c[k]] = sum_rksn;
      cumul_rad[c[k]] = sum_rad;
    }
    // A source with a single change keeps its cumulative sums from above but adds no knickzone.
    if (c.size() < 2)
      continue;
    int start = c.back();
    std::vector<int> zone{start};
    // The last change already opened the zone, so this starts at the one before it. Signs +, +, -
    // on n0, n1, n2 (upstream first) give the zone {n2, n2}, then {n1, n0} holding n1 and n0 in
    // that order.
    for (std::size_t k = c.size() - 1; k-- > 0;)
    {
      if (sign[c[k]] == sign[c[k + 1]])
      {
        zone.push_back(c[k]);
        // No sign flip follows the most upstream change, so the open zone has to be stored here or
        // it would be lost.
        if (k == 0)
          knickzones[{start, c[0]}] = zone;
      }
      else
      {
        // The flip closes the zone at the previous change, its upstream end. The current change
        // opens the next one, and is stored at once as a zone of its own if nothing lies above it.
        knickzones[{start, c[k + 1]}] = zone;
        start = c[k];
        zone.assign(1, start);
        if (k == 0)
          knickzones[{c[0], c[0]}] = zone;
      }
    }
  }

  // The members must be replaced before the call below, which reads the ksn, rksn and rad values
  // back from them.
  KnickKsnMap = std::move(ksn);
  KnickRksnMap = std::move(rksn);
  KnickSignMap = std::move(sign);
  KnickRadMap = std::move(rad);
  KnickCumulKsnMap = std::move(cumul_ksn);
  KnickCumulRksnMap = std::move(cumul_rksn);
  KnickCumulRadMap = std::move(cumul_rad);
  knickzone_weighting_completion(knickzones);
}

// Takes each node A of a zone as a downstream start and extends the part upstream one change at a
// time, storing the running sums at each step. A zone of n changes so yields n(n + 1) / 2 entries;
// three changes give six. Each list must run from downstream to upstream.
void QelChiTools::knickzone_weighting_completion(std::map<std::pair<int, int>, std::vector<int>> knickzones)
{
  qel_notice_stream() << "I am now testing and writing all the possible knickzones combinations, weighted by their "
                         "chi lenght. The execution time depends on the number of detected knickzones and can take a "
                         "while."
                      << std::endl;
  int knickzone_number = 0;
  for (const auto& entry : knickzones)
  {
    const std::vector<int>& L = entry.second;
    if (L.empty())
      continue;
    const int B = L.back();
    for (std::size_t s = 0; s < L.size(); ++s)
    {
      const int A = L[s];
      // A part of one node has no chi length to divide by, so it is stored directly with weight 1,
      // making plain and weighted values equal.
      if (A == B)
      {
        const float ksn = KnickKsnMap.get(B), rksn = KnickRksnMap.get(B), rad = KnickRadMap.get(B);
        KnickzoneMap[{B, B}] = {ksn, rksn, rad, ksn, rksn, rad, knickzone_number};
        continue;
      }
      // Weights fall from 1 at A to 1/e at the upstream end B.
      const float chi_A = ChiMap.get(A);
      // Measured to the end of the whole zone, not to the end of the current part, so the weights
      // for one A stay fixed while the part grows and the sums can be carried on. With chi 2 at A
      // and 4 at B, a node at chi 3 weighs exp(-0.5), about 0.61.
      const float length = ChiMap.get(B) - chi_A;
      KnickzoneSums sums;
      sums.knickzone = knickzone_number;
      for (std::size_t j = s; j < L.size(); ++j)
      {
        const int N = L[j];
        const float weight = std::exp(-(ChiMap.get(N) - chi_A) / length);
        const float ksn = KnickKsnMap.get(N), rksn = KnickRksnMap.get(N), rad = KnickRadMap.get(N);
        sums.ksn += ksn;
        sums.rksn += rksn;
        sums.rad += rad;
        sums.weighted_ksn += weight * ksn;
        sums.weighted_rksn += weight * rksn;
        sums.weighted_rad += weight * rad;
        KnickzoneMap[{A, N}] = sums;
      }
    }
    // All parts of a zone share its number. Numbers follow the map's order of node index pairs,
    // not the order along the channels.
    ++knickzone_number;
  }
  qel_notice_stream() << "I am done testing all your knickzones combinations" << std::endl;
}

// Writes one row per stored part, with A its downstream and B its upstream node. Detection has to
// run first to fill KnickzoneMap.
void QelChiTools::print_knickzone_to_csv(const QelFlowInfo& flow, std::string file)
{
  qel_notice_stream() << "I am now writing your ksn knickzone file:" << std::endl;
  struct Row
  {
      int A, B;
      // Points into KnickzoneMap, which must not lose this entry while the row is in use.
      const KnickzoneSums* sums;
      qelchi::NodeRow a, b;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  // The column keeps a reference to the map, so pass only maps that outlive the schema, as the
  // member maps do, and not a temporary.
  auto at_A = [ndv](const QelNodeMap<float>& map) {
    return number_column<Row>([&map](R r) { return map.get(r.A); }, 5, ndv);
  };
  auto at_B = [ndv](const QelNodeMap<float>& map) {
    return number_column<Row>([&map](R r) { return map.get(r.B); }, 5, ndv);
  };
  // Sign and the source, basin and knickzone keys hold for the whole part, so reading the first
  // three at A is enough. The last column is the chi difference between B and A, which is 0 for a
  // part of one node.
  const QelTableSchema<Row> schema{
      {"Alatitude", number_column<Row>([](R r) { return r.a.latitude; }, 9, ndv)},
      {"Alongitude", number_column<Row>([](R r) { return r.a.longitude; }, 9, ndv)},
      {"Blatitude", number_column<Row>([](R r) { return r.b.latitude; }, 9, ndv)},
      {"Blongitude", number_column<Row>([](R r) { return r.b.longitude; }, 9, ndv)},
      {"Aelevation", at_A(ElevationMap)},
      {"Belevation", at_B(ElevationMap)},
      {"Aflow_distance", at_A(FlowDistanceMap)},
      {"Bflow_distance", at_B(FlowDistanceMap)},
      {"Achi", at_A(ChiMap)},
      {"Bchi", at_B(ChiMap)},
      {"Adrainage_area", at_A(DrainageAreaMap)},
      {"Bdrainage_area", at_B(DrainageAreaMap)},
      {"ksn", number_column<Row>([](R r) { return r.sums->ksn; }, 5, ndv)},
      {"rksn", number_column<Row>([](R r) { return r.sums->rksn; }, 5, ndv)},
      {"sign", [this](std::ostream& out, R r) { out << KnickSignMap.get(r.A); }},
      {"rad", number_column<Row>([](R r) { return r.sums->rad; }, 5, ndv)},
      {"Wgksn", number_column<Row>([](R r) { return r.sums->weighted_ksn; }, 5, ndv)},
      {"Wgrksn", number_column<Row>([](R r) { return r.sums->weighted_rksn; }, 5, ndv)},
      {"Wgrad", number_column<Row>([](R r) { return r.sums->weighted_rad; }, 5, ndv)},
      {"source_key", [this](std::ostream& out, R r) { out << SourceKeysMap.get(r.A); }},
      {"basin_key", [this](std::ostream& out, R r) { out << BaselevelKeysMap.get(r.A); }},
      {"knickzone_key", [](std::ostream& out, R r) { out << r.sums->knickzone; }},
      {"lenght", number_column<Row>([this](R r) { return ChiMap.get(r.B) - ChiMap.get(r.A); }, 5, ndv)}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    for (const auto& entry : KnickzoneMap)
    {
      const int A = entry.first.first, B = entry.first.second;
      schema.write_row(out, Row{A, B, &entry.second, cells.node_row(flow, 0, A), cells.node_row(flow, 0, B)});
    }
  }
  output.commit();
  qel_notice_stream() << "I am done, your file is:" << std::endl << file << std::endl;
}

// Writes one row per change node by walking KnickKsnMap; the other values are looked up under the
// same node index, so these maps must come from the same detection run.
void QelChiTools::print_knickpoint_to_csv(const QelFlowInfo& flow, std::string file)
{
  qel_notice_stream() << "I am now writing your ksn knickpoint file:" << std::endl;
  struct Row
  {
      int node;
      float ksn;
      qelchi::CellLatLong::Position at;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  auto node_value = [ndv](const QelNodeMap<float>& map) {
    return number_column<Row>([&map](R r) { return map.get(r.node); }, 5, ndv);
  };
  const QelTableSchema<Row> schema{
      {"Y", number_column<Row>([](R r) { return r.at.y; }, 9, ndv)},
      {"X", number_column<Row>([](R r) { return r.at.x; }, 9, ndv)},
      {"latitude", number_column<Row>([](R r) { return r.at.latitude; }, 9, ndv)},
      {"longitude", number_column<Row>([](R r) { return r.at.longitude; }, 9, ndv)},
      {"elevation", node_value(ElevationMap)},
      {"flow_distance", node_value(FlowDistanceMap)},
      {"chi", node_value(ChiMap)},
      {"drainage_area", node_value(DrainageAreaMap)},
      {"ksn", number_column<Row>([](R r) { return r.ksn; }, 5, ndv)},
      {"rksn", node_value(KnickRksnMap)},
      {"sign", [this](std::ostream& out, R r) { out << KnickSignMap.get(r.node); }},
      {"rad", node_value(KnickRadMap)},
      {"cumul_ksn", node_value(KnickCumulKsnMap)},
      {"cumul_rksn", node_value(KnickCumulRksnMap)},
      {"cumul_rad", node_value(KnickCumulRadMap)},
      {"source_key", [this](std::ostream& out, R r) { out << SourceKeysMap.get(r.node); }},
      {"basin_key", [this](std::ostream& out, R r) { out << BaselevelKeysMap.get(r.node); }}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    for (const auto& entry : KnickKsnMap)
      schema.write_row(out, Row{entry.first, entry.second, cells.position_of_node(flow, entry.first)});
  }
  output.commit();
  qel_notice_stream() << "I am done, your file is:" << std::endl << file << std::endl;
}
