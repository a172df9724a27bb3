// The help rows of the hillslope-channel coupling program show the defaults it runs with.
#include "HelpDefaults.hpp"

#include "../../programs/qelmo-hillslope-channel-coupling/parameters.hpp"

TEST(QelHillslopeChannelCouplingHelp, EveryRowShowsTheDefaultInForce)
{
  qeltest::expect_help_shows_the_defaults_in_force(coupling_parameters(), {});
  qeltest::expect_readme_shows_the_table("qelmo-hillslope-channel-coupling", coupling_parameters());
}

TEST(QelHillslopeChannelCouplingHelp, EveryRowNamesTheTypeOfItsKey)
{
  qeltest::expect_type_words_name_the_tables(coupling_parameters(), {});
}
