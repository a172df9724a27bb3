// What qelmo-channel-extraction says about itself and the keys it reads: its banner
// and answers, and its parameter table (defaults, help texts, ranges).
#ifndef QELMO_CHANNEL_EXTRACTION_PARAMETERS_HPP
#define QELMO_CHANNEL_EXTRACTION_PARAMETERS_HPP

#include "app/QelParameterTable.hpp"
#include "app/QelProgramIdentity.hpp"

QelProgramIdentity channel_extraction_identity();
QelParameterTable channel_extraction_parameters();

#endif
