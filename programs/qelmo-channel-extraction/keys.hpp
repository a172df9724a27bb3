// The keys that only qelmo-channel-extraction reads, each with its default, its range and
// its help texts.

#ifndef CHANNEL_EXTRACTION_KEYS_HPP
#define CHANNEL_EXTRACTION_KEYS_HPP

#include "app/QelSharedKeys.hpp"

namespace channel_extraction_keys
{
// The shared keys read as this program's own.
using namespace qel_keys;


// Defines settings as inline constants, one shared object for all the sources that include them,
// each carrying its key text, default and help, and for the numeric ones a lower limit of 0.
// Shared keys are reachable through the same namespace, so one alias serves both kinds. Float
// defaults are given as a number and as text, which have to be changed together.
inline const QelFloatKey curvature_threshold = QelFloatKey(
    "curvature_threshold", 0.100000001f, "0.1",
    "For the Pelletier method this is the threshold of tangential curvature for a channel head.",
    "In 1/m")
    .at_least(0);

// An area, not a cell count: 400 is 4 cells on a 10 m grid but 400 cells on a 1 m grid.
inline const QelFloatKey minimum_drainage_area = QelFloatKey(
    "minimum_drainage_area", 400.0f, "400",
    "For the Pelletier method this is the minimum drainage area, at the foot of its first channel link, for a "
    "channel head.",
    "In m^2")
    .at_least(0);

inline const QelIntKey number_of_junctions_dreich = QelIntKey(
    "number_of_junctions_dreich", 1,
    "For driech the number of junctions to pass to construct the chi profile at the upstream end of the channel.",
    "Applies only to dreich")
    .at_least(0);

// On by default, and main counts it as a step after the fill, so a run meant only to fill has to
// switch it off.
inline const QelBoolKey print_area_threshold_channels = QelBoolKey(
    "print_area_threshold_channels", true,
    "Prints the channel network determined by an area threshold.",
    "Output is a csv file.");

inline const QelBoolKey print_dreich_channels = QelBoolKey(
    "print_dreich_channels", false,
    "Prints the channel network determined by the driech method.",
    "Output is a csv file.");

inline const QelBoolKey print_pelletier_channels = QelBoolKey(
    "print_pelletier_channels", false,
    "Prints the channel network determined by the Pelletier method.",
    "Output is a csv file.");

}  // namespace channel_extraction_keys

#endif
