// Surface metrics, the window-size table, the rock exposure index, roughness
// and the Wiener filter.
#include "parameters.hpp"
#include "steps.hpp"

#include <string>
#include <vector>
#include <utility>

#include "raster/QelRasterFormat.hpp"
#include "spectral/QelRasterSpectral.hpp"
#include "surface/QelRasterSurfaceFit.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace basic_metrics
{
// ---------------------------------------------------------------------------
// Surface metrics, window size, REI, roughness and the Wiener filter
// ---------------------------------------------------------------------------

// The nine metric switches in the order of the fit's selection vector, with
// the suffixes of the rasters they write and the line printed first.
struct MetricOutput
{
    const QelBoolKey& Switch;
    const char* Suffix;
    const char* Message;
};

const MetricOutput kMetricOutputs[9] = {
    {keys::print_smoothed_elevation, "_SMOOTH", "Let me print the smoothed elevation raster for you."},
    {keys::print_slope, "_SLOPE", "Let me print the slope raster for you."},
    {keys::print_aspect, "_ASPECT", "Let me print the aspect raster for you."},
    {keys::print_curvature, "_CURV", "Let me print the curvature raster for you."},
    {keys::print_planform_curvature, "_PLFMCURV", "Let me print the planform curvature raster for you."},
    {keys::print_profile_curvature, "_PROFCURV", "Let me print the profile curvature raster for you."},
    {keys::print_tangential_curvature, "_TANCURV", "Let me print the tangential curvature raster for you."},
    {keys::print_point_classification, "_CLASS", "Let me print the point classification curvature raster for you."},
    {keys::print_directional_gradients, "_DDX", "Let me print the directional gradient rasters for you."},
};

SurfaceMetrics surface_metrics(const MetricsRun& run, const QelRaster& dem)
{
  std::vector<int> written(9, 0);
  bool any_switch = false;
  for (int i = 0; i < 9; ++i)
    if (run.on(kMetricOutputs[i].Switch))
    {
      written[i] = 1;
      any_switch = true;
    }
  const bool for_channels = run.on(keys::print_channel_data_plus_surface_metrics);
  if (!any_switch && !for_channels)
  {
    qel_notice_stream() << "I won't be doing any polyfitting so you have saved yourself some time!" << std::endl;
    return SurfaceMetrics();
  }
  // The flow analyses read the slope and the curvature as grids later on;
  // every other metric goes from the fit to its file a row at a time.
  std::vector<int> kept(9, 0);
  if (for_channels || run.on(keys::calculate_basin_statistics))
    kept[kSlopeMetric] = kept[kCurvatureMetric] = 1;
  qel_notice_stream() << "I am running the polyfit function. This could take some time." << std::endl;
  // The files of the switches on, in their order (the gradients' two); the
  // fit's results 8 and 9 are the east and north gradients.
  std::vector<QelRasterRowFile> files;
  std::vector<int> file_result;
  for (int i = 0; i < 9; ++i)
  {
    if (written[i] != 1)
      continue;
    const bool gradients = i == 8;
    files.push_back(dem.raster_row_file(run.prefix() + (gradients ? "_DDX" : kMetricOutputs[i].Suffix),
                                        run.extension()));
    file_result.push_back(i);
    if (gradients)
    {
      files.push_back(dem.raster_row_file(run.prefix() + "_DDY", run.extension()));
      file_result.push_back(9);
    }
  }
  SurfaceMetrics metrics = qel_polyfit_surface_metrics_by_rows(
      dem, run.Parameters.get(keys::surface_fitting_radius), kept, written,
      [&files, &file_result](int, const float* const* values) {
        for (std::size_t f = 0; f < files.size(); ++f)
          files[f].write_row(values[file_result[f]]);
      });
  // Each file is renamed into place after its line, as when each metric was
  // written from its grid in turn.
  for (std::size_t f = 0; f < files.size(); ++f)
  {
    if (file_result[f] != 9)
      qel_notice_stream() << kMetricOutputs[file_result[f]].Message << std::endl;
    files[f].commit();
  }
  return metrics;
}

// Curvature statistics at fifteen fitting radii, to choose the radius by.
void window_size_table(const MetricsRun& run, const QelRaster& dem)
{
  qel_notice_stream() << "I am going to run the calculations so you can determine the window size." << std::endl
                      << "This is extremely computationally expensive. I suggest finding a good book." << std::endl;
  const int radii[15] = {1, 2, 3, 4, 5, 7, 8, 10, 15, 20, 25, 50, 70, 90, 100};
  std::vector<int> selection(8, 0);
  selection[kCurvatureMetric] = 1;
  struct Row
  {
      int radius;
      float mean, deviation, spread;
  };
  typedef const Row& R;
  const QelTableSchema<Row> schema{{"Length_scale", [](std::ostream& out, R r) { out << r.radius; }},
                                   {"Curv_mean", [](std::ostream& out, R r) { out << r.mean; }},
                                   {"Curv_stddev", [](std::ostream& out, R r) { out << r.deviation; }},
                                   {"Curv_iqr", [](std::ostream& out, R r) { out << r.spread; }}};
  QelOutputFile out(run.prefix() + "_WindowSize.csv");
  schema.write_header(out.stream());
  for (int i = 0; i < 15; ++i)
  {
    qel_notice_stream() << "Processing surface " << i + 1 << " of " << "15" << std::endl;
    const QelRaster curvature =
        std::move(dem.calculate_polyfit_surface_metrics(static_cast<float>(radii[i]), selection)[kCurvatureMetric]);
    std::vector<float> values = curvature.get_RasterData_vector_No_NDVs();
    // A radius at which no cell has a fit gives nodata statistics.
    float mean = kNoData, deviation = kNoData, spread = kNoData;
    if (!values.empty())
    {
      float median = 0, upper = 0, lower = 0, maximum = 0;
      get_distribution_stats(values, mean, median, upper, lower, maximum);
      deviation = get_standard_deviation(values, mean);
      spread = upper - lower;
    }
    schema.write_row(out.stream(), Row{radii[i], mean, deviation, spread});
  }
  out.commit();
}

void rock_exposure_index(const MetricsRun& run, const QelRaster& dem)
{
  qel_notice_stream() << "I am caluclating the REI raster." << std::endl;
  run.write(dem.calculate_REI(run.Parameters.get(keys::REI_window_radius),
                                  run.Parameters.get(keys::REI_critical_slope)),
            "_REI");
}

void roughness_rasters(const MetricsRun& run, const QelRaster& dem)
{
  qel_notice_stream() << "I am printing the roughness rasters S1, S2, and S3. " << std::endl
                      << "See Tesmarek et al ESURF 2015 " << kRoughnessPaper << std::endl;
  dem.calculate_roughness_rasters(run.Parameters.get(keys::surface_fitting_radius),
                                      run.Parameters.get(keys::roughness_radius), run.prefix(), {1, 1, 1});
}

void wiener_filtered_dem(const MetricsRun& run, const QelRaster& dem)
{
  qel_notice_stream() << "I am running a filter to print to raster." << std::endl
                      << "This uses spectral analysis and is memory intensive. If you are working on a system with "
                         "limited memory, "
                      << std::endl
                      << "you may get a segmentation fault here!" << std::endl;
  QelRasterSpectral spectral(dem);
  const QelRaster filtered = spectral.fftw2D_wiener();
  qel_notice_stream() << "Finished getting the filtered raster. " << std::endl;
  run.write(filtered, "_Wfilt");
}
}  // namespace basic_metrics
