// The help rows of the chi mapping program show the defaults it runs with.
#include "HelpDefaults.hpp"

#include "../../programs/qelmo-chi-mapping/parameters.hpp"

TEST(QelChiMappingHelp, EveryRowShowsTheDefaultInForce)
{
  qeltest::expect_help_shows_the_defaults_in_force(chi_mapping_parameters(), {});
  qeltest::expect_readme_shows_the_table("qelmo-chi-mapping", chi_mapping_parameters());
}

TEST(QelChiMappingHelp, EveryRowNamesTheTypeOfItsKey)
{
  qeltest::expect_type_words_name_the_tables(chi_mapping_parameters(), {});
}
