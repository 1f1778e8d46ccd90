// The files face: exclusive creation past taken names, the sweep of one's own leftovers, whole reads and
// writes, and the path parts a replacement works with.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.hpp"

namespace orvanel::platform {
namespace {

namespace fs = std::filesystem;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(CreateNewFile, PassesOverTakenNamesAndNeverFollowsALink) {
  TempDir dir;
  write_text(dir.file("f0"), "taken");
  fs::create_symlink(dir.file("target"), dir.file("f1"));  // dangling: following it would create target
  int n = 0;
  mode_t old_mask = ::umask(0);
  auto created = create_new_file([&] { return dir.file("f" + std::to_string(n++)); }, 5);
  ::umask(old_mask);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->path, dir.file("f2"));
  EXPECT_FALSE(fs::exists(dir.file("target")));
  struct stat st {};
  ASSERT_EQ(::fstat(created->fd.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(write_all(created->fd.get(), "new").ok());
  ASSERT_TRUE(created->fd.close().ok());
  EXPECT_EQ(read_whole_file(created->path).value(), "new");
}

TEST(CreateNewFile, FailsOnceEveryTryIsTaken) {
  TempDir dir;
  write_text(dir.file("only"), "taken");
  int asked = 0;
  auto created = create_new_file(
      [&] {
        ++asked;
        return dir.file("only");
      },
      3);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "File exists");
  EXPECT_EQ(asked, 3);
  auto missing = create_new_file([&] { return dir.file("no/such/folder"); }, 3);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(RemoveOwnFiles, OnlyMatchingRegularFilesGo) {
  TempDir dir;
  write_text(dir.file("x.old"), "1");
  write_text(dir.file("x.keep"), "2");
  write_text(dir.file("elsewhere"), "3");
  fs::create_symlink(dir.file("elsewhere"), dir.file("link.old"));
  fs::create_directory(dir.file("folder.old"));
  remove_own_files(dir.path(), [](std::string_view name) { return name.ends_with(".old"); });
  EXPECT_FALSE(fs::exists(dir.file("x.old")));
  EXPECT_TRUE(fs::exists(dir.file("x.keep")));
  EXPECT_TRUE(fs::is_symlink(dir.file("link.old")));
  EXPECT_TRUE(fs::exists(dir.file("elsewhere")));
  EXPECT_TRUE(fs::is_directory(dir.file("folder.old")));
  remove_own_files(dir.file("missing"), [](std::string_view) { return true; });  // passed over
}

TEST(ReadWholeFile, ReadsPastOneBufferAndSaysWhyNot) {
  TempDir dir;
  const std::string text(40000, 'z');
  write_text(dir.file("big"), text);
  EXPECT_EQ(read_whole_file(dir.file("big")).value(), text);
  auto missing = read_whole_file(dir.file("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(path_exists(dir.file("missing")));
  EXPECT_TRUE(path_exists(dir.file("big")));
}

TEST(PathParts, FolderAndName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"settings.json", ".", "settings.json"},
      {"/settings.json", "/", "settings.json"},
      {"/home/u/.config/orvanel/settings.json", "/home/u/.config/orvanel", "settings.json"},
      {"./orvanel/settings.json", "./orvanel", "settings.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folder_of(c.path), c.folder);
    EXPECT_EQ(name_of(c.path), c.name);
  }
}

}  // namespace
}  // namespace orvanel::platform
