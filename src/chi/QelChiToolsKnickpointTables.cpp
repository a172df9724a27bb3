// The four tables of the knickpoint chain: raw knickpoints, channels, every
// channel node with its knickpoint columns, and the final knickpoints.
// Easting and northing carry 9 significant digits, as do latitude and
// longitude; the values after them 5 (the channel table 6). NaN or infinity
// is written as NoDataValue.
#include "chi/QelChiTools.hpp"

#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::begin_node_table;
using qelchi::NodeRow;
using qelchi::number_column;

namespace
{
// Zero and NaN both give 0, as neither comparison holds.
int sign_of(float value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }
}  // namespace

// One row for each entry of RawKsnKnickpointMap, so ksn_knickpoint_detection_new has to run first.
// The row carries the node, its position and the jump; the other columns look their value up by
// node while the row is written. Longitude comes before latitude here, unlike in the other two
// node tables.
void QelChiTools::print_raw_ksn_knickpoint(const QelFlowInfo& flow, std::string file)
{
  struct Row : NodeRow
  {
      float delta_ksn = 0;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  // The KDE column shows what KDE_vec_node_mchi stored. ksn_knickpoint_automator_no_file does not
  // run it, so ksn_kp_KDE has to be called between detection and printing for the column to be
  // filled.
  const QelTableSchema<Row> schema{
      {"longitude", number_column<Row>([](R r) { return r.longitude; }, 9, ndv)},
      {"latitude", number_column<Row>([](R r) { return r.latitude; }, 9, ndv)},
      {"elevation", number_column<Row>([this](R r) { return ElevationMap.get(r.node); }, 5, ndv)},
      {"flow_distance", number_column<Row>([this](R r) { return FlowDistanceMap.get(r.node); }, 5, ndv)},
      {"chi", number_column<Row>([this](R r) { return ChiMap.get(r.node); }, 5, ndv)},
      {"drainage_area", number_column<Row>([this](R r) { return DrainageAreaMap.get(r.node); }, 5, ndv)},
      {"delta_ksn", number_column<Row>([](R r) { return r.delta_ksn; }, 5, ndv)},
      {"dksn/dchi", number_column<Row>([this](R r) { return DksnDchiMap.get(r.node); }, 5, ndv)},
      {"KDE", number_column<Row>([this](R r) { return KDEMap.get(r.node); }, 5, ndv)},
      {"basin_key", [this](std::ostream& out, R r) { out << BaselevelKeysMap.get(r.node); }},
      {"out_MZS", [this](std::ostream& out, R r) { out << OutlierMZSMap.get(r.node); }},
      {"Cx", number_column<Row>([this](R r) { return CxMap.get(r.node); }, 5, ndv)},
      {"source_key", [this](std::ostream& out, R r) { out << SourceKeysMap.get(r.node); }}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    for (const auto& entry : RawKsnKnickpointMap)
    {
      Row r;
      // Just the base part of the row is assigned, so delta_ksn is set separately. The position 0
      // is a filler, since no column of this table reads i.
      static_cast<NodeRow&>(r) = cells.node_row(flow, 0, entry.first);
      r.delta_ksn = entry.second;
      schema.write_row(out, r);
    }
  }
  output.commit();
}

// One row per channel list, with the two lengths that compute_basic_matrics_per_source_keys stored
// under the source key. The basin key is taken from the list's first node; an empty list has no
// such node and is passed over.
void QelChiTools::print_bandwidth_ksn_knickpoint(std::string file)
{
  struct Row
  {
      int source_key;
      int first_node;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  const QelTableSchema<Row> schema{
      {"source_key", [](std::ostream& out, R r) { out << r.source_key; }},
      {"basin_key", [this](std::ostream& out, R r) { out << BaselevelKeysMap.get(r.first_node); }},
      {"length", number_column<Row>([this](R r) { return SourceLengthMap.get(r.source_key); }, 6, ndv)},
      {"chi", number_column<Row>([this](R r) { return SourceChiLengthMap.get(r.source_key); }, 6, ndv)}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  schema.write_header(out);
  for (const auto& entry : SourceNodesMap)
  {
    if (entry.second.empty())
      continue;
    schema.write_row(out, Row{entry.first, entry.second.front()});
  }
  output.commit();
}

void QelChiTools::print_mchisegmented_knickpoint_version(const QelFlowInfo& flow, std::string file)
{
  // The column is offered when there are as many segment numbers as nodes in the sequence; a
  // partly filled or empty map drops it from header and rows alike.
  const bool with_segment_number = SegmentNumberMap.size() == NodeSequence.size();
  if (with_segment_number)
    qel_notice_stream() << "I added the segment number in the csv file" << std::endl;

  // Rows are built with braces below, so the order of the fields counts. The shared column helpers
  // use i to index the node columns, while the columns defined here look up by node.
  struct Row
  {
      std::size_t i;
      int node;
      qelchi::CellLatLong::Position at;
      // The knickpoint marks belong to raw knickpoints only.
      int ksn_mark, segelev_mark;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  // The formatter keeps a reference to the map, not a copy, so the map handed in has to outlive
  // the schema; the member maps do.
  auto node_value = [ndv](const QelNodeMap<float>& map) {
    return number_column<Row>([&map](R r) { return map.get(r.node); }, 5, ndv);
  };
  // Held in a variable because the columns added below keep a reference to it until the last row
  // is written; a temporary would be gone by then.
  const NodeColumns columns = node_columns();
  QelTableSchema<Row> schema{
      {"node", [](std::ostream& out, R r) { out << r.node; }},
      {"X", number_column<Row>([](R r) { return r.at.x; }, 9, ndv)},
      {"Y", number_column<Row>([](R r) { return r.at.y; }, 9, ndv)},
      {"row", [](std::ostream& out, R r) { out << r.at.row; }},
      {"col", [](std::ostream& out, R r) { out << r.at.col; }},
      {"latitude", number_column<Row>([](R r) { return r.at.latitude; }, 9, ndv)},
      {"longitude", number_column<Row>([](R r) { return r.at.longitude; }, 9, ndv)}};
  qelchi::add_node_value_columns(schema, columns, ndv);
  schema.add("m_chi", node_value(MChiMap));
  schema.add("lumped_ksn", node_value(LumpedKsnMap));
  schema.add("TVD_ksn", node_value(TVDKsnMap));
  schema.add("TVD_segelev_diff", node_value(TVDSegelevDiffMap));
  schema.add("b_chi", node_value(BChiMap));
  schema.add("ksnkp", [](std::ostream& out, R r) { out << r.ksn_mark; });
  schema.add("segelevkp", [](std::ostream& out, R r) { out << r.segelev_mark; });
  qelchi::add_key_columns(schema, columns);
  schema.add("segmented_elevation", node_value(SegmentedElevationMap));
  schema.add("mean_segdiff", node_value(MeanSegDiffMap));
  schema.add("std_segdiff", node_value(StdSegDiffMap));
  schema.add("segdiff", node_value(SegDiffMap));
  schema.add_if(with_segment_number, "segment_number",
                [this](std::ostream& out, R r) { out << SegmentNumberMap.get(r.node); });

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    {
      const int node = NodeSequence[i];
      // A node without a raw jump gets 0 for both marks. A jump of -12.5 with a segmented drop of
      // 3 gives -1 and 1.
      const float* jump = RawKsnKnickpointMap.find(node);
      schema.write_row(out, Row{i, node, cells.position_of_node(flow, node), jump ? sign_of(*jump) : 0,
                                jump ? sign_of(SegDiffMap.get(node)) : 0});
    }
  }
  output.commit();
}

// Writes the composite knickpoints and the stepped ones that no composite has taken in, as
// knickpoint_rows joins them, so the combining, the stepped detection and the outlier marks must
// have run.
void QelChiTools::print_final_ksn_knickpoint(const QelFlowInfo& flow, std::string file)
{
  // A row: the position and profile values of the located node, the rest
  // of the keyed one.
  struct Row
  {
      qelchi::KnickpointRow knickpoint;
      qelchi::CellLatLong::Position at;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  // A composite is keyed by its first member, so a row keyed 40 with the centroid 43 shows 40 as
  // node but the place, elevation, flow distance, chi and drainage area of 43. For a stepped
  // knickpoint on its own the two nodes are the same.
  const QelTableSchema<Row> schema{
      {"node", [](std::ostream& out, R r) { out << r.knickpoint.keyed; }},
      {"X", number_column<Row>([](R r) { return r.at.x; }, 9, ndv)},
      {"Y", number_column<Row>([](R r) { return r.at.y; }, 9, ndv)},
      {"latitude", number_column<Row>([](R r) { return r.at.latitude; }, 9, ndv)},
      {"longitude", number_column<Row>([](R r) { return r.at.longitude; }, 9, ndv)},
      {"elevation", number_column<Row>([this](R r) { return ElevationMap.get(r.knickpoint.located); }, 5, ndv)},
      {"flow_distance",
       number_column<Row>([this](R r) { return FlowDistanceMap.get(r.knickpoint.located); }, 5, ndv)},
      {"chi", number_column<Row>([this](R r) { return ChiMap.get(r.knickpoint.located); }, 5, ndv)},
      {"drainage_area",
       number_column<Row>([this](R r) { return DrainageAreaMap.get(r.knickpoint.located); }, 5, ndv)},
      {"delta_ksn", number_column<Row>([](R r) { return r.knickpoint.delta_ksn; }, 5, ndv)},
      {"delta_segelev", number_column<Row>([](R r) { return r.knickpoint.delta_zseg; }, 5, ndv)},
      {"sharpness",
       number_column<Row>([this](R r) { return KnickpointSharpnessMap.get(r.knickpoint.keyed); }, 5, ndv)},
      {"sign", [](std::ostream& out, R r) { out << r.knickpoint.sign; }},
      {"out", [this](std::ostream& out, R r) { out << FinalKnickpointOutlierMap.get(r.knickpoint.keyed); }},
      {"Cx", number_column<Row>([this](R r) { return CxMap.get(r.knickpoint.keyed); }, 5, ndv)},
      {"basin_key", [this](std::ostream& out, R r) { out << BaselevelKeysMap.get(r.knickpoint.keyed); }},
      {"source_key", [this](std::ostream& out, R r) { out << SourceKeysMap.get(r.knickpoint.keyed); }}};
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, schema, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(grid_header());
    // The list is a temporary that the loop keeps alive to its end, so r may be a reference; the
    // row then copies it.
    for (const qelchi::KnickpointRow& r :
         qelchi::knickpoint_rows(FinalKsnKnickpointMap, KnickpointCentroidNodeMap, FinalSegelevKnickpointMap, ChiMap))
      schema.write_row(out, Row{r, cells.position_of_node(flow, r.located)});
  }
  output.commit();
}
