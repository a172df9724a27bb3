// The base-level junctions file of a run: which one it names, its junction
// numbers, and the stop for a file that leaves no basin.
#ifndef QelJunctionFiles_HPP
#define QelJunctionFiles_HPP

#include <cstddef>
#include <string>
#include <vector>

// The base-level junctions file a run names, by its key (`key_value`) or by
// the parser's file key "baselevel junctions fname" (`parser_value`), each
// set when qel_file_is_set says so. Neither: "NULL", after `none_message`; one:
// that one, after `one_message` (none when empty); both: the key's, after a
// warning.
std::string qel_choose_baselevel_junctions_file(const std::string& key_value, const std::string& parser_value,
                                                const std::string& none_message,
                                                const std::string& one_message =
                                                    "I am loading a baselevel junctions file.");
// The integers of a base-level junctions file up to its first other word
// (named in a warning); numbers that are no junction of a network of
// `n_junctions` are skipped with a warning. Fatal, naming the file and its
// key, when it is a directory or another file that is not a regular file,
// cannot be opened, or gives no junction of the network (empty, a first word
// that is no number, numbers none of which is a junction).
std::vector<int> qel_read_baselevel_junctions(const std::string& name, int n_junctions);
// Fatal when the junctions of a base-level junctions file (`read` of them
// junctions of the network) leave none once pruned (`left`): the stop names
// the file, its key and what removed them, and the switch that prunes them
// (`pruning_key`) where a program has one.
void qel_require_junctions_left_from_file(const std::string& name, std::size_t read, std::size_t left,
                                          const std::string& pruning_key = "");

#endif
