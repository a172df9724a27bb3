// QelCosmoRaster: the synthetic landscape of a basin whose uplift rate
// changed some time ago. The channels carry, by their chi coordinate, the new
// rate, steepness and arrival time of the change below a knickpoint and the
// old ones above it; hillslopes of constant gradient then rise from the
// channel profile with the gradient of the regime of the channel they drain
// to and take its erosion rate and timing.
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelCosmoRasterInternal.hpp"

using namespace qel_cosmo_raster_detail;

namespace
{
QelRaster with_grid(const QelRaster& model, const TNT::Array2D<float>& grid)
{
  return QelRaster(model.grid_header().with_nodata(static_cast<int>(nodata_of(model))), grid);
}

// Hillslope status values.
constexpr float kBaseLevel = 0, kOldChannel = 1, kOldHillslope = 2, kNewChannel = 3, kNewHillslope = 4;
}  // namespace

void QelCosmoRaster::calculate_step_change_rasters(QelFlowInfo& flow, std::vector<int>& nodes, QelRaster& chi,
                                                   QelRaster& erosion_rate, QelRaster& elevation,
                                                   QelRaster& timing, float age, float old_rate, float new_rate,
                                                   float knickpoint_chi, float knickpoint_elevation, float n,
                                                   float steepness_above, float steepness_below,
                                                   float outlet_elevation, float K)
{
  QelRaster::check_same_size("QelCosmoRaster::calculate_step_change_rasters", flow.get_NRows(), flow.get_NCols(),
                             chi.get_NRows(), chi.get_NCols());
  const TNT::Array2D<float> chi_values = chi.get_RasterData_shared();
  TNT::Array2D<float> rates = chi.get_RasterData(), elevations = chi.get_RasterData(), times = chi.get_RasterData();
  const float nodata = nodata_of(chi);
  for (int node : nodes)
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    const float x = chi_values[row][col];
    if (x < knickpoint_chi)
    {
      rates[row][col] = new_rate;
      elevations[row][col] = steepness_below * x + outlet_elevation;
      // The knickpoint climbs the chi profile at the constant celerity that
      // put it at knickpoint_chi after `age` years: K for n = 1 (where
      // knickpoint_chi = K age), knickpoint_chi / age otherwise. The second
      // form is written so that x below knickpoint_chi gives a time of 0 or
      // more whatever the rounding.
      if (n == 1)
        times[row][col] = K != 0 ? age - x / K : nodata;
      else
        times[row][col] = age * (1 - x / knickpoint_chi);
    }
    else
    {
      rates[row][col] = old_rate;
      elevations[row][col] = (x - knickpoint_chi) * steepness_above + knickpoint_elevation;
      times[row][col] = 0;
    }
  }
  erosion_rate = with_grid(chi, rates);
  elevation = with_grid(chi, elevations);
  timing = with_grid(chi, times);
}

void QelCosmoRaster::calculate_step_change_hillslopes(QelRaster& elevation, QelRaster& status,
                                                      QelRaster& new_elevation, QelRaster& erosion_rate,
                                                      QelRaster& timing, std::vector<std::string> boundary_conditions,
                                                      int contributing_node_threshold, float old_rate,
                                                      float old_gradient, float new_gradient)
{
  check_same_sizes("calculate_step_change_hillslopes", {&elevation, &erosion_rate, &timing});
  const TNT::Array2D<float> input = elevation.get_RasterData_shared();
  TNT::Array2D<float> heights = elevation.get_RasterData();
  TNT::Array2D<float> states = elevation.get_RasterData();
  TNT::Array2D<float> rates = erosion_rate.get_RasterData();
  TNT::Array2D<float> times = timing.get_RasterData();
  const float elevation_nodata = nodata_of(elevation);
  for (int row = 0; row < states.dim1(); ++row)
    for (int col = 0; col < states.dim2(); ++col)
      if (states[row][col] != elevation_nodata)
        states[row][col] = kBaseLevel;

  const QelFlowInfo flow(boundary_conditions, elevation);
  const std::vector<int>& stack = flow.get_SVector();
  const std::vector<int>& stack_index = flow.get_SVectorIndex();
  const std::vector<int>& contributing = flow.get_NContributingNodes();
  const std::vector<int>& receivers = flow.get_Receivers();
  const float cardinal_step = DataResolution, diagonal_step = 1.4142135f * DataResolution;

  // Receivers stand before their donors in the stack, so every receiver's
  // new elevation is set before its donors read it.
  for (int node : stack)
  {
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    const int receiver = receivers[node];
    const int receiver_row = flow.row_of_node(receiver), receiver_col = flow.col_of_node(receiver);
    if (contributing[node] > contributing_node_threshold)
    {
      states[row][col] = rates[row][col] == old_rate ? kOldChannel : kNewChannel;
      heights[row][col] = input[row][col];
      continue;
    }
    if (receiver == node)
    {
      heights[row][col] = input[row][col];
      continue;
    }
    if (states[row][col] == kBaseLevel)
    {
      // The lowest node of a hillslope not yet seen: the whole hillslope
      // (every node upslope of it, one run of the stack) takes the regime of
      // the node it drains to.
      const float r = rates[receiver_row][receiver_col];
      const float tau = times[receiver_row][receiver_col];
      const float state = r == old_rate ? kOldHillslope : kNewHillslope;
      const int first = stack_index[node];
      for (int position = first; position < first + contributing[node]; ++position)
      {
        const int member = stack[position];
        const int member_row = flow.row_of_node(member), member_col = flow.col_of_node(member);
        states[member_row][member_col] = state;
        rates[member_row][member_col] = r;
        times[member_row][member_col] = tau;
      }
    }
    const int code = flow.retrieve_flow_length_code_of_node(node);
    const float flow_step = code == 1 ? cardinal_step : code == 2 ? diagonal_step : -99.0f;
    const float h = heights[receiver_row][receiver_col];
    if (states[row][col] == kOldHillslope)
      heights[row][col] = flow_step * old_gradient + h;
    else if (states[row][col] == kNewHillslope)
      heights[row][col] = flow_step * new_gradient + h;
    else
      heights[row][col] = input[row][col];
  }

  new_elevation = with_grid(elevation, heights);
  status = with_grid(elevation, states);
  erosion_rate = with_grid(erosion_rate, rates);
  timing = with_grid(timing, times);
}
