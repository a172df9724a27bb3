// Hilltops and ridges of QelRaster: a hilltop (ridge) raster marks the crest
// cells by its data cells. Curvature at hilltops, rocky hilltops, ridge
// sampling, buffering and smoothing, numbered hilltop patches and the
// hilltop table.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <iomanip>
#include <map>
#include <vector>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Neighbour order of the patch walks and merges: north-west, west,
// south-west, south, south-east, east, north-east, north.
constexpr int PatchRow[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int PatchCol[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

// The half-width of the ridge windows: 1 to 6 cells, 2 for anything else.
int ridge_half_width(int half_width) { return (half_width >= 1 && half_width <= 6) ? half_width : 2; }

bool inside(int row, int col, int nrows, int ncols) { return row >= 0 && row < nrows && col >= 0 && col < ncols; }

// Gives the cells of rows 1 ... NRows - 2 and columns 1 ... NCols - 2 holding
// `from` the number `to`; returns how many there were.
long relabel_interior(TNT::Array2D<int>& patches, int from, int to)
{
  long replaced = 0;
  for (int row = 1; row < patches.dim1() - 1; ++row)
    for (int col = 1; col < patches.dim2() - 1; ++col)
      if (patches[row][col] == from)
      {
        patches[row][col] = to;
        ++replaced;
      }
  return replaced;
}

// One merging scan from `first_row`: at the first numbered cell with a
// neighbour of another number that relabelling can change, that number is
// replaced by the cell's own. A neighbour in the outer rows or columns
// keeps its number whatever is relabelled, so once its number is gone from
// the interior, meeting it again changes nothing and is passed over (the
// scan would otherwise find it first for ever). Returns whether it merged.
bool merge_first_touching_patches(TNT::Array2D<int>& patches, int first_row, int ndv)
{
  const int nrows = patches.dim1();
  const int ncols = patches.dim2();
  for (int row = first_row; row < nrows - 1; ++row)
    for (int col = 1; col < ncols - 1; ++col)
    {
      const int own = patches[row][col];
      if (own == ndv)
        continue;
      for (int k = 0; k < 8; ++k)
      {
        const int r = row + PatchRow[k];
        const int c = col + PatchCol[k];
        if (!inside(r, c, nrows, ncols))
          continue;
        const int other = patches[r][c];
        if (other == ndv || other == own)
          continue;
        if (relabel_interior(patches, other, own) > 0)
          return true;
      }
    }
  return false;
}
}  // namespace

QelRaster QelRaster::get_hilltop_curvature(const QelRaster& curvature, const QelRaster& hilltops) const
{
  check_same_size("get_hilltop_curvature", NRows, NCols, curvature.NRows, curvature.NCols);
  check_same_size("get_hilltop_curvature", NRows, NCols, hilltops.NRows, hilltops.NCols);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> result(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (hilltops.RasterData[row][col] != ndv)
        result[row][col] = curvature.RasterData[row][col];
  return QelRaster(grid_header(), result);
}

QelRaster QelRaster::remove_positive_hilltop_curvature(const QelRaster& hilltop_curvature) const
{
  check_same_size("remove_positive_hilltop_curvature", NRows, NCols, hilltop_curvature.NRows,
                  hilltop_curvature.NCols);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> result(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (hilltop_curvature.RasterData[row][col] < 0)
        result[row][col] = hilltop_curvature.RasterData[row][col];
  return QelRaster(grid_header(), result);
}

float QelRaster::get_percentage_bedrock_ridgetops(const QelRaster& bedrock_indicator, const QelRaster& hilltops,
                                                  float threshold) const
{
  check_same_size("get_percentage_bedrock_ridgetops", NRows, NCols, bedrock_indicator.NRows,
                  bedrock_indicator.NCols);
  check_same_size("get_percentage_bedrock_ridgetops", NRows, NCols, hilltops.NRows, hilltops.NCols);
  const float ndv = static_cast<float>(NoDataValue);
  // Counted in floats, as the percentage is formed from them.
  float hilltop_count = 0;
  float bedrock_count = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (hilltops.RasterData[row][col] != ndv)
      {
        hilltop_count += 1;
        if (bedrock_indicator.RasterData[row][col] > threshold)
          bedrock_count += 1;
      }
  qel_notice_stream() << "Bedrock threshold is " << threshold << std::endl;
  qel_notice_stream() << "There are " << bedrock_count << " bedrock pixels, out of " << hilltop_count << " total"
                      << std::endl;
  return 100 * bedrock_count / hilltop_count;
}

QelRaster QelRaster::RidgeSample(const TNT::Array2D<float>& ridges) const
{
  check_same_size("RidgeSample", NRows, NCols, ridges.dim1(), ridges.dim2());
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> result(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv && ridges[row][col] != ndv)
        result[row][col] = RasterData[row][col];
  return QelRaster(grid_header(), result);
}

QelRaster QelRaster::RidgeBuffer(int half_width) const
{
  const int w = ridge_half_width(half_width);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> result(NRows, NCols, ndv);
  // Later cells overwrite earlier ones: a covered cell ends with the value
  // of the last data cell, in row-major order, whose window reaches it.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const float value = RasterData[row][col];
      if (value == ndv)
        continue;
      for (int r = std::max(row - w, 0); r <= std::min(row + w, NRows - 1); ++r)
        for (int c = std::max(col - w, 0); c <= std::min(col + w, NCols - 1); ++c)
          result[r][c] = value;
    }
  return QelRaster(grid_header(), result);
}

QelRaster QelRaster::RidgeSmoother(int half_width) const
{
  const int w = ridge_half_width(half_width);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> result(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] == ndv)
        continue;
      float sum = 0;
      int count = 0;
      for (int r = std::max(row - w, 0); r <= std::min(row + w, NRows - 1); ++r)
        for (int c = std::max(col - w, 0); c <= std::min(col + w, NCols - 1); ++c)
          if (RasterData[r][c] != ndv)
          {
            sum += RasterData[r][c];
            ++count;
          }
      result[row][col] = sum / static_cast<float>(count);
    }
  return QelRaster(grid_header(), result);
}

QelIndexRaster QelRaster::CreateHilltopPatches(int minimum_patch_size) const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<int> patches(NRows, NCols, NoDataValue);

  // Numbering: every unnumbered interior hilltop cell starts a chain that
  // walks on through the first unnumbered hilltop neighbour each time.
  qel_notice_stream() << "\n\tAssigning Unique Patch IDs to all hilltop pixels." << std::endl;
  int n_chains = 0;
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (RasterData[row][col] == ndv || patches[row][col] != NoDataValue)
        continue;
      patches[row][col] = ++n_chains;
      int r = row, c = col;
      for (bool walking = true; walking;)
      {
        walking = false;
        for (int k = 0; k < 8; ++k)
        {
          const int nr = r + PatchRow[k];
          const int nc = c + PatchCol[k];
          if (inside(nr, nc, NRows, NCols) && RasterData[nr][nc] != ndv && patches[nr][nc] == NoDataValue)
          {
            patches[nr][nc] = n_chains;
            r = nr;
            c = nc;
            walking = true;
            break;
          }
        }
      }
    }

  // Merging: touching chains take one number. The first scan covers the
  // interior rows, every restarted one rows 0 on. Two numbers that survive
  // only in row 0 beside one interior patch would take the patch in turns
  // without end, so the merges are capped.
  qel_notice_stream() << "\tLooking for contiguous patches that do not share an ID." << std::endl;
  qel_notice_stream() << "\t\tThis may take several minutes in complex terrain..." << std::endl;
  const long merge_cap = 2L * n_chains + 16;
  long merges = 0;
  for (int first_row = 1; merge_first_touching_patches(patches, first_row, NoDataValue); first_row = 0)
    if (++merges >= merge_cap)
    {
      qel_warning_stream() << "WARNING: hilltop patch merging stopped after " << merges
                           << " merges without settling; some touching patches keep different numbers" << std::endl;
      break;
    }

  // Size filter over the interior cells.
  qel_notice_stream() << "\tRemoving patches that have an area smaller than " << minimum_patch_size << " pixels."
                      << std::endl;
  const std::vector<int> numbered = Flatten_Without_Nodata(patches, ndv);
  const std::vector<int> numbers = Unique(patches, NoDataValue);
  std::map<int, int> counts;
  Count_Instances(numbered, numbers, counts);
  std::vector<int> small;
  for (int number : numbers)
    if (counts[number] < minimum_patch_size)
      small.push_back(number);
  if (small.empty())
    qel_notice_stream() << "\t\tNo patches below the threshold." << std::endl;
  else
  {
    std::sort(small.begin(), small.end());
    for (int row = 1; row < NRows - 1; ++row)
      for (int col = 1; col < NCols - 1; ++col)
        if (std::binary_search(small.begin(), small.end(), patches[row][col]))
          patches[row][col] = NoDataValue;
  }
  return QelIndexRaster(grid_header(), patches);
}

void QelRaster::HilltopsToCSV(const QelRaster& hilltop_curvature, const QelRaster& gradient_flag,
                              const QelRaster& gradient, int UTM_zone, bool is_North, int ellipsoid_index,
                              std::string file_name) const
{
  check_same_size("HilltopsToCSV", NRows, NCols, hilltop_curvature.NRows, hilltop_curvature.NCols);
  check_same_size("HilltopsToCSV", NRows, NCols, gradient_flag.NRows, gradient_flag.NCols);
  check_same_size("HilltopsToCSV", NRows, NCols, gradient.NRows, gradient.NCols);
  const float ndv = static_cast<float>(NoDataValue);

  // Lines by curvature, the largest first; when nodata is the largest value
  // the order is turned round so that the data come first.
  const std::vector<float> curvature = Flatten(hilltop_curvature.RasterData);
  std::vector<float> sorted;
  std::vector<std::size_t> order;
  matlab_float_sort_descending(curvature, sorted, order);
  if (!sorted.empty() && sorted[0] == ndv)
    matlab_float_sort(curvature, sorted, order);

  const QelCoordinateConverterLLandUTM converter;
  // Every number in fixed notation with 7 decimals.
  struct Row
  {
      std::size_t i;
      int row, col;
      double easting, northing, latitude, longitude;
  };
  typedef const Row& R;
  const QelTableSchema<Row> schema{
      {"_ID", [](std::ostream& out, R r) { out << r.i; }},
      {"Easting", [](std::ostream& out, R r) { out << r.easting; }},
      {"Northing", [](std::ostream& out, R r) { out << r.northing; }},
      {"Lat", [](std::ostream& out, R r) { out << r.latitude; }},
      {"Long", [](std::ostream& out, R r) { out << r.longitude; }},
      {"CHT", [&](std::ostream& out, R r) { out << sorted[r.i]; }},
      {"gradient_flag", [&](std::ostream& out, R r) { out << (gradient_flag.RasterData[r.row][r.col] != ndv ? 1 : 0); }},
      {"gradient", [&](std::ostream& out, R r) { out << gradient.RasterData[r.row][r.col]; }}};
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << std::fixed << std::setprecision(7);
  schema.write_header(out);
  for (std::size_t i = 0; i < sorted.size() && sorted[i] != ndv; ++i)
  {
    Row r{i, static_cast<int>(order[i] / static_cast<std::size_t>(NCols)),
          static_cast<int>(order[i] % static_cast<std::size_t>(NCols)), 0, 0, 0, 0};
    qel_cell_centre(NRows, XMinimum, YMinimum, DataResolution, r.row, r.col, r.easting, r.northing);
    converter.UTMtoLL(ellipsoid_index, r.northing, r.easting, UTM_zone, is_North, r.latitude, r.longitude);
    schema.write_row(out, r);
  }
  file.commit();
}
