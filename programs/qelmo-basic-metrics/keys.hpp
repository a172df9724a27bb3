// The keys that only qelmo-basic-metrics reads, each with its default, its
// range and its help texts, in one file per topic of the steps that read
// them. The order of the help files is the parameter table's
// (parameters.cpp).
#ifndef BASIC_METRICS_KEYS_HPP
#define BASIC_METRICS_KEYS_HPP

#include "app/QelSharedKeys.hpp"

namespace basic_metrics_keys
{
// The shared keys read as this program's own.
using namespace qel_keys;
}  // namespace basic_metrics_keys

#include "keys_basins.hpp"
#include "keys_channel.hpp"
#include "keys_flow.hpp"
#include "keys_landscape.hpp"
#include "keys_network.hpp"
#include "keys_surface.hpp"
#include "keys_swath.hpp"
#include "keys_terrain.hpp"

#endif
