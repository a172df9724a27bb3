// What qelmo-cosmo-tool says about itself and the keys it reads: its banner
// and answers, and its parameter table (defaults, help texts, ranges).
#ifndef QELMO_COSMO_TOOL_PARAMETERS_HPP
#define QELMO_COSMO_TOOL_PARAMETERS_HPP

#include "app/QelParameterTable.hpp"
#include "app/QelProgramIdentity.hpp"

// The method paper, cited in the banner and when the basin runs start.
inline constexpr const char* kMethodPaper = "https://doi.org/10.5194/esurf-4-655-2016";
QelProgramIdentity cosmo_tool_identity();
QelParameterTable cosmo_tool_parameters();

#endif
