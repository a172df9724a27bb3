// The three raster layouts: the first byte picks "asc", "flt" or "bil"; for
// the binary layouts the input is the header, a "\n====\n" line, then the
// data file's bytes. Each is read as a float raster, an integer raster and a
// header alone, as a program reads a raster beside its DEM.
#include "FuzzSupport.hpp"

#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const char* const layouts[] = {"asc", "flt", "bil"};
  const std::string extension = layouts[data[0] % 3];
  const std::string base = qelfuzz::scratch_file("grid");
  if (extension == "asc")
    qelfuzz::write_bytes(base + ".asc", data + 1, size - 1);
  else
  {
    std::string header, cells;
    qelfuzz::split_input(data + 1, size - 1, header, cells);
    qelfuzz::write_text(base + ".hdr", header);
    qelfuzz::write_text(base + "." + extension, cells);
  }
  const QelRasterReading reading = QelRasterReading::labels_as_run_value(qelfuzz::scratch_file("dem"), "bil");
  qelfuzz::refused_cleanly_or_done([&] { QelRaster raster(base, extension, reading); });
  qelfuzz::refused_cleanly_or_done([&] { QelIndexRaster raster(base, extension, reading); });
  qelfuzz::refused_cleanly_or_done([&] { QelRasterInfo info(base, extension, reading); });
  qelfuzz::refused_cleanly_or_done([&] {
    QelRaster raster;
    raster.read_ascii_raster(base + ".asc", reading);
  });
  return 0;
}
