// Binary-image operations of QelIndexRaster: connected components and patch
// clean-up, thinning to a skeleton and its end points, distinct values,
// quality of a predicted channel raster, random walkers that find enclosed
// nodata holes, and cell-by-cell combinations of integer rasters.
//
// The gap fills (alternating sweeps and eight-ray hole closing) share their
// machinery with the float fills and live in QelRasterOperationsFilling.cpp.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"

namespace
{
// ---------------------------------------------------------------------------
// Connected components
// ---------------------------------------------------------------------------

// Component numbers 0 ... K-1 of the cells holding exactly 1, row-major, and
// -1 for every other cell (so no label can be mistaken for the nodata value).
struct ComponentLabels
{
  // One entry per cell at index row * ncols + col. It holds provisional numbers during the first
  // pass and final ones after the second.
  std::vector<int> Labels;
  // Callers size their per-component arrays with this, so it must exceed the largest label by one.
  int NComponents = 0;
};

// Works in two passes. The first gives each foreground cell a provisional label and records in a
// disjoint set which labels touch; the second replaces the provisional labels by the number of
// their merged set.
ComponentLabels label_components(const TNT::Array2D<int>& grid)
{
  const int nrows = grid.dim1(), ncols = grid.dim2();
  // Both factors are widened before the product, since 50000 by 50000 cells would already overflow
  // a 32-bit int.
  const std::size_t n = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
  ComponentLabels result;
  std::vector<int>& labels = result.Labels;
  labels.assign(n, -1);
  auto label_at = [&](int row, int col) { return labels[static_cast<std::size_t>(row) * ncols + col]; };

  qel_notice_stream() << "\t\t Connected Components; first pass" << std::endl;
  DisjointSet sets;
  int next_label = 0;
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
    {
      // Background, nodata and other values are treated alike here: they keep -1 and separate
      // components.
      if (grid[row][col] != 1)
        continue;
      // The neighbours already visited, in the order their labels are merged.
      int collected[4];
      int n_collected = 0;
      // Background neighbours carry -1 and are left out, so an empty collection means that the
      // cell touches no labelled cell so far.
      auto collect = [&](int r, int c) {
        const int label = label_at(r, c);
        if (label >= 0)
          collected[n_collected++] = label;
      };
      // In a row-major scan just the west, north-west, north and north-east neighbours can have a
      // label already, which is why four slots are enough. The branches drop those that would lie
      // outside the grid.
      if (row == 0)
      {
        if (col > 0)
          collect(row, col - 1);
      }
      else if (col == 0)
      {
        // This branch comes before the last-column one, so a grid of one column is handled here
        // and does not look west; the test below keeps it from looking east.
        collect(row - 1, col);
        if (ncols > 1)
          collect(row - 1, col + 1);
      }
      else if (col == ncols - 1)
      {
        collect(row - 1, col - 1);
        collect(row - 1, col);
        collect(row, col - 1);
      }
      else
      {
        collect(row - 1, col - 1);
        collect(row - 1, col);
        collect(row - 1, col + 1);
        collect(row, col - 1);
      }

      int& label = labels[static_cast<std::size_t>(row) * ncols + col];
      // Provisional labels are handed out without gaps, which lets the second pass use them as
      // indices into a plain vector.
      if (n_collected == 0)
      {
        label = next_label;
        sets.DSMakeSet(next_label);
        ++next_label;
        continue;
      }
      label = collected[0];
      // The cell joins the sets of its labelled neighbours. With 1 0 1 above 0 1 0, the upper
      // cells get labels 0 and 1; the lower cell collects both and merges them, so the three cells
      // end as one component.
      DSnode* first = sets.get_DSnode(collected[0]);
      for (int k = 1; k < n_collected; ++k)
        label = sets.Union_return_label(first, sets.get_DSnode(collected[k]));
    }
  // Must follow the last union and precede the get_parent calls below, because the final numbers
  // are read from the reduced sets.
  result.NComponents = sets.Reduce();
  qel_notice_stream() << "Second pass" << std::endl;

  // Each provisional label's component, looked up once per label.
  std::vector<int> component(static_cast<std::size_t>(next_label));
  for (int k = 0; k < next_label; ++k)
    component[static_cast<std::size_t>(k)] = sets.get_parent(k);
  for (int& label : labels)
    if (label >= 0)
      label = component[static_cast<std::size_t>(label)];
  return result;
}

// ---------------------------------------------------------------------------
// Thinning
// ---------------------------------------------------------------------------

// Whether one sub-iteration of the parallel thinning removes the interior
// cell (row, col), judged on `grid` as it stands. Neighbours are numbered
// P2 = N, P3 = NE, ... P9 = NW, clockwise.
bool thinning_removes(const TNT::Array2D<int>& grid, int row, int col, int sub_iteration)
{
  // The ring is read without bounds tests, so the cell must not lie on the border. The cell's own
  // value is not looked at.
  const int p2 = grid[row - 1][col], p3 = grid[row - 1][col + 1], p4 = grid[row][col + 1];
  const int p5 = grid[row + 1][col + 1], p6 = grid[row + 1][col], p7 = grid[row + 1][col - 1];
  const int p8 = grid[row][col - 1], p9 = grid[row - 1][col - 1];
  // Counts the steps from 0 to 1 going once round the ring. Exactly one such step means that the
  // neighbours form a single run, so taking the cell out does not split them.
  const int a = (p2 == 0 && p3 == 1) + (p3 == 0 && p4 == 1) + (p4 == 0 && p5 == 1) + (p5 == 0 && p6 == 1) +
                (p6 == 0 && p7 == 1) + (p7 == 0 && p8 == 1) + (p8 == 0 && p9 == 1) + (p9 == 0 && p2 == 1);
  // This is a count of neighbours as long as the grid holds 0 and 1 and nothing else. At least 2
  // protects the end of a line, and at most 6 protects cells inside a solid area.
  const int b = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
  // A product is 0 as soon as one of its neighbours is 0, so the two sub-iterations peel opposite
  // sides. With P4, P5 and P6 set and the rest 0, a is 1, b is 3 and both products are 0, so
  // sub-iteration 0 removes the cell.
  const int m1 = sub_iteration == 0 ? p2 * p4 * p6 : p2 * p4 * p8;
  const int m2 = sub_iteration == 0 ? p4 * p6 * p8 : p2 * p6 * p8;
  return a == 1 && b >= 2 && b <= 6 && m1 == 0 && m2 == 0;
}

// One sub-iteration over the listed interior cells holding 1: the cells it
// removes are set to 0 and dropped from the list. Returns how many.
std::int64_t thin_listed_cells(TNT::Array2D<int>& grid, std::vector<std::int64_t>& foreground, int sub_iteration,
                               std::vector<std::int64_t>& removed)
{
  const int ncols = grid.dim2();
  // The caller passes the same buffer again for the next sub-iteration, so the old entries have to
  // go first.
  removed.clear();
  // Survivors are moved to the front of the list while it is being read. The write position cannot
  // overtake the read position, so no unread entry is lost.
  std::size_t kept = 0;
  for (const std::int64_t cell : foreground)
  {
    // Undoes row * ncols + col: with 5 columns, cell 13 is row 2, column 3.
    const int row = static_cast<int>(cell / ncols), col = static_cast<int>(cell % ncols);
    if (thinning_removes(grid, row, col, sub_iteration))
      removed.push_back(cell);
    else
      foreground[kept++] = cell;
  }
  foreground.resize(kept);
  // All marks are decided before any cell changes.
  for (const std::int64_t cell : removed)
    grid[static_cast<int>(cell / ncols)][static_cast<int>(cell % ncols)] = 0;
  return static_cast<std::int64_t>(removed.size());
}

// ---------------------------------------------------------------------------
// Random walkers
// ---------------------------------------------------------------------------

void release_walkers_from_edges_and_sweeps(const QelIndexRaster& raster, TNT::Array2D<int>& visits, int n_steps,
                                           int n_sweeps)
{
  // Edge cells come first because the sweeps start from cells that already have visits. A nodata
  // area cut off from the edges is therefore not entered by either stage and keeps its zero
  // counts.
  const int nrows = raster.get_NRows(), ncols = raster.get_NCols();
  qel_notice_stream() << "Initial sweep. " << std::endl;
  for (int i = 0; i < ncols; ++i)
  {
    if (i % 250 == 0)
      qel_notice_stream() << "Column " << i << " of " << ncols << std::endl;
    // Starts on data cells return at once, so the edges need no test here. Corner cells are used
    // by this loop and by the row loop.
    raster.release_random_bot(visits, 0, i, n_steps);
    raster.release_random_bot(visits, nrows - 1, i, n_steps);
  }
  qel_notice_stream() << "Running rows" << std::endl;
  for (int i = 0; i < nrows; ++i)
  {
    if (i % 250 == 0)
      qel_notice_stream() << "Row " << i << " of " << nrows << std::endl;
    raster.release_random_bot(visits, i, 0, n_steps);
    raster.release_random_bot(visits, i, ncols - 1, n_steps);
  }
  for (int sweep = 0; sweep < n_sweeps; ++sweep)
  {
    qel_notice_stream() << "Sweep number " << sweep << std::endl;
    // Cells with 1 to 24 visits send out another walker, which spreads the search from thinly
    // explored places. The counts change during the scan, so a cell first reached in this sweep
    // can start a walker later in the same sweep.
    for (int row = 0; row < nrows; ++row)
      for (int col = 0; col < ncols; ++col)
        if (visits[row][col] >= 1 && visits[row][col] <= 24)
          raster.release_random_bot(visits, row, col, n_steps);
  }
}

// A quotient of two counts, or `undefined` when the denominator is 0.
float count_ratio(std::int64_t numerator, std::int64_t denominator, float undefined)
{
  // Lets the caller choose the result for an empty class instead of dividing by zero; 3 of 4 gives
  // 0.75.
  if (denominator == 0)
    return undefined;
  return static_cast<float>(numerator) / static_cast<float>(denominator);
}
}  // namespace

// ===========================================================================
// Connected components and patches
// ===========================================================================

QelIndexRaster QelIndexRaster::ConnectedComponents() const
{
  const ComponentLabels components = label_components(RasterData);
  // Starts as nodata, so cells outside the components need no write.
  QelIndexRaster labelled(grid_header(), NoDataValue);
  // A handle to the new raster's own cells, so writing to it fills the raster that is returned.
  TNT::Array2D<int> out = labelled.get_RasterData_shared();
  // Advances with the column loop and so stays equal to row * NCols + col, the index used by the
  // labels.
  std::size_t i = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col, ++i)
      if (components.Labels[i] >= 0)
        out[row][col] = components.Labels[i];
  return labelled;
}

QelIndexRaster QelIndexRaster::filter_by_connected_components(int minimum_size, std::int64_t* largest) const
{
  const ComponentLabels components = label_components(RasterData);
  // Component numbers run from 0 without gaps, so they index this vector directly.
  std::vector<std::int64_t> sizes(static_cast<std::size_t>(components.NComponents), 0);
  for (const int label : components.Labels)
    if (label >= 0)
      ++sizes[static_cast<std::size_t>(label)];
  // Without components there is no maximum to dereference, hence the separate 0.
  if (largest)
    *largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  // Begins as a copy, so nodata and values other than 1 pass through unchanged and this raster is
  // not modified.
  QelIndexRaster filtered(grid_header(), RasterData);
  TNT::Array2D<int> out = filtered.get_RasterData_shared();
  std::size_t i = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col, ++i)
    {
      // The comparison includes the limit: with a minimum of 3, a component of 3 cells stays 1 and
      // one of 2 cells becomes 0, not nodata.
      const int label = components.Labels[i];
      if (label >= 0)
        out[row][col] = sizes[static_cast<std::size_t>(label)] >= minimum_size ? 1 : 0;
    }
  return filtered;
}

QelIndexRaster QelIndexRaster::RemoveSmallPatches(int minimum_size)
{
  qel_notice_stream() << "\tRemoving patches that have an area smaller than " << minimum_size << " pixels."
                      << std::endl;
  // A patch here is a value, not a connected area: two separate groups of 4 cells with the same
  // value count as 8. Border cells are counted as well, although they are not cleared later.
  std::unordered_map<int, std::int64_t> areas;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != NoDataValue)
        ++areas[RasterData[row][col]];
  std::unordered_set<int> small_values;
  // The values are chosen before any cell is cleared, so clearing cannot change the counts that
  // decide it.
  for (const auto& area : areas)
    if (area.second < minimum_size)
      small_values.insert(area.first);
  if (small_values.empty())
    qel_notice_stream() << "\t\tNo patches below the threshold." << std::endl;
  else
    // In this raster itself; the outermost rows and columns are never changed.
    for (int row = 1; row < NRows - 1; ++row)
      for (int col = 1; col < NCols - 1; ++col)
        if (RasterData[row][col] != NoDataValue && small_values.count(RasterData[row][col]))
          RasterData[row][col] = NoDataValue;
  // The constructor copies the grid, so the result and this raster are independent afterwards.
  return QelIndexRaster(grid_header(), RasterData);
}

QelIndexRaster QelIndexRaster::remove_holes_in_patches_connected_components(float search_distance) const
{
  // The radius in cells is the distance over the cell size, so a distance
  // below one cell closes nothing.
  const int radius = static_cast<int>(search_distance / DataResolution);
  qel_notice_stream() << "Pixel radius: " << radius << std::endl;
  QelIndexRaster closed(grid_header(), RasterData);
  // Changed during the scan: a cell filled earlier counts as data for later ones.
  TNT::Array2D<int> grid = closed.get_RasterData_shared();
  // The rays run from 1 to radius - 1 cells, so a radius of 1 has nothing to search. A distance of
  // 50 with cells of 10 gives radius 5 and looks 4 cells far.
  if (radius <= 1)
    return closed;
  // N, NE, E, SE, S, SW, W.
  static const int row_steps[7] = {-1, -1, 0, 1, 1, 1, 0};
  // Paired by index with the row steps. North-west is absent because the candidate search below
  // has already covered that ray.
  static const int col_steps[7] = {0, 1, 1, 1, 0, -1, -1};
  // The first row and column are left out, as their cells have no north-west neighbour to supply a
  // candidate.
  for (int row = 1; row < NRows; ++row)
    for (int col = 1; col < NCols; ++col)
    {
      if (grid[row][col] != NoDataValue)
        continue;
      // The candidate is the first label met toward the north-west.
      int label = 0;
      // Stops at the nearest data cell, whatever its value, so a label farther along the ray is
      // not considered.
      for (int d = 1; d <= radius - 1 && row - d >= 0 && col - d >= 0; ++d)
        if (grid[row - d][col - d] != NoDataValue)
        {
          label = grid[row - d][col - d];
          break;
        }
      // Zero also means that nothing was met, so just positive labels can spread into a gap.
      if (label <= 0)
        continue;
      int directions = 1;  // north-west
      for (int k = 0; k < 7; ++k)
      {
        // A ray that would leave the grid at its first step is not counted. On the last row or
        // column three rays drop out, which leaves at most 5 directions and so no fill there.
        if ((col_steps[k] > 0 && col + 1 >= NCols) || (row_steps[k] > 0 && row + 1 >= NRows))
          continue;
        // Unlike the candidate search, these rays pass over nodata and other labels until they
        // meet the candidate. The break keeps a ray from counting twice.
        for (int d = 1; d <= radius - 1; ++d)
        {
          const int r = row + d * row_steps[k], c = col + d * col_steps[k];
          if (r >= 0 && r < NRows && c >= 0 && c < NCols && grid[r][c] == label)
          {
            ++directions;
            break;
          }
        }
      }
      // One of the eight directions may stay open, so a gap with a single narrow exit is still
      // closed.
      if (directions >= 7)
        grid[row][col] = label;
    }
  return closed;
}

QelIndexRaster QelIndexRaster::remove_checkerboard_pattern() const
{
  // Starting from 0 means that nodata and values other than 1 come out as 0.
  QelIndexRaster cleaned(grid_header(), 0);
  TNT::Array2D<int> out = cleaned.get_RasterData_shared();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const int value = RasterData[row][col];
      if (value == 1)
        out[row][col] = 1;
      else if (value == 0)
      {
        // Clamped neighbours: an edge cell is its own neighbour on that side.
        const int west = RasterData[row][std::max(col - 1, 0)];
        const int east = RasterData[row][std::min(col + 1, NCols - 1)];
        const int north = RasterData[std::max(row - 1, 0)][col];
        const int south = RasterData[std::min(row + 1, NRows - 1)][col];
        // A 0 cell on the border sees itself on the outer side and so fails this test. Neighbours
        // are read from the unchanged grid, so one filled cell does not help to fill another.
        if (west == 1 && east == 1 && north == 1 && south == 1)
          out[row][col] = 1;
      }
    }
  return cleaned;
}

// ===========================================================================
// Skeletons and end points
// ===========================================================================

void QelIndexRaster::thinningIteration(TNT::Array2D<int>& grid, int sub_iteration) const
{
  QelRaster::check_same_size("thinningIteration", NRows, NCols, grid.dim1(), grid.dim2());
  // Cells are marked first and cleared after the scan, because clearing at once would change the
  // neighbours that later cells are judged by. A marked cell that is already 0 just stays 0.
  std::vector<std::int64_t> marked;
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
      if (thinning_removes(grid, row, col, sub_iteration))
        marked.push_back(static_cast<std::int64_t>(row) * NCols + col);
  for (const std::int64_t cell : marked)
    grid[static_cast<int>(cell / NCols)][static_cast<int>(cell % NCols)] = 0;
}

QelIndexRaster QelIndexRaster::thin_to_skeleton() const
{
  // A fresh grid of 0 and 1 is needed because the thinning test adds and multiplies neighbour
  // values, which nodata or other labels would distort.
  TNT::Array2D<int> grid(NRows, NCols, 0);
  // Only interior cells holding 1 can change; the list shrinks as they go.
  std::vector<std::int64_t> foreground, removed;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] == 1)
      {
        grid[row][col] = 1;
        // Border cells lack a full ring of neighbours, so they are not listed. They stay 1 for the
        // whole run and still count as neighbours of the cells inside.
        if (row > 0 && row < NRows - 1 && col > 0 && col < NCols - 1)
          foreground.push_back(static_cast<std::int64_t>(row) * NCols + col);
      }
  std::int64_t total = 0;
  for (long iteration = 1;; ++iteration)
  {
    qel_progress_stream() << "Thinning - iteration number " << iteration << "; ";
    // The second call works on the grid the first one has left, and both shrink the same list.
    std::int64_t n = thin_listed_cells(grid, foreground, 0, removed);
    n += thin_listed_cells(grid, foreground, 1, removed);
    total += n;
    qel_progress_stream() << "removed " << n << " pixels; " << total << "; removed in total     \r";
    // Ends when neither sub-iteration removed a cell. The loop must get there, since each earlier
    // round has made a finite list shorter.
    if (n == 0)
      break;
  }
  qel_notice_stream() << "\nDone" << std::endl;
  return QelIndexRaster(grid_header(), grid);
}

QelIndexRaster QelIndexRaster::find_end_points() const
{
  QelIndexRaster ends(grid_header(), NoDataValue);
  TNT::Array2D<int> out = ends.get_RasterData_shared();
  // The outermost rows and columns are skipped because their cells lack some of the eight
  // neighbours; they stay nodata in the result.
  for (int row = 1; row < NRows - 1; ++row)
  {
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (RasterData[row][col] != 1)
        continue;
      long neighbours = 0;
      for (int r = row - 1; r <= row + 1; ++r)
        for (int c = col - 1; c <= col + 1; ++c)
          if (r != row || c != col)
            neighbours += RasterData[r][c];
      // Among neighbours of 0 and 1, the end of a line sums to 1 and a cell in its middle to 2. An
      // isolated cell sums to 0 and is marked as well.
      if (neighbours <= 1)
        out[row][col] = 1;
    }
    const int finished = row + 1;
    if (finished % 100 == 0 && finished < NRows - 1)
      qel_progress_stream() << finished << "/" << NRows << "\r";
  }
  return ends;
}

// Takes two scans: the first finds the lowest end point of each label, and the second keeps the
// others. They cannot be joined, since the lowest one is not known until the whole grid has been
// seen.
void QelIndexRaster::remove_downstream_endpoints(const QelIndexRaster& labels, const QelRaster& elevation)
{
  QelRaster::check_same_size("remove_downstream_endpoints (label raster)", NRows, NCols, labels.NRows, labels.NCols);
  QelRaster::check_same_size("remove_downstream_endpoints (elevation raster)", NRows, NCols, elevation.get_NRows(),
                             elevation.get_NCols());
  const TNT::Array2D<float> heights = elevation.get_RasterData_shared();
  // The lowest end point of each label: the first in row-major order of those
  // at the lowest elevation, not-a-number counting as lowest.
  struct Lowest
  {
    float Elevation;
    std::int64_t Cell;
  };
  std::unordered_map<int, Lowest> lowest;
  std::int64_t unlabelled = 0;
  // Ordinary comparisons with not-a-number are false, which would make the outcome depend on scan
  // order, so it is ranked below the numbers explicitly. Equal heights give false, and the earlier
  // cell keeps its place.
  auto lower = [](float a, float b) { return (std::isnan(a) && !std::isnan(b)) || a < b; };
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] == NoDataValue)
        continue;
      const int label = labels.RasterData[row][col];
      // Negative labels and the label raster's own nodata are not entered in the map, which is how
      // the second scan comes to drop these end points.
      if (label < 0 || label == labels.NoDataValue)
      {
        ++unlabelled;
        continue;
      }
      const float height = heights[row][col];
      // The cell index identifies the end point later on, because several may share the same
      // elevation. It is 64 bits wide for grids beyond the int range.
      const std::int64_t cell = static_cast<std::int64_t>(row) * NCols + col;
      const auto found = lowest.find(label);
      if (found == lowest.end())
        lowest.emplace(label, Lowest{height, cell});
      else if (lower(height, found->second.Elevation))
        found->second = Lowest{height, cell};
    }
  if (unlabelled > 0)
    qel_warning_stream().counting(unlabelled) << "Warning, remove_downstream_endpoints: " << unlabelled
                                              << " end points carry no label and are dropped" << std::endl;

  TNT::Array2D<int> kept(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] == NoDataValue)
        continue;
      const auto found = lowest.find(labels.RasterData[row][col]);
      // With end points at 10, 12 and 15 under one label, the one at 10 goes and the other two are
      // written as 1. A label with a single end point loses it.
      if (found != lowest.end() && found->second.Cell != static_cast<std::int64_t>(row) * NCols + col)
        kept[row][col] = 1;
    }
  // Replaces the handle and not the cells, so a raster that shared the old grid keeps the old end
  // points.
  RasterData = kept;
}

// ===========================================================================
// Further operations
// ===========================================================================

void QelIndexRaster::detect_unique_values() const
{
  // An empty list means that no scan has been made yet.
  if (!UniqueValues.empty())
    return;
  qel_notice_stream() << "I am checking all the unique value of your lithologic map" << std::endl;
  std::unordered_set<int> seen;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (seen.insert(RasterData[row][col]).second)
      {
        UniqueValues.push_back(RasterData[row][col]);
        qel_notice_stream() << "I am adding this unique value " << RasterData[row][col] << std::endl;
      }
}

std::vector<int> QelIndexRaster::get_list_of_values() const
{
  // Can be called on a const raster because the list is mutable; the caller receives a copy of it.
  detect_unique_values();
  return UniqueValues;
}

std::vector<float> QelIndexRaster::AnalysisOfQuality(const QelIndexRaster& reference) const
{
  QelRaster::check_same_size("AnalysisOfQuality", NRows, NCols, reference.NRows, reference.NCols);
  std::int64_t true_positive = 0, false_positive = 0, true_negative = 0, false_negative = 0;
  for (int row = 0; row < NRows - 1; ++row)
    for (int col = 0; col < NCols - 1; ++col)
    {
      // A cell takes part if the prediction is positive or nodata and the reference is 1, 0 or
      // negative. A predicted 0 or a reference of 2 falls into none of the four counts.
      const int p = RasterData[row][col], a = reference.RasterData[row][col];
      true_positive += p > 0 && a == 1;
      false_positive += p > 0 && a <= 0;
      true_negative += p == NoDataValue && a <= 0;
      false_negative += p == NoDataValue && a == 1;
    }
  qel_notice_stream() << "SumTP = " << true_positive << " SumFP = " << false_positive << " SumTN = " << true_negative
                      << " SUM FN = " << false_negative << std::endl;
  // A quotient without cells to count is the nodata value.
  const float ndv = static_cast<float>(NoDataValue);
  // With 60 true positives, 20 false positives, 80 true negatives and 40 false negatives, the
  // result is 0.75, 0.6, 0.2, 0.8 and 0.4.
  const float reliability = count_ratio(true_positive, true_positive + false_positive, ndv);
  const float sensitivity = count_ratio(true_positive, true_positive + false_negative, ndv);
  const std::vector<float> quality = {reliability, sensitivity,
                                      count_ratio(false_positive, false_positive + true_negative, ndv),
                                      count_ratio(true_negative, true_negative + false_positive, ndv),
                                      true_positive + false_negative == 0 ? ndv : 1 - sensitivity};
  // The third figure divides the true positives by these plus both kinds of error, 0.5 for the
  // counts above. It is reported but not returned.
  qel_notice_stream() << "r: " << reliability << " s: " << sensitivity << " q: "
                      << count_ratio(true_positive, true_positive + false_positive + false_negative, ndv) << std::endl;
  return quality;
}

float QelIndexRaster::GetAreaDifference(const QelIndexRaster& reference) const
{
  QelRaster::check_same_size("GetAreaDifference", NRows, NCols, reference.NRows, reference.NCols);
  std::int64_t n_predicted = 0, n_actual = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      // The two totals are independent of position, so rasters whose channels do not overlap can
      // still have equal areas.
      n_predicted += RasterData[row][col] == 1;
      n_actual += reference.RasterData[row][col] == 1;
    }
  qel_notice_stream() << "N predicted pixels: " << n_predicted << " N actual pixels: " << n_actual << std::endl;
  const float predicted_area = area_of_cells_size_by_size(static_cast<float>(n_predicted));
  const float actual_area = area_of_cells_size_by_size(static_cast<float>(n_actual));
  return predicted_area / actual_area * 100;
}

void QelIndexRaster::release_random_bot(TNT::Array2D<int>& visits, int row, int col, int n_steps) const
{
  QelRaster::check_same_size("release_random_bot (visit grid)", NRows, NCols, visits.dim1(), visits.dim2());
  // A start outside the grid or on data is no error: the walk simply does not take place, which
  // lets callers release walkers without testing.
  if (row < 0 || row >= NRows || col < 0 || col >= NCols || RasterData[row][col] != NoDataValue)
    return;
  long seed = clock_seed();
  for (int step = 0; step < n_steps; ++step)
  {
    // Counted before the move, so the start cell gets a visit and the cell reached by the last
    // step does not. A blocked step counts the same cell again, which makes a walk add exactly
    // n_steps visits.
    ++visits[row][col];
    const float r1 = ran3(&seed);
    const float r2 = ran3(&seed);
    int next_row = row, next_col = col;
    // The first number picks between rows and columns and the second picks the direction. Moves
    // are never diagonal, so data cells that touch at their corners are enough to hold a walker
    // in. At the border the clamp leaves it where it is.
    if (r1 < 0.5f)
      next_row = r2 <= 0.5f ? std::max(row - 1, 0) : std::min(row + 1, NRows - 1);
    else
      next_col = r2 <= 0.5f ? std::max(col - 1, 0) : std::min(col + 1, NCols - 1);
    // Walkers move over nodata only: a step onto data is undone.
    if (RasterData[next_row][next_col] == NoDataValue)
    {
      row = next_row;
      col = next_col;
    }
  }
}

QelIndexRaster QelIndexRaster::find_holes_with_nodata_bots(int n_steps, int n_sweeps) const
{
  TNT::Array2D<int> visits(NRows, NCols, 0);
  release_walkers_from_edges_and_sweeps(*this, visits, n_steps, n_sweeps);
  QelIndexRaster holes(grid_header(), NoDataValue);
  TNT::Array2D<int> out = holes.get_RasterData_shared();
  // A zero count shows that no walker came by, not that the cell is enclosed. With few steps or
  // sweeps, a remote cell of an open area can be reported too.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] == NoDataValue && visits[row][col] == 0)
        out[row][col] = 1;
  return holes;
}

void QelIndexRaster::get_points_in_holes_for_interpolation(int n_steps, int n_sweeps, std::vector<float>& x_locations,
                                                           std::vector<float>& y_locations, std::vector<int>& rows,
                                                           std::vector<int>& cols) const
{
  TNT::Array2D<int> visits(NRows, NCols, 0);
  release_walkers_from_edges_and_sweeps(*this, visits, n_steps, n_sweeps);
  // Results are gathered locally and assigned at the end, so the caller's vectors are replaced and
  // not appended to.
  std::vector<float> xs, ys;
  std::vector<int> hole_rows, hole_cols;
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
      if (RasterData[row][col] == NoDataValue && visits[row][col] == 0)
      {
        double x = 0, y = 0;
        // Computed in double and narrowed to float when stored.
        get_x_and_y_locations(row, col, x, y);
        xs.push_back(static_cast<float>(x));
        ys.push_back(static_cast<float>(y));
        hole_rows.push_back(row);
        hole_cols.push_back(col);
      }
  // The four vectors have equal length, and one index refers to the same cell in each of them.
  x_locations = xs;
  y_locations = ys;
  rows = hole_rows;
  cols = hole_cols;
}

QelIndexRaster QelIndexRaster::CombineBinaryNetwork(const QelIndexRaster& first, const QelIndexRaster& second) const
{
  QelRaster::check_same_size("CombineBinaryNetwork (first raster)", NRows, NCols, first.NRows, first.NCols);
  QelRaster::check_same_size("CombineBinaryNetwork (second raster)", NRows, NCols, second.NRows, second.NCols);
  QelIndexRaster combined(grid_header(), 0);
  TNT::Array2D<int> out = combined.get_RasterData_shared();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const int f = first.RasterData[row][col], s = second.RasterData[row][col];
      // Both inputs are judged by this raster's nodata value, not by their own. Nodata with 1
      // gives 1, 1 with 1 gives 2, and nodata on both sides stays nodata.
      out[row][col] = f == NoDataValue ? s : (s == NoDataValue ? f : f + s);
    }
  return combined;
}

QelIndexRaster QelIndexRaster::MergeChannelWithFloodplain(const QelIndexRaster& floodplain) const
{
  QelRaster::check_same_size("MergeChannelWithFloodplain", NRows, NCols, floodplain.NRows, floodplain.NCols);
  // Works on a copy, so channel cells without floodplain keep their value and cells without either
  // stay nodata.
  QelIndexRaster merged(grid_header(), RasterData);
  TNT::Array2D<int> out = merged.get_RasterData_shared();
  // The floodplain's cells are judged against this raster's nodata value.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const bool channel = RasterData[row][col] != NoDataValue;
      const bool plain = floodplain.RasterData[row][col] != NoDataValue;
      // Floodplain alone becomes 500 and both together become 1, whatever the channel cell held: a
      // 7 on the floodplain turns into 1, while a 7 off it stays 7.
      if (!channel && plain)
        out[row][col] = 500;
      else if (channel && plain)
        out[row][col] = 1;
    }
  return merged;
}
