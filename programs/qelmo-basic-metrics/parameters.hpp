// What qelmo-basic-metrics says about itself and the keys it reads: its banner
// and answers, and its parameter table (defaults, help texts, ranges).
#ifndef QELMO_BASIC_METRICS_PARAMETERS_HPP
#define QELMO_BASIC_METRICS_PARAMETERS_HPP

#include "app/QelParameterTable.hpp"
#include "app/QelProgramIdentity.hpp"

// The roughness paper, cited in the banner and when the rasters are made.
inline constexpr const char* kRoughnessPaper = "https://doi.org/10.5194/esurf-3-483-2015";
QelProgramIdentity basic_metrics_identity();
QelParameterTable basic_metrics_parameters();

#endif
