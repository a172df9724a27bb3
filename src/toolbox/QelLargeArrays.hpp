// Large arrays filled once: the node vectors and grids of whole DEMs. Their
// pages are mapped in before the array is filled, by the kernel in one call
// per block, instead of one page fault per 4 KB taken by the filling loop.
// The run stays on one thread. The contents are the same either way; where
// the kernel does not offer this the pages fault in as the array is filled.
//
// Blocks of 2 MB and more that are filled whole are marked for transparent
// huge pages before they are first written: one fault and one page-table
// entry per 2 MB instead of 512. These are the arrays of new[] (every grid,
// however it is made) and the blocks handed to qel_map_in_pages (and so to
// the helpers below). Arrays under 8 MB that almost fill whole huge pages are
// placed on a huge page and rounded up to whole ones.
//
// Blocks of a megabyte and more (grids, node lists, hash tables of a large
// DEM) are mapped one by one, from the start of every process that has this
// library: freeing one hands its pages back at once, and the marks of a
// block end with it instead of staying on memory of the heap that a later,
// smaller block is given.
#ifndef QelLargeArrays_HPP
#define QelLargeArrays_HPP

#include <cstddef>
#include <vector>

#include "toolbox/QelTNT.hpp"

// A block about to be filled whole: marks its whole huge pages for huge
// pages, and maps in the whole pages of [data, data + bytes) for writing when
// the block is large enough for it to matter.
void qel_map_in_pages(const void* data, std::size_t bytes);

// Whether this build marks the arrays of new[] for huge pages: Linux with
// glibc, outside the sanitizer builds, whose own operator new[] stays in
// charge.
bool qel_marks_huge_page_blocks();

// A block of memory about to be filled.
struct QelPageBlock
{
    const void* Data;
    std::size_t Bytes;
};

// Maps in the pages of several blocks, in the order given.
void qel_map_in_pages(const std::vector<QelPageBlock>& blocks);

// v.assign(n, value), fresh storage mapped in before it is filled.
template <typename T>
void qel_assign_large(std::vector<T>& v, std::size_t n, const T& value)
{
  if (v.capacity() < n)
  {
    std::vector<T>().swap(v);
    v.reserve(n);
    qel_map_in_pages(v.data(), n * sizeof(T));
  }
  v.assign(n, value);
}

// A grid whose cells the caller sets, its storage mapped in.
template <typename T>
TNT::Array2D<T> qel_large_grid(int nrows, int ncols)
{
  TNT::Array2D<T> grid(nrows, ncols);
  if (nrows > 0 && ncols > 0)
    qel_map_in_pages(grid[0], static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols) * sizeof(T));
  return grid;
}

// The same grid with every cell set to `value`.
template <typename T>
TNT::Array2D<T> qel_large_grid(int nrows, int ncols, const T& value)
{
  TNT::Array2D<T> grid = qel_large_grid<T>(nrows, ncols);
  grid = value;
  return grid;
}

#endif
