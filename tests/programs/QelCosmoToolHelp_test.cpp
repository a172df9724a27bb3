// The help rows of the cosmogenic program show the defaults it runs with.
#include "HelpDefaults.hpp"

#include "../../programs/qelmo-cosmo-tool/parameters.hpp"

TEST(QelCosmoToolHelp, EveryRowShowsTheDefaultInForce)
{
  qeltest::expect_help_shows_the_defaults_in_force(cosmo_tool_parameters(), {});
  qeltest::expect_readme_shows_the_table("qelmo-cosmo-tool", cosmo_tool_parameters());
}
