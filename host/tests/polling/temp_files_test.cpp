// Tests of a job's temporary file: its name, its private folder, its removal.
#include "polling/temp_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "file_size_limit.hpp"
#include "platform/files.hpp"
#include "test_documents.hpp"

namespace orvanel::polling {
namespace {

using testdoc::Bytes;

TEST(TempJobFile, NamesFollowTheJobAndThePrinter) {
  struct Case {
    const char* job_id;
    const char* printer;
    const char* ext;
    const char* name;
  };
  const Case cases[] = {
      {"1042", "HP LaserJet 4", "pdf", "tamsel_raw_job_1042_HP_LaserJet_4.pdf"},
      {"a/b\\c", "P", "png", "tamsel_raw_job_a_b_c_P.png"},
      {"7", "\\\\server\\share", "pdf", "tamsel_raw_job_7___server_share.pdf"},
      {"job 1.2", "x:y|z", "jpg", "tamsel_raw_job_job 1.2_x_y_z.jpg"},
      {"", "", "tiff", "tamsel_raw_job__.tiff"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_job_file_name(c.job_id, c.printer, c.ext), c.name);
}

class TempJobFiles : public ::testing::Test {
 protected:
  TempDir tmp;
  EnvGuard tmpdir{"TMPDIR", tmp.path().c_str()};
  const std::string private_dir = tmp.path() + "/orvanel-" + std::to_string(::getuid());

  static std::unique_ptr<TempJobFile> write(const std::string& job, const std::string& printer,
                                            const Bytes& b) {
    auto f = TempJobFile::write(job, printer, "pdf", b);
    EXPECT_TRUE(f.ok()) << printing::temp_file_failure_text(f.failure());
    return f ? std::move(f.value()) : nullptr;
  }
};

TEST_F(TempJobFiles, LieInAPrivateFolderReadableByTheUserAlone) {
  // A permissive umask must not widen anything.
  mode_t old_mask = ::umask(0);
  const Bytes doc = {'%', 'P', 'D', 'F', 0, 0xFF};
  auto file = write("../9", "Front Desk", doc);
  ::umask(old_mask);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), private_dir + "/tamsel_raw_job_.._9_Front_Desk.pdf");
  EXPECT_EQ(testdoc::read_file(file->path()), doc);
  struct stat st {};
  ASSERT_EQ(::lstat(private_dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::lstat(file->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  const std::string path = file->path();
  file.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_directory(private_dir));  // kept for the next run
}

TEST_F(TempJobFiles, ATakenNameIsNeverReused) {
  // A killed run left its file behind; two runs of job 5 on one printer then print at the same time.
  std::filesystem::create_directory(private_dir);
  std::filesystem::permissions(private_dir, std::filesystem::perms::owner_all);
  const std::string stale = private_dir + "/tamsel_raw_job_5_Front_Desk.pdf";
  testdoc::write_file(stale, testdoc::bytes_of("killed run"));

  auto first = write("5", "Front Desk", {'1'});
  auto second = write("5", "Front Desk", {'2'});
  // Another printer whose name reads the same once made safe is kept apart too.
  auto lookalike = write("5", "Front_Desk", {'3'});
  ASSERT_TRUE(first && second && lookalike);
  EXPECT_EQ(first->path(), private_dir + "/tamsel_raw_job_5_Front_Desk (2).pdf");
  EXPECT_EQ(second->path(), private_dir + "/tamsel_raw_job_5_Front_Desk (3).pdf");
  EXPECT_EQ(lookalike->path(), private_dir + "/tamsel_raw_job_5_Front_Desk (4).pdf");
  EXPECT_EQ(testdoc::read_file(first->path()), Bytes{'1'});
  EXPECT_EQ(testdoc::read_file(second->path()), Bytes{'2'});
  EXPECT_EQ(testdoc::read_file(stale), testdoc::bytes_of("killed run"));

  // A run that ends frees its name and removes nothing of the others'.
  const std::string second_path = second->path();
  second.reset();
  EXPECT_TRUE(std::filesystem::exists(first->path()));
  EXPECT_TRUE(std::filesystem::exists(stale));
  auto next = write("5", "Front Desk", {'4'});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->path(), second_path);
}

TEST_F(TempJobFiles, AFailedWriteLeavesNoFile) {
  std::optional<FileSizeLimit> limit(std::in_place, 4);
  ASSERT_TRUE(limit->ok());
  auto file = TempJobFile::write("6", "P", "pdf", Bytes(64, 'x'));
  limit.reset();
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(printing::temp_file_failure_text(file.failure()), "File too large (os error 27)");
  EXPECT_TRUE(std::filesystem::is_empty(private_dir));
}

// A folder of ours that others may enter is not used; the file lies in a private folder instead.
TEST_F(TempJobFiles, AFolderThatIsNotPrivateIsPassedOver) {
  std::filesystem::create_directory(private_dir);
  std::filesystem::permissions(private_dir, std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec);
  EnvGuard runtime("XDG_RUNTIME_DIR", nullptr);
  auto file = TempJobFile::write("7", "P", "pdf", Bytes{'x'});
  ASSERT_TRUE(file.ok()) << printing::temp_file_failure_text(file.failure());
  EXPECT_TRUE(std::filesystem::is_empty(private_dir));
  const std::string folder = platform::folder_of((*file)->path());
  EXPECT_EQ(folder.rfind(private_dir + "-", 0), 0u) << folder;
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
}

// At start, the job files that no running agent holds are removed from every private folder of the
// user's: a file of a live job (this process's, or another agent's in a child) stays, as do other files.
TEST_F(TempJobFiles, AStartRemovesOnlyTheFilesNoRunningAgentHolds) {
  auto live = write("live", "P", Bytes{'l'});
  ASSERT_TRUE(live);
  const std::string left = private_dir + "/tamsel_raw_job_killed_P.pdf";
  const std::string other = private_dir + "/notes.txt";
  testdoc::write_file(left, testdoc::bytes_of("left by a killed run"));
  testdoc::write_file(other, testdoc::bytes_of("not a job file"));
  // A folder made beside the usual name by an earlier run that found the name taken.
  const std::string made = private_dir + "-AbC123";
  ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
  testdoc::write_file(made + "/tamsel_raw_job_old_P.png", testdoc::bytes_of("old"));
  // Another agent's job, still printing: a child process holds its file.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto theirs = TempJobFile::write("theirs", "P", "pdf", Bytes{'t'});
    (void)!::write(ready[1], theirs.ok() ? "y" : "n", 1);
    char c;
    (void)!::read(done[0], &c, 1);
    std::_Exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  remove_orphaned_job_files();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(std::filesystem::exists(made + "/tamsel_raw_job_old_P.png"));
  EXPECT_TRUE(std::filesystem::exists(live->path()));
  EXPECT_TRUE(std::filesystem::exists(private_dir + "/tamsel_raw_job_theirs_P.pdf"));
  EXPECT_TRUE(std::filesystem::exists(other));

  (void)!::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// An ending agent removes the files of its jobs still running, and makes none after; the jobs' own removal
// then finds nothing to do. In a child, since the ending is for good.
TEST_F(TempJobFiles, AnEndingAgentRemovesItsLiveFilesAndMakesNoMore) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        auto first = TempJobFile::write("1", "P", "pdf", Bytes{'1'});
        auto second = TempJobFile::write("2", "P", "pdf", Bytes{'2'});
        if (!first.ok() || !second.ok()) std::_Exit(2);
        remove_live_job_files();
        bool gone = !std::filesystem::exists((*first)->path()) && !std::filesystem::exists((*second)->path());
        auto later = TempJobFile::write("3", "P", "pdf", Bytes{'3'});
        std::fprintf(stderr, "%s\n",
                     later.ok() ? "made" : printing::temp_file_failure_text(later.failure()).c_str());
        std::_Exit(gone && std::filesystem::is_empty(private_dir) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^the agent is ending\n$");
}

}  // namespace
}  // namespace orvanel::polling
