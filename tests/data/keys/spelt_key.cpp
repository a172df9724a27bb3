// Compiled by the suite only: a program reads its settings through key
// constants, so this spelling of a key compiles.
#include "app/QelParameterParser.hpp"
#include "keys.hpp"

int threshold_of(const QelTypedParameters& parameters)
{
  return parameters.get(channel_extraction_keys::threshold_contributing_pixels);
}
