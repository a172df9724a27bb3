// The start-up's steps in the order the programs call them, for the suites
// of the start-up itself.
#ifndef QELMO_TEST_STARTUP_HPP
#define QELMO_TEST_STARTUP_HPP

#include "app/QelProgramStartup.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

namespace qeltest
{
// The DEM as every program starts from it: its header and the DEM itself.
struct StartedDem
{
    QelRasterInfo Header;
    QelRaster DEM;
};

// The settings, the DEM's header and the loaded DEM, then the
// only_check_parameters stop: the start of every program.
StartedDem start_up_to_the_dem(QelProgramStartup& startup, int argc, char* argv[]);

// start_up_to_the_dem, then the DEM conditioned by the run's rule
// (QelFillAndRoute::create), its "_Fill" and hillshade rasters, and its
// routing: the start of the programs that route their DEM whole.
QelConditionedTerrain start_and_route(QelProgramStartup& startup, int argc, char* argv[]);
}  // namespace qeltest

#endif
