// One raster operation on a DEM read from disk, written back to disk, so that
// bench/compare-peers.sh can time it as a whole process beside the same
// operation of another tool (which also reads and writes its rasters).
//
//   peer_ops <operation> <input base> <output base>
//
// The input is an ENVI .bil raster; outputs are .bil rasters named
// <output base>_<what>. Operations:
//   fill       breaching then filling (the conditioned DEM the flow schemes use)
//   d8         D8 drainage area of a filled DEM
//   dinf       D-infinity contributing area of a filled DEM
//   freeman    Freeman multiple-direction area (exponent 1.1) of a filled DEM
//   sah        slope and aspect of the quadratic fit in a 3 x 3 window, and hillshade
//   polyfit    all eight quadratic-fit metrics in a 3 x 3 window
//   shielding  topographic shielding at 10 degree azimuth and zenith steps
#include <iostream>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

int main(int argc, char* argv[])
{
  if (argc != 4)
  {
    std::cout << "usage: peer_ops <fill|d8|dinf|freeman|sah|polyfit|shielding> <input base> <output base>"
              << std::endl;
    return 1;
  }
  const std::string operation = argv[1], out = argv[3];
  QelRaster dem(argv[2], "bil", QelRasterReading());
  // A 3 x 3 window: the circle reaches the diagonal neighbours, not the next ring.
  const float window = 1.5f * dem.get_DataResolution();
  if (operation == "fill")
  {
    float min_slope = 0.0001f;
    dem.Breaching_Lindsay2016().fill(min_slope).write_raster(out + "_fill", "bil");
  }
  else if (operation == "d8")
  {
    QelFlowInfo flow(dem);
    flow.write_DrainageArea_to_QelRaster().write_raster(out + "_d8", "bil");
  }
  else if (operation == "dinf")
    dem.D_inf().write_raster(out + "_dinf", "bil");
  else if (operation == "freeman")
    dem.FreemanMDFlow().write_raster(out + "_freeman", "bil");
  else if (operation == "sah" || operation == "polyfit")
  {
    const bool all = operation == "polyfit";
    const std::vector<int> selection = all ? std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}
                                           : std::vector<int>{0, 1, 1, 0, 0, 0, 0, 0};
    const std::vector<QelRaster> metrics = dem.calculate_polyfit_surface_metrics(window, selection);
    const char* names[8] = {"_elev", "_slope", "_aspect", "_curv", "_plan", "_prof", "_tang", "_class"};
    for (int k = 0; k < 8; ++k)
      if (selection[k] != 0)
        metrics[k].write_raster(out + names[k], "bil");
    if (!all)
      dem.hillshade().write_raster(out + "_hs", "bil");
  }
  else if (operation == "shielding")
    dem.TopographicShielding(10, 10).write_raster(out + "_shield", "bil");
  else
  {
    std::cout << "peer_ops: unknown operation " << operation << std::endl;
    return 1;
  }
  return 0;
}
