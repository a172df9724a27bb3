// The perimeter of a basin: the basin nodes that border cells outside it, its
// thinning, the walks that order it from the outlet, and comparisons of the
// perimeters of neighbouring basins. Per-cell marks live in a window of the
// basin's bounding box (QelBasinWindow), never in a grid of the whole DEM.
#include "basins/QelBasin.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "basins/QelBasinWindow.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Significant digits for coordinates in the perimeter table: a northing of 5512345.25 keeps its
// centimetres and a longitude of -123.456789 its six decimals.
const int PerimeterDigits = 9;

// The neighbour order of both walks' first step and of every KVT step.
struct Step
{
    // Rows count southward, so drow -1 is one cell north; dcol 1 is one cell east.
    int drow;
    int dcol;
    const char* name;
};
// The four edge neighbours come before the four diagonal ones, so a search in this order takes a
// diagonal step only where no edge neighbour qualifies.
const Step WalkOrder[8] = {{0, -1, "west"}, {-1, 0, "north"}, {0, 1, "east"},  {1, 0, "south"},
                           {-1, -1, "NW"},  {-1, 1, "NE"},    {1, 1, "SE"},    {1, -1, "SW"}};

bool on_grid_edge(int row, int col, int nrows, int ncols)
{
  return row == 0 || col == 0 || row == nrows - 1 || col == ncols - 1;
}

bool in_grid(int row, int col, int nrows, int ncols)
{
  return row >= 0 && row < nrows && col >= 0 && col < ncols;
}

// The list is taken by value, so the caller's own order is left alone.
std::vector<int> sorted_nodes(std::vector<int> nodes)
{
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// The list must be in ascending order, as sorted_nodes returns it; on an unsorted list the binary
// search can miss nodes that are there.
bool contains_sorted(const std::vector<int>& sorted, int node)
{
  return std::binary_search(sorted.begin(), sorted.end(), node);
}
}  // namespace

// Collects the basin nodes with some, but not all, of their eight neighbours outside the basin.
// The result follows the order of BasinNodes and not the outline; the ordering walks are separate
// steps.
void QelBasin::set_Perimeter(const QelFlowInfo& flow)
{
  const QelBasinWindow inside = qel_marked_window(BasinNodes, flow, 1);
  std::vector<int> rows, cols, nodes;
  for (const int node : BasinNodes)
  {
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    // Nodes on the grid's edge are left out, which also means the neighbours read below lie on the
    // grid. A basin that touches the edge therefore has a gap in its perimeter there.
    if (on_grid_edge(row, col, NRows, NCols))
      continue;
    int n_outside = 0;
    for (int drow = -1; drow <= 1; ++drow)
      for (int dcol = -1; dcol <= 1; ++dcol)
        if ((drow != 0 || dcol != 0) && inside.get(row + drow, col + dcol) == 0)
          ++n_outside;
    // On a straight side 3 neighbours lie outside, at the corner of a rectangle 5. None outside
    // means an interior node, and all 8 an isolated cell, which is not taken either.
    if (n_outside >= 1 && n_outside <= 7)
    {
      rows.push_back(row);
      cols.push_back(col);
      nodes.push_back(node);
    }
  }
  // The three lists are replaced together, and at this point one index means the same cell in
  // each.
  Perimeter_i = std::move(rows);
  Perimeter_j = std::move(cols);
  Perimeter_nodes = std::move(nodes);
}

// Computes the perimeter first if it is unset or empty, so a call can change the basin as well as
// write the table. Rows follow the current order of Perimeter_nodes.
void QelBasin::print_perimeter_to_csv(const QelFlowInfo& flow, std::string filename)
{
  if (perimeter_is_unset() || Perimeter_nodes.empty())
    set_Perimeter(flow);
  const QelCoordinateConverterLLandUTM converter;
  struct Row
  {
      int node, row, col;
      double x, y, latitude, longitude;
  };
  typedef const Row& R;
  auto g = [](double value) { return qel_format_general(value, PerimeterDigits); };
  const QelTableSchema<Row> schema{{"node", [](std::ostream& out, R r) { out << r.node; }},
                                   {"x", [&](std::ostream& out, R r) { out << g(r.x); }},
                                   {"y", [&](std::ostream& out, R r) { out << g(r.y); }},
                                   {"latitude", [&](std::ostream& out, R r) { out << g(r.latitude); }},
                                   {"longitude", [&](std::ostream& out, R r) { out << g(r.longitude); }},
                                   {"row", [](std::ostream& out, R r) { out << r.row; }},
                                   {"col", [](std::ostream& out, R r) { out << r.col; }}};
  QelOutputFile file(filename);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (const int node : Perimeter_nodes)
  {
    // Only the node is known here; the zeros are filled in by the three calls below, which take
    // the members by reference.
    Row r{node, 0, 0, 0, 0, 0, 0};
    flow.retrieve_current_row_and_col(node, r.row, r.col);
    flow.get_x_and_y_locations(r.row, r.col, r.x, r.y);
    flow.get_lat_and_long_from_current_node(node, r.latitude, r.longitude, converter);
    schema.write_row(out, r);
  }
  file.commit();
}

// Thins the perimeter to nodes that share an edge with the outside and are not too exposed, which
// leaves a line that is easier to follow. The basin must have at least one node, as the first is
// read as the outlet.
void QelBasin::clean_perimeter(const QelFlowInfo& flow)
{
  if (perimeter_is_unset())
    set_Perimeter(flow);
  for (const int node : BasinNodes)
    BasinNodesMap[node] = 1;
  const QelBasinWindow inside = qel_marked_window(BasinNodes, flow, 1);
  const int outlet = BasinNodes.front();

  std::vector<int> kept;
  for (const int node : Perimeter_nodes)
  {
    // The outlet is kept whatever its neighbours look like, provided it is in the perimeter list.
    if (node == outlet)
    {
      kept.push_back(node);
      continue;
    }
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    int n_edge = 0, n_all = 0;
    for (int drow = -1; drow <= 1; ++drow)
      for (int dcol = -1; dcol <= 1; ++dcol)
      {
        // Cells beyond the grid count neither as inside nor as outside.
        if ((drow == 0 && dcol == 0) || !in_grid(row + drow, col + dcol, NRows, NCols))
          continue;
        if (inside.get(row + drow, col + dcol) == 0)
        {
          ++n_all;
          if (drow == 0 || dcol == 0)
            ++n_edge;
        }
      }
    // A node on a straight side has 1 edge and 3 outside neighbours in all and stays, as does a
    // rectangle's corner with 2 and 5. A node that meets the outside at one diagonal has 0 and 1
    // and goes; the tip of a spur one cell wide has 7 outside and goes too.
    if (n_edge >= 1 && n_all <= 5)
    {
      kept.push_back(node);
      // organise_perimeter steps only to nodes present in this map, so cleaning has to come before
      // it.
      PerimeterNodesMap[node] = 1;
    }
  }
  qel_notice_stream() << "Cleaned perimeter, you used to have " << Perimeter_nodes.size() << " nodes, now you have "
                      << kept.size() << " nodes." << std::endl;
  // Only the node list is thinned. Perimeter_i and Perimeter_j still describe the perimeter before
  // cleaning, so indices no longer match between them and this list.
  Perimeter_nodes = std::move(kept);
}

namespace
{
// The window of the walks: perimeter cells marked 1 (the placeholder of an
// unset perimeter is no node and is left out).
QelBasinWindow perimeter_marks(const std::vector<int>& basin_nodes, const std::vector<int>& perimeter,
                               const QelFlowInfo& flow)
{
  QelBasinWindow marks(basin_nodes, flow);
  for (const int node : perimeter)
    if (node >= 0 && node < flow.get_NDataNodes())
      marks.set(flow.row_of_node(node), flow.col_of_node(node), 1);
  return marks;
}

// The start of both walks: the outlet (the basin's first node), its cell, the
// perimeter marks, and the walks' opening lines.
QelBasinWindow start_walk(const std::vector<int>& basin_nodes, const std::vector<int>& perimeter,
                          const QelFlowInfo& flow, int& outlet, int& row, int& col)
{
  // The basin must not be empty: front() on an empty list is undefined.
  outlet = basin_nodes.front();
  flow.retrieve_current_row_and_col(outlet, row, col);
  qel_notice_stream() << "Ordering the perimeter nodes..." << std::endl
                      << "The outlet node is: " << outlet << std::endl
                      << "Got the array of perimeter nodes" << std::endl
                      << "The outlet row and column are: " << row << "," << col << std::endl;
  return perimeter_marks(basin_nodes, perimeter, flow);
}

// The position in WalkOrder of the first neighbour marked `mark`, or -1.
int first_marked_neighbour(const QelBasinWindow& marks, int row, int col, int mark)
{
  // The order of WalkOrder decides between several marked neighbours, so an edge neighbour wins
  // over a diagonal one.
  for (int k = 0; k < 8; ++k)
    if (marks.get(row + WalkOrder[k].drow, col + WalkOrder[k].dcol) == mark)
      return k;
  return -1;
}
}  // namespace

// Walks from the outlet to the first unused perimeter neighbour in WalkOrder, again and again,
// until none is left. It never steps back, so perimeter nodes on a branch it passed by are missing
// from the result.
std::vector<int> QelBasin::order_perimeter_nodes_KVT(const QelFlowInfo& flow) const
{
  int outlet = 0, row = 0, col = 0;
  QelBasinWindow marks = start_walk(BasinNodes, Perimeter_nodes, flow, outlet, row, col);
  // With mark 2 the outlet no longer matches the search for 1, so the walk cannot return to it and
  // the outlet appears once, at the start.
  marks.set(row, col, 2);

  std::vector<int> walk{outlet};
  int k = first_marked_neighbour(marks, row, col, 1);
  // Without a perimeter neighbour the result is the outlet alone.
  if (k < 0)
    return walk;
  row += WalkOrder[k].drow;
  col += WalkOrder[k].dcol;
  qel_notice_stream() << "The first node is at: " << row << "," << col << std::endl;
  while (true)
  {
    walk.push_back(flow.retrieve_node_from_row_and_column(row, col));
    // Each step uses up one cell marked 1, which is what makes the loop end.
    marks.set(row, col, 2);
    k = first_marked_neighbour(marks, row, col, 1);
    if (k < 0)
      break;
    row += WalkOrder[k].drow;
    col += WalkOrder[k].dcol;
  }
  return walk;
}

// Walks from the outlet to the nearest unvisited perimeter neighbour until it returns to the
// outlet or gets stuck. Two windows are kept apart: one says which cells are perimeter, the other
// holds 1 for walked cells and 2 for the outlet.
std::vector<int> QelBasin::order_perimeter_nodes(const QelFlowInfo& flow) const
{
  int outlet = 0, row = 0, col = 0;
  QelBasinWindow perimeter = start_walk(BasinNodes, Perimeter_nodes, flow, outlet, row, col);
  // The outlet is marked as perimeter even if the list lacks it, as happens when it lies on the
  // grid's edge. Otherwise the walk could not recognise it as a cell to come back to.
  perimeter.set(row, col, 1);
  QelBasinWindow visited(BasinNodes, flow);
  visited.set(row, col, 2);
  const int outlet_row = row, outlet_col = col;

  std::vector<int> walk{outlet};
  const int k = first_marked_neighbour(perimeter, row, col, 1);
  if (k < 0)
  {
    qel_warning_stream() << "None of these were perimeter nodes, oops" << std::endl;
    return walk;
  }
  qel_notice_stream() << "The closest node is to the " << WalkOrder[k].name << std::endl;
  row += WalkOrder[k].drow;
  col += WalkOrder[k].dcol;

  // Distance slots N, NE, E, SE, S, SW, W, NW; a slot without an unvisited
  // perimeter neighbour stays at infinity, whatever the cell size.
  const int slot_drow[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  const int slot_dcol[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  const float none = std::numeric_limits<float>::infinity();
  // The diagonal of a square cell is the root of twice its area: 30 m cells give the root of 1800,
  // about 42.43 m.
  const float diagonal = std::sqrt(2.0f * cell_area());
  bool first_cell = true;
  while (true)
  {
    visited.set(row, col, 1);
    float distances[8];
    for (int s = 0; s < 8; ++s)
    {
      distances[s] = none;
      const int nrow = row + slot_drow[s], ncol = col + slot_dcol[s];
      if (!in_grid(nrow, ncol, NRows, NCols) || perimeter.get(nrow, ncol) != 1)
        continue;
      // Only the first walk cell sees the outlet as visited; later steps may
      // come back to it and close the ring.
      const int state = visited.get(nrow, ncol);
      const bool is_visited = first_cell ? state != 0 : state == 1;
      if (!is_visited)
        distances[s] = (s % 2 == 0) ? DataResolution : diagonal;
    }
    first_cell = false;
    walk.push_back(flow.retrieve_node_from_row_and_column(row, col));
    int best = 0;
    // The strict comparison keeps the earlier slot on a tie, so among free edge neighbours north
    // goes before east, south and west.
    for (int s = 1; s < 8; ++s)
      if (distances[s] < distances[best])
        best = s;
    // An infinite best distance means no slot had a free neighbour, and the walk ends with the
    // current cell as its last node.
    if (distances[best] == none)
    {
      if (perimeter.get(row, col) != 1)
        qel_warning_stream() << "Warning: the perimeter walk ended on a node that is not on the perimeter."
                             << std::endl;
      break;
    }
    const int nrow = row + slot_drow[best], ncol = col + slot_dcol[best];
    // The ring is closed here without adding the outlet a second time.
    if (nrow == outlet_row && ncol == outlet_col)
    {
      qel_notice_stream() << "You've reached the outlet, wooohooo" << std::endl;
      break;
    }
    row = nrow;
    col = ncol;
  }
  return walk;
}

// Orders the perimeter by a walk from its first node, records each node's rank and distance along
// the way, and replaces Perimeter_nodes with the walk. It also writes a table before and after,
// under names without a folder, so they land in the working directory.
void QelBasin::organise_perimeter(const QelFlowInfo& flow)
{
  const std::string diagnostic = "basin_" + std::to_string(Junction) + "_perimeter";
  print_perimeter_to_csv(flow, diagnostic + "_unsorted.csv");
  // The call above has already tried to compute a missing perimeter, so an empty list here means
  // the basin has none.
  if (Perimeter_nodes.empty())
    return;

  Perimeter_nodes_sorted.clear();
  QelBasinWindow visited(BasinNodes, flow);
  int node = Perimeter_nodes.front();
  int row = flow.row_of_node(node), col = flow.col_of_node(node);
  visited.set(row, col, 1);
  Perimeter_distance[node] = 0;
  Perimeter_ranking[node] = 0;
  Perimeter_nodes_sorted.push_back(node);

  // The walk holds at most 736 nodes, the starting node included.
  const std::size_t max_nodes = 736;
  for (int step = 1; Perimeter_nodes_sorted.size() < max_nodes; ++step)
  {
    int next = -1, next_row = 0, next_col = 0;
    // The search ends at the first match, row by row from the northwest to the southeast. Unlike
    // order_perimeter_nodes it does not look for the nearest neighbour, so a northwest cell is
    // taken before a northern one.
    for (int drow = -1; drow <= 1 && next < 0; ++drow)
      for (int dcol = -1; dcol <= 1 && next < 0; ++dcol)
      {
        const int nrow = row + drow, ncol = col + dcol;
        if (!in_grid(nrow, ncol, NRows, NCols) || visited.get(nrow, ncol) != 0)
          continue;
        const int candidate = flow.retrieve_node_from_row_and_column(nrow, ncol);
        if (candidate == NoDataValue || candidate == -9999 || PerimeterNodesMap.count(candidate) == 0)
          continue;
        next = candidate;
        next_row = nrow;
        next_col = ncol;
      }
    if (next < 0)
      break;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    flow.get_x_and_y_locations(row, col, x0, y0);
    flow.get_x_and_y_locations(next_row, next_col, x1, y1);
    // Distance adds up along the walk: on 30 m cells an edge step brings the second node to 30,
    // and a diagonal one after it brings the third to about 72.43.
    Perimeter_distance[next] =
        static_cast<float>(Perimeter_distance[node] + std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)));
    Perimeter_ranking[next] = step;
    Perimeter_nodes_sorted.push_back(next);
    visited.set(next_row, next_col, 1);
    qel_notice_stream() << next_row << " || " << next_col << std::endl
                        << x1 << " " << y1 << std::endl
                        << Perimeter_nodes_sorted.size() << std::endl;
    node = next;
    row = next_row;
    col = next_col;
  }
  qel_notice_stream() << "fupal" << std::endl;
  // Nodes the walk did not reach leave the perimeter at this point.
  Perimeter_nodes = Perimeter_nodes_sorted;
  print_perimeter_to_csv(flow, diagnostic + "_sorted.csv");
}

// Two basins are adjacent when a perimeter node of one is, or touches by edge or corner, a
// perimeter node of the other. Unset perimeters are computed on the way, which is why neither
// basin is const.
bool QelBasin::is_adjacent(QelBasin& other, const QelFlowInfo& flow)
{
  if (perimeter_is_unset())
    set_Perimeter(flow);
  if (other.perimeter_is_unset())
    other.set_Perimeter(flow);
  // Sorted once so that the up to nine lookups per node are binary searches.
  const std::vector<int> others = sorted_nodes(other.Perimeter_nodes);
  for (const int node : Perimeter_nodes)
  {
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    for (int drow = -1; drow <= 1; ++drow)
      for (int dcol = -1; dcol <= 1; ++dcol)
        if (flow.is_node_cell(row + drow, col + dcol) &&
            contains_sorted(others, flow.get_NodeIndex_from_row_col(row + drow, col + dcol)))
          return true;
  }
  return false;
}

// Compares the basins pairwise and gathers the nodes that do not face the other basin: for two
// basins A and B, those of A away from B, then those of B away from A. The basins come by value,
// so perimeters computed here do not reach the caller's objects.
std::vector<int> QelBasin::merge_perimeter_nodes_adjacent_basins(std::vector<QelBasin> basins,
                                                                 const QelFlowInfo& flow) const
{
  std::vector<std::vector<int>> perimeters;
  for (QelBasin& basin : basins)
  {
    if (basin.perimeter_is_unset())
      basin.set_Perimeter(flow);
    perimeters.push_back(sorted_nodes(basin.Perimeter_nodes));
  }
  // Only edge neighbours count as facing, so basins that meet at a corner keep those nodes,
  // although is_adjacent would call them neighbours.
  const int edge_drow[4] = {-1, 1, 0, 0};
  const int edge_dcol[4] = {0, 0, -1, 1};
  std::vector<int> result;
  for (std::size_t i = 0; i < basins.size(); ++i)
    for (std::size_t j = 0; j < basins.size(); ++j)
    {
      if (i == j)
        continue;
      for (const int node : basins[i].Perimeter_nodes)
      {
        const int row = flow.row_of_node(node), col = flow.col_of_node(node);
        bool faces_other = false;
        for (int e = 0; e < 4 && !faces_other; ++e)
        {
          const int nrow = row + edge_drow[e], ncol = col + edge_dcol[e];
          faces_other = flow.is_node_cell(nrow, ncol) && contains_sorted(perimeters[j], flow.get_NodeIndex_from_row_col(nrow, ncol));
        }
        // A node on the grid's edge is kept whether or not it faces the other basin.
        if (on_grid_edge(row, col, NRows, NCols) || !faces_other)
          result.push_back(node);
      }
    }
  return result;
}

// Looks in a square around each perimeter node for channel source nodes and returns the sources
// found, not the perimeter nodes, in ascending order.
std::vector<int> QelBasin::get_source_node_from_perimeter(const std::vector<int>& perimeter,
                                                          const QelFlowInfo& flow,
                                                          const QelJunctionNetwork& network, int window) const
{
  std::vector<int> offsets{0};
  // The reach is one less than the window: 3 gives the offsets 0, 1, -1, 2, -2, a square of 5 by 5
  // cells. A window of 1 or less tests just the node's own cell.
  for (int d = 1; d < window; ++d)
  {
    offsets.push_back(d);
    offsets.push_back(-d);
  }
  const std::vector<int> sources = sorted_nodes(network.get_SourceNodes());
  std::vector<int> found;
  for (const int node : perimeter)
  {
    // A list from an unset perimeter can hold a placeholder that is no node index, and its row and
    // column must not be looked up.
    if (node < 0 || node >= flow.get_NDataNodes())
      continue;
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    for (const int drow : offsets)
      for (const int dcol : offsets)
        if (flow.is_node_cell(row + drow, col + dcol))
        {
          const int shifted = flow.get_NodeIndex_from_row_col(row + drow, col + dcol);
          if (contains_sorted(sources, shifted))
            found.push_back(shifted);
        }
  }
  // Squares around nearby perimeter nodes overlap and find the same source repeatedly. unique
  // drops only adjacent repeats, so the sort must come first.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}
