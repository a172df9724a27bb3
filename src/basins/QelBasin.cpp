// Construction of a drainage basin and the pieces the topic files share.
#include "basins/QelBasin.hpp"

#include <algorithm>
#include <cmath>

#include "network/QelIndexChannel.hpp"
#include "toolbox/QelFatal.hpp"

// Grows a basin from a channel junction: the grid header comes from the network, the outlet node
// from the junction's link or from the caller, and the node list, area and centroid from
// everything upslope of that outlet. The create() without arguments runs last; it leaves nodes,
// outlet and order alone but reads NoDataValue, so a junction basin needs its header copied first.
// The remaining functions are shared checks and filters over that state.
void QelBasin::create()
{
  const float metric_start = static_cast<float>(NoDataValue);
  for (float* metric : {&SlopeMean, &ElevationMean, &AspectMean, &ReliefMean, &PlanCurvMean, &ProfileCurvMean,
                        &TotalCurvMean, &PlanCurvMax, &ProfileCurvMax, &TotalCurvMax, &HillslopeLength_HFR,
                        &HillslopeLength_Binned, &HillslopeLength_Spline, &HillslopeLength_Density, &FlowLength,
                        &DrainageDensity, &SuppliedValueA, &SuppliedValueB, &CHTMean, &EStar, &RStar,
                        &HilltopPx})
    *metric = metric_start;
  // A single NoDataValue marks a perimeter that has not been computed, which is what
  // perimeter_is_unset() tests for; an empty list does not count as unset.
  Perimeter_i.assign(1, NoDataValue);
  Perimeter_j.assign(1, NoDataValue);
  Perimeter_nodes.assign(1, NoDataValue);
  AlternativeIndex = NoDataValue;
  DD_preprocessed = false;
}

void QelBasin::copy_header(int junction, const QelJunctionNetwork& network)
{
  // Valid junctions run from 0 to get_NJunctions() - 1. The test comes first because both junction
  // forms of create() then use Junction as an index into the network's vectors.
  if (junction < 0 || junction >= network.get_NJunctions())
    qel_fatal("\nFATAL ERROR: QelBasin: junction " + std::to_string(junction) +
              " is not a junction of the channel network.");
  copy_grid_header(network);
  Junction = junction;
}

void QelBasin::grow_from(int outlet_node, const QelFlowInfo& flow)
{
  BasinNodes = flow.get_upslope_nodes(outlet_node);
  NumberOfCells = static_cast<int>(BasinNodes.size());
  Area = area_of_cells(NumberOfCells);

  // Centre of the row/column bounding box, each extreme found on its own.
  int min_row = 9999999, max_row = 0, min_col = 9999999, max_col = 0;
  for (const int node : BasinNodes)
  {
    min_row = std::min(min_row, flow.row_of_node(node));
    max_row = std::max(max_row, flow.row_of_node(node));
    min_col = std::min(min_col, flow.col_of_node(node));
    max_col = std::max(max_col, flow.col_of_node(node));
  }
  // Integer division drops the half, so rows 10 to 15 give 10 + 5 / 2 = 12. In a strongly curved
  // basin this cell can lie outside BasinNodes.
  Centroid_i = min_row + (max_row - min_row) / 2;
  Centroid_j = min_col + (max_col - min_col) / 2;
}

void QelBasin::create(int junction, const QelFlowInfo& flow, const QelJunctionNetwork& network)
{
  copy_header(junction, network);
  const int receiver = network.get_Receivers()[Junction];
  const int junction_node = network.get_JunctionNodes()[Junction];
  const int receiver_node = network.get_JunctionNodes()[receiver];

  // The outlet is the link's node just above the receiver junction's node; a
  // one-node link (a base-level junction) falls back to its first node.
  const QelIndexChannel link(Junction, junction_node, receiver, receiver_node, flow);
  // In a link of five nodes this asks for index 3, since index 4 is the receiver junction's node,
  // where other tributaries may join. A one-node link asks for index -1.
  const int outlet_node = link.get_node_in_channel(link.get_n_nodes_in_channel() - 2);
  grow_from(outlet_node, flow);

  Beheaded = network.node_tester(flow, Junction);
  // This is the cell of the junction's own node, at the upper end of the link, whereas BasinNodes
  // is grown from outlet_node near the lower end.
  flow.retrieve_current_row_and_col(junction_node, Outlet_i, Outlet_j);
  BasinOrder = network.get_JunctionOrders()[Junction];
  create();
}

void QelBasin::create(int junction, const QelFlowInfo& flow, const QelJunctionNetwork& network, int outlet_node)
{
  copy_header(junction, network);
  const int receiver = network.get_Receivers()[Junction];
  // Traced for its messages only, as the three-argument form does.
  const QelIndexChannel link(Junction, network.get_JunctionNodes()[Junction], receiver,
                             network.get_JunctionNodes()[receiver], flow);
  link.get_node_in_channel(link.get_n_nodes_in_channel() - 2);
  // The cells depend on outlet_node alone; the junction supplies the header, Beheaded and
  // BasinOrder.
  grow_from(outlet_node, flow);

  Beheaded = network.node_tester(flow, Junction);
  flow.retrieve_current_row_and_col(outlet_node, Outlet_i, Outlet_j);
  BasinOrder = network.get_JunctionOrders()[Junction];
  create();
}

int QelBasin::is_node_in_basin(int node) const
{
  return std::find(BasinNodes.begin(), BasinNodes.end(), node) != BasinNodes.end() ? 1 : 0;
}

void QelBasin::check_grid(const std::string& operation, int nrows, int ncols) const
{
  // Only the dimensions are compared, so a raster of equal size but another origin passes.
  if (nrows != NRows || ncols != NCols)
    qel_fatal("\nFATAL ERROR: QelBasin::" + operation + ": the raster has " + std::to_string(nrows) + " rows and " +
              std::to_string(ncols) + " columns but the basin's grid has " + std::to_string(NRows) + " rows and " +
              std::to_string(NCols) + " columns.");
}

std::vector<float> QelBasin::data_values(const QelFlowInfo& flow, const QelRaster& raster) const
{
  check_grid("statistics", raster.get_NRows(), raster.get_NCols());
  const float nodata = static_cast<float>(NoDataValue);
  std::vector<float> values;
  values.reserve(BasinNodes.size());
  for (const int node : BasinNodes)
  {
    const float value = raster.get_data_element(flow.row_of_node(node), flow.col_of_node(node));
    // The comparison is exact, and a NaN cell differs from nodata, so it is kept as data.
    if (value != nodata)
      values.push_back(value);
  }
  return values;
}

bool QelBasin::perimeter_is_unset() const
{
  return Perimeter_nodes.size() == 1 && Perimeter_nodes.front() == NoDataValue;
}

float QelBasin::finite_or_nodata(float value) const
{
  return std::isfinite(value) ? value : static_cast<float>(NoDataValue);
}
