// QelSoilHydroRaster: the per-cell quantities of the infinite-slope stability
// model (density ratio, slope-normal thickness, relative wetness,
// dimensionless cohesion, factor of safety, stability index), the terrain
// shape index and the vegetation classes built on it, a naive landslide mask
// from channel heads, and averages of the raster over groups of flow nodes.
#include "landforms/QelSoilHydroRaster.hpp"

#include <cmath>

#include "flow/QelFlowInfo.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The vegetation classes: polygons in (normalised terrain shape index,
// elevation), tested in class order.
struct VegetationPolygon
{
  // Value written to the class raster when this polygon is the first that contains the cell.
  int Class;
  // X[i] and Y[i] form one vertex, so both vectors need the same length; only the size of X is
  // handed to the point test.
  std::vector<float> X;
  std::vector<float> Y;
};

const std::vector<VegetationPolygon>& vegetation_polygons()
{
  // Built once on the first call and shared afterwards, so the returned reference stays valid
  // until the program ends.
  static const std::vector<VegetationPolygon> polygons = {
      {1, {0, 3500, 3500, 0}, {1065, 1182, 600, 600}},
      {2, {3500, 6562.5f, 7812.5f, 7812.5f, 7375, 6562.5f, 5250, 3500}, {1182, 1287, 1322, 839, 755, 720, 600, 600}},
      {3, {5250, 6562.5f, 7375, 7812.5f, 7812.5f, 10000, 10000}, {600, 720, 755, 839, 1322, 1322, 600}},
      {4, {0, 3500, 6562.5f, 7812.5f, 10000, 10000, 0}, {1065, 1182, 1287, 1322, 1322, 1600, 1600}},
  };
  return polygons;
}
}  // namespace

QelSoilHydroRaster QelSoilHydroRaster::with_grid(const TNT::Array2D<float>& grid) const
{
  QelSoilHydroRaster raster;
  // The qualified call runs the base class's create, whatever the derived class declares under
  // that name. The result takes this raster's header, so the grid must have its NRows and NCols.
  raster.QelRaster::create(grid_header(), grid);
  return raster;
}

// Applies value(row, col, own cell) to the interior cells and puts the results in a new raster.
// The outermost rows and columns stay nodata, so a raster with fewer than three rows or columns
// gives nodata throughout.
template <typename Value>
QelSoilHydroRaster QelSoilHydroRaster::interior_result(const std::vector<const QelRaster*>& arguments,
                                                       Value value) const
{
  // Arguments are read at this raster's row and column numbers, so their sizes are checked before
  // the loop.
  for (const QelRaster* argument : arguments)
    require_same_size("QelSoilHydroRaster stability operation", *argument);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> grid(NRows, NCols, ndv);
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (is_nodata(row, col))
        continue;
      bool argument_missing = false;
      for (const QelRaster* argument : arguments)
        argument_missing = argument_missing || argument->is_nodata(row, col);
      if (argument_missing)
        continue;
      const float result = value(row, col, RasterData[row][col]);
      // Divisions by zero and overflows in the callbacks end here: an infinite or NaN result
      // leaves the cell nodata, so the callbacks need no such test of their own.
      if (std::isfinite(result))
        grid[row][col] = result;
    }
  return with_grid(grid);
}

// ---------------------------------------------------------------------------
// Infinite-slope stability
// ---------------------------------------------------------------------------

QelSoilHydroRaster QelSoilHydroRaster::Calculate_r(float& water_density) const
{
  // The cell value is the divisor, so water_density must be in the raster's unit: 1000 over 2000
  // gives 0.5. A zero cell gives no finite ratio and stays nodata.
  return interior_result({}, [&](int, int, float c) { return water_density / c; });
}

QelSoilHydroRaster QelSoilHydroRaster::Calculate_h(QelRaster& slope) const
{
  // The slope is an angle in radians, as std::cos expects. A value of 2 on a slope of 1.0472 (60
  // degrees) becomes 1.
  return interior_result({&slope},
                         [&](int row, int col, float c) { return c * std::cos(slope.get_data_element(row, col)); });
}

QelSoilHydroRaster QelSoilHydroRaster::Calculate_w(QelRaster& slope, QelRaster& area) const
{
  return interior_result({&slope, &area}, [&](int row, int col, float c) {
    // With an area of 50 and a sine of 0.5, a cell value of 0.002 gives 0.2, while 0.02 gives 2
    // and is capped at 1.
    const float wetness =
        std::min(1.0f, area.get_data_element(row, col) / std::sin(slope.get_data_element(row, col)) * c);
    // A flat cell divides by zero: infinity or not a number, both fully wet.
    return std::isnan(wetness) ? 1.0f : wetness;
  });
}

QelSoilHydroRaster QelSoilHydroRaster::Calculate_C(QelSoilHydroRaster& A, QelSoilHydroRaster& B,
                                                   QelSoilHydroRaster& D, float& g) const
{
  return interior_result({&A, &B, &D}, [&](int row, int col, float c) {
    // This raster's cell and A are added before the division: (2000 + 3000) / (1 * 2000 * 10)
    // gives 0.25. A zero in B or D leaves the cell nodata.
    return (c + A.get_data_element(row, col)) / ((D.get_data_element(row, col) * B.get_data_element(row, col)) * g);
  });
}

QelSoilHydroRaster QelSoilHydroRaster::Calculate_sinmap_Fs(QelRaster& slope, QelSoilHydroRaster& A,
                                                           QelSoilHydroRaster& B, QelSoilHydroRaster& phi) const
{
  return interior_result({&slope, &A, &B, &phi}, [&](int row, int col, float c) {
    // A times B is the share taken off the frictional term: 0 keeps all of it, 1 removes it.
    const float wet_density = A.get_data_element(row, col) * B.get_data_element(row, col);
    const float angle = slope.get_data_element(row, col);
    const double normal_part = (1.0 - wet_density) * static_cast<double>(std::cos(angle));
    // Both angles are in radians. With c 0.25, A * B 0.25, phi 45 degrees and slope 30 degrees
    // this is (0.25 + 1 * 0.75 * 0.866) / 0.5, about 1.8. A flat cell divides by zero and stays
    // nodata.
    return static_cast<float>((c + static_cast<double>(std::tan(phi.get_data_element(row, col))) * normal_part) /
                              static_cast<double>(std::sin(angle)));
  });
}

QelSoilHydroRaster QelSoilHydroRaster::Calculate_sinmap_SI(
    const QelRaster& slope_gradient, const QelRaster& catchment_area, const QelSoilHydroRaster& cohesion_low,
    const QelSoilHydroRaster& cohesion_high, const QelSoilHydroRaster& phi_low, const QelSoilHydroRaster& phi_high,
    const QelSoilHydroRaster& ratio_low, const QelSoilHydroRaster& ratio_high,
    const QelSoilHydroRaster& density_ratio_high, const QelSoilHydroRaster& density_ratio_low,
    const QelSoilHydroRaster& fs_least, const QelSoilHydroRaster& fs_most) const
{
  const std::vector<const QelRaster*> arguments = {&slope_gradient, &catchment_area, &cohesion_low, &cohesion_high,
                                                   &phi_low,        &phi_high,       &ratio_low,    &ratio_high,
                                                   &density_ratio_high, &density_ratio_low, &fs_least, &fs_most};
  // The own cell value is not used in the index, but a nodata cell in this raster still blanks the
  // result.
  return interior_result(arguments, [&](int row, int col, float) {
    float cells[12];
    for (std::size_t i = 0; i < 12; ++i)
      cells[i] = arguments[i]->get_data_element(row, col);
    // The cells are passed by position, so the order of the arguments list must match
    // StabilityIndex's parameters. Note that the high density ratio comes before the low one. A
    // new entry also means changing the array size and the loop bound.
    return StabilityIndex(cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8],
                          cells[9], cells[10], cells[11]);
  });
}

// ---------------------------------------------------------------------------
// Terrain indices
// ---------------------------------------------------------------------------

QelSoilHydroRaster QelSoilHydroRaster::TerrainShapeIndex() const
{
  const float s = DataResolution;
  const float diagonal = std::sqrt(2.0f * cell_area());
  // For a resolution of 10 and a cell area of 100 the diagonal is 14.14 and the scale (120 +
  // 113.1) / 20, about 11.66.
  const float distance_scale = (12.0f * s + 8.0f * diagonal) / 20.0f;
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> index(NRows, NCols, ndv);
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      const float centre = RasterData[row][col];
      if (centre == ndv)
        continue;
      float sum = 0.0f;
      bool complete = true;
      for (int k = 0; k < 8 && complete; ++k)
      {
        const float neighbour = RasterData[row + QelD8::RowOffset[k]][col + QelD8::ColOffset[k]];
        // One nodata neighbour ends the loop. The sum then contains a meaningless difference,
        // which is dropped because complete is false.
        complete = neighbour != ndv;
        sum += centre - neighbour;
      }
      // Mean drop to the eight neighbours over the distance scale, positive where the cell stands
      // above them. A centre of 105 among neighbours of 100 gives 40 * 0.125 / 11.66, about 0.43.
      if (complete)
        index[row][col] = static_cast<float>(sum * 0.125 / distance_scale);
    }
  return with_grid(normalize_terrain_index(index, 2, 98, 10000, ndv));
}

QelIndexRaster QelSoilHydroRaster::BolstadVegetationMap(QelRaster& elevation) const
{
  require_same_size("BolstadVegetationMap", elevation);
  // Border cells, nodata cells and points outside all polygons keep NoDataValue.
  TNT::Array2D<int> classes(NRows, NCols, NoDataValue);
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (is_nodata(row, col))
        continue;
      const float x = RasterData[row][col];
      const float y = elevation.get_data_element(row, col);
      // An odd result counts as inside, and the first such polygon wins. A point at (9000, 1000)
      // lies outside polygons 1 and 2 and gets class 3.
      for (const VegetationPolygon& polygon : vegetation_polygons())
        if (PointInPolygon(static_cast<int>(polygon.X.size()), polygon.X.data(), polygon.Y.data(), x, y) % 2 == 1)
        {
          classes[row][col] = polygon.Class;
          break;
        }
    }
  return QelIndexRaster(grid_header(), classes);
}

void QelSoilHydroRaster::NaiveLandslide(QelRaster& surface, int threshold, int, float value)
{
  require_same_size("NaiveLandslide", surface);
  std::vector<std::string> boundaries = {"No", "no flux", "no flux", "No flux"};
  const QelFlowInfo flow(boundaries, surface);
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> heads = flow.get_sources_index_threshold(contributing, threshold);
  // The mask call takes one value per head, so the vector is as long as heads and repeats the same
  // value.
  const QelRaster mask = flow.get_upslope_node_mask(heads, std::vector<float>(heads.size(), value));
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      // This raster is overwritten in place, edges included. Nodata now follows the surface, and 0
      // marks a cell that has a surface but is not in the mask.
      if (surface.is_nodata(row, col))
        RasterData[row][col] = ndv;
      else
        RasterData[row][col] = mask.is_nodata(row, col) ? 0.0f : mask.get_data_element(row, col);
    }
}

// ---------------------------------------------------------------------------
// Averages over flow nodes
// ---------------------------------------------------------------------------

void QelSoilHydroRaster::require_flow_grid(const std::string& operation, const QelFlowInfo& flow) const
{
  // Rows and columns obtained from the flow network index this raster directly, so both grids must
  // have the same shape.
  check_same_size(operation + " (flow network)", NRows, NCols, flow.get_NRows(), flow.get_NCols());
}

float QelSoilHydroRaster::AverageSI(std::vector<int>& nodes, QelFlowInfo& flow) const
{
  require_flow_grid("AverageSI", flow);
  float sum = 0.0f;
  int count = 0;
  for (int node : nodes)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    // Nodata cells count neither in the sum nor in the divisor: 1, nodata and 2 average to 1.5. A
    // node listed twice counts twice.
    if (is_nodata(row, col))
      continue;
    sum += RasterData[row][col];
    ++count;
  }
  // An empty list, or one with only nodata cells, gives NoDataValue instead of a division by zero.
  const float mean = count > 0 ? sum / static_cast<float>(count) : static_cast<float>(NoDataValue);
  qel_notice_stream() << mean << std::endl;
  return mean;
}

std::vector<float> QelSoilHydroRaster::AverageSIs(std::vector<std::vector<int>>& node_lists, QelFlowInfo& flow) const
{
  // One mean per list in the same order, with NoDataValue for a list without data, so the result
  // lines up with node_lists when passed to WriteAvgSIs.
  std::vector<float> means;
  means.reserve(node_lists.size());
  for (std::vector<int>& nodes : node_lists)
    means.push_back(AverageSI(nodes, flow));
  return means;
}

QelSoilHydroRaster QelSoilHydroRaster::WriteAvgSIs(std::vector<float> values,
                                                   std::vector<std::vector<int>>& node_lists,
                                                   QelFlowInfo& flow) const
{
  require_flow_grid("WriteAvgSIs", flow);
  // Values are matched to lists by position, so too few would be read past the end; surplus values
  // are ignored.
  if (values.size() < node_lists.size())
    qel_fatal("\nFATAL ERROR: WriteAvgSIs: " + std::to_string(values.size()) + " values were given for " +
              std::to_string(node_lists.size()) + " node lists");
  TNT::Array2D<float> grid(NRows, NCols, static_cast<float>(NoDataValue));
  for (std::size_t list = 0; list < node_lists.size(); ++list)
    for (int node : node_lists[list])
    {
      int row = 0, col = 0;
      flow.retrieve_current_row_and_col(node, row, col);
      // Where lists share a node the later list overwrites the earlier, so the order of nested
      // groups decides what is seen.
      grid[row][col] = values[list];
    }
  return with_grid(grid);
}
