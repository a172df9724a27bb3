// Hilltop patches and ridge segments found as connected components.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <vector>

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

QelIndexRaster QelRaster::CreateHilltopPatchesNEW(int minimum_patch_size) const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<int> hilltops(NRows, NCols, NoDataValue);
  // Any data cell counts as hilltop whatever its value. The outer ring is left out, so data there
  // stays nodata in the binary grid.
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
      if (RasterData[row][col] != ndv)
        hilltops[row][col] = 1;
  const QelIndexRaster binary(grid_header().without_georeferencing(), hilltops);
  // Small patches are filtered out before the components are labelled, so the returned numbers
  // belong to the patches that remain.
  return binary.filter_by_connected_components(minimum_patch_size).ConnectedComponents();
}

std::vector<std::vector<float>> QelRaster::Sample_Along_Ridge(const QelRaster& ridges, const QelRaster& second,
                                                              const QelRaster& third, int row, int col,
                                                              int n_cells) const
{
  check_same_size("Sample_Along_Ridge", NRows, NCols, ridges.NRows, ridges.NCols);
  check_same_size("Sample_Along_Ridge", NRows, NCols, second.NRows, second.NCols);
  check_same_size("Sample_Along_Ridge", NRows, NCols, third.NRows, third.NCols);
  // One list each for `ridges`, `second` and `third`; the same index in all three refers to the
  // same cell. Both early returns hand back three empty lists.
  std::vector<std::vector<float>> samples(3);
  if (row < 0 || row >= NRows || col < 0 || col >= NCols)
  {
    qel_warning_stream().counting(1) << "WARNING: Sample_Along_Ridge was given the cell (" << row << ", " << col
                                     << "), which is outside the raster; nothing is sampled" << std::endl;
    return samples;
  }
  if (n_cells <= 0)
    return samples;

  const QelIndexRaster segments = ridges.ConvertToBinary(1, NoDataValue).ConnectedComponents();
  // The component number at the starting cell selects the segment whose cells are gathered below.
  const int segment = segments.get_data_element(row, col);

  // The segment's cells in row-major order (the order of an index sort of
  // the component numbers, whose ties keep their positions), then by
  // distance from (row, col), ties again in that order.
  std::vector<float> distances;
  std::vector<std::size_t> cells;
  for (int r = 0; r < NRows; ++r)
    for (int c = 0; c < NCols; ++c)
      if (segments.get_data_element(r, c) == segment)
      {
        distances.push_back(distbetween(row, col, r, c));
        // Row and column are packed into one number: (2, 3) with 10 columns becomes 23, and the
        // last loop recovers 23 / 10 = 2 and 23 % 10 = 3.
        cells.push_back(static_cast<std::size_t>(r) * static_cast<std::size_t>(NCols) + c);
      }
  std::vector<float> sorted_distances;
  std::vector<std::size_t> nearest_first;
  // `nearest_first` receives positions in `distances`, which are also positions in `cells` because
  // both lists grew together. The starting cell, at distance 0, leads the order.
  matlab_float_sort(distances, sorted_distances, nearest_first);

  std::size_t n = static_cast<std::size_t>(n_cells);
  // Cutting n to the size of the segment keeps the loop below from indexing past the end, so the
  // lists may be shorter than n_cells.
  if (cells.size() < n)
  {
    qel_warning_stream() << "Threshold is larger than the number of pixels in the hilltop segment" << std::endl;
    n = cells.size();
  }
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::size_t cell = cells[nearest_first[i]];
    const int r = static_cast<int>(cell / static_cast<std::size_t>(NCols));
    const int c = static_cast<int>(cell % static_cast<std::size_t>(NCols));
    samples[0].push_back(ridges.RasterData[r][c]);
    samples[1].push_back(second.RasterData[r][c]);
    samples[2].push_back(third.RasterData[r][c]);
  }
  return samples;
}
