// The help rows of the channel extraction program show the defaults it runs with.
#include "HelpDefaults.hpp"

#include "../../programs/qelmo-channel-extraction/parameters.hpp"

TEST(QelChannelExtractionHelp, EveryRowShowsTheDefaultInForce)
{
  qeltest::expect_help_shows_the_defaults_in_force(channel_extraction_parameters(), {});
  qeltest::expect_readme_shows_the_table("qelmo-channel-extraction", channel_extraction_parameters());
}

TEST(QelChannelExtractionHelp, EveryRowNamesTheTypeOfItsKey)
{
  qeltest::expect_type_words_name_the_tables(channel_extraction_parameters(), {});
}
