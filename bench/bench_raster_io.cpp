// Raster file throughput: writes and reads a synthetic "bil" raster of the
// given number of cells and compares both with a plain copy of the same file
// (`cp`), the ceiling for any reader or writer.
//
//   bench_raster_io [cells]        (default 100000000)
#include "BenchSupport.hpp"
#include "raster/QelRaster.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

using qelbench::peak_memory_mib;
using qelbench::seconds_since;

namespace
{
// Both rates divide by the same elapsed time: 400 MB and 100000000 cells in 0.5 s print as 800
// MB/s and 200000000 cells/s.
void report(const char* what, double seconds, double megabytes, long long cells)
{
  std::printf("%-22s %8.3f s  %9.1f MB/s  %12.0f cells/s\n", what, seconds, megabytes / seconds, cells / seconds);
}
}  // namespace

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::atoll(argv[1]) : 100000000LL;
  const qelbench::GridShape shape = qelbench::near_square_grid(requested);
  const int nrows = shape.nrows, ncols = shape.ncols;
  const long long cells = shape.cells;
  // Four bytes per float in decimal megabytes, so 100000000 cells make 400 MB.
  const double megabytes = cells * 4.0 / 1e6;

  // mkdtemp overwrites the trailing X characters in place, so this has to be a writable array
  // rather than a pointer to a literal.
  char directory_template[] = "/tmp/bench_raster_io_XXXXXX";
  if (!mkdtemp(directory_template))
  {
    std::cout << "cannot make a temporary directory" << std::endl;
    return 1;
  }
  const std::string directory = directory_template;
  const std::string base = directory + "/dem";

  std::printf("raster %d rows x %d columns = %lld cells, %.1f MB of floats\n", nrows, ncols, cells, megabytes);
  TNT::Array2D<float> grid(nrows, ncols);
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      grid[row][col] = 100.0f + 0.01f * static_cast<float>(row) + 0.003f * static_cast<float>(col % 977);
  QelRaster dem(nrows, ncols, 500000, 4000000, 30, -9999, grid, {});
  // From here on main reaches the cells only through dem.
  grid = TNT::Array2D<float>();
  dem.impose_georeferencing_UTM(16, "N");

  auto start = std::chrono::steady_clock::now();
  dem.write_raster(base, "bil");
  const double write_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  // The file was written a moment ago, so the system may serve it from its page cache; the time
  // need not reflect the disk.
  QelRaster back(base, "bil", QelRasterReading());
  const double read_seconds = seconds_since(start);
  // The last cell is compared because a truncated or shifted read would most likely show there.
  if (back.get_NRows() != nrows || back.get_data_element(nrows - 1, ncols - 1) != dem.get_data_element(nrows - 1, ncols - 1))
  {
    std::cout << "read back a different raster" << std::endl;
    return 1;
  }

  start = std::chrono::steady_clock::now();
  const std::string copy_command = "cp " + base + ".bil " + base + "_copy.bil";
  // The time includes starting a shell and cp, which weighs on small rasters.
  const int copy_status = std::system(copy_command.c_str());
  const double copy_seconds = seconds_since(start);

  report("write_raster bil", write_seconds, megabytes, cells);
  report("read_raster bil", read_seconds, megabytes, cells);
  // A failed copy has no meaningful time, so its row is left out.
  if (copy_status == 0)
    report("cp (ceiling)", copy_seconds, megabytes, cells);
  // dem and back are both still alive, so the peak includes two rasters.
  std::printf("peak memory %.1f MB\n", peak_memory_mib());

  std::system(("rm -rf " + directory).c_str());
  return 0;
}
