// The parameter table of every program, under the program's name, for the
// suites that hold a rule to all five.
#ifndef QELMO_TEST_PROGRAM_PARAMETER_TABLES_HPP
#define QELMO_TEST_PROGRAM_PARAMETER_TABLES_HPP

#include <vector>

#include "../../programs/qelmo-basic-metrics/parameters.hpp"
#include "../../programs/qelmo-channel-extraction/parameters.hpp"
#include "../../programs/qelmo-chi-mapping/parameters.hpp"
#include "../../programs/qelmo-cosmo-tool/parameters.hpp"
#include "../../programs/qelmo-hillslope-channel-coupling/parameters.hpp"

namespace qeltest
{
struct ProgramTable
{
    const char* program;
    QelParameterTable table;
};

inline std::vector<ProgramTable> program_parameter_tables()
{
  return {{"qelmo-basic-metrics", basic_metrics_parameters()},
          {"qelmo-channel-extraction", channel_extraction_parameters()},
          {"qelmo-chi-mapping", chi_mapping_parameters()},
          {"qelmo-cosmo-tool", cosmo_tool_parameters()},
          {"qelmo-hillslope-channel-coupling", coupling_parameters()}};
}
}  // namespace qeltest

#endif
