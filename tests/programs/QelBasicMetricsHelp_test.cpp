// The help rows of the basic metrics program show the defaults it runs with.
#include "HelpDefaults.hpp"

#include "../../programs/qelmo-basic-metrics/parameters.hpp"

TEST(QelBasicMetricsHelp, EveryRowShowsTheDefaultInForce)
{
  qeltest::expect_help_shows_the_defaults_in_force(
      basic_metrics_parameters(),
      {{"random_seed_for_categorisation_test",
        {"10", "no tool reads it; its stored value is one line feed, which the row gives by its code, 10"}}});
  qeltest::expect_readme_shows_the_table("qelmo-basic-metrics", basic_metrics_parameters());
}

TEST(QelBasicMetricsHelp, EveryRowNamesTheTypeOfItsKey)
{
  // The seed is a string key whose row gives the type of the number it holds.
  qeltest::expect_type_words_name_the_tables(basic_metrics_parameters(),
                                             {{"random_seed_for_categorisation_test", "int"}});
}
