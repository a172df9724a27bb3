// What qelmo-chi-mapping says about itself and the keys it reads: its banner
// and answers, and its parameter table (defaults, help texts, ranges).
#ifndef QELMO_CHI_MAPPING_PARAMETERS_HPP
#define QELMO_CHI_MAPPING_PARAMETERS_HPP

#include "app/QelParameterTable.hpp"
#include "app/QelProgramIdentity.hpp"
#include "app/QelProgramStartup.hpp"

QelProgramIdentity chi_mapping_identity();
QelParameterTable chi_mapping_parameters();
QelStartupVariations chi_mapping_variations();

#endif
