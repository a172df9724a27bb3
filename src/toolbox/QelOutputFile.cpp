#include "toolbox/QelOutputFile.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <unistd.h>

[[noreturn]] void qel_fatal(const std::string& message)
{
  std::cout << message << std::endl;
  std::exit(EXIT_FAILURE);
}

namespace
{
[[noreturn]] void unable_to_write(const std::string& path)
{
  qel_fatal("\nFATAL ERROR: unable to write to " + path);
}
}  // namespace

QelOutputFile::QelOutputFile(const std::string& target_path, bool binary)
    : TargetPath(target_path),
      TemporaryPath(target_path + ".qelmo-tmp-" + std::to_string(static_cast<long>(getpid())))
{
  std::ios::openmode mode = std::ios::out | std::ios::trunc;
  if (binary)
    mode |= std::ios::binary;
  Stream.imbue(std::locale::classic());
  Stream.open(TemporaryPath, mode);
  if (!Stream.is_open())
    unable_to_write(TargetPath);
}

QelOutputFile::~QelOutputFile()
{
  if (!Committed)
  {
    if (Stream.is_open())
      Stream.close();
    std::remove(TemporaryPath.c_str());
  }
}

void QelOutputFile::commit()
{
  if (Committed)
    return;
  Stream.flush();
  const bool written = Stream.good();
  Stream.close();
  if (!written || Stream.fail() || std::rename(TemporaryPath.c_str(), TargetPath.c_str()) != 0)
  {
    std::remove(TemporaryPath.c_str());
    unable_to_write(TargetPath);
  }
  Committed = true;
}

void qel_write_text_file(const std::string& path, const std::string& contents)
{
  QelOutputFile file(path);
  file.stream() << contents;
  file.commit();
}
