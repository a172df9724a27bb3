// The parameter fix-ups of the start-up and the steady-state landscape a run
// may work on instead of its DEM.
#include "steps.hpp"

#include <string>

#include "app/QelChiNumerics.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

namespace basic_metrics
{
namespace
{
// The switches that turn on basin finding, and the swath profile a swath
// method asks for.
void apply_fix_ups(QelRunParameters& parameters)
{
  if (parameters.get(keys::print_chi_data_maps))
  {
    qel_notice_stream() << "You want the chi data maps, so I am setting the basin finding to true." << std::endl;
    parameters.set(keys::find_basins, true);
  }
  if (parameters.is_set(keys::basin_outlet_csv))
  {
    qel_notice_stream()
        << "You gave me a basin outlet file, I am going to assume you want to select basins from outlets."
        << std::endl;
    parameters.set(keys::get_basins_from_outlets, true);
  }
  if (parameters.get(keys::get_basins_from_outlets))
    parameters.set(keys::find_basins, true);
  if (parameters.get(keys::calculate_swath_along_line) || parameters.get(keys::calculate_swath_along_channel))
    parameters.set(keys::calculate_swath_profile, true);
}

// ---------------------------------------------------------------------------
// Steady-state landscape
// ---------------------------------------------------------------------------

// The keys of the steady landscape that its grid bounds, as the DEM's grid
// bounds them for the DEM: the fill's slope and the hillslope gradient
// carried across the padded grid, and m/n by the drainage areas the grid
// holds (chi takes A_0 = 1 there).
void check_steady_landscape_keys(const QelProgramStartup& startup, long long padded_rows, long long padded_cols)
{
  const QelRunParameters& p = startup.parameters();
  const double resolution = p.get(keys::steady_state_resolution);
  for (const QelFloatKey* key : {&keys::min_slope_for_fill, &keys::steady_state_threshold_hillslope_gradient})
    qel_require_slope_across_grid(p, *key, padded_rows, padded_cols, resolution, "steady landscape");
  const double largest = qel_concavity_bound(qel_largest_meaningful_concavity(
      p.get(keys::steady_state_nrows), p.get(keys::steady_state_ncols), resolution, 1.0));
  const float concavity = p.get(keys::steady_state_m) / p.get(keys::steady_state_n);
  if (concavity > static_cast<float>(largest))
  {
    std::string m_text, n_text;
    p.value_text(keys::steady_state_m, m_text);
    p.value_text(keys::steady_state_n, n_text);
    startup.stop_on_parameter(keys::steady_state_m.name(), m_text,
                              "at most " + qel_format_general(largest, 4) + " times steady_state_n (" + n_text +
                                  "): beyond m/n " + qel_format_general(largest, 4) +
                                  " chi underflows to 0 or overflows on the steady landscape");
  }
}

// A diamond-square surface snapped repeatedly to the steady state of a
// stream-power law under uniform uplift; the run then works on it.
// The steady landscape's grid, and the grid of the diamond-square surface it
// starts from (rows and columns each rounded up to a power of two), must be
// ones a raster can hold; refused before any grid is allocated. A grid that
// fits but is too big for the memory ends in the out-of-memory stop.
void check_steady_landscape_size(const QelProgramStartup& startup)
{
  const QelRunParameters& p = startup.parameters();
  const long long rows = p.get(keys::steady_state_nrows), cols = p.get(keys::steady_state_ncols);
  const long long most_cells = 2147483647LL;
  const long long padded_rows = QelRaster::diamond_square_side(rows);
  const long long padded_cols = QelRaster::diamond_square_side(cols);
  if (padded_rows * padded_cols <= most_cells)
  {
    check_steady_landscape_keys(startup, padded_rows, padded_cols);
    return;
  }
  // The larger of the two is the one named.
  const bool rows_named = rows > cols;
  const std::string named = (rows_named ? keys::steady_state_nrows : keys::steady_state_ncols).name();
  const std::string other = (rows_named ? keys::steady_state_ncols : keys::steady_state_nrows).name();
  const long long value = rows_named ? rows : cols, other_value = rows_named ? cols : rows;
  if (rows * cols > most_cells)
    startup.stop_on_parameter(named, std::to_string(value),
                              "at most " + std::to_string(most_cells / other_value) + " with " + other + " of " +
                                  std::to_string(other_value) + " (a raster holds at most 2147483647 cells)");
  // The largest power of two whose padded grid with the other side's fits.
  const long long other_padded = QelRaster::diamond_square_side(other_value);
  long long most = 1;
  while (2 * most * other_padded <= most_cells)
    most *= 2;
  startup.stop_on_parameter(
      named, std::to_string(value),
      "at most " + std::to_string(most) + " with " + other + " of " + std::to_string(other_value) +
          " (the diamond-square surface is built on rows and columns each rounded up to a power of two, here " +
          std::to_string(padded_rows) + " x " + std::to_string(padded_cols) +
          ", and a raster holds at most 2147483647 cells)");
}

// Writes the landscape as "_ds_initial" (with its hillshade) in the read
// path and, snapped, as "_ds_snapped" in the write path.
void create_steady_landscape(const QelRunParameters& p)
{
  const std::string frame = "<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]";
  qel_notice_stream() << "\n\n\n\n"
                      << frame << std::endl
                      << "Hello, I am going to create a steady state landscape for you." << std::endl
                      << "I will use this steady landscape for all further analyses you requested." << std::endl
                      << frame << std::endl;
  const float min_slope = p.get(keys::min_slope_for_fill);
  const bool carve = p.get(keys::carve_before_fill);
  const float U = p.get(keys::steady_state_U);
  const float m = p.get(keys::steady_state_m);
  const float n = p.get(keys::steady_state_n);
  const float hillslope_area = p.get(keys::steady_state_threshold_hillslope_area);

  QelRasterMaker maker;
  maker.resize_and_reset(p.get(keys::steady_state_nrows), p.get(keys::steady_state_ncols),
                         p.get(keys::steady_state_resolution), 1.0f);
  // Truncated toward zero: 2.9 and 2 give the same landscape.
  qel_require_integer_value(p, keys::random_seed);
  long seed = static_cast<long>(p.get(keys::random_seed));
  const float relief_scale = 10.0f, noise = 0.25f, unused = 10.0f;
  maker.create_diamond_square_surface(p.get(keys::steady_state_ds_feature_order), relief_scale, noise, unused,
                                      min_slope, &seed);
  const QelRaster initial = maker.return_as_raster();
  const std::string initial_name = p.ReadPath + p.ReadFname + "_ds_initial";
  initial.write_raster(initial_name, "bil");
  initial.hillshade(45.0f, 315.0f, 1.0f).write_raster(initial_name + "_hs", "bil");

  const float relief = p.get(keys::steady_state_target_fluvial_relief);
  const float K = maker.tune_K_for_relief(U, relief, m, n, carve, min_slope, hillslope_area);
  qel_notice_stream() << "The value of K for your desired relief of " << relief << " is: " << K << std::endl;
  const int cycles = p.get(keys::steady_state_n_cycles);
  for (int cycle = 1; cycle <= cycles; ++cycle)
  {
    qel_progress_stream() << "\rSnap number " << cycle << " of " << cycles;
    maker.snap_to_steady(K, U, p.get(keys::steady_state_threshold_hillslope_gradient), m, n, carve, min_slope,
                         hillslope_area);
  }
  maker.return_as_raster().write_raster(p.WritePath + p.WriteFname + "_ds_snapped", "bil");
}

// The run's read and write names pointed at the snapped landscape, which the
// run then works on as its DEM.
void read_the_steady_landscape(QelRunParameters& p)
{
  qel_notice_stream() << "Updating the DEM prefix so we use the Diamond square raster as the base DEM" << std::endl;
  p.ReadFname = p.WriteFname + "_ds_snapped";
  p.WriteFname = p.ReadFname;
  p.ReadPath = p.WritePath;
}
}  // namespace

void settle_basic_metrics_settings(const QelProgramStartup& startup, QelRunParameters& p)
{
  apply_fix_ups(p);
  require_one_swath_method(p);
  if (!p.get(keys::create_a_steady_landscape))
    return;
  check_steady_landscape_size(startup);
  qel_set_run_step("creating the steady-state landscape");
  create_steady_landscape(p);
  read_the_steady_landscape(p);
}
}  // namespace basic_metrics
