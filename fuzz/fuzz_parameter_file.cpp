// The parameter file and its line parser: the input is a parameter file, read
// whole, typed against a table of each kind, and read again line by line.
#include "FuzzSupport.hpp"

#include "app/QelParameterParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string name = "run.driver";
  qelfuzz::write_bytes(qelfuzz::scratch_file(name), data, size);
  qelfuzz::refused_cleanly_or_done([&] {
    QelParameterParser parser(qelfuzz::scratch_directory(), name);
    const std::map<std::string, float> floats = {{"min_slope_for_fill", 0.0001f}, {"m_over_n", 0.5f}};
    const std::map<std::string, int> ints = {{"threshold_contributing_pixels", 1000}};
    const std::map<std::string, bool> bools = {{"print_fill_raster", false}};
    const std::map<std::string, std::string> strings = {{"CHeads_format", "csv"}, {"list", "1,2,3"}};
    const std::map<std::string, double> doubles = {{"step", 1.0}};
    parser.parse_all_parameters(floats, ints, bools, strings, doubles);
    QelTypedParameters typed = parser.release_typed_parameters();
    const QelStringKey list("list", "1,2,3", "A list.", "");
    typed.int_list(list, name);
    typed.float_list(list, name);
    typed.double_list(list, name);
    typed.string_list(list);
  });
  qelfuzz::refused_cleanly_or_done([&] {
    QelParameterParser parser;
    std::ifstream in(qelfuzz::scratch_file(name));
    std::string key, value;
    for (int line = 0; line < 64 && in; ++line)
      parser.QelPP_parse_line(in, key, value);
  });
  return 0;
}
