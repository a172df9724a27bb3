// QelSedimentRouting: the lithology parameters of the routing model, read and
// checked from the parameter table, and their report.
#include "raster/QelSedimentRouting.hpp"

#include <cmath>
#include <vector>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"

namespace
{
// The numbers of a comma-separated list value; a piece that is not a number
// is fatal, naming the key.
std::vector<float> list_numbers(const std::string& key, const std::string& value)
{
  std::vector<float> numbers;
  std::string::size_type start = 0;
  // Each pass takes the piece up to the next comma, or up to the end when none is left. For
  // "0.5,2" the first pass has start 0 and comma 3, the second has start 4 and no comma, which
  // ends the loop. An empty value still gives one empty piece to parse, so it does not count as an
  // empty list.
  while (true)
  {
    const std::string::size_type comma = value.find(',', start);
    const std::string piece = RemoveSpaces(RemoveControlCharacters(
        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    double number = 0;
    if (!qel_parse_double(piece, number))
      qel_fatal("\nFATAL ERROR: the parameter " + key + " holds \"" + piece + "\", which is not a number");
    numbers.push_back(static_cast<float>(number));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return numbers;
}

void require_one_per_lithology(const std::string& key, std::size_t count, int n_lithologies)
{
  if (count == static_cast<std::size_t>(n_lithologies))
    return;
  qel_fatal("Fatal error, you do not have the same number of " + key + "\nas you have lithologies");
}

// Prints the table's values for the keys 0 ... n - 1, adding 0 for a key it lacks.
void print_table_line(std::map<int, float>& table, int n)
{
  for (int key = 0; key < n; ++key)
    qel_notice_stream() << " " << table[key];
  qel_notice_stream() << std::endl;
}

const std::string Rule(51, '=');
}  // namespace

void QelSedimentRouting::create(std::string read_path, std::string file_prefix, const QelRasterReading& reading)
{
  qel_notice_stream() << "Hello friends. I am creating a QelSedimentRouting object" << std::endl;
  load_and_check(read_path, file_prefix, reading, false);
}

void QelSedimentRouting::check_parameter_values()
{
  const auto count_entry = Parameters.find("n_lithologies");
  if (count_entry == Parameters.end())
  {
    qel_warning_stream().naming("n_lithologies") << "You are missing the number of lithologies!!" << std::endl;
    qel_fatal("\nFATAL ERROR: the parameter n_lithologies is missing");
  }
  const std::string count_text = RemoveSpaces(RemoveControlCharacters(count_entry->second));
  // A count of 0 passes this test. A coefficient list that is present can then no longer match it,
  // as list_numbers yields at least one number.
  if (!qel_parse_int(count_text, NLithologies) || NLithologies < 0)
    qel_fatal("\nFATAL ERROR: the parameter n_lithologies holds \"" + count_text +
              "\", which is not a number of lithologies");

  // These default indices stand only while "lithology_indices" is absent; a list that is present
  // replaces them all.
  std::vector<int> indices;
  for (int i = 0; i < NLithologies; ++i)
    indices.push_back(i);
  const auto index_entry = Parameters.find("lithology_indices");
  if (index_entry == Parameters.end())
    qel_warning_stream().naming("lithology_indices") << "You are missing the lithology indices!!" << std::endl;
  else
  {
    const std::vector<float> numbers = list_numbers("lithology_indices", index_entry->second);
    require_one_per_lithology("lithology_indices", numbers.size(), NLithologies);
    indices.clear();
    // The cast to int drops the fraction towards zero, so 2.9 becomes index 2.
    for (float number : numbers)
      indices.push_back(static_cast<int>(std::trunc(number)));
  }

  const std::pair<const char*, std::map<int, float>*> tables[] = {
      {"erodibility_coefficients", &Erodibility}, {"fertility_coefficients", &Fertility}, {"source_1mm", &Source1mm}};
  for (const auto& [key, table] : tables)
  {
    const auto entry = Parameters.find(key);
    if (entry == Parameters.end())
    {
      qel_warning_stream().naming(key) << "You are missing the " << key << "!!" << std::endl;
      // An absent list costs only a warning, and its table keeps what it held before.
      continue;
    }
    const std::vector<float> numbers = list_numbers(key, entry->second);
    require_one_per_lithology(key, numbers.size(), NLithologies);
    // The position in the list picks the index, not the key itself: indices "3,1" with values
    // "0.5,0.2" give table[3] = 0.5 and table[1] = 0.2. Reading indices[i] stays in range because
    // both lists were checked against the same count. If an index is repeated, its later value
    // overwrites the earlier one.
    for (std::size_t i = 0; i < numbers.size(); ++i)
      (*table)[indices[i]] = numbers[i];
  }
}

void QelSedimentRouting::print_parameter_values_to_screen()
{
  qel_notice_stream() << Rule << std::endl << "Here are your parameter values" << std::endl << Rule << std::endl;
  qel_notice_stream() << "N_lithologies: " << NLithologies << std::endl;
  qel_notice_stream() << "erodibility_coefficients:" << std::endl;
  // The erodibility line runs up to its largest index: each absent key it
  // prints is added, so the table grows while it is printed.
  for (int key = 0; key < static_cast<int>(Erodibility.size()); ++key)
    qel_notice_stream() << " " << Erodibility[key];
  qel_notice_stream() << std::endl;
  // Taken only after the erodibility line, whose loop may have grown the table. With the indices 0
  // and 2 the size starts at 2, printing the absent key 1 raises it to 3, and so key 2 is reached
  // and n is 3.
  const int n = static_cast<int>(Erodibility.size());
  qel_notice_stream() << "fertility_coefficients:" << std::endl;
  print_table_line(Fertility, n);
  qel_notice_stream() << "source_1mm:" << std::endl;
  print_table_line(Source1mm, n);
  qel_notice_stream() << Rule << std::endl;
}
