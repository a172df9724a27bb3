// Statistics of a raster along a basin's drainage divide (its cleaned
// perimeter): the hypsometry of the walked perimeter and windowed statistics
// inside and outside the basin around every perimeter node.
#include "basins/QelBasin.hpp"

#include <cmath>

#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Samples a raster along the basin's divide and writes the results as tables. The hypsometry table
// stands alone: it rebuilds the perimeter, walks it and writes one row per node reached. The
// windowed statistics need three calls in order: preprocess_DD_metrics() stores the perimeter and
// basin nodes, square_window_stat_drainage_divide() turns them into DD_windowed_stats and
// Perimeter_distance, and the last method writes both out. Inside and outside are told apart by a
// node map that is seeded from the basin's nodes and shared by all windows of a run.
const int CoordinateDigits = 9;
const int ValueDigits = 5;

// These names double as lookup keys, so they must match the keys entered in the statistics map
// exactly; a name without a match is written as 0. The map's n_nodes_in, n_nodes_out, n_no_data
// and ID are not written.
const char* const WindowColumns[] = {"value_at_DD", "mean",      "mean_in",   "mean_out", "median",
                                     "median_in",   "median_out", "StdDev",   "StdDev_in", "StdDev_out",
                                     "min",         "min_in",    "min_out",   "max",      "max_in",
                                     "max_out"};
}  // namespace

void QelBasin::print_perimeter_hypsometry_to_csv(const QelFlowInfo& flow, std::string filename,
                                                 const QelRaster& raster)
{
  check_grid("print_perimeter_hypsometry_to_csv", raster.get_NRows(), raster.get_NCols());
  // The perimeter is rebuilt even if one exists, so an order set earlier by organise_perimeter()
  // is replaced. Cleaning works on the list that set_Perimeter() leaves, hence the sequence.
  set_Perimeter(flow);
  clean_perimeter(flow);
  qel_notice_stream() << "N perimeter nodes: " << Perimeter_nodes.size() << std::endl;
  // The walk is a separate list and Perimeter_nodes stays as it was. Nodes the walk does not reach
  // get no row, which shows as a difference between the two counts reported next.
  const std::vector<int> walk = order_perimeter_nodes(flow);
  qel_notice_stream() << "n unordered nodes: " << Perimeter_nodes.size() << " n sorted nodes: " << walk.size()
                      << std::endl;

  const QelCoordinateConverterLLandUTM converter;
  struct Row
  {
      std::size_t key;
      int node, row, col;
      double x, y, latitude, longitude;
      float distance;
  };
  typedef const Row& R;
  auto g = [](double value) { return qel_format_general(value, CoordinateDigits); };
  const QelTableSchema<Row> schema{
      {"node_key", [](std::ostream& out, R r) { out << r.key; }},
      {"node", [](std::ostream& out, R r) { out << r.node; }},
      {"elevation", [&](std::ostream& out, R r) { out << g(raster.get_data_element(r.row, r.col)); }},
      {"x", [&](std::ostream& out, R r) { out << g(r.x); }},
      {"y", [&](std::ostream& out, R r) { out << g(r.y); }},
      {"latitude", [&](std::ostream& out, R r) { out << g(r.latitude); }},
      {"longitude", [&](std::ostream& out, R r) { out << g(r.longitude); }},
      {"dist_from_outlet_node", [&](std::ostream& out, R r) { out << g(r.distance); }}};
  QelOutputFile file(filename);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (std::size_t key = 0; key < walk.size(); ++key)
  {
    Row r{key, walk[key], 0, 0, 0, 0, 0, 0, 0};
    // Row and column must be filled before the coordinates are looked up, and the elevation column
    // reads the raster through them.
    flow.retrieve_current_row_and_col(r.node, r.row, r.col);
    flow.get_x_and_y_locations(r.row, r.col, r.x, r.y);
    flow.get_lat_and_long_from_current_node(r.node, r.latitude, r.longitude, converter);
    // Measured straight from the outlet, not summed along the walk, so the value can fall again as
    // the walk returns towards its start.
    r.distance = flow.get_Euclidian_distance(BasinNodes.front(), r.node);
    schema.write_row(out, r);
  }
  file.commit();
}

void QelBasin::preprocess_DD_metrics(const QelFlowInfo& flow)
{
  set_Perimeter(flow);
  clean_perimeter(flow);
  for (const int node : Perimeter_nodes)
  {
    float x = 0, y = 0;
    flow.get_x_and_y_from_current_node(node, x, y);
    PerimeterNodeXY[node] = {x, y};
  }
  // The keys of this map later serve as the membership list that decides which window nodes are
  // inside the basin.
  for (const int node : BasinNodes)
  {
    float x = 0, y = 0;
    flow.get_x_and_y_from_current_node(node, x, y);
    BasinNodeXY[node] = {x, y};
  }
  DD_preprocessed = true;
}

std::map<std::string, float> QelBasin::get_metrics_both_side_divide(const QelRaster& raster,
                                                                    const QelFlowInfo& flow,
                                                                    const std::vector<int>& nodes,
                                                                    std::map<int, bool>& in_basin) const
{
  const float nodata = static_cast<float>(NoDataValue);
  std::vector<float> all, inside, outside;
  float n_no_data = 0;
  for (const int node : nodes)
  {
    // Window cells that carry no valid node are counted here together with nodata cells, and the
    // test must precede the row and column lookups, which index by node.
    if (node == NoDataValue || node < 0 || node >= flow.get_NDataNodes())
    {
      ++n_no_data;
      continue;
    }
    const float value = raster.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]);
    if (value == nodata)
    {
      ++n_no_data;
      continue;
    }
    all.push_back(value);
    // operator[] enters a node the map lacks as outside.
    (in_basin[node] ? inside : outside).push_back(value);
  }

  // A set without values (a window wholly on one side of the divide) gives
  // NoDataValue for each of its statistics.
  auto mean_of = [&](const std::vector<float>& values) {
    return values.empty() ? nodata : get_mean_ignore_ndv(values, nodata);
  };
  auto deviation_of = [&](const std::vector<float>& values, float mean) {
    return values.empty() ? nodata : get_standard_deviation(values, mean, nodata);
  };
  std::map<std::string, float> stats;
  // With 10 and 12 inside and 20 outside, the counts are 2 and 1, mean_in is 11, mean_out is 20
  // and mean is 42 / 3 = 14.
  stats["n_nodes_in"] = static_cast<float>(inside.size());
  stats["n_nodes_out"] = static_cast<float>(outside.size());
  stats["n_no_data"] = n_no_data;
  stats["mean"] = mean_of(all);
  stats["mean_in"] = mean_of(inside);
  stats["mean_out"] = mean_of(outside);
  stats["median"] = get_median(all, nodata);
  stats["median_in"] = get_median(inside, nodata);
  stats["median_out"] = get_median(outside, nodata);
  stats["max"] = Get_Maximum(all, nodata);
  stats["max_in"] = Get_Maximum(inside, nodata);
  stats["max_out"] = Get_Maximum(outside, nodata);
  stats["min"] = Get_Minimum(all, nodata);
  stats["min_in"] = Get_Minimum(inside, nodata);
  stats["min_out"] = Get_Minimum(outside, nodata);
  // The deviations read the means back from the map, so those entries have to be set first.
  stats["StdDev"] = deviation_of(all, stats["mean"]);
  stats["StdDev_in"] = deviation_of(inside, stats["mean_in"]);
  stats["StdDev_out"] = deviation_of(outside, stats["mean_out"]);
  return stats;
}

void QelBasin::square_window_stat_drainage_divide(const QelRaster& raster, const QelFlowInfo& flow, int half_width)
{
  if (!DD_preprocessed)
    qel_fatal("You need to use the function preprocess_DD_metrics(QelFlowInfo FlowInfoCorrespondingToThisBasin) "
              "before being able to use this function");
  check_grid("square_window_stat_drainage_divide", raster.get_NRows(), raster.get_NCols());
  DD_windowed_stats.clear();

  // Membership: the basin's nodes are inside; every other node is entered as
  // outside when a window first meets it.
  std::map<int, bool> in_basin;
  for (const auto& entry : BasinNodeXY)
    in_basin[entry.first] = true;

  // Counts perimeter nodes in ascending node index, the order of the map, and advances even when a
  // window is empty. ID is therefore a position in that order, not along the divide.
  int k = 0;
  std::vector<int> window;
  for (const auto& entry : PerimeterNodeXY)
  {
    const int node = entry.first;
    const int row = flow.get_NodeRow()[node], col = flow.get_NodeCol()[node];
    window.clear();
    // The upper bounds are exclusive: a half width of 2 at row 10 covers rows 8, 9, 10 and 11, so
    // the window is 4 x 4 cells and the node sits just past its middle. At row 0 only rows 0 and 1
    // remain. A half width of 0 or less gives no window and no entry for the node.
    for (int r = row - half_width; r < row + half_width; ++r)
      for (int c = col - half_width; c < col + half_width; ++c)
        if (r >= 0 && r < NRows && c >= 0 && c < NCols)
          window.push_back(flow.retrieve_node_from_row_and_column(r, c));
    if (!window.empty())
    {
      std::map<std::string, float> stats = get_metrics_both_side_divide(raster, flow, window, in_basin);
      stats["ID"] = static_cast<float>(k);
      stats["value_at_DD"] = raster.get_data_element(row, col);
      DD_windowed_stats[node] = std::move(stats);
    }
    ++k;
  }

  // Distances along the perimeter in list order.
  float distance = 0;
  // The sum follows Perimeter_nodes as it stands, joining consecutive entries by straight lines,
  // so the distances depend on the order of that list. The first node gets 0; with 30 m cells, an
  // edge step and then a diagonal one give 30 and about 72.4.
  for (std::size_t i = 0; i < Perimeter_nodes.size(); ++i)
  {
    if (i > 0)
    {
      float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      flow.get_x_and_y_locations(flow.get_NodeRow()[Perimeter_nodes[i - 1]], flow.get_NodeCol()[Perimeter_nodes[i - 1]],
                                 x0, y0);
      flow.get_x_and_y_locations(flow.get_NodeRow()[Perimeter_nodes[i]], flow.get_NodeCol()[Perimeter_nodes[i]], x1,
                                 y1);
      const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
      distance = static_cast<float>(distance + std::sqrt(dx * dx + dy * dy));
    }
    Perimeter_distance[Perimeter_nodes[i]] = distance;
  }
  qel_notice_stream() << "I have computed statistics around a square window for this basin" << std::endl;
}

void QelBasin::write_windowed_stats_around_drainage_divide_csv(std::string filename, const QelFlowInfo& flow)
{
  qel_notice_stream() << "I am now writing your DD stat windowed file:" << std::endl;
  const QelCoordinateConverterLLandUTM converter;
  struct Row
  {
      int node;
      float x, y;
      double latitude, longitude;
      // Points into DD_windowed_stats instead of copying the map, so that entry must stay in place
      // while its row is written.
      const std::map<std::string, float>* stats;
  };
  typedef const Row& R;
  QelTableSchema<Row> schema{
      {"X", [](std::ostream& out, R r) { out << qel_format_general(r.x, CoordinateDigits); }},
      {"Y", [](std::ostream& out, R r) { out << qel_format_general(r.y, CoordinateDigits); }},
      {"latitude", [](std::ostream& out, R r) { out << qel_format_general(r.latitude, CoordinateDigits); }},
      {"longitude", [](std::ostream& out, R r) { out << qel_format_general(r.longitude, CoordinateDigits); }},
      {"distance", [this](std::ostream& out, R r) { out << qel_format_general(Perimeter_distance[r.node], ValueDigits); }}};
  // A statistic missing from a node's window reads 0.
  for (const char* column : WindowColumns)
    schema.add(column, [column](std::ostream& out, R r) {
      const auto found = r.stats->find(column);
      out << qel_format_general(found == r.stats->end() ? 0.0f : found->second, ValueDigits);
    });
  QelOutputFile file(filename);
  std::ostream& out = file.stream();
  schema.write_header(out);
  // Rows come out in ascending node index, not along the divide; a reader needing a profile has to
  // sort by the distance column. Without computed windows only the header is written.
  for (const auto& entry : DD_windowed_stats)
  {
    Row r{entry.first, 0, 0, 0, 0, &entry.second};
    flow.get_x_and_y_from_current_node(r.node, r.x, r.y);
    flow.get_lat_and_long_from_current_node(r.node, r.latitude, r.longitude, converter);
    schema.write_row(out, r);
  }
  file.commit();
}
