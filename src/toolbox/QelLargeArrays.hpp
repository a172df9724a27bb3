// Large arrays filled once: the node vectors and grids of whole DEMs. Their
// pages are mapped in before the array is filled, by the kernel in one call
// per block of pages and on a few threads, instead of one page fault per 4 KB
// taken by the filling loop: at 10^8 cells the faults alone otherwise cost
// seconds. The contents are the same either way; where the kernel does not
// offer this the pages fault in as the array is filled.
#ifndef QelLargeArrays_HPP
#define QelLargeArrays_HPP

#include <cstddef>
#include <thread>
#include <vector>

#include <tnt.h>

// Maps in the whole pages of [data, data + bytes) for writing, when the block
// is large enough for it to matter.
void qel_map_in_pages(const void* data, std::size_t bytes);

// Maps in the pages of several blocks on a few background threads, block
// after block in the order given, while the caller goes on to fill them; the
// destructor waits for the threads. A page the caller reaches first simply
// faults in as usual. The blocks must stay allocated until then.
class QelPagesMappedAhead
{
  public:
    struct Block
    {
        const void* Data;
        std::size_t Bytes;
    };
    explicit QelPagesMappedAhead(const std::vector<Block>& blocks);
    ~QelPagesMappedAhead();
    QelPagesMappedAhead(const QelPagesMappedAhead&) = delete;
    QelPagesMappedAhead& operator=(const QelPagesMappedAhead&) = delete;

  private:
    std::vector<std::thread> Threads;
};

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
