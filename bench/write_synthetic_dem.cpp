// Writes the benchmarks' fractal DEM (10 m cells, UTM zone 16 N) as an ENVI
// raster, so that whole-program runs outside the benchmarks (the output digests
// of scripts/output-digests.sh) can use the same surface.
//
//   write_synthetic_dem <base path> <cells> [seed, default 1]
#include <cstdlib>
#include <iostream>
#include <string>

#include "BenchSupport.hpp"

int main(int argc, char* argv[])
{
  if (argc < 3)
  {
    std::cout << "usage: write_synthetic_dem <base path> <cells> [seed]" << std::endl;
    return argc == 1 ? 0 : 1;
  }
  const long long cells = std::atoll(argv[2]);
  const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::atol(argv[3]) : 1);
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(cells))));
  if (side < 16)
  {
    std::cout << "write_synthetic_dem: at least 256 cells" << std::endl;
    return 1;
  }
  qelbench::write_fractal_dem(argv[1], side, seed);
  return 0;
}
