// What qelmo-hillslope-channel-coupling says about itself and the keys it reads: its banner
// and answers, and its parameter table (defaults, help texts, ranges).
#ifndef QELMO_HILLSLOPE_CHANNEL_COUPLING_PARAMETERS_HPP
#define QELMO_HILLSLOPE_CHANNEL_COUPLING_PARAMETERS_HPP

#include "app/QelParameterTable.hpp"
#include "app/QelProgramIdentity.hpp"

QelProgramIdentity coupling_identity();
QelParameterTable coupling_parameters();

#endif
