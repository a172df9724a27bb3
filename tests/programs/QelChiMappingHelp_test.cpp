// The help rows of the chi mapping program show the defaults it runs with.
#include "HelpDefaults.hpp"

// The program's own source, with its main renamed, for its parameter table.
#define main qelmo_chi_mapping_program_main
#include "../../programs/qelmo-chi-mapping/main.cpp"
#undef main

TEST(QelChiMappingHelp, EveryRowShowsTheDefaultInForce)
{
  qeltest::expect_help_shows_the_defaults_in_force(chi_mapping_parameters(), {});
  qeltest::expect_readme_shows_the_table("qelmo-chi-mapping", chi_mapping_parameters());
}
