// River typology: the channels below a set of sources cut into segments whose
// target length grows with the square root of drainage area, each with its
// catchment, elevation, slope, discharge, transport capacity and the sediment
// supply handed on from the segment above.
#include "network/QelJunctionNetwork.hpp"

#include <algorithm>
#include <cmath>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Positions of the lists in the typology's out-vectors.
enum TypologyIntegerList
{
  // The values are indices into the out-vectors, and their order matters:
  // remove_tributary_segments keeps the first three lists by position, so those must stay the
  // segment ID, start node and end node.
  SegmentIdList,
  StartNodeList,
  EndNodeList,
  CatchmentIdList,
  HydroCodeList,
  // Must stay last, since its value is the number of lists before it.
  NIntegerLists
};
enum TypologyFloatList
{
  // The order is used twice by position: remove_tributary_segments keeps the first seven lists,
  // and the column names in print_channel_segments_to_csv follow this sequence.
  SegmentLengthList,
  FlowLengthList,
  ElevationList,
  SlopeList,
  SlopeOverFlowLengthList,
  MedianDischargeList,
  TransportCapacityList,
  SedimentSupplyList,
  AlgorithmValueList,
  NFloatLists
};

// Listed nodes ordered by their position in the node stack, answering for
// any node the smallest value carried by a listed node of its upslope area
// (the node itself included): the area is one run of the stack, so the
// question is a range minimum, found by binary search and a sparse table.
class UpslopeMinimum
{
  public:
    // Expects valid node indices and one value for each node; neither is checked here. An empty
    // list is allowed, and then every query answers `none`.
    UpslopeMinimum(const QelFlowInfo& FlowInfo, const std::vector<int>& nodes, const std::vector<int>& values)
        : FlowInfo(FlowInfo)
    {
      std::vector<std::pair<int, int>> by_position;
      for (std::size_t k = 0; k < nodes.size(); ++k)
        by_position.push_back({FlowInfo.get_SVectorIndex()[nodes[k]], values[k]});
      // Sorting by stack position makes the listed nodes of any upslope area neighbours. A node
      // listed twice keeps both entries, which does no harm to a minimum.
      std::sort(by_position.begin(), by_position.end());
      for (const auto& entry : by_position)
        Positions.push_back(entry.first);
      // Level 0 holds the values themselves. Entry i of level L holds the minimum of the 2^L
      // values starting at i.
      Table.push_back({});
      for (const auto& entry : by_position)
        Table[0].push_back(entry.second);
      // Each level is built from two neighbouring runs of the one before. Five listed nodes give
      // levels of 5, 4 and 2 entries, and the loop stops because a run of 8 would not fit.
      for (std::size_t width = 1; 2 * width <= Positions.size(); width *= 2)
      {
        // This reference points into Table, and push_back may move its elements, so the new level
        // has to be complete before it is added.
        const std::vector<int>& previous = Table.back();
        std::vector<int> level(previous.size() - width);
        for (std::size_t i = 0; i < level.size(); ++i)
          level[i] = std::min(previous[i], previous[i + width]);
        Table.push_back(level);
      }
    }
    // `none` when no listed node lies in the node's upslope area.
    int minimum_upslope_of(int node, int none) const
    {
      const int first = FlowInfo.get_SVectorIndex()[node];
      const int end = first + FlowInfo.get_NContributingNodes()[node];
      // lo is the first listed position inside the area and hi the first one past it, so the
      // matching entries are lo up to, but not including, hi.
      const std::size_t lo = std::lower_bound(Positions.begin(), Positions.end(), first) - Positions.begin();
      const std::size_t hi = std::lower_bound(Positions.begin(), Positions.end(), end) - Positions.begin();
      // Returning here also protects the table lookup below, which needs at least one entry.
      if (lo >= hi)
        return none;
      // Finds the largest level whose run still fits. For 5 entries, 2 and 4 fit and 8 does not,
      // so level is 2.
      std::size_t level = 0;
      while ((std::size_t(2) << level) <= hi - lo)
        ++level;
      // Two runs of that length, one from the left end and one ending at the right, cover the
      // range. For 5 entries they are the first four and the last four; the overlap does not
      // change a minimum.
      return std::min(Table[level][lo], Table[level][hi - (std::size_t(1) << level)]);
    }

  private:
    // Held by reference, so the flow routing must outlive this object.
    const QelFlowInfo& FlowInfo;
    std::vector<int> Positions;
    std::vector<std::vector<int>> Table;
};
}  // namespace

// Walks each source downstream and cuts the path into segments. A walk ends at a base level or
// where it meets a cell that an earlier walk visited, so the order of Sources decides which
// channel runs on through a confluence and which one ends there. The lists of all segments are
// kept parallel throughout.
void QelJunctionNetwork::TypologyModel(const QelFlowInfo& FlowInfo, std::vector<int> Sources,
                                       std::vector<int> CatchmentOutlets, std::vector<int> CatchmentIDs,
                                       std::vector<int> HydroCodes, int length_factor, int,
                                       const QelRaster& Elevation, const QelRaster& MedianDischarge,
                                       QelIndexRaster& SegmentIDs, std::vector<std::vector<int>>& IntegerLists,
                                       std::vector<std::vector<float>>& FloatLists) const
{
  // Entry k of the three lists describes one catchment, and they are indexed together below.
  if (CatchmentOutlets.size() != CatchmentIDs.size() || CatchmentOutlets.size() != HydroCodes.size())
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::TypologyModel: " + std::to_string(CatchmentOutlets.size()) +
              " catchment outlets, " + std::to_string(CatchmentIDs.size()) + " catchment IDs and " +
              std::to_string(HydroCodes.size()) + " hydro codes; the three lists must match.");
  const int n_nodes = FlowInfo.get_NDataNodes();
  // Outlets are used as indices without further checks, so a bad one is fatal here. A bad source
  // is only skipped, later on.
  for (const int outlet : CatchmentOutlets)
    if (outlet < 0 || outlet >= n_nodes)
      qel_fatal("\nFATAL ERROR: QelJunctionNetwork::TypologyModel: the catchment outlet " + std::to_string(outlet) +
                " is not a node of the flow routing.");

  // The same float value is both stored and compared, so the exact comparisons with nodata below
  // are reliable.
  const float nodata = static_cast<float>(NoDataValue);
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  const std::vector<int>& node_row = FlowInfo.get_NodeRow();
  const std::vector<int>& node_col = FlowInfo.get_NodeCol();
  auto elevation_of = [&](int node) { return Elevation.get_data_element(node_row[node], node_col[node]); };
  // Median discharge in the raster's units / 1000.
  auto discharge_of = [&](int node) {
    const float value = MedianDischarge.get_data_element(node_row[node], node_col[node]);
    return MedianDischarge.is_nodata(node_row[node], node_col[node]) ? nodata : value * 0.001f;
  };
  // The factor is also the lower limit. With a factor of 500, an area of 4 square km gives 1000,
  // and 0.25 square km gives 500 and not 250.
  auto target_length = [&](int node) {
    const float v = static_cast<float>(length_factor);
    return std::max(v, v * std::sqrt(FlowInfo.get_DrainageArea_square_km(node)));
  };
  auto order_of = [&](int node) { return StreamOrderArray[node_row[node]][node_col[node]]; };
  // 1000000 marks "no outlet upstream", as the hydro codes of real
  // catchments stay below it.
  const UpslopeMinimum hydro_codes_upslope(FlowInfo, CatchmentOutlets, HydroCodes);
  // Used for the segments after the first of a walk; the first takes the hydro code of the
  // source's catchment.
  auto smallest_hydro_code_upstream = [&](int node) {
    const int smallest = hydro_codes_upslope.minimum_upslope_of(node, 1000000);
    return smallest == 1000000 ? NoDataValue : smallest;
  };
  // A source's catchment is the first outlet of the list that it is, lies
  // above, or drains to: the first listed outlet in its upslope area, or the
  // first on its flow path below it.
  std::vector<int> outlet_order(CatchmentOutlets.size());
  for (std::size_t k = 0; k < outlet_order.size(); ++k)
    outlet_order[k] = static_cast<int>(k);
  const UpslopeMinimum first_outlet_upslope(FlowInfo, CatchmentOutlets, outlet_order);
  // One past the last valid position, so it loses every minimum against a real outlet.
  const int no_outlet = static_cast<int>(CatchmentOutlets.size());
  std::vector<int> first_outlet_below(static_cast<std::size_t>(n_nodes), no_outlet);
  // Runs backwards so that, for an outlet listed twice, the earlier position is written last and
  // stays.
  for (int k = no_outlet - 1; k >= 0; --k)
    first_outlet_below[CatchmentOutlets[k]] = k;
  // Follows the stack, where a receiver comes before its donors. Its value is therefore final when
  // a donor reads it, and one pass carries each outlet up to everything that drains to it.
  for (int p = 0; p < n_nodes; ++p)
  {
    const int node = FlowInfo.get_SVector()[p];
    if (receivers[node] != node)
      first_outlet_below[node] = std::min(first_outlet_below[node], first_outlet_below[receivers[node]]);
  }

  std::vector<std::vector<int>> ints(NIntegerLists);
  std::vector<std::vector<float>> floats(NFloatLists);
  TNT::Array2D<int> segment_grid(NRows, NCols, NoDataValue);
  // Shared by all walks; this is what makes a tributary stop at a channel already cut.
  TNT::Array2D<int> visited(NRows, NCols, NoDataValue);
  // Supply and length are stored at the start cell of a segment, where a tributary walked later
  // can find and raise them.
  TNT::Array2D<float> supply_grid(NRows, NCols, nodata);
  TNT::Array2D<float> length_grid(NRows, NCols, nodata);

  // Doubles as the position in the lists: each segment is ended before the next one starts, so
  // segment k is entry k of every list.
  int segment = 0;
  for (const int source : Sources)
  {
    if (source < 0 || source >= n_nodes)
    {
      qel_warning_stream() << "Warning, the source " << source << " is not a node of the flow routing; skipping it."
                           << std::endl;
      continue;
    }
    const int catchment =
        std::min(first_outlet_upslope.minimum_upslope_of(source, no_outlet), first_outlet_below[source]);
    // A source that is not connected to any listed outlet yields no segment.
    if (catchment == no_outlet)
      continue;
    const int catchment_id = CatchmentIDs[catchment];
    qel_notice_stream() << "Catch ID: " << catchment_id << " Hydro code: " << HydroCodes[catchment] << std::endl;

    // Fills the lists known at the start of a segment. Each call must be matched by one
    // end_segment and one entry in TransportCapacityList, or the lists drift apart.
    auto start_segment = [&](int start, int hydro_code, float start_elevation, float start_discharge) {
      ints[SegmentIdList].push_back(segment);
      ints[StartNodeList].push_back(start);
      ints[CatchmentIdList].push_back(catchment_id);
      ints[HydroCodeList].push_back(hydro_code);
      floats[ElevationList].push_back(start_elevation);
      floats[MedianDischargeList].push_back(start_discharge);
    };
    int start = source;
    float start_elevation = elevation_of(source);
    float start_discharge = discharge_of(source);
    float length_target = target_length(source);
    start_segment(source, HydroCodes[catchment], start_elevation, start_discharge);

    // The measures of a segment that ends at `end` above `below`.
    auto end_segment = [&](int end, int below, float distance) {
      ++segment;
      const float end_elevation = elevation_of(below);
      // The drop is taken to the cell below the end node, so neighbouring segments share an
      // elevation and no drop between them is lost.
      const float drop = start_elevation - end_elevation;
      // This slope uses the target length, the next one the actual flow length. A drop of 10 over
      // a target of 1000 gives 0.01; over a flow length of 800 it gives 0.0125.
      const float slope = length_target > 0 ? drop / length_target : nodata;
      const float flow_length = FlowInfo.get_flow_length_between_nodes(start, end);
      const float slope_over_flow_length = flow_length > 0 ? drop / flow_length : nodata;
      const float capacity = (start_discharge != nodata && slope != nodata) ? start_discharge * slope : nodata;
      ints[EndNodeList].push_back(end);
      floats[SegmentLengthList].push_back(distance);
      floats[FlowLengthList].push_back(flow_length);
      floats[SlopeList].push_back(slope);
      floats[SlopeOverFlowLengthList].push_back(slope_over_flow_length);
      // Returned and not stored, because the caller still has to read the capacity of the segment
      // above from the end of the list.
      return capacity;
    };

    int current = source;
    for (long step = 0; step <= n_nodes; ++step)
    {
      const int receiver = receivers[current];
      segment_grid[node_row[current]][node_col[current]] = segment;
      // Marked before the receiver is tested, so a base-level node, being its own receiver, ends
      // the walk.
      visited[node_row[current]][node_col[current]] = 1;
      // A straight line from the start of the segment, so a winding channel can have a flow length
      // well above the distance compared with the target.
      const float distance = FlowInfo.get_Euclidian_distance(start, current);
      if (visited[node_row[receiver]][node_col[receiver]] == 1)
      {
        // The walk joins a channel already cut (or ends at a base level): the
        // last segment hands its supply on to the cell it joins.
        const float capacity = end_segment(current, receiver, distance);
        floats[TransportCapacityList].push_back(capacity);
        const float joined_supply = supply_grid[node_row[receiver]][node_col[receiver]];
        const float joined_length = length_grid[node_row[receiver]][node_col[receiver]];
        // Supply is stored only at segment starts. A walk that joins in the middle of a segment
        // finds nodata here and adds nothing.
        if (joined_supply != nodata && capacity != nodata && joined_length != nodata && joined_length > 0)
        {
          // The capacity is scaled by the ratio of the two segment lengths. A capacity of 2 over
          // 300, joining a segment of 600, adds 1.
          const float added = capacity * (distance / joined_length);
          // A channel that rises has a negative capacity and must not reduce the supply of the
          // segment it joins.
          if (added > 0)
            supply_grid[node_row[receiver]][node_col[receiver]] = joined_supply + added;
        }
        break;
      }
      // A segment goes on only while it is below its target and the order does not rise. At a step
      // from order 1 to 2 it ends at once, even after 50 of 500, so that the confluence starts a
      // new segment.
      if (distance < length_target && order_of(receiver) <= order_of(current))
      {
        current = receiver;
        continue;
      }
      // The first segment of a walk has none above it; the end of the capacity list then belongs
      // to an earlier source.
      const bool starts_at_source = start == source;
      const float capacity = end_segment(current, receiver, distance);
      // The capacity of the segment just ended is not in the list yet, so the last entry is the
      // one above it.
      const float previous_capacity =
          floats[TransportCapacityList].empty() ? nodata : floats[TransportCapacityList].back();
      // The length, unlike the capacity, was already added by end_segment, so the one above is the
      // second from the end.
      const float previous_length =
          floats[SegmentLengthList].size() < 2 ? nodata : floats[SegmentLengthList][floats[SegmentLengthList].size() - 2];
      if (!starts_at_source && previous_capacity != nodata && distance > 0)
      {
        // What the segment above can carry, scaled by the length ratio: a capacity of 0.02 over
        // 1000, passed to a segment of 500, gives 0.04. It belongs to the segment just ended and
        // not to the one about to start.
        supply_grid[node_row[start]][node_col[start]] = previous_capacity * (previous_length / distance);
        length_grid[node_row[start]][node_col[start]] = distance;
      }
      floats[TransportCapacityList].push_back(capacity);

      // All four values move on together, after end_segment and the supply have used the old ones.
      start = receiver;
      start_elevation = elevation_of(receiver);
      start_discharge = discharge_of(receiver);
      length_target = target_length(receiver);
      start_segment(receiver, smallest_hydro_code_upstream(receiver), start_elevation, start_discharge);
      current = receiver;
    }
  }

  // Runs after all walks, since any later tributary may still have raised the supply at a start
  // cell.
  for (std::size_t k = 0; k < ints[StartNodeList].size(); ++k)
  {
    const int start = ints[StartNodeList][k];
    const float supply = supply_grid[node_row[start]][node_col[start]];
    const float capacity = k < floats[TransportCapacityList].size() ? floats[TransportCapacityList][k] : nodata;
    floats[SedimentSupplyList].push_back(supply);
    // Combines both as the sides of a right angle: a capacity of 3 and a supply of 4 give 5. If
    // either is nodata, so is the result.
    floats[AlgorithmValueList].push_back(
        (supply != nodata && capacity != nodata) ? std::sqrt(capacity * capacity + supply * supply) : nodata);
  }

  qel_notice_stream() << "Checking segment node finder, n_start nodes: " << ints[StartNodeList].size()
                      << " N_end nodes: " << ints[EndNodeList].size()
                      << " N_segment ids: " << ints[SegmentIdList].size() << " Final segment ID: " << segment
                      << " N elevations: " << floats[ElevationList].size() << " N slopes: " << floats[SlopeList].size()
                      << " N slopes lf: " << floats[SlopeOverFlowLengthList].size()
                      << " N segment lengths: " << floats[SegmentLengthList].size()
                      << " N flow lengths: " << floats[FlowLengthList].size()
                      << " N TransportCapacities: " << floats[TransportCapacityList].size()
                      << " N sediment supplies: " << floats[SedimentSupplyList].size()
                      << " N algorithm values: " << floats[AlgorithmValueList].size() << std::endl;

  // The lists are appended, while the other methods count positions from 0, so the caller should
  // pass empty vectors.
  for (auto& list : ints)
    IntegerLists.push_back(list);
  for (auto& list : floats)
    FloatLists.push_back(list);
  SegmentIDs = raster_of(segment_grid);
}

// Keeps a segment only if one of the given nodes lies in the upslope area of its start node, which
// leaves the channels below those nodes. Only three integer and seven float lists remain, so the
// result no longer has the lists that print_channel_segments_to_csv requires.
void QelJunctionNetwork::remove_tributary_segments(const QelFlowInfo& FlowInfo, std::vector<int> Nodes,
                                                   std::vector<std::vector<int>>& IntegerLists,
                                                   std::vector<std::vector<float>>& FloatLists) const
{
  if (IntegerLists.size() < 3 || FloatLists.size() < 7)
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::remove_tributary_segments needs the segment lists of "
              "TypologyModel (at least 3 integer and 7 float lists).");
  // Refers into IntegerLists, so the lists may be swapped only after its last use.
  const std::vector<int>& starts = IntegerLists[StartNodeList];
  for (std::size_t list = 0; list < 3; ++list)
    if (IntegerLists[list].size() != starts.size())
      qel_fatal("\nFATAL ERROR: QelJunctionNetwork::remove_tributary_segments: the segment lists differ in length.");
  for (std::size_t list = 0; list < 7; ++list)
    if (FloatLists[list].size() != starts.size())
      qel_fatal("\nFATAL ERROR: QelJunctionNetwork::remove_tributary_segments: the segment lists differ in length.");
  for (const int node : Nodes)
    if (node < 0 || node >= FlowInfo.get_NDataNodes())
      qel_fatal("\nFATAL ERROR: QelJunctionNetwork::remove_tributary_segments: " + std::to_string(node) +
                " is not a node of the flow routing.");

  // Every given node carries 0 and the query's `none` is 1, which turns the minimum into a yes or
  // no: 0 means at least one node lies upslope. With no given nodes, every segment is removed.
  const UpslopeMinimum given_nodes(FlowInfo, Nodes, std::vector<int>(Nodes.size(), 0));
  std::vector<std::vector<int>> kept_ints(3);
  std::vector<std::vector<float>> kept_floats(7);
  for (std::size_t k = 0; k < starts.size(); ++k)
  {
    // The lookup below uses the node as an index without a check of its own.
    FlowInfo.check_node(starts[k]);
    if (given_nodes.minimum_upslope_of(starts[k], 1) != 0)
      continue;
    for (std::size_t list = 0; list < 3; ++list)
      kept_ints[list].push_back(IntegerLists[list][k]);
    for (std::size_t list = 0; list < 7; ++list)
      kept_floats[list].push_back(FloatLists[list][k]);
  }
  IntegerLists.swap(kept_ints);
  FloatLists.swap(kept_floats);
}

// Writes one row per segment, located at its start node. It needs the full set of lists as
// TypologyModel appends them.
void QelJunctionNetwork::print_channel_segments_to_csv(const QelFlowInfo& FlowInfo,
                                                       std::vector<std::vector<int>> IntegerLists,
                                                       std::vector<std::vector<float>> FloatLists,
                                                       std::string file_name) const
{
  if (IntegerLists.size() < NIntegerLists || FloatLists.size() < NFloatLists)
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::print_channel_segments_to_csv needs the five integer and nine "
              "float lists of TypologyModel.");
  const std::size_t n_segments = IntegerLists[SegmentIdList].size();
  // The columns read every list at the same row index without a check, so all lengths have to
  // agree first.
  for (const auto& list : IntegerLists)
    if (list.size() != n_segments)
      qel_fatal("\nFATAL ERROR: QelJunctionNetwork::print_channel_segments_to_csv: the segment lists differ in length.");
  for (const auto& list : FloatLists)
    if (list.size() != n_segments)
      qel_fatal("\nFATAL ERROR: QelJunctionNetwork::print_channel_segments_to_csv: the segment lists differ in length.");

  constexpr int digits = 8;
  qel_notice_stream() << "N segments: " << n_segments << std::endl;
  struct Row
  {
      // The segment's position in the lists, through which the columns fetch their values; the
      // other fields are worked out once per row.
      std::size_t k;
      int node;
      double x, y;
  };
  typedef const Row& R;
  QelTableSchema<Row> schema{
      {"SegmentID", [&](std::ostream& out, R r) { out << IntegerLists[SegmentIdList][r.k]; }},
      {"NodeNumber", [](std::ostream& out, R r) { out << r.node; }},
      {"x", [](R r) { return QelTableCell::real(r.x, digits); }},
      {"y", [](R r) { return QelTableCell::real(r.y, digits); }}};
  // Every number that is not finite is written as the network's nodata.
  schema.set_nodata(NoDataValue);
  // The names are paired with the float lists by position, so they must follow the order of
  // TypologyFloatList.
  const char* const float_columns[] = {"SegmentLength", "FlowLength", "Elevation", "Slope", "Slope_Lf",
                                       "Qmed",          "Q_c",        "Q_s",       "t"};
  for (std::size_t list = 0; list < NFloatLists; ++list)
    schema.add_value(float_columns[list],
                     [&, list](R r) { return QelTableCell::real(FloatLists[list][r.k], digits); });
  schema.add("CATCH_", [&](std::ostream& out, R r) { out << IntegerLists[CatchmentIdList][r.k]; });
  schema.add("HYDRO_CODE", [&](std::ostream& out, R r) { out << IntegerLists[HydroCodeList][r.k]; });
  // The extension is replaced: "rivers.csv" becomes "rivers_sub_reaches.csv".
  QelOutputFile file(qel_without_extension(file_name) + "_sub_reaches.csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  const double res = DataResolution;
  for (std::size_t k = 0; k < n_segments; ++k)
  {
    const int node = IntegerLists[StartNodeList][k];
    FlowInfo.check_node(node);
    const int row = FlowInfo.get_NodeRow()[node], col = FlowInfo.get_NodeCol()[node];
    // The centre of the cell, moved by a ten-thousandth of a cell. With a resolution of 10 and
    // XMinimum 0, column 2 gives 25.001. Rows count from the top, so y is taken from NRows - row.
    schema.write_row(out, Row{k, node, XMinimum + col * res + 0.5 * res + 0.0001 * res,
                              YMinimum + (NRows - row) * res - 0.5 * res + 0.0001 * res});
  }
  file.commit();
}
