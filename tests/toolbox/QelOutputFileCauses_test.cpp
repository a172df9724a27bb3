// The write stop says why the system refused the write: the errno of the
// failed open, write or rename, after the fixed start of the message.
#include "toolbox/QelOutputFile.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using qeltest::ScratchDir;

TEST(QelOutputFileCauses, AFullDiskIsNamedAsTheCause)
{
  // The temporary the writer opens beside its target is a link to
  // /dev/full, on which every write fails as on a full disk.
  ScratchDir dir;
  const std::string target = dir.file("table.csv");
  const auto result = qeltest::run_in_child([&] {
    const std::string temporary = target + ".qelmo-tmp-" + std::to_string(static_cast<long>(getpid()));
    if (symlink("/dev/full", temporary.c_str()) != 0)
      _exit(98);
    qel_write_text_file(target, std::string(100000, 'x'));
  });
  ASSERT_NE(result.exit_status, 98) << "cannot link to /dev/full";
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to " + target + " (No space left on device)\n");
  // Neither the target nor the link is left behind.
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
}

TEST(QelOutputFileCauses, ASmallWriteThatFailsOnlyWhenFlushedIsNamedToo)
{
  // A few bytes stay in the buffer until the file is finished.
  ScratchDir dir;
  const std::string target = dir.file("note.txt");
  const auto result = qeltest::run_in_child([&] {
    const std::string temporary = target + ".qelmo-tmp-" + std::to_string(static_cast<long>(getpid()));
    if (symlink("/dev/full", temporary.c_str()) != 0)
      _exit(98);
    QelOutputFile file(target);
    file.stream() << "one line\n";
    file.commit();
  });
  ASSERT_NE(result.exit_status, 98) << "cannot link to /dev/full";
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to " + target + " (No space left on device)\n");
}

TEST(QelOutputFileCauses, OpenAndRenameFailuresNameTheirCauses)
{
  // The folder is missing: the temporary cannot be created.
  const auto missing = qeltest::run_in_child([] { qel_write_text_file("/nonexistent-qelmo-dir/x.txt", "x\n"); });
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.standard_output,
            "\nFATAL ERROR: unable to write to /nonexistent-qelmo-dir/x.txt (No such file or directory)\n");

  // A directory stands where the target goes: the rename over it fails.
  ScratchDir dir;
  const std::string target = dir.file("taken");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  const auto taken = qeltest::run_in_child([&] { qel_write_text_file(target, "x\n"); });
  EXPECT_EQ(taken.exit_status, 1);
  EXPECT_EQ(taken.standard_output, "\nFATAL ERROR: unable to write to " + target + " (Is a directory)\n");
  EXPECT_EQ(qeltest::list_directory(dir.path()), std::vector<std::string>{"taken"});
}
