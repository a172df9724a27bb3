#include "toolbox/QelOutputFile.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

using qeltest::ScratchDir;

TEST(QelOutputFile, CommitReplacesTargetAndLeavesNoTemporaryFile)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("table.csv"), "old contents\n");
  {
    QelOutputFile out(dir.file("table.csv"));
    out.stream() << "a,b\n1,2\n";
    // Until commit the old file is untouched.
    EXPECT_EQ(qeltest::read_file(dir.file("table.csv")), "old contents\n");
    out.commit();
  }
  EXPECT_EQ(qeltest::read_file(dir.file("table.csv")), "a,b\n1,2\n");
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 1u);
}

TEST(QelOutputFile, AbandonedWriteLeavesNothingBehind)
{
  ScratchDir dir;
  {
    QelOutputFile out(dir.file("half.csv"));
    out.stream() << "partial";
  }
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
}

TEST(QelOutputFile, UnwritableTargetIsFatalAndNamesTheFile)
{
  const auto result = qeltest::run_in_child([] { qel_write_text_file("/nonexistent-dir/x.csv", "x"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to /nonexistent-dir/x.csv\n");
}
