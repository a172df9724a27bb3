// Point tables and channel-heads files: the input is a CSV table, read as a
// point table on a small UTM grid (converted to UTM, placed on the grid and
// its flow routing, written as GeoJSON) and as a channel-heads file by node,
// by row and column and by coordinates.
#include "FuzzSupport.hpp"

#include "flow/QelFlowInfo.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterFormat.hpp"

namespace
{
// A 12 x 12 tilted plane in UTM zone 33 north, and its flow routing.
struct Grid
{
    QelRaster Surface;
    QelFlowInfo FlowInfo;
    Grid()
    {
      const int side = 12;
      TNT::Array2D<float> cells(side, side);
      for (int row = 0; row < side; ++row)
        for (int col = 0; col < side; ++col)
          cells[row][col] = static_cast<float>(100 + 2 * row + col);
      QelGeoReferencing georeferencing;
      qel_impose_georeferencing_UTM(georeferencing, side, 400000.0f, 5000000.0f, 10.0f, 33, "N");
      Surface = QelRaster(side, side, 400000.0f, 5000000.0f, 10.0f, -9999.0f, cells, georeferencing);
      std::vector<std::string> boundary(4, "n");
      FlowInfo.create(boundary, Surface);
    }
};

const Grid& grid()
{
  static const Grid* const instance = [] {
    Grid* g = nullptr;
    qelfuzz::refused_cleanly_or_done([&] { g = new Grid(); });
    return g;
  }();
  return *instance;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const Grid& g = grid();
  const std::string base = qelfuzz::scratch_file("points");
  qelfuzz::write_bytes(base + ".csv", data, size);
  qelfuzz::refused_cleanly_or_done([&] {
    QelRaster surface = QelRaster::sharing(g.Surface);
    QelSpatialCSVReader table(surface, base + ".csv");
    std::vector<float> x, y;
    table.get_x_and_y_from_latlong(x, y);
    QelFlowInfo flow_info = g.FlowInfo;
    table.get_nodeindices_from_lat_long(flow_info);
    table.print_data_to_geojson(base + ".geojson");
  });
  for (int input_switch = 0; input_switch < 3; ++input_switch)
    qelfuzz::refused_cleanly_or_done(
        [&] { g.FlowInfo.Ingest_Channel_Heads(base, "csv", input_switch, QelRasterReading()); });
  return 0;
}
