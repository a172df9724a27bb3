// The write stop says why the system refused the write: the errno of the
// failed open, write or rename, after the fixed start of the message. The
// temporary beside the target is always a file of the writer's own making.
#include "toolbox/QelOutputFile.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
// The name the writer tries first for the temporary of `target`.
std::string first_temporary_name(const std::string& target)
{
  return target + ".qelmo-tmp-" + std::to_string(static_cast<long>(getpid()));
}
}  // namespace

TEST(QelOutputFileCauses, ALinkPlantedAtTheTemporarysNameIsNotFollowed)
{
  // Whoever can write in the output's folder can guess the temporary's name
  // and plant a link there, to a file of the user's or to one that does not
  // exist yet; the writer must neither write through it nor create its end.
  const struct
  {
      const char* label;
      bool victim_exists;
  } cases[] = {{"a link to an existing file", true}, {"a link to a missing file", false}};
  for (const auto& c : cases)
  {
    ScratchDir dir, elsewhere;
    const std::string target = dir.file("table.csv");
    const std::string victim = elsewhere.file("precious.txt");
    if (c.victim_exists)
      qeltest::write_file(victim, "keep me\n");
    const std::string planted = first_temporary_name(target);
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0) << c.label;

    EXPECT_EQ(qel_write_text_file(target, "new table\n"), target) << c.label;

    EXPECT_EQ(qeltest::read_file(target), "new table\n") << c.label;
    struct stat status;
    ASSERT_EQ(lstat(target.c_str(), &status), 0) << c.label;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << c.label;
    if (c.victim_exists)
      EXPECT_EQ(qeltest::read_file(victim), "keep me\n") << c.label;
    else
      EXPECT_TRUE(qeltest::list_directory(elsewhere.path()).empty()) << c.label;
    // The link is another's: it is left where it was, and the writer's own
    // temporary is gone.
    ASSERT_EQ(lstat(planted.c_str(), &status), 0) << c.label;
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << c.label;
    EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 2u) << c.label;
  }
}

TEST(QelOutputFileCauses, AFileAtTheTemporarysNameIsLeftAsItIs)
{
  // A run killed earlier under the same process id left its temporary.
  ScratchDir dir;
  const std::string target = dir.file("note.txt");
  const std::string left = first_temporary_name(target);
  qeltest::write_file(left, "left by a killed run\n");
  {
    QelOutputFile file(target);
    file.stream() << "one line\n";
    file.commit();
  }
  EXPECT_EQ(qeltest::read_file(target), "one line\n");
  EXPECT_EQ(qeltest::read_file(left), "left by a killed run\n");
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 2u);
  // A writer that is dropped unfinished removes its own temporary, never that one.
  {
    QelOutputFile file(target);
    file.stream() << "unfinished\n";
  }
  EXPECT_EQ(qeltest::read_file(left), "left by a killed run\n");
  EXPECT_EQ(qeltest::read_file(target), "one line\n");
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 2u);
}

TEST(QelOutputFileCauses, ASmallWriteThatFailsOnlyWhenFlushedIsNamedToo)
{
  // A few thousand bytes stay in the buffer until the file is finished; the
  // file-size limit refuses them then, as a full disk would. (The limit
  // leaves room for the child's captured message.)
  ScratchDir dir;
  const std::string target = dir.file("note.txt");
  const auto result = qeltest::run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    qeltest::limit_resource(RLIMIT_FSIZE, 4096);
    QelOutputFile file(target);
    file.stream() << std::string(5000, 'n') << "\n";
    file.commit();
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to " + target + " (File too large)\n");
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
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

TEST(QelOutputFileCauses, EveryNameOfTheTemporaryTakenNamesTheTemporaries)
{
  // Files left at the first name and at each of the 100 after it: the stop
  // names the temporaries that could not be created, not the target.
  ScratchDir dir;
  const std::string target = dir.file("table.csv");
  const auto result = qeltest::run_in_child([&] {
    const std::string first = first_temporary_name(target);
    qeltest::write_file(first, "left\n");
    for (int k = 1; k <= 100; ++k)
      qeltest::write_file(first + "-" + std::to_string(k), "left\n");
    qel_write_text_file(target, "new\n");
  });
  // The child's own process id names its temporaries; the listing gives it.
  std::string first;
  for (const std::string& name : qeltest::list_directory(dir.path()))
    if (name.find(".qelmo-tmp-") != std::string::npos && name.find('-', name.find("tmp-") + 4) == std::string::npos)
      first = dir.file(name);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to " + target +
                                        ": its temporary file could not be created, as " + first +
                                        " and the 100 names after it, up to " + first +
                                        "-100, all exist (File exists)\n");
  EXPECT_FALSE(qeltest::file_exists(target));
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 101u);
}

namespace
{
// Writes the pair g.bil / g.hdr in `dir` through commit_pair.
void commit_new_pair(const ScratchDir& dir)
{
  QelOutputFile header_file(dir.file("g.hdr"));
  QelOutputFile data_file(dir.file("g.bil"), true);
  header_file.stream() << "new header";
  data_file.stream() << "new data";
  QelOutputFile::commit_pair(data_file, header_file);
}
}  // namespace

TEST(QelOutputFileCauses, AHeaderThatCannotBeRenamedLeavesTheOldDataFileOrNone)
{
  // The data file is renamed first; when the header's rename then fails, the
  // data file that was there is put back, and a new one with no old one
  // before it is removed: never a new data file without its header.
  const struct
  {
      const char* label;
      bool old_data;
  } cases[] = {{"no older data file", false}, {"an older data file", true}};
  for (const auto& c : cases)
  {
    ScratchDir dir;
    if (c.old_data)
      qeltest::write_file(dir.file("g.bil"), "old data");
    ASSERT_EQ(mkdir(dir.file("g.hdr").c_str(), 0755), 0);
    const auto result = qeltest::run_in_child([&] { commit_new_pair(dir); });
    EXPECT_EQ(result.exit_status, 1) << c.label;
    EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to " + dir.file("g.hdr") + " (Is a directory)\n")
        << c.label;
    if (c.old_data)
      EXPECT_EQ(qeltest::read_file(dir.file("g.bil")), "old data") << c.label;
    else
      EXPECT_FALSE(qeltest::file_exists(dir.file("g.bil"))) << c.label;
    // Nothing else is left: no temporary, no kept copy.
    EXPECT_EQ(qeltest::list_directory(dir.path()).size(), c.old_data ? 2u : 1u) << c.label;
  }
}

TEST(QelOutputFileCauses, AnOlderPairWhoseHeaderCannotBeReplacedStaysWhole)
{
  // In a sticky folder a file of another user cannot be renamed over: the
  // user's own data file is replaced, the header of another's is not, and
  // the old pair must come out as it was.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs a file of another user: run as root";
  ScratchDir dir(qeltest::ScratchAccess::EveryUser);
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  qeltest::write_file(dir.file("g.bil"), "old data");
  qeltest::write_file(dir.file("g.hdr"), "old header");
  ASSERT_EQ(chown(dir.file("g.bil").c_str(), 65534, 65534), 0);
  const auto result = qeltest::run_in_child([&] {
    qeltest::drop_superuser_rights();
    commit_new_pair(dir);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "\nFATAL ERROR: unable to write to " + dir.file("g.hdr") + " (Operation not permitted)\n");
  EXPECT_EQ(qeltest::read_file(dir.file("g.bil")), "old data");
  EXPECT_EQ(qeltest::read_file(dir.file("g.hdr")), "old header");
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 2u);
}

