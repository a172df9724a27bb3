// Synthetic cosmogenic runs for the QelCosmoData suites: a georeferenced DEM
// of a few valleys at high latitude, samples placed on its channels with
// known concentrations, synthetic atmosphere grids, and the raster list and
// parameter file of the run, all in one scratch directory.
#ifndef QELMO_COSMO_DATA_FIXTURES_HPP
#define QELMO_COSMO_DATA_FIXTURES_HPP

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "AtmosphereFixture.hpp"
#include "SteadyStateLandscape.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"
#include "cosmo/QelCosmoData.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

namespace cosmodatafix
{
// A DEM in UTM zone 33 N with its south-west corner at (500000, 7000000)
// (about 63 degrees north), 30 m cells, height(row, col) in metres.
inline QelRaster utm_dem(int rows, int cols, const std::function<float(int, int)>& height, float cellsize = 30)
{
  std::vector<float> cells;
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
      cells.push_back(height(row, col));
  QelRaster dem = qeltest::raster_of(rows, cols, cells, -9999, 500000, 7000000, cellsize);
  dem.impose_georeferencing_UTM(33, "N");
  return dem;
}

// Three V valleys side by side draining to the south edge: the valley floors
// are the columns 10, 30 and 50, the ridges between them columns 20 and 40.
inline float three_valleys(int row, int col, int rows)
{
  const int floor = col < 20 ? 10 : col < 40 ? 30 : 50;
  return 200.0f + 6.0f * static_cast<float>(rows - 1 - row) + 9.0f * static_cast<float>(std::abs(col - floor));
}

struct Sample
{
    std::string name;
    int row, col;  // cell of the DEM; a row of -1000 puts the sample off the DEM
    std::string nuclide;
    double concentration, uncertainty;
    std::string standard = "07KNSTD";
};

// A run in a scratch directory: path() + "run" is its prefix.
struct CosmoRun
{
    explicit CosmoRun(const QelRaster& dem_raster) : dem(dem_raster)
    {
      qeltest::write_standard_atmosphere(path());
      QelRecordedReport quiet;
      dem.write_raster(dem_name(), "bil");
    }
    std::string path() const { return dir.path() + "/"; }
    std::string dem_name() const { return path() + "dem"; }

    // Latitude and longitude of a cell centre (WGS 84).
    void lat_long(int row, int col, double& latitude, double& longitude) const
    {
      QelCoordinateConverterLLandUTM converter;
      if (row < -100)
      {
        latitude = 40;
        longitude = 10;
        return;
      }
      dem.get_lat_and_long_locations(row, col, latitude, longitude, converter);
    }
    void write_samples(const std::vector<Sample>& samples, const std::string& prefix = "run") const
    {
      std::string text = "Sample_name,Latitude,Longitude,Nuclide,Concentration,Uncertainty,Standardisation\n";
      for (const Sample& s : samples)
      {
        double latitude = 0, longitude = 0;
        lat_long(s.row, s.col, latitude, longitude);
        char line[512];
        std::snprintf(line, sizeof line, "%s,%.10f,%.10f,%s,%.10g,%.10g,%s\n", s.name.c_str(), latitude, longitude,
                      s.nuclide.c_str(), s.concentration, s.uncertainty, s.standard.c_str());
        text += line;
      }
      qeltest::write_file(path() + prefix + "_CRNData.csv", text);
    }
    void write_rasters(const std::string& text, const std::string& prefix = "run") const
    {
      qeltest::write_file(path() + prefix + "_CRNRasters.csv", text);
    }
    // The parameter file: the atmosphere grids of the scratch directory,
    // then `extra` lines.
    void write_parameters(const std::string& extra = "", const std::string& prefix = "run") const
    {
      qeltest::write_file(path() + prefix + ".CRNParam", "path_to_atmospheric_data: " + path() + "\n" + extra);
    }
    // The run, its messages kept quiet.
    QelCosmoData load(const std::string& prefix = "run") const
    {
      QelRecordedReport quiet;
      return QelCosmoData(path(), prefix, QelRasterReading());
    }

    qeltest::ScratchDir dir;
    QelRaster dem;
};

// A steady-state landscape of 40 x 60 cells of 30 m (relief some hundred
// metres, base level 100 m along the south edge), placed at 63 degrees north.
inline QelRaster dendritic_dem()
{
  const qeltest::SteadyStateLandscape landscape = qeltest::steady_state_landscape(40, 60, 0.001, 2e-5, 0.45);
  return utm_dem(40, 60, [&](int row, int col) { return 100.0f + landscape.dem.get_data_element(row, col); });
}

// The routing and channel network a run builds on a DEM with its default
// parameters (minimum slope 0.0001, 12 contributing pixels, no-flux edges).
struct Network
{
    explicit Network(const QelRaster& dem)
    {
      QelRecordedReport quiet;
      float min_slope = 0.0001f;
      filled = dem.fill(min_slope);
      std::vector<std::string> boundaries(4, "n");
      flow = QelFlowInfo(boundaries, filled);
      QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      network = QelJunctionNetwork(flow.get_sources_index_threshold(contributing, 12), flow);
    }
    void cell_of_junction(int junction, int& row, int& col) const
    {
      flow.retrieve_current_row_and_col(network.get_Node_of_Junction(junction), row, col);
    }
    bool is_upstream(int downstream_junction, int junction) const
    {
      return flow.is_node_upstream(network.get_Node_of_Junction(downstream_junction),
                                   network.get_Node_of_Junction(junction)) == 1;
    }
    QelRaster filled;
    QelFlowInfo flow;
    QelJunctionNetwork network;
};

using qeltest::relative_difference;
}  // namespace cosmodatafix

#endif
