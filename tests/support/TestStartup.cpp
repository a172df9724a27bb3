/*
 * Takes a caller's QelProgramStartup through its steps, each needing the results of those before
 * it, and names the current run step ahead of the DEM's reading, filling, writing and routing.
 */
#include "TestStartup.hpp"

#include "app/QelFillAndRoute.hpp"
#include <utility>

#include "toolbox/QelReport.hpp"

namespace qeltest
{
StartedDem start_up_to_the_dem(QelProgramStartup& startup, int argc, char* argv[])
{
  startup.read_settings(argc, argv);
  qel_set_run_step("reading the DEM");
  QelRasterInfo header = startup.read_dem_header();
  StartedDem started{std::move(header), startup.load_dem()};
  // The stop comes after the load, so a run that only checks parameters has read its DEM but
  // filled and routed nothing.
  startup.stop_if_only_checking_parameters();
  return started;
}

QelConditionedTerrain start_and_route(QelProgramStartup& startup, int argc, char* argv[])
{
  const StartedDem started = start_up_to_the_dem(startup, argc, argv);
  const QelFillAndRoute rule = QelFillAndRoute::create(startup.parameters());
  qel_set_run_step("filling the DEM");
  const QelRaster filled = rule.condition(started.DEM);
  qel_set_run_step("writing the filled DEM and the hillshade");
  startup.write_fill_and_hillshade(started.DEM, filled);
  qel_set_run_step("routing flow over the filled DEM");
  return QelConditionedTerrain(started.Header, started.DEM, filled, rule);
}
}  // namespace qeltest
