/*
 * Settles which base-level junctions file a run uses, reads its junction numbers, and stops the
 * run with a specific message when no basin is left to analyse. The name is chosen first, then the
 * file is read against the size of the junction network, and once the caller has pruned the list,
 * the counts before and after pruning are checked. The stops share their opening and most share
 * their closing advice, so each one adds just the cause.
 */
#include "app/QelJunctionFiles.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/QelRunParameters.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelFileKinds.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

std::string qel_choose_baselevel_junctions_file(const std::string& key_value, const std::string& parser_value,
                                                const std::string& none_message, const std::string& one_message)
{
  const bool key_set = qel_file_is_set(key_value), parser_set = qel_file_is_set(parser_value);
  if (!key_set && !parser_set)
  {
    qel_notice_stream() << none_message << std::endl;
    // This is the four-letter text, not a null pointer or an empty string; a caller has to test
    // for it before reading, or it would be taken as a file name.
    return "NULL";
  }
  // Both unset has already returned, so exactly one name is set here and key_set alone tells
  // which. An empty one_message makes this choice silent.
  if (!key_set || !parser_set)
  {
    if (!one_message.empty())
      qel_notice_stream() << one_message << std::endl;
    return key_set ? key_value : parser_value;
  }
  qel_warning_stream() << "WARNING You have defined the baselevel junction file in two ways. " << std::endl
                       << "This is because the authors of QelmoTerrain created a dumb inheritance problem and can't "
                          "fix it or it will break legacy code."
                       << std::endl
                       << "I will use the newer version." << std::endl
                       << "The junctions file I am using is: " << key_value << std::endl;
  return key_value;
}

namespace
{
// The start of the stops of a junctions file that leaves no basin.
std::string no_basin_start(const std::string& name)
{
  // Ends in an open sentence with a trailing space: the caller goes on with a verb phrase such as
  // "is empty; ".
  return "\nFATAL ERROR: no basin junctions were given, so there is no basin to analyse: the base-level junctions "
         "file " + name + " (BaselevelJunctions_file) ";
}

const char* const kListJunctions = "list junction numbers of the junction table (_JN.csv) of a run with the same DEM "
                                   "and threshold_contributing_pixels.";
}  // namespace

// Keeps the numbers from 0 to n_junctions - 1 in file order, repeats included, and stops at the
// first word that is not an integer. With n_junctions 5, a file holding "3 9 1 x 2" gives 3 and 1:
// 9 is skipped with a warning, x ends the reading, and 2 is never looked at.
std::vector<int> qel_read_baselevel_junctions(const std::string& name, int n_junctions)
{
  qel_notice_stream() << "I am attempting to read base level junctions from a base level junction list." << std::endl
                      << "If this is not a simple text file that only contains integers there will be problems!"
                      << std::endl
                      << "The junctions file is: " << name << std::endl;
  // A directory opens as a stream that reads nothing.
  struct stat status;
  // A failed stat is passed over here, so that a missing file gets its own message from the open
  // below.
  if (stat(name.c_str(), &status) == 0 && !qel_non_regular_file_text(status.st_mode).empty())
    qel_fatal("\nFATAL ERROR: the base-level junctions file " + name + " (BaselevelJunctions_file) " +
              qel_non_regular_file_text(status.st_mode) +
              "; name a text file of junction numbers separated by white space.");
  std::ifstream in(name);
  if (!in)
    qel_fatal("Fatal Error: Junctions File " + name + " does not exist");
  qel_notice_stream() << "Junctions File " << name << " exists" << std::endl;
  // Whitespace-separated integers up to the first other word.
  std::vector<int> junctions;
  // Counts every integer read, also those out of range, so that a file without numbers can be told
  // from one whose numbers all lie outside the network.
  std::size_t numbers = 0;
  std::string other_word;
  long long line_number = 0, other_line = 0;
  // The break below leaves only the inner loop; testing other_word first ends this one before
  // another line is read. An extracted word is never empty, so an empty other_word means that none
  // was met.
  for (std::string line; other_word.empty() && std::getline(in, line);)
  {
    ++line_number;
    // Splitting by line serves only to give the offending word a line number; line ends otherwise
    // separate numbers just as blanks do.
    std::istringstream words(line);
    for (std::string word; words >> word;)
    {
      int junction = 0;
      if (!qel_parse_int(word, junction))
      {
        other_word = word;
        other_line = line_number;
        break;
      }
      ++numbers;
      if (junction < 0 || junction >= n_junctions)
      {
        qel_warning_stream() << "Warning: " << junction << " in " << name
                             << " is not a junction of this network; it is skipped." << std::endl;
        continue;
      }
      junctions.push_back(junction);
    }
  }
  const std::string other = "\"" + qel_excerpt(other_word) + "\" (line " + std::to_string(other_line) + ")";
  if (junctions.empty() && numbers == 0)
    qel_fatal(no_basin_start(name) + (other_word.empty() ? "is empty; "
                                                           : "holds no junction number: its first word, " + other +
                                                                 ", is not a whole number; ") +
              kListJunctions);
  // Here numbers is above 0, so the file did hold integers and each of them was out of range.
  if (junctions.empty())
    qel_fatal(no_basin_start(name) + "holds no junction number of this network; " + kListJunctions);
  // At least one junction was kept, so a stray word is only warned about. The count includes
  // skipped numbers: "3 9 1 x 2" reports 3 numbers before x although two were kept.
  if (!other_word.empty())
    qel_warning_stream() << "Warning: the base-level junctions file " << name << " holds " << other
                         << ", which is not a junction number; "
                         << (numbers == 1 ? std::string("the number before it is read")
                                          : "the " + std::to_string(numbers) + " numbers before it are read")
                         << ", the rest of the file is not." << std::endl;
  return junctions;
}

// Takes the counts before and after the caller's pruning. With read 3 and left 1 it returns
// silently; with read 3 and left 0 it stops, saying that the file lists 3 junctions and every one
// was pruned.
void qel_require_junctions_left_from_file(const std::string& name, std::size_t read, std::size_t left,
                                          const std::string& pruning_key)
{
  if (left > 0)
    return;
  // Nothing was there to prune, so blaming the pruning would mislead; the cause is worded as in
  // the reader.
  if (read == 0)
    qel_fatal(no_basin_start(name) + "holds no junction number of this network; " + kListJunctions);
  // An empty pruning_key means there is no key to suggest, and the sentence then ends after the
  // advice on basins.
  qel_fatal(no_basin_start(name) + "lists " + std::to_string(read) + (read == 1 ? " junction" : " junctions") +
            ", and every one was pruned because its basin drains to the edge of the DEM or to nodata; list "
            "junctions whose basins lie inside the DEM" +
            (pruning_key.empty() ? std::string(".") : " (or set " + pruning_key + " to false to keep them)."));
}
