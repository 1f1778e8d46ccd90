// Tests of the user's private folders: naming, making, refusing what another user planted.
#include "platform/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "env_guard.hpp"
#include "temp_dir.hpp"

namespace orvanel::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFolder, TheTemporaryFoldersOneIsNamedForTheUser) {
  const std::string user = "orvanel-" + std::to_string(::getuid());
  TempDir root;
  {
    EnvGuard t("TMPDIR", root.path().c_str());
    EXPECT_EQ(private_temp_folder_path(), root.path() + "/" + user);
  }
  {
    EnvGuard t("TMPDIR", (root.path() + "/").c_str());
    EXPECT_EQ(private_temp_folder_path(), root.path() + "/" + user);
  }
  EnvGuard t("TMPDIR", nullptr);
  EXPECT_EQ(private_temp_folder_path(), "/tmp/" + user);
}

TEST(PrivateFolder, AMissingFolderIsMadeForTheUserAlone) {
  TempDir root;
  const std::string path = root.file("mine");
  mode_t old_mask = ::umask(0);  // a permissive umask must not widen it
  auto folder = open_private_folder(path);
  ::umask(old_mask);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->path(), path);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The handle is the folder itself.
  struct stat by_fd {};
  ASSERT_EQ(::fstat(folder->fd(), &by_fd), 0);
  EXPECT_EQ(by_fd.st_ino, st.st_ino);

  auto again = open_private_folder(path);  // an existing private folder serves as it is
  EXPECT_TRUE(again.ok()) << again.error();
}

TEST(PrivateFolder, WhatIsNotPrivateIsRefusedWithTheReason) {
  TempDir root;
  const std::string path = root.file("taken");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string where;
    std::string error;
  };
  const Case cases[] = {
      {"a folder others may read",
       [&] {
         ::mkdir(path.c_str(), 0700);
         ::chmod(path.c_str(), 0755);
       },
       path, path + " is open to other users (mode 0755), not a private folder"},
      {"a folder open to all, sticky",
       [&] {
         ::mkdir(path.c_str(), 0700);
         ::chmod(path.c_str(), 01777);
       },
       path, path + " is open to other users (mode 1777), not a private folder"},
      {"a link to a private folder of ours",
       [&] {
         ::mkdir(root.file("real").c_str(), 0700);
         fs::create_directory_symlink(root.file("real"), path);
       },
       path, path + " is a symbolic link, not a private folder"},
      {"a dangling link", [&] { fs::create_symlink(root.file("nowhere"), path); }, path,
       path + " is a symbolic link, not a private folder"},
      {"a file", [&] { std::ofstream(path) << "x"; }, path, path + " is not a folder"},
      {"a missing parent", [] {}, root.file("gone/taken"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    auto folder = open_private_folder(c.where);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), c.error);
    EXPECT_FALSE(fs::exists(root.file("nowhere")));  // a link is never followed to make its target
    fs::remove_all(path);
    fs::remove_all(root.file("real"));
  }
}

TEST(PrivateFolder, AnotherUsersFolderIsRefusedEvenForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  TempDir root;
  const std::string path = root.file("theirs");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto folder = open_private_folder(path);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), path + " belongs to another user (uid 65534), not a private folder");
}

// A user for whom no private folder can be had at all: the usual name is taken by another user (root
// here), the runtime folder is unset and the temporary folder lets this user make nothing in it. Only then
// does the job fail, naming the folder and its owner. Run as nobody in a child of its own.
TEST(PrivateFolder, NoPrivateFolderAtAllNamesTheTakenOneAndItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  TempDir root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string taken = root.file("orvanel-65534");
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
  EnvGuard tmpdir("TMPDIR", root.path().c_str());
  EnvGuard runtime("XDG_RUNTIME_DIR", nullptr);
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folders
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        auto folder = open_private_temp_folder();
        std::fprintf(stderr, "%s\n", folder.ok() ? "opened" : folder.error().c_str());
        std::_Exit(folder.ok() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "^" + taken +
          " belongs to another user \\(uid 0\\), not a private folder; no other private folder "
          "could be made: " +
          root.path() + ": Permission denied \\(os error 13\\)\n$");
}

}  // namespace
}  // namespace orvanel::platform
