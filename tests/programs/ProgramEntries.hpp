// The main functions of the five programs, compiled into the program suites
// under names of their own (tests/CMakeLists.txt), for runs in a child of the
// suite's process that read the report by channel (ProgramReports.hpp).
#ifndef QELMO_PROGRAM_ENTRIES_HPP
#define QELMO_PROGRAM_ENTRIES_HPP

int qelmo_basic_metrics_entry(int argc, char* argv[]);
int qelmo_channel_extraction_entry(int argc, char* argv[]);
int qelmo_chi_mapping_entry(int argc, char* argv[]);
int qelmo_cosmo_tool_entry(int argc, char* argv[]);
int qelmo_hillslope_channel_coupling_entry(int argc, char* argv[]);

#endif
