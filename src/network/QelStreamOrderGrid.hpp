// The stream order of every cell of a channel network, NoDataValue off the
// channels.
//
// Orders are small (a Strahler order grows with the logarithm of the number of
// sources), so the grid holds one byte a cell. A caller that needs the orders
// as an integer grid gets one from as_int_grid(); from then on the grid holds
// that form only, so that the two never sit in memory together. An order that
// does not fit a byte also switches the grid to the integer form.
#ifndef QelStreamOrderGrid_HPP
#define QelStreamOrderGrid_HPP

#include <cstdint>
#include <limits>

#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelTNT.hpp"

class QelStreamOrderGrid
{
  public:
    // One row of the grid, read by column.
    class Row
    {
      public:
        Row(const std::int8_t* narrow, const int* wide, int ndv) : Narrow(narrow), Wide(wide), NoData(ndv) {}
        int operator[](int col) const
        {
          if (Wide)
            return Wide[col];
          const std::int8_t order = Narrow[col];
          return order == Missing ? NoData : order;
        }

      private:
        const std::int8_t* Narrow;
        const int* Wide;
        int NoData;
    };

    QelStreamOrderGrid() = default;
    // Every cell NoDataValue.
    QelStreamOrderGrid(int nrows, int ncols, int ndv)
        : Narrow(qel_large_grid<std::int8_t>(nrows, ncols, Missing)), NoData(ndv), NRows(nrows), NCols(ncols)
    {
    }

    int dim1() const { return NRows; }
    int dim2() const { return NCols; }
    Row operator[](int row) const
    {
      if (IsWide)
        return Row(nullptr, Wide[row], NoData);
      return Row(Narrow[row], nullptr, NoData);
    }

    void set(int row, int col, int order)
    {
      if (!IsWide && order != NoData &&
          (order <= std::numeric_limits<std::int8_t>::min() || order > std::numeric_limits<std::int8_t>::max()))
        widen();
      if (IsWide)
        Wide[row][col] = order;
      else
        Narrow[row][col] = order == NoData ? Missing : static_cast<std::int8_t>(order);
    }

    // A deep copy.
    QelStreamOrderGrid copy() const
    {
      QelStreamOrderGrid other(*this);
      other.Narrow = Narrow.copy();
      other.Wide = Wide.copy();
      return other;
    }

    // The orders as an integer grid; the grid keeps this form from now on.
    const TNT::Array2D<int>& as_int_grid() const
    {
      widen();
      return Wide;
    }

    // A new integer grid of the orders, leaving the grid in its form.
    TNT::Array2D<int> int_grid_copy() const
    {
      if (IsWide)
        return Wide.copy();
      TNT::Array2D<int> grid(NRows, NCols);
      fill_int_grid(grid);
      return grid;
    }

  private:
    // Below every order: NoDataValue in the one-byte form.
    static constexpr std::int8_t Missing = std::numeric_limits<std::int8_t>::min();

    void fill_int_grid(TNT::Array2D<int>& grid) const
    {
      for (int row = 0; row < NRows; ++row)
      {
        const std::int8_t* in = Narrow[row];
        int* out = grid[row];
        for (int col = 0; col < NCols; ++col)
          out[col] = in[col] == Missing ? NoData : in[col];
      }
    }

    void widen() const
    {
      if (IsWide)
        return;
      Wide = TNT::Array2D<int>(NRows, NCols);
      fill_int_grid(Wide);
      Narrow = TNT::Array2D<std::int8_t>();
      IsWide = true;
    }

    // Mutable: handing out the integer form changes the storage, not the orders.
    mutable TNT::Array2D<std::int8_t> Narrow;
    mutable TNT::Array2D<int> Wide;
    mutable bool IsWide = false;
    int NoData = -9999;
    int NRows = 0;
    int NCols = 0;
};

#endif
