// The help rows of the hillslope-channel coupling program show the defaults it runs with.
#include "HelpDefaults.hpp"

// The program's own source, with its main renamed, for its parameter table.
#define main qelmo_hillslope_channel_coupling_program_main
#include "../../programs/qelmo-hillslope-channel-coupling/main.cpp"
#undef main

TEST(QelHillslopeChannelCouplingHelp, EveryRowShowsTheDefaultInForce)
{
  qeltest::expect_help_shows_the_defaults_in_force(coupling_parameters(), {});
  qeltest::expect_readme_shows_the_table("qelmo-hillslope-channel-coupling", coupling_parameters());
}
