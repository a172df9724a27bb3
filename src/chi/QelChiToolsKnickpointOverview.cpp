// Denoised drops along flow paths turned into rasters: the knickpoint
// overview over every flow path of the grid (denoised relief, chi, the
// denoised chi-elevation gradient and its change per unit chi), and the
// river prefilter that rebuilds every channel's profile from its denoised
// drops.
#include "chi/QelChiTools.hpp"

#include <cmath>

#include "flow/QelChiStep.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The denoising weight of the overview's drops and gradients.
const double OverviewLambda = 10.0;

// The raster must cover the flow routing's grid, whose rows and columns
// index it.
void check_covers_flow_grid(const QelRaster& raster, const QelFlowInfo& flow, const std::string& what)
{
  // Cells are looked up by the routing's rows and columns, so a raster smaller in either direction
  // would be read past its end. A larger one passes.
  if (raster.get_NRows() < flow.get_NRows() || raster.get_NCols() < flow.get_NCols())
    qel_fatal("FATAL ERROR: the " + what + " raster has " + std::to_string(raster.get_NRows()) + " rows and " +
              std::to_string(raster.get_NCols()) + " columns; the flow routing has " +
              std::to_string(flow.get_NRows()) + " rows and " + std::to_string(flow.get_NCols()) + " columns.");
}

// Non-finite cells (a zero drainage area or chi step) become nodata.
void finite_or_nodata(TNT::Array2D<float>& grid, float ndv)
{
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      if (!std::isfinite(grid[row][col]))
        grid[row][col] = ndv;
}
}  // namespace

// Paths are walked from their lowest node up, and four grids are filled on the way. The first node
// of a path starts from the values its receiver already has in those grids, so the path holding
// that receiver has to come earlier in the list; otherwise the starting zeros of the receiver cell
// are used. Nothing is written to file until the last path is done.
void QelChiTools::generate_knickpoint_overview(const QelFlowInfo& flow, const QelRaster& elevation, const QelRaster& drainage_area,
                                               float m_over_n, float A_0, std::string prefix)
{
  check_covers_flow_grid(elevation, flow, "elevation");
  check_covers_flow_grid(drainage_area, flow, "drainage-area");
  qel_notice_stream() << "Building knickpoint Overview metrics" << std::endl;
  const std::vector<std::vector<int>> paths = flow.get_vectors_of_flow(elevation);

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> denoised(NRows, NCols, ndv), chi(NRows, NCols, ndv), curvature(NRows, NCols, ndv),
      gradient(NRows, NCols, ndv);
  // Zero marks a cell that has an elevation and nodata one that has none. The anchoring test below
  // reads this mark from the denoised grid, so it must be set before the first path.
  for (int row = 0; row < NRows && row < elevation.get_NRows(); ++row)
    for (int col = 0; col < NCols && col < elevation.get_NCols(); ++col)
      if (elevation.get_data_element(row, col) != ndv)
        denoised[row][col] = chi[row][col] = curvature[row][col] = gradient[row][col] = 0.0f;

  qel_notice_stream() << "Processing the metrics: I have to process " << paths.size() << " flow vectors."
                      << std::endl;
  // The buffers are kept from path to path. The gradients and chi steps, which an unanchored first
  // node leaves unwritten, are refilled with zeros for each path so that no value of the previous
  // path stays behind.
  std::vector<int> rows, cols, receiver_rows, receiver_cols;
  std::vector<bool> anchored;
  std::vector<double> z, drops, gradients, chi_steps;
  for (const std::vector<int>& V : paths)
  {
    const std::size_t n = V.size();
    rows.resize(n);
    cols.resize(n);
    receiver_rows.resize(n);
    receiver_cols.resize(n);
    anchored.assign(n, false);
    z.resize(n);
    drops.resize(n);
    gradients.assign(n, 0.0);
    chi_steps.assign(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
    {
      int receiver = 0;
      flow.retrieve_current_row_and_col(V[j], rows[j], cols[j]);
      flow.retrieve_receiver_information(V[j], receiver, receiver_rows[j], receiver_cols[j]);
      z[j] = elevation.get_data_element(rows[j], cols[j]);
      // A node is measured from its receiver unless it is a base level or
      // its receiver has no denoised elevation; every node above the first
      // drains to the node before it, which this path gives one.
      anchored[j] = j > 0 || (receiver != V[j] && denoised[receiver_rows[j]][receiver_cols[j]] != ndv);
    }

    int receiver_of_first = 0;
    flow.retrieve_receiver_information(V[0], receiver_of_first);
    drops[0] = receiver_of_first == V[0] ? 0.0 : z[0] - elevation.get_data_element(receiver_rows[0], receiver_cols[0]);
    for (std::size_t j = 1; j < n; ++j)
      drops[j] = z[j] - z[j - 1];
    // The elevation must not fall going up a path: equal heights give a drop of 0 and pass, a node
    // lower than its receiver does not.
    for (double drop : drops)
      if (drop < 0)
        qel_fatal("Knickpoint overview failure: got contradictory elevations");

    std::vector<double> T = n >= 3 ? TV1D_denoise_v2(drops, OverviewLambda) : std::vector<double>(n, get_median(drops));
    double level = 0.0;
    // An unanchored path starts at 0, so its levels are heights above its first node and T[0] is
    // left out. If the denoised drops were 0, 2 and 3, the levels would be 0, 2 and 5.
    if (anchored[0])
      level = denoised[receiver_rows[0]][receiver_cols[0]] + T[0];
    denoised[rows[0]][cols[0]] = static_cast<float>(level);
    for (std::size_t j = 1; j < n; ++j)
    {
      level += T[j];
      denoised[rows[j]][cols[j]] = static_cast<float>(level);
    }

    // Chi by the mean drainage area of each step, and the gradient of the
    // denoised elevation in chi.
    for (std::size_t j = 0; j < n; ++j)
    {
      if (!anchored[j])
      {
        chi[rows[j]][cols[j]] = 0.0f;
        continue;
      }
      double x = 0, y = 0, x_receiver = 0, y_receiver = 0;
      flow.get_x_and_y_locations(rows[j], cols[j], x, y);
      flow.get_x_and_y_locations(receiver_rows[j], receiver_cols[j], x_receiver, y_receiver);
      const double step = std::sqrt((x - x_receiver) * (x - x_receiver) + (y - y_receiver) * (y - y_receiver));
      chi_steps[j] = qel_chi_step_mean_area(step, drainage_area.get_data_element(rows[j], cols[j]),
                                            drainage_area.get_data_element(receiver_rows[j], receiver_cols[j]),
                                            m_over_n, A_0);
      // The receiver's chi must already be stored. Within the path this holds because the loop
      // goes upstream and the receiver of node j is node j - 1.
      chi[rows[j]][cols[j]] = static_cast<float>(chi[receiver_rows[j]][receiver_cols[j]] + chi_steps[j]);
      gradients[j] = (static_cast<double>(denoised[rows[j]][cols[j]]) -
                      denoised[receiver_rows[j]][receiver_cols[j]]) / chi_steps[j];
    }

    const std::vector<double> G = n >= 2 ? TV1D_denoise_v2(gradients, OverviewLambda) : gradients;
    for (std::size_t j = 0; j < n; ++j)
    {
      if (!anchored[j])
      {
        gradient[rows[j]][cols[j]] = 0.0f;
        curvature[rows[j]][cols[j]] = 0.0f;
        continue;
      }
      gradient[rows[j]][cols[j]] = static_cast<float>(G[j]);
      // This compares with the receiver's gradient as stored in the grid, so gradients have to be
      // written going upstream, each before the node above needs it. A gradient of 12 above a
      // receiver at 10 over a chi step of 0.5 gives 4.
      curvature[rows[j]][cols[j]] = static_cast<float>(
          (static_cast<double>(gradient[rows[j]][cols[j]]) - gradient[receiver_rows[j]][receiver_cols[j]]) /
          chi_steps[j]);
    }
  }

  qel_notice_stream() << std::endl
                      << "Done with calculation, now writing to file the different rasters " << std::endl;
  auto write = [&](TNT::Array2D<float>& grid, const std::string& suffix, const char* done) {
    finite_or_nodata(grid, ndv);
    QelRaster(grid_header(), grid).write_raster(prefix + suffix, "bil");
    qel_notice_stream() << done;
  };
  write(denoised, "_denoised_dem", " Denoised elevation OK ");
  write(chi, "_chi_glob", " Chi global raster OK ");
  write(curvature, "_Cchi_TVD", " Curvature from TVD elevation OK ");
  write(gradient, "_Mchi_TVD", " Chi-z gradient from TVD elevation OK ");
  qel_notice_stream() << std::endl;
}

// The drops of a channel are taken from the input, denoised, and summed up again from the
// channel's lower end. Cells off the channels keep their input value. The channel lists are
// rebuilt first, which needs a filled NodeSequence.
QelRaster QelChiTools::prefilter_river_topography(const QelRaster& elevation, const QelFlowInfo& flow, double lambda)
{
  check_covers_flow_grid(elevation, flow, "elevation");
  TNT::Array2D<float> grid = elevation.get_RasterData();
  set_map_of_source_and_node(flow, 5);

  // Keys by first appearance, so that every tributary is anchored on its
  // receiving channel's rebuilt profile.
  std::vector<int> keys;
  int previous_key = -9999;
  for (int node : NodeSequence)
  {
    const int key = SourceKeysMap.get(node);
    if (key != previous_key)
      keys.push_back(key);
    previous_key = key;
  }

  const float ndv = static_cast<float>(NoDataValue);
  auto input_at = [&elevation, &flow](int node) {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    return elevation.get_data_element(row, col);
  };
  std::vector<double> drops;
  for (int key : keys)
  {
    const std::vector<int>* found = SourceNodesMap.find(key);
    if (!found || found->empty())
      continue;
    const std::vector<int>& nodes = *found;
    const std::size_t n = nodes.size();
    const int last = nodes.back();
    int receiver = 0, receiver_row = 0, receiver_col = 0;
    flow.retrieve_receiver_information(last, receiver, receiver_row, receiver_col);
    const float last_elevation = input_at(last);
    // A last node that is its own receiver, or that has no elevation, is measured from itself,
    // giving a drop of 0. With 105 at the last node and 100 at its receiver the drop is 5.
    const double base = (receiver != last && last_elevation != ndv) ? input_at(receiver) : last_elevation;

    drops.resize(n);
    drops[n - 1] = last_elevation - base;
    for (std::size_t i = 0; i + 1 < n; ++i)
      drops[i] = static_cast<double>(input_at(nodes[i])) - input_at(nodes[i + 1]);
    const std::vector<double> T = n >= 2 ? TV1D_denoise_v2(drops, lambda) : drops;

    // The start is read from the grid being rebuilt, not through input_at, so a tributary joins
    // the new profile of its receiving channel. With 100 here and denoised drops 4, 3 and 2 from
    // top to bottom, the nodes come to 102, 105 and 109 going up.
    double level = grid[receiver_row][receiver_col];
    for (std::size_t i = n; i-- > 0;)
    {
      // The drop is added before the bounds test, so a skipped node still passes its height on to
      // the nodes above it.
      level += T[i];
      int row = 0, col = 0;
      flow.retrieve_current_row_and_col(nodes[i], row, col);
      if (row < 0 || col < 0 || row >= NRows || col >= NCols || row >= grid.dim1() || col >= grid.dim2())
      {
        qel_warning_stream().counting(1) << "DEBUGWARNING::Unreal Node here ?!" << std::endl;
        continue;
      }
      grid[row][col] = static_cast<float>(level);
    }
    qel_notice_stream() << "done" << std::endl;
  }
  return QelRaster(grid_header(), grid);
}
