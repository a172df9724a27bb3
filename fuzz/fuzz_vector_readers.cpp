// Shapefiles, well-known-text coordinate systems and channel files: the first
// byte picks the reader, the rest is the file.
#include "FuzzSupport.hpp"

#include "chi/QelChiNetwork.hpp"
#include "geodesy/QelShapeTools.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // An empty input has no selector byte, and size - 1 would wrap to a huge length.
  if (size < 1)
    return 0;
  const std::string file = qelfuzz::scratch_file("vector");
  qelfuzz::write_bytes(file, data + 1, size - 1);
  // The selector is taken modulo 5, so every byte value names a reader: 7 gives 2, the
  // coordinate-system reader.
  switch (data[0] % 5)
  {
    case 0:
      qelfuzz::refused_cleanly_or_done([&] { LoadShapefile(file); });
      break;
    case 1:
      qelfuzz::refused_cleanly_or_done([&] { LoadPolyline(file); });
      break;
    case 2:
      qelfuzz::refused_cleanly_or_done([&] { QelOGCWKTCRSReader reader(file); });
      break;
    case 3:
      // Both loads share one guarded body, so a refusal by the first skips the second.
      qelfuzz::refused_cleanly_or_done([&] {
        LoadChannelTree(file, 0, 0);
        LoadChannelTree(file, 1, 1);
      });
      break;
    default:
      qelfuzz::refused_cleanly_or_done([&] { QelChiNetwork network(file); });
      break;
  }
  return 0;
}
