// QelRasterMaker: depression filling and steady-state landscapes of the
// stream-power law E = K A^m S^n under uplift U.
//
// At steady state erosion balances uplift, so a channel cell's slope to its
// receiver is (U / (K A^m))^(1/n); a hillslope cell (drainage area below A_t)
// sits at the threshold gradient S_c. A pass of the solver is the implicit
// form of that balance: one walk over the D8 node stack, in which every
// receiver is placed before its donors, sets each node from its receiver's
// new elevation. Filling and routing are redone at the start of every pass,
// so repeated passes let the drainage pattern settle on the new surface.
#include "landforms/QelRasterMaker.hpp"

#include <cmath>
#include <string>

#include "flow/QelFlowInfo.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// No flux across any side of the grid.
std::vector<std::string> closed_boundaries() { return {"n", "n", "n", "n"}; }

// The stream-power parameters of one node.
struct StreamPower
{
  float K;
  float U;
  float S_c;
};

// One pass over the stack of `flow`, receivers first, on `grid` (the filled
// surface the network was routed on). `parameters(row, col)` gives K, U and
// S_c at a node's cell.
template <typename Parameters>
void steady_state_pass(const QelFlowInfo& flow, TNT::Array2D<float>& grid, float m, float n, float A_t,
                       Parameters parameters)
{
  const std::vector<int>& stack = flow.get_SVector();
  const std::vector<int>& receivers = flow.get_Receivers();
  const std::vector<int>& contributing = flow.get_NContributingNodes();
  const float cell_area = flow.cell_area();
  const float inverse_n = static_cast<float>(1.0 / n);

  for (int node : stack)
  {
    const int receiver = receivers[node];
    if (receiver == node)
      continue;  // a base level keeps its filled elevation
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    const float dx = flow.step_length(node);
    const float area = static_cast<float>(contributing[node]) * cell_area;
    const float receiver_z = grid[flow.row_of_node(receiver)][flow.col_of_node(receiver)];
    const StreamPower p = parameters(row, col);
    float z;
    if (A_t > area)
      z = dx * p.S_c + receiver_z;
    else
      z = dx * std::pow(p.U / (std::pow(area, m) * p.K), inverse_n) + receiver_z;
    if (!std::isfinite(z))
      qel_fatal("\nFATAL ERROR: snap_to_steady: the steady-state elevation at row " + std::to_string(row) +
                ", column " + std::to_string(col) + " is not a finite number (K = " + std::to_string(p.K) +
                ", U = " + std::to_string(p.U) + ")");
    grid[row][col] = z;
  }
}
}  // namespace

void QelRasterMaker::fill_raster(float min_slope)
{
  TNT::Array2D<float> filled = return_as_raster().fill(min_slope).get_RasterData_shared();
  install_grid(filled);
}

void QelRasterMaker::raise_and_fill_raster(float min_slope)
{
  float minimum = 9999999.0f;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col) && RasterData[row][col] < minimum)
        minimum = RasterData[row][col];
  qel_notice_stream() << "Raising raster. Found the mininum elevation, it is: " << minimum << std::endl;
  TNT::Array2D<float> raised = RasterData.copy();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        raised[row][col] -= minimum;
  install_grid(raised);
  qel_notice_stream() << "Now I am filling the data" << std::endl;
  fill_raster(min_slope);
}

QelRaster QelRasterMaker::conditioned_surface(bool carve_before_fill, float min_slope) const
{
  const QelRaster surface = return_as_raster();
  if (carve_before_fill)
    return surface.Breaching_Lindsay2016().fill(min_slope);
  return surface.fill(min_slope);
}

float QelRasterMaker::tune_K_for_relief(float U, float relief, float m, float n, bool carve_before_fill,
                                        float min_slope, float A_t)
{
  QelRaster filled = conditioned_surface(carve_before_fill, min_slope);
  std::vector<std::string> boundaries = closed_boundaries();
  const QelFlowInfo flow(boundaries, filled);
  const QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(m / n, 1.0f, A_t);

  float chi_max = 0.0f;
  for (int row = 0; row < chi.get_NRows(); ++row)
    for (int col = 0; col < chi.get_NCols(); ++col)
      if (!chi.is_nodata(row, col) && chi.get_data_element(row, col) > chi_max)
        chi_max = chi.get_data_element(row, col);
  // Without a channel the relief cannot be reached by any K, and K = 0
  // would make every later steady-state pass divide by zero.
  if (chi_max == 0.0f)
    qel_fatal("\nFATAL ERROR: tune_K_for_relief: no node drains more than the threshold area of " +
              std::to_string(A_t) + " m^2, so there is no channel to set K by");

  const float K = U * std::pow(relief / chi_max, -n);
  qel_notice_stream() << "I am updating K to " << K << " to get your desired relief." << std::endl;
  return K;
}

void QelRasterMaker::snap_to_steady(float K, float U, float S_c, float m, float n, bool carve_before_fill,
                                    float min_slope, float A_t)
{
  QelRaster filled = conditioned_surface(carve_before_fill, min_slope);
  std::vector<std::string> boundaries = closed_boundaries();
  const QelFlowInfo flow(boundaries, filled);
  TNT::Array2D<float> grid = filled.get_RasterData_shared();
  const StreamPower constant{K, U, S_c};
  steady_state_pass(flow, grid, m, n, A_t, [&](int, int) { return constant; });
  install_grid(grid);
}

void QelRasterMaker::snap_to_steady(QelRaster& K, QelRaster& U, QelRaster& S_c, float m, float n,
                                    bool carve_before_fill, float min_slope, float A_t)
{
  check_same_size("snap_to_steady (K raster)", NRows, NCols, K.get_NRows(), K.get_NCols());
  check_same_size("snap_to_steady (U raster)", NRows, NCols, U.get_NRows(), U.get_NCols());
  check_same_size("snap_to_steady (S_c raster)", NRows, NCols, S_c.get_NRows(), S_c.get_NCols());
  QelRaster filled = conditioned_surface(carve_before_fill, min_slope);
  std::vector<std::string> boundaries = closed_boundaries();
  const QelFlowInfo flow(boundaries, filled);
  TNT::Array2D<float> grid = filled.get_RasterData_shared();
  const TNT::Array2D<float> k_cells = K.get_RasterData_shared();
  const TNT::Array2D<float> u_cells = U.get_RasterData_shared();
  const TNT::Array2D<float> s_cells = S_c.get_RasterData_shared();
  steady_state_pass(flow, grid, m, n, A_t, [&](int row, int col) {
    const char* missing = K.is_nodata(row, col) ? "K" : U.is_nodata(row, col) ? "U" : S_c.is_nodata(row, col) ? "S_c" : nullptr;
    if (missing)
      qel_fatal(std::string("\nFATAL ERROR: snap_to_steady: the ") + missing + " raster holds nodata at row " +
                std::to_string(row) + ", column " + std::to_string(col) + ", a cell of the flow network");
    return StreamPower{k_cells[row][col], u_cells[row][col], s_cells[row][col]};
  });
  install_grid(grid);
}
