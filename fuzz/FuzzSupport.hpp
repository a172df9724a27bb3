// Shared by the fuzz targets: a scratch directory for the files an input
// becomes, the library's console output sent nowhere, and the refusal of bad
// input (the fatal stop the library throws) told apart from a finding.
#ifndef QELMO_FUZZ_SUPPORT_HPP
#define QELMO_FUZZ_SUPPORT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include "toolbox/QelFatal.hpp"

namespace qelfuzz
{
// A directory of this process, made on first use (in memory when /dev/shm exists).
inline const std::string& scratch_directory()
{
  static const std::string path = [] {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/qelmo-fuzz-XXXXXX");
    if (mkdtemp(&pattern[0]) == nullptr)
      std::abort();
    return pattern;
  }();
  return path;
}

inline std::string scratch_file(const std::string& name) { return scratch_directory() + "/" + name; }

inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void write_text(const std::string& path, const std::string& text)
{
  write_bytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Splits the input at its first "\n====\n" line into two parts (the second
// empty when there is none).
inline void split_input(const std::uint8_t* data, std::size_t size, std::string& first, std::string& second)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string marker = "\n====\n";
  const std::size_t at = text.find(marker);
  first = at == std::string::npos ? text : text.substr(0, at);
  second = at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

// Runs `body` with the console silenced; a fatal stop is a clean refusal.
template <typename Body>
void refused_cleanly_or_done(Body body)
{
  static std::streambuf* const console = std::cout.rdbuf();
  std::cout.rdbuf(nullptr);
  try
  {
    body();
  }
  catch (const QelFatalStop&)
  {
  }
  std::cout.clear();
  std::cout.rdbuf(console);
}
}  // namespace qelfuzz

#endif
