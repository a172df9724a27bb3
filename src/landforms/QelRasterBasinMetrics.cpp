// Raster basin metrics of QelRaster: summaries of rasters over the basins of
// a basin raster (means, areas, drainage densities and hillslope lengths,
// channel lengths by order, the basin metrics table), the boomerang
// hillslope-length estimate and the boundary ring of one basin.
//
// Basins are taken in the order their numbers first appear in a row-major
// scan of the basin raster. Per-basin sums are made in one row-major pass,
// which adds each basin's cells in the order a scan of that basin alone would.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "raster/QelD8.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Position of every basin number in the basin order. Basin cells are those
// that differ from the nodata value of the raster the operation is called on.
class BasinOrder
{
  public:
    // The nodata value comes from the calling raster, not from the basin raster, so a basin raster
    // with a different nodata value would have its nodata cells counted as one more basin.
    BasinOrder(const QelIndexRaster& basins, int ndv) : Numbers(Unique(basins.get_RasterData_shared(), ndv))
    {
      for (std::size_t i = 0; i < Numbers.size(); ++i)
        Position[Numbers[i]] = i;
    }
    std::size_t size() const { return Numbers.size(); }
    int number(std::size_t i) const { return Numbers[i]; }
    // The position of a basin number, or size() for nodata and unknown numbers.
    std::size_t position_of(int number) const
    {
      const auto found = Position.find(number);
      // size() serves as the "no basin" mark. It is one past the last valid index of the per-basin
      // vectors, so callers compare against it before they index.
      return found == Position.end() ? Numbers.size() : found->second;
    }

  private:
    std::vector<int> Numbers;
    std::unordered_map<int, std::size_t> Position;
};

// The length a channel cell contributes: one cell size for a cardinal flow
// code, sqrt 2 cell sizes for a diagonal one, none at base level (-1) or for
// a code that is not a direction.
bool step_length(int flow_code, float cellsize, float& length)
{
  // On failure the length is left untouched; callers set it to zero beforehand.
  if (flow_code < 0 || flow_code > 7)
    return false;
  // With a cell size of 10, a cardinal code gives 10 and a diagonal one about 14.14.
  length = QelD8::is_diagonal(flow_code) ? cellsize * QelD8::DiagonalLength : cellsize;
  return true;
}

// A value for a table or raster: the nodata value instead of a result that
// is not a finite number.
float finite_or(float value, float ndv) { return std::isfinite(value) ? value : ndv; }

// Sum and count of a raster's data values per basin.
struct BasinSums
{
    std::vector<float> Sum;
    std::vector<std::int64_t> Count;
    explicit BasinSums(std::size_t n) : Sum(n, 0.0f), Count(n, 0) {}
    // A basin without data values divides zero by zero and yields NaN. Callers that write means to
    // a raster or table pass them through finite_or to turn that into nodata.
    float mean(std::size_t i) const { return Sum[i] / static_cast<float>(Count[i]); }
};

// The loops run over the size of the values and index the basin grid with the same row and column,
// so callers check that the sizes agree first.
BasinSums basin_sums(const TNT::Array2D<float>& values, float ndv, const QelIndexRaster& basins,
                     const BasinOrder& order)
{
  BasinSums sums(order.size());
  const TNT::Array2D<int> number = basins.get_RasterData_shared();
  for (int row = 0; row < values.dim1(); ++row)
    for (int col = 0; col < values.dim2(); ++col)
    {
      const std::size_t basin = order.position_of(number[row][col]);
      // Cells outside the basins and nodata values are left out of both sum and count, so a mean
      // covers only the data cells of its basin.
      if (basin == order.size() || values[row][col] == ndv)
        continue;
      sums.Sum[basin] += values[row][col];
      ++sums.Count[basin];
    }
  return sums;
}

// A grid holding, in every cell of a basin, that basin's value.
TNT::Array2D<float> paint_basins(const QelIndexRaster& basins, const BasinOrder& order,
                                 const std::vector<float>& per_basin, float ndv)
{
  const TNT::Array2D<int> number = basins.get_RasterData_shared();
  // The grid starts as nodata, and cells without a basin keep it.
  TNT::Array2D<float> grid(number.dim1(), number.dim2(), ndv);
  for (int row = 0; row < number.dim1(); ++row)
    for (int col = 0; col < number.dim2(); ++col)
    {
      const std::size_t basin = order.position_of(number[row][col]);
      if (basin != order.size())
        grid[row][col] = per_basin[basin];
    }
  return grid;
}

void check_basin_raster(const char* operation, const QelRaster& raster, const QelIndexRaster& other)
{
  // Run before any loop, because the loops index both grids with one row and column and have no
  // bounds test of their own.
  QelRaster::check_same_size(operation, raster.get_NRows(), raster.get_NCols(), other.get_NRows(),
                             other.get_NCols());
}

void check_code_grid(const char* operation, const QelRaster& raster, const TNT::Array2D<int>& codes)
{
  QelRaster::check_same_size(operation, raster.get_NRows(), raster.get_NCols(), codes.dim1(), codes.dim2());
}
}  // namespace

// Works in two steps: sum and count per basin in one pass, then paint each mean over its basin.
// All cells of a basin get the mean, including those where this raster has nodata.
QelRaster QelRaster::BasinAverager(const QelIndexRaster& basins) const
{
  check_basin_raster("BasinAverager", *this, basins);
  const float ndv = static_cast<float>(NoDataValue);
  const BasinOrder order(basins, NoDataValue);
  const BasinSums sums = basin_sums(RasterData, ndv, basins, order);
  std::vector<float> means(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    means[i] = finite_or(sums.mean(i), ndv);
  return QelRaster(grid_header(), paint_basins(basins, order, means, ndv));
}

float QelRaster::SingleBasinAverager(const QelIndexRaster& basins) const
{
  check_basin_raster("SingleBasinAverager", *this, basins);
  const float ndv = static_cast<float>(NoDataValue);
  const BasinOrder order(basins, NoDataValue);
  if (order.size() == 0)
  {
    qel_warning_stream() << "WARNING: SingleBasinAverager found no basin; returning the nodata value" << std::endl;
    return ndv;
  }
  // Position 0 is the basin met first in the scan; with several basins in the raster the others do
  // not affect the result.
  return basin_sums(RasterData, ndv, basins, order).mean(0);
}

// Returns one raster per number that occurs in the basin raster, in the order asked for. Numbers
// not found are dropped, so result i need not belong to basin_numbers[i]: asking for 4, 9, 6 when
// 9 is absent gives two rasters, for 4 and 6. A number given twice gives two rasters.
std::vector<QelRaster> QelRaster::BasinPuncher(std::vector<int> basin_numbers,
                                               const QelIndexRaster& basins) const
{
  check_basin_raster("BasinPuncher", *this, basins);
  const float ndv = static_cast<float>(NoDataValue);
  const TNT::Array2D<int> number = basins.get_RasterData_shared();
  std::vector<QelRaster> punched;
  for (int basin : basin_numbers)
  {
    TNT::Array2D<float> grid(NRows, NCols, ndv);
    bool matched = false;
    for (int row = 0; row < NRows; ++row)
      for (int col = 0; col < NCols; ++col)
        if (number[row][col] == basin)
        {
          grid[row][col] = RasterData[row][col];
          // A match depends on the basin raster alone, so a basin whose cells are all nodata in
          // this raster still yields a raster.
          matched = true;
        }
    if (matched)
      punched.push_back(QelRaster(grid_header(), grid));
  }
  return punched;
}

// The values of this raster are not read; it supplies the grid size, header and cell area. A
// basin's area therefore includes cells where this raster has nodata.
QelRaster QelRaster::BasinArea(const QelIndexRaster& basins) const
{
  check_basin_raster("BasinArea", *this, basins);
  const float ndv = static_cast<float>(NoDataValue);
  const BasinOrder order(basins, NoDataValue);
  const TNT::Array2D<int> number = basins.get_RasterData_shared();
  // Cells are counted as integers and turned into a float once at the end, since adding 1 to a
  // float stops having an effect at 2^24.
  std::vector<std::int64_t> counts(order.size(), 0);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const std::size_t basin = order.position_of(number[row][col]);
      if (basin != order.size())
        ++counts[basin];
    }
  std::vector<float> areas(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    areas[i] = area_of_cells(static_cast<float>(counts[i]));
  return QelRaster(grid_header(), paint_basins(basins, order, areas, ndv));
}

// Divides the channel length of each basin by the area of its counted cells. For 100 cells of size
// 10, five of them channel cells with cardinal codes, the length is 50 and the area 10000, which
// gives 0.005.
QelRaster QelRaster::DrainageDensity(const QelIndexRaster& channels, const QelIndexRaster& basins,
                                     TNT::Array2D<int> flow_codes) const
{
  check_basin_raster("DrainageDensity", *this, channels);
  check_basin_raster("DrainageDensity", *this, basins);
  check_code_grid("DrainageDensity", *this, flow_codes);
  const float ndv = static_cast<float>(NoDataValue);
  const BasinOrder order(basins, NoDataValue);
  const TNT::Array2D<int> number = basins.get_RasterData_shared();
  const TNT::Array2D<int> channel = channels.get_RasterData_shared();
  // Channel length and number of cells counted per basin; a channel cell at
  // base level counts for neither.
  std::vector<float> length(order.size(), 0.0f);
  std::vector<std::int64_t> records(order.size(), 0);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const std::size_t basin = order.position_of(number[row][col]);
      if (basin == order.size())
        continue;
      // Must be reset for each cell: step_length is not called for cells off the channels, and
      // these must add zero length while still counting towards the area.
      float step = 0.0f;
      if (channel[row][col] != NoDataValue && !step_length(flow_codes[row][col], DataResolution, step))
        continue;
      length[basin] += step;
      ++records[basin];
    }
  // A basin with no counted cell, for example one made up of a single base-level channel cell,
  // keeps density 0 and avoids a division by zero.
  std::vector<float> density(order.size(), 0.0f);
  for (std::size_t i = 0; i < order.size(); ++i)
    if (records[i] > 0)
      density[i] = length[i] / area_of_cells(static_cast<float>(records[i]));
  return QelRaster(grid_header(), paint_basins(basins, order, density, ndv));
}

// Takes the hillslope length of each basin as 1 / (2 * density), cell by cell on the painted
// density grid, so that a density of 0.005 becomes a length of 100.
QelRaster QelRaster::HillslopeLengthFromDrainageDensity(const QelIndexRaster& channels,
                                                        const QelIndexRaster& basins,
                                                        TNT::Array2D<int> flow_codes) const
{
  const QelRaster density = DrainageDensity(channels, basins, flow_codes);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> length = density.get_RasterData();
  // A basin without channels has no finite hillslope length: nodata.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (length[row][col] != ndv)
        length[row][col] = finite_or(1 / (2 * length[row][col]), ndv);
  return density.QelRasterTemplate(length);
}

// Unlike the density per basin, a channel cell at base level here adds no length but still counts
// in the area, because the area is taken from the grid size and not from counted cells.
float QelRaster::get_drainage_density_of_raster(const QelIndexRaster& channels, TNT::Array2D<int> flow_codes) const
{
  check_basin_raster("get_drainage_density_of_raster", *this, channels);
  check_code_grid("get_drainage_density_of_raster", *this, flow_codes);
  const TNT::Array2D<int> channel = channels.get_RasterData_shared();
  float length = 0.0f;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      float step = 0.0f;
      if (channel[row][col] != NoDataValue && step_length(flow_codes[row][col], DataResolution, step))
        length += step;
    }
  // Over the whole grid, nodata cells included.
  return length / area_of_cells(static_cast<float>(NRows) * static_cast<float>(NCols));
}

// Sums the channel length of each stream order and returns the sums as text, lowest order first,
// each followed by a comma. The orders themselves are not written and an order without any length
// is left out, so a place in the text is not an order: lengths of 20 for order 1 and 5 for order 3
// give "20,5,".
std::string QelRaster::ChannelLengthByOrder(const QelIndexRaster& stream_orders, TNT::Array2D<int> flow_codes) const
{
  check_basin_raster("ChannelLengthByOrder", *this, stream_orders);
  check_code_grid("ChannelLengthByOrder", *this, flow_codes);
  const TNT::Array2D<int> order = stream_orders.get_RasterData_shared();
  std::map<int, float> length_by_order;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      float step = 0.0f;
      if (order[row][col] != NoDataValue && step_length(flow_codes[row][col], DataResolution, step))
        length_by_order[order[row][col]] += step;
    }
  std::ostringstream text;
  // The classic locale keeps a point as the decimal mark and no digit grouping; a global locale
  // with decimal commas would clash with the separators.
  text.imbue(std::locale::classic());
  for (const auto& entry : length_by_order)
    text << entry.second << ",";
  return text.str();
}

// Writes one line per basin: the means of ten rasters, two dimensionless numbers derived from
// them, two lengths looked up in the boomerang table and one value of the last raster. The table
// is expected to hold the basin number, the binned length and the spline length in its first three
// columns.
void QelRaster::CollectBasinMetrics(const QelIndexRaster& basins, const QelRaster& slope, const QelRaster& elevation,
                                    const QelRaster& aspect, const QelRaster& area,
                                    const QelRaster& drainage_density, const QelRaster& hilltop_curvature,
                                    const QelRaster& hillslope_length, const QelRaster& mean_slope,
                                    const QelRaster& hilltop_relief, const QelRaster& hilltop_aspect,
                                    const QelRaster& drainage_density_hillslope_length,
                                    TNT::Array2D<float> boomerang_lengths, float critical_slope,
                                    std::string file_prefix) const
{
  check_basin_raster("CollectBasinMetrics", *this, basins);
  // The order is fixed by two other places: the column names of the header line, and the indices
  // 5, 6 and 8 by which curvature, hillslope length and relief are picked out below. Change all of
  // them together.
  const QelRaster* averaged[10] = {&slope,           &elevation,        &aspect,         &area,
                                   &drainage_density, &hilltop_curvature, &hillslope_length, &mean_slope,
                                   &hilltop_relief,  &hilltop_aspect};
  for (const QelRaster* raster : averaged)
    check_same_size("CollectBasinMetrics", NRows, NCols, raster->NRows, raster->NCols);
  check_same_size("CollectBasinMetrics", NRows, NCols, drainage_density_hillslope_length.NRows,
                  drainage_density_hillslope_length.NCols);

  const float ndv = static_cast<float>(NoDataValue);
  const BasinOrder order(basins, NoDataValue);
  std::vector<BasinSums> sums;
  for (const QelRaster* raster : averaged)
    sums.push_back(basin_sums(raster->RasterData, ndv, basins, order));

  // The last data value of the eleventh raster in each basin, row-major.
  std::vector<float> last_value(order.size(), 0.0f);
  const TNT::Array2D<int> number = basins.get_RasterData_shared();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const std::size_t basin = order.position_of(number[row][col]);
      const float value = drainage_density_hillslope_length.RasterData[row][col];
      // The value is overwritten at each data cell, and a basin without one keeps 0. On a raster
      // painted with one value per basin any data cell would give the same number.
      if (basin != order.size() && value != ndv)
        last_value[basin] = value;
    }

  // An empty table is accepted without a warning, and the two boomerang columns then hold 0. The
  // warning is for a table that has rows but too few columns to read.
  if (boomerang_lengths.dim1() > 0 && boomerang_lengths.dim2() < 3)
    qel_warning_stream() << "WARNING: the table of boomerang lengths has fewer than three columns; it is not used"
                         << std::endl;
  const bool table_usable = boomerang_lengths.dim2() >= 3;

  const std::string file_name = file_prefix + "_BasinMetrics.txt";
  qel_notice_stream() << file_name << std::endl;
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "basin_id slope elevation aspect area drainage_density hilltop_curvature hillslope_length mean_slope "
         "hilltop_relief hilltop_aspect E* R* LH_bins LH_splines LH_density\n";
  for (std::size_t b = 0; b < order.size(); ++b)
  {
    // The means stay unreplaced here, so that a NaN from an empty basin carries through to E* and
    // R* and prints as nodata. Replacing it by the nodata value at this point would give finite
    // but meaningless ratios.
    float mean[10];
    for (int k = 0; k < 10; ++k)
      mean[k] = sums[k].mean(b);
    const float hilltop_curvature_mean = mean[5];
    const float hillslope_length_mean = mean[6];
    // The absolute value makes the sign of the curvature irrelevant. With curvature -0.02, length
    // 100 and critical slope 0.8, E* is 2 * 0.02 * 100 / 0.8 = 5; with a relief of 40, R* is 40 /
    // (100 * 0.8) = 0.5.
    const float e_star = 2 * std::fabs(hilltop_curvature_mean) * hillslope_length_mean / critical_slope;
    const float r_star = mean[8] / (hillslope_length_mean * critical_slope);
    float length_bins = 0.0f, length_spline = 0.0f;
    // The search does not stop at a match, so the last row for a basin wins; without a match both
    // lengths stay 0. The usability test sits in the loop condition so that a narrow table is
    // never indexed.
    for (int row = 0; table_usable && row < boomerang_lengths.dim1(); ++row)
      if (boomerang_lengths[row][0] == static_cast<float>(order.number(b)))
      {
        length_bins = boomerang_lengths[row][1];
        length_spline = boomerang_lengths[row][2];
      }
    out << order.number(b);
    for (float value : mean)
      out << " " << finite_or(value, ndv);
    out << " " << finite_or(e_star, ndv) << " " << finite_or(r_star, ndv) << " " << length_bins << " "
        << length_spline << " " << last_value[b] << "\n";
  }
  file.commit();
}

// Bins the ordinate over the abscissa in logarithmic bins, drops small bins, and finds the
// abscissa where the ordinate peaks, once from the bins and once from a spline through them. It
// writes the bins, the spline and the raw points to three files and returns the two peak
// positions, bins first. This raster's values are not used, only its size, cell size and nodata
// value.
std::pair<float, float> QelRaster::Boomerang(const QelRaster& ordinate, const QelRaster& abscissa,
                                             std::string file_prefix, float log_bin_width, int spline_resolution,
                                             float bin_threshold) const
{
  check_same_size("Boomerang", NRows, NCols, ordinate.NRows, ordinate.NCols);
  check_same_size("Boomerang", NRows, NCols, abscissa.NRows, abscissa.NCols);
  const float ndv = static_cast<float>(NoDataValue);
  const TNT::Array2D<float> x = abscissa.get_RasterData();
  const TNT::Array2D<float> y = ordinate.get_RasterData();
  std::vector<float> mean_x, mean_y, mid_points, sd_x, sd_y, se_x, se_y;
  std::vector<int> counts;
  log_bin_data(x, y, log_bin_width, mean_x, mean_y, mid_points, sd_x, sd_y, se_x, se_y, counts, ndv);
  // Done before the peak search and the spline, so that a bin with few points cannot set either
  // length.
  RemoveSmallBins(mean_x, mean_y, mid_points, sd_x, sd_y, se_x, se_y, counts, bin_threshold);

  // The peak of the binned cloud and of the spline through the bins, the
  // first on ties, in cells. Without a bin (or, for the spline, with fewer
  // than two) there is no peak: nodata.
  float length_bins = ndv;
  if (!mean_y.empty())
  {
    std::size_t peak = 0;
    for (std::size_t i = 1; i < mean_y.size(); ++i)
      if (mean_y[i] > mean_y[peak])
        peak = i;
    // The abscissa is divided by the cell size: a peak at 60 with a cell size of 10 gives 6.
    length_bins = mean_x[peak] / DataResolution;
  }
  std::vector<float> spline_x, spline_y;
  float length_spline = ndv;
  // The number of bins is tested after the removal, which may have left fewer than two.
  if (mean_x.size() >= 2)
  {
    PlotCubicSplines(mean_x, mean_y, spline_resolution, spline_x, spline_y);
    std::size_t peak = 0;
    for (std::size_t i = 1; i < spline_y.size(); ++i)
      if (spline_y[i] > spline_y[peak])
        peak = i;
    // The spline may come back without points, in which case the nodata value set above stands.
    if (!spline_x.empty())
      length_spline = spline_x[peak] / DataResolution;
  }

  // Each line holds one bin: mean x and y, their standard deviations, then their standard errors.
  // With no bins left the file is still written, without lines.
  QelOutputFile binned(file_prefix + "_boom_binned.txt");
  for (std::size_t i = 0; i < mean_x.size(); ++i)
    binned.stream() << finite_or(mean_x[i], ndv) << " " << finite_or(mean_y[i], ndv) << " "
                    << finite_or(sd_x[i], ndv) << " " << finite_or(sd_y[i], ndv) << " " << finite_or(se_x[i], ndv)
                    << " " << finite_or(se_y[i], ndv) << "\n";
  binned.commit();
  QelOutputFile spline(file_prefix + "_boom_spline.txt");
  for (std::size_t i = 0; i < spline_x.size(); ++i)
    spline.stream() << finite_or(spline_x[i], ndv) << " " << finite_or(spline_y[i], ndv) << "\n";
  spline.commit();
  QelOutputFile cloud(file_prefix + "_boom_cloud.txt");
  // The outermost ring of cells is left out of the cloud, as is any cell with nodata in either
  // raster.
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
      if (x[row][col] != ndv && y[row][col] != ndv)
        cloud.stream() << x[row][col] << " " << y[row][col] << "\n";
  cloud.commit();
  return {length_bins, length_spline};
}

// Picks the boundary cells of one basin, orders them by angle around their mean position and
// writes them as a closed ring of coordinates. The file name is fixed, so calls for several basins
// all write to the same name.
void QelRaster::GetBasinVector(const QelIndexRaster& basins, int basin_number) const
{
  check_basin_raster("GetBasinVector", *this, basins);
  const TNT::Array2D<int> number = basins.get_RasterData_shared();
  // Boundary cells: between 4 and 7 of the 8 neighbours lie outside the basin.
  std::vector<float> x, y;
  // The outermost ring is skipped because every cell examined needs all 8 neighbours inside the
  // grid; basin cells on the grid's edge are thus not reported, though they count as neighbours.
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (number[row][col] != basin_number)
        continue;
      int outside = 0;
      for (int k = 0; k < 8; ++k)
        if (number[row + QelD8::RowOffset[k]][col + QelD8::ColOffset[k]] != basin_number)
          ++outside;
      // A cell on a straight edge has only 3 neighbours outside and is not taken, while the corner
      // of a rectangular basin has 5 and is. A lone cell with all 8 outside is left out as well.
      if (outside >= 4 && outside <= 7)
      {
        x.push_back(static_cast<float>(col) * DataResolution + XMinimum);
        // Rows count downwards while northing grows upwards, hence NRows - row: with 5 rows, cell
        // size 10 and YMinimum 0, row 1 gives 40.
        y.push_back(static_cast<float>(NRows - row) * DataResolution + YMinimum);
      }
    }

  QelOutputFile chain("chain.txt");
  // A basin number that does not occur ends up here too. This branch also keeps the mean and the
  // access to the first sorted cell away from empty vectors.
  if (x.empty())
    qel_warning_stream() << "WARNING: basin " << basin_number << " has no boundary cells; chain.txt is empty"
                         << std::endl;
  else
  {
    // Around the centre of the boundary cells by angle, closed by the first cell again.
    const float mean_x = get_mean(x);
    const float mean_y = get_mean(y);
    std::vector<float> angles(x.size());
    // Angles run from -pi to pi, so the ring begins on the western side of the centre. Only the
    // angle sets the order, not whether two cells touch.
    for (std::size_t i = 0; i < x.size(); ++i)
      angles[i] = std::atan2(y[i] - mean_y, x[i] - mean_x);
    std::vector<float> sorted;
    std::vector<std::size_t> around;
    // `around` receives the original positions in sorted order, which lets x and y be read in that
    // order without being moved.
    matlab_float_sort(angles, sorted, around);
    for (std::size_t i : around)
      chain.stream() << x[i] << " " << y[i] << "\n";
    chain.stream() << x[around[0]] << " " << y[around[0]] << "\n";
  }
  chain.commit();
}
