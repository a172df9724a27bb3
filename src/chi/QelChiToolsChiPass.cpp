// Chi of a fixed node set for any m/n: the set closed downstream, ordered
// with every receiver before its donors, and integrated in one forward pass
// per value.
#include <algorithm>
#include <cmath>

#include "chi/QelChiToolsConcavity.hpp"
#include "flow/QelChiStep.hpp"

QelChiTools::ChiPass::ChiPass(const QelFlowInfo& flow, const std::vector<int>& targets, const QelRaster* discharge)
{
  if (discharge != nullptr)
    flow.check_same_grid(*discharge);
  build(flow, targets, -1, 0, discharge);
}

QelChiTools::ChiPass::ChiPass(const QelFlowInfo& flow, const std::vector<int>& targets, int outlet,
                              int minimum_pixels)
{
  flow.check_node(outlet);
  build(flow, targets, outlet, minimum_pixels, nullptr);
}

void QelChiTools::ChiPass::build(const QelFlowInfo& flow, const std::vector<int>& targets, int outlet,
                                 int minimum_pixels, const QelRaster* discharge)
{
  const std::vector<int>& receivers = flow.get_Receivers();
  const std::vector<int>& stack_position = flow.get_SVectorIndex();
  const std::vector<int>& contributing = flow.get_NContributingNodes();
  const bool from_outlet = outlet >= 0;
  const long run_start = from_outlet ? stack_position[outlet] : 0;
  const long run_end = from_outlet ? run_start + contributing[outlet] : 0;
  // Where chi is 0: the outlet, or a base level.
  auto is_start = [&](int node) { return from_outlet ? node == outlet : receivers[node] == node; };
  auto is_covered = [&](int node) {
    if (!from_outlet)
      return true;
    const long position = stack_position[node];
    return position >= run_start && position < run_end && (node == outlet || contributing[node] >= minimum_pixels);
  };

  // The covered targets and every node below them to where chi is 0, each
  // once, with its slot recorded by its stack position within the run. Below
  // a covered node every node is covered: its receiver drains more pixels
  // and lies in the same run. Each walk from a target stops at a node met
  // before; its new nodes are placed lowest first, so every receiver takes
  // a slot before its donors.
  const long first_position = from_outlet ? run_start : 0;
  std::vector<int> slot_at(static_cast<std::size_t>(from_outlet ? run_end - run_start : flow.get_NDataNodes()), -1);
  auto slot_of = [&](int node) -> int& {
    return slot_at[static_cast<std::size_t>(stack_position[node] - first_position)];
  };
  std::vector<int> nodes, walk;
  for (int target : targets)
  {
    flow.check_node(target);
    if (!is_covered(target) || slot_of(target) >= 0)
      continue;
    walk.clear();
    for (int node = target;; node = receivers[node])
    {
      if (slot_of(node) >= 0)
        break;
      slot_of(node) = 0;
      walk.push_back(node);
      if (is_start(node))
        break;
    }
    for (auto node = walk.rbegin(); node != walk.rend(); ++node)
    {
      slot_of(*node) = static_cast<int>(nodes.size());
      nodes.push_back(*node);
    }
  }

  const float cell_area = flow.cell_area();
  Receiver.resize(nodes.size());
  Step.resize(nodes.size());
  Area.resize(nodes.size());
  for (std::size_t s = 0; s < nodes.size(); ++s)
  {
    const int node = nodes[s];
    Receiver[s] = is_start(node) ? -1 : slot_of(receivers[node]);
    Step[s] = flow.step_length(node);
    Area[s] = discharge != nullptr
                  ? discharge->get_data_element(flow.row_of_node(node), flow.col_of_node(node))
                  : static_cast<float>(contributing[node]) * cell_area;
  }
  TargetSlot.resize(targets.size());
  for (std::size_t t = 0; t < targets.size(); ++t)
    TargetSlot[t] = is_covered(targets[t]) ? slot_of(targets[t]) : -1;
}

void QelChiTools::ChiPass::run(float m_over_n, float A_0, std::vector<float>& chi) const
{
  Work.resize(Step.size());
  // The flow routing's chi step, so that the values agree to the last bit.
  for (std::size_t s = 0; s < Step.size(); ++s)
    Work[s] = Receiver[s] < 0 ? 0.0f : qel_chi_step_own_area(Step[s], Area[s], m_over_n, A_0) + Work[Receiver[s]];
  chi.resize(TargetSlot.size());
  for (std::size_t t = 0; t < TargetSlot.size(); ++t)
    if (TargetSlot[t] >= 0)
      chi[t] = Work[static_cast<std::size_t>(TargetSlot[t])];
}
