// The setters of the basin's hillslope and surface metrics, and the
// slope-area ("boomerang") data behind two of its hillslope lengths.
#include "basins/QelBasin.hpp"

#include <algorithm>
#include <cmath>

#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

// Works from members rather than arguments: CHTMean, ReliefMean and HillslopeLength_HFR must
// already hold this basin's values, so set_All_Parameters calls it after set_all_HillslopeLengths.
// With those in place, E* and R* are plain ratios scaled by the critical slope.
void QelBasin::set_EStar_RStar(float critical_slope)
{
  // Inputs that were never computed give no E* or R*.
  const float nodata = static_cast<float>(NoDataValue);
  // One missing input clears both numbers, even R*, which does not use the curvature. The exact
  // float comparison works because nodata is the same integer constant cast to float.
  if (CHTMean == nodata || HillslopeLength_HFR == nodata || ReliefMean == nodata)
  {
    EStar = nodata;
    RStar = nodata;
    return;
  }
  // The curvature enters by its size alone, so a convex hilltop with negative curvature still
  // gives a positive E*. With curvature -0.02, length 50 and critical slope 0.8, E* is 2 * 0.02 *
  // 50 / 0.8 = 2.5.
  EStar = 2.0f * std::fabs(CHTMean) * HillslopeLength_HFR / critical_slope;
  // With relief 20, length 50 and critical slope 0.8, R* is 20 / 40 = 0.5.
  RStar = ReliefMean / (HillslopeLength_HFR * critical_slope);
  // A zero length or critical slope makes these divisions infinite or NaN, so both results pass
  // through this filter before they are kept.
  EStar = finite_or_nodata(EStar);
  RStar = finite_or_nodata(RStar);
}

// Aspect is an angle that wraps at 360, so a plain average would mislead: 350 and 30 degrees
// average to 190, almost the opposite way. Here each angle becomes a unit vector, the vectors are
// summed, and the direction of the sum is the mean, 10 degrees for that pair.
void QelBasin::set_AspectMean(const QelFlowInfo& flow, const QelRaster& aspect)
{
  float sum_cos = 0.0f, sum_sin = 0.0f;
  for (const float degrees : data_values(flow, aspect))
  {
    const float radians = rad(degrees);
    sum_cos += std::cos(radians);
    sum_sin += std::sin(radians);
  }
  float mean = deg(std::atan2(sum_sin, sum_cos));
  // atan2 yields angles from -180 to 180, while aspects run from 0 to 360. A sum pointing due west
  // comes out as -90 and is stored as 270.
  if (mean < 0.0f)
    mean += 360.0f;
  AspectMean = mean;
}

void QelBasin::set_HilltopPx(const QelFlowInfo& flow, const QelRaster& hilltops)
{
  // The metric is the number of values data_values returns for the basin; the curvatures
  // themselves play no part.
  HilltopPx = static_cast<float>(data_values(flow, hilltops).size());
}

// Adds up one flow step for each channel cell of the basin, the step from that cell to its
// receiver. The outlet's own step counts too when it has a receiver, although it leads out of the
// basin.
void QelBasin::set_FlowLength(const QelIndexRaster& stream_network, const QelFlowInfo& flow)
{
  check_grid("set_FlowLength", stream_network.get_NRows(), stream_network.get_NCols());
  const float diagonal = std::sqrt(2.0f) * DataResolution;
  float length = 0.0f;
  for (const int node : BasinNodes)
  {
    const int row = flow.get_NodeRow()[node], col = flow.get_NodeCol()[node];
    // Channel cells are those where the stream raster holds something other than nodata; the
    // stream order itself does not matter.
    if (stream_network.get_data_element(row, col) == NoDataValue)
      continue;
    // Codes 0 to 7 clockwise from north: even codes are edge steps, odd
    // codes diagonal ones; -1 marks a base level.
    const int code = flow.retrieve_flow_direction_of_cell(row, col);
    // A base-level cell has no receiver and so no step length to add. Without this test, -1 would
    // fall into the odd branch and count as a diagonal.
    if (code < 0)
      continue;
    // With 10 m cells, channel cells with codes 2, 3 and -1 add 10, 14.14 and nothing, 24.14 m in
    // all.
    length += (code % 2 == 0) ? DataResolution : diagonal;
  }
  FlowLength = length;
}

// Finds the most frequent class in the basin. Class values serve directly as positions in a count
// table, which is then sorted by count while the class numbers are carried along.
void QelBasin::set_AlternativeIndex(const QelFlowInfo& flow, const QelIndexRaster& classes)
{
  check_grid("set_AlternativeIndex", classes.get_NRows(), classes.get_NCols());
  std::vector<int> values;
  values.reserve(BasinNodes.size());
  std::size_t n_left_out = 0;
  for (const int node : BasinNodes)
  {
    const int value = classes.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]);
    // A negative class cannot index the count table. Nodata is tested against both the basin's
    // code and the raster's own, since the two may differ.
    if (value < 0 || value == NoDataValue || value == classes.get_NoDataValue())
      ++n_left_out;
    else
      values.push_back(value);
  }
  if (n_left_out > 0)
    qel_warning_stream().counting(n_left_out)
        << "Warning: QelBasin::set_AlternativeIndex: " << n_left_out
        << " basin cells hold nodata or a negative class and are not counted." << std::endl;
  if (values.empty())
  {
    AlternativeIndex = NoDataValue;
    return;
  }
  const int largest = *std::max_element(values.begin(), values.end());
  // The table has one slot for each value from 0 to the largest class, so its size follows the
  // largest class number and not the number of classes. Classes 2, 2 and 5 give six slots holding
  // 0, 0, 2, 0, 0, 1.
  std::vector<int> counts(static_cast<std::size_t>(largest) + 1, 0);
  for (const int value : values)
    ++counts[value];
  // Starts as the list 0, 1, 2 and so on, so that position and class agree. Applying the sort's
  // index map to it then tells which class each sorted count belongs to.
  std::vector<int> classes_in_order(counts.size());
  for (std::size_t value = 0; value < counts.size(); ++value)
    classes_in_order[value] = static_cast<int>(value);
  // The classes ordered by ascending count; the last one is the most frequent.
  std::vector<int> sorted_counts, reordered;
  std::vector<std::size_t> index_map;
  // For the counts 0, 0, 2, 0, 0, 1 the sorted list ends in 1, 2 and the reordered classes end in
  // 5, 2, so class 2 is chosen. Between equal counts, the order this sort gives them decides.
  matlab_int_sort(counts, sorted_counts, index_map);
  matlab_int_reorder(classes_in_order, index_map, reordered);
  AlternativeIndex = reordered.back();
}

namespace
{
// The slope-area bins of a basin, kept above the threshold, and the spline
// through them.
struct Boomerang
{
    // Parallel lists: one index means the same bin in all of them and in counts, so a bin must be
    // removed from all eight together.
    std::vector<float> mean_area, mean_slope, mid_points, sd_area, sd_slope, se_area, se_slope;
    std::vector<int> counts;
    // Points along the fitted curve, paired with each other by index but not with the bins above.
    std::vector<float> spline_area, spline_slope;
};

// Position of the largest value (the first on ties); the list is not empty.
std::size_t position_of_largest(const std::vector<float>& values)
{
  return static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

// The basin's slope and area values laid out as one grid row, in the row-major
// order of the DEM grid, with one nodata cell standing for the rest of the
// grid when the basin does not cover it all: the binning then sees exactly
// what it would see on full NRows x NCols grids that hold nodata off the
// basin, at the cost of one pass over the basin.
void basin_rows(const std::vector<int>& basin_nodes, long long grid_cells, const QelFlowInfo& flow,
                       const QelRaster& slope, const QelRaster& area, float nodata, TNT::Array2D<float>& slope_row,
                       TNT::Array2D<float>& area_row)
{
  // A copy is sorted because the order of BasinNodes carries meaning: its first node is taken as
  // the outlet elsewhere in the class.
  std::vector<int> nodes = basin_nodes;
  std::sort(nodes.begin(), nodes.end());
  const bool padded = static_cast<long long>(nodes.size()) < grid_cells;
  // A basin of 500 nodes on a grid of 2000 cells gives a row of 501, whose last cell is never
  // written and keeps nodata. A basin that fills the grid gets no extra cell.
  const int n = static_cast<int>(nodes.size()) + (padded ? 1 : 0);
  slope_row = TNT::Array2D<float>(1, n, nodata);
  area_row = TNT::Array2D<float>(1, n, nodata);
  // Both rows use the same i for a cell, which keeps its slope paired with its area when the
  // values are binned.
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    const int row = flow.get_NodeRow()[nodes[i]], col = flow.get_NodeCol()[nodes[i]];
    slope_row[0][i] = slope.get_data_element(row, col);
    area_row[0][i] = area.get_data_element(row, col);
  }
}

// Shared by the setter and the plot, so that the written curves and the stored lengths come from
// the same steps. The order matters: bins are made first, thin ones are removed next, and the
// spline is fitted last, through the surviving bins alone.
Boomerang boomerang_of(const std::vector<int>& basin_nodes, long long grid_cells, const QelFlowInfo& flow,
                              const QelRaster& slope, const QelRaster& area, float nodata, float log_bin_width,
                              int spline_resolution, float bin_threshold)
{
  TNT::Array2D<float> slope_row, area_row;
  basin_rows(basin_nodes, grid_cells, flow, slope, area, nodata, slope_row, area_row);
  Boomerang b;
  log_bin_data(area_row, slope_row, log_bin_width, b.mean_area, b.mean_slope, b.mid_points, b.sd_area, b.sd_slope,
               b.se_area, b.se_slope, b.counts, nodata);
  // All eight lists go in together so that they stay aligned by index after bins are dropped.
  RemoveSmallBins(b.mean_area, b.mean_slope, b.mid_points, b.sd_area, b.sd_slope, b.se_area, b.se_slope, b.counts,
                  bin_threshold);
  PlotCubicSplines(b.mean_area, b.mean_slope, spline_resolution, b.spline_area, b.spline_slope);
  return b;
}
}  // namespace

// Takes the area at which mean slope peaks as the end of the hillslope, once from the bins and
// once from the spline, and divides it by the cell width to get a length. An area of 500 at the
// steepest bin with 10 m cells gives 50 m.
void QelBasin::set_HillslopeLengths_Boomerang(const QelRaster& slope, const QelRaster& area, const QelFlowInfo& flow,
                                              float log_bin_width, int spline_resolution, float bin_threshold)
{
  check_grid("set_HillslopeLengths_Boomerang", slope.get_NRows(), slope.get_NCols());
  check_grid("set_HillslopeLengths_Boomerang", area.get_NRows(), area.get_NCols());
  // NRows is widened before the multiplication, because the cell count of a large grid can exceed
  // an int.
  const Boomerang b = boomerang_of(BasinNodes, static_cast<long long>(NRows) * NCols, flow, slope, area,
                                   static_cast<float>(NoDataValue), log_bin_width, spline_resolution, bin_threshold);
  // Without a surviving bin (or spline point) the lengths keep their values.
  if (!b.mean_slope.empty())
    HillslopeLength_Binned = b.mean_area[position_of_largest(b.mean_slope)] / DataResolution;
  if (!b.spline_slope.empty())
    HillslopeLength_Spline = b.spline_area[position_of_largest(b.spline_slope)] / DataResolution;
}

// Writes the binned points, the spline and the raw cell values to three text files without header
// lines. It recomputes the data from its arguments and changes no stored metric, so its settings
// must match the setter's for the files to show what the stored lengths rest on.
void QelBasin::Plot_Boomerang(const QelRaster& slope, const QelRaster& area, const QelFlowInfo& flow,
                              float log_bin_width, int spline_resolution, float bin_threshold, std::string path) const
{
  check_grid("Plot_Boomerang", slope.get_NRows(), slope.get_NCols());
  check_grid("Plot_Boomerang", area.get_NRows(), area.get_NCols());
  const float nodata = static_cast<float>(NoDataValue);
  const Boomerang b = boomerang_of(BasinNodes, static_cast<long long>(NRows) * NCols, flow, slope, area, nodata,
                                   log_bin_width, spline_resolution, bin_threshold);
  // The path is a bare prefix and no separator is added: "out/" with junction 12 gives names
  // starting "out/12", while "out" gives "out12".
  const std::string stem = path + std::to_string(Junction);
  auto number = [](float value) { return qel_format_general(value, 6); };

  QelOutputFile binned(stem + "_boom_binned.txt");
  for (std::size_t i = 0; i < b.mean_area.size(); ++i)
    binned.stream() << number(b.mean_area[i]) << ' ' << number(b.mean_slope[i]) << ' ' << number(b.sd_area[i]) << ' '
                    << number(b.sd_slope[i]) << ' ' << number(b.se_area[i]) << ' ' << number(b.se_slope[i]) << '\n';
  binned.commit();

  QelOutputFile spline(stem + "_boom_spline.txt");
  for (std::size_t i = 0; i < b.spline_area.size(); ++i)
    spline.stream() << number(b.spline_area[i]) << ' ' << number(b.spline_slope[i]) << '\n';
  spline.commit();

  // The cloud: basin cells off the outermost rows and columns, row by row.
  std::vector<int> nodes = BasinNodes;
  std::sort(nodes.begin(), nodes.end());
  QelOutputFile cloud(stem + "_boom_cloud.txt");
  for (const int node : nodes)
  {
    const int row = flow.get_NodeRow()[node], col = flow.get_NodeCol()[node];
    // On a grid of 100 rows, rows 1 to 98 pass. The bins have no such test, so a basin at the
    // grid's edge can have cells that count in the bins but are absent here.
    if (row < 1 || row > NRows - 2 || col < 1 || col > NCols - 2)
      continue;
    const float a = area.get_data_element(row, col), s = slope.get_data_element(row, col);
    if (a != nodata && s != nodata)
      cloud.stream() << number(a) << ' ' << number(s) << '\n';
  }
  cloud.commit();
}

// Sets the hillslope lengths from three sources: the mean of a raster of lengths, the slope-area
// peak, and the drainage density. DrainageDensity has to be set beforehand; otherwise a warning is
// given and HillslopeLength_Density keeps its earlier value.
void QelBasin::set_all_HillslopeLengths(const QelFlowInfo& flow, const QelRaster& hillslope_lengths,
                                        const QelRaster& slope, const QelRaster& area, float log_bin_width,
                                        int spline_resolution, float bin_threshold)
{
  HillslopeLength_HFR = CalculateBasinMean(flow, hillslope_lengths);
  set_HillslopeLengths_Boomerang(slope, area, flow, log_bin_width, spline_resolution, bin_threshold);
  if (DrainageDensity != static_cast<float>(NoDataValue))
    HillslopeLength_Density = finite_or_nodata(1.0f / (2.0f * DrainageDensity));
  else
    qel_warning_stream() << "\nDrainage Density has not been set, so the hillslope length cannot be set." << std::endl;
}

// Runs the setters in the order their inputs need: flow length before drainage density, density
// before the hillslope lengths, and those with the basin means before E* and R*. Moving a call up
// can make it work on stale or unset members without any error.
void QelBasin::set_All_Parameters(const QelRaster& elevation, const QelFlowInfo& flow,
                                  const QelRaster& hilltop_curvature, const QelIndexRaster& stream_network,
                                  const QelRaster& hillslope_lengths, const QelRaster& relief, float window_radius,
                                  float log_bin_width, int spline_resolution, float bin_threshold,
                                  float critical_slope, float value_a, float value_b)
{
  // The flags ask for surfaces 1 to 5, and the results are read at those same positions. A change
  // to the flags must go with a change to the references below, which stay valid only while this
  // vector lives.
  const std::vector<QelRaster> surfaces =
      elevation.calculate_polyfit_surface_metrics(window_radius, {0, 1, 1, 1, 1, 1, 0, 0});
  const QelRaster& slope = surfaces[1];
  const QelRaster& aspect = surfaces[2];
  const QelRaster& curvature = surfaces[3];
  const QelRaster& planform = surfaces[4];
  const QelRaster& profile = surfaces[5];
  const QelRaster dinf_area = elevation.D_inf_units();

  SlopeMean = CalculateBasinMean(flow, slope);
  ElevationMean = CalculateBasinMean(flow, elevation);
  ReliefMean = CalculateBasinMean(flow, relief);
  PlanCurvMean = CalculateBasinMean(flow, planform);
  ProfileCurvMean = CalculateBasinMean(flow, profile);
  TotalCurvMean = CalculateBasinMean(flow, curvature);
  PlanCurvMax = CalculateBasinMax(flow, planform);
  ProfileCurvMax = CalculateBasinMax(flow, profile);
  TotalCurvMax = CalculateBasinMax(flow, curvature);
  CHTMean = CalculateBasinMean(flow, hilltop_curvature);

  set_AspectMean(flow, aspect);
  set_FlowLength(stream_network, flow);
  // Uses the FlowLength set just above and the basin's Area, which must already be known: 2000 m
  // of channel in 200000 square metres gives 0.01.
  DrainageDensity = finite_or_nodata(FlowLength / Area);
  set_all_HillslopeLengths(flow, hillslope_lengths, slope, dinf_area, log_bin_width, spline_resolution,
                           bin_threshold);
  set_Perimeter(flow);
  set_EStar_RStar(critical_slope);
  set_HilltopPx(flow, hilltop_curvature);
  // Both supplied values are stored as given and enter none of the calculations here.
  SuppliedValueA = value_a;
  SuppliedValueB = value_b;
}

// Blanks the perimeter cells of the curvature raster and leaves the other cells as they are,
// inside the basin or out. The cells come from Perimeter_i and Perimeter_j, so set_Perimeter must
// have run; clean_perimeter does not alter these two lists.
QelRaster QelBasin::keep_only_internal_hilltop_curvature(const QelRaster& hilltop_curvature,
                                                         const QelFlowInfo&) const
{
  check_grid("keep_only_internal_hilltop_curvature", hilltop_curvature.get_NRows(), hilltop_curvature.get_NCols());
  TNT::Array2D<float> grid = hilltop_curvature.get_RasterData();
  // Rows and columns are separate lists, so the shorter one bounds the loop and neither is read
  // past its end.
  const std::size_t n = std::min(Perimeter_i.size(), Perimeter_j.size());
  for (std::size_t k = 0; k < n; ++k)
  {
    const int row = Perimeter_i[k], col = Perimeter_j[k];
    // Nodata positions stand for no cell, and indices off the grid would write outside the array.
    if (row == NoDataValue || col == NoDataValue || row < 0 || row >= NRows || col < 0 || col >= NCols)
      continue;
    grid[row][col] = static_cast<float>(NoDataValue);
  }
  return QelRaster(grid_header(), grid);
}
