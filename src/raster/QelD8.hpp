#ifndef QelD8_H
#define QelD8_H

// The eight D8 neighbours, shared by the flow network and the depression
// filling. A direction code indexes the offsets: 0 north, 1 north-east,
// 2 east, 3 south-east, 4 south, 5 south-west, 6 west, 7 north-west (row 0 is
// the northern row); odd codes are the diagonals.
namespace QelD8
{
constexpr int RowOffset[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int ColOffset[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr bool is_diagonal(int code) { return (code & 1) != 0; }
// A diagonal step is this many cell sizes long (single-precision sqrt 2).
constexpr float DiagonalLength = 1.4142135f;
// Drops towards a diagonal neighbour are weighted by this factor (the
// single-precision 1/sqrt 2); the filling uses it for its diagonal increment.
constexpr float DiagonalWeight = 0.70710677f;
}  // namespace QelD8

#endif
