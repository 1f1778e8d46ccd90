// The files face: exclusive creation past taken names (by path and inside a private folder), the sweep of
// one's own leftovers, plain opens, bounded reads, whole reads and writes, the close that ends a write, and
// the path parts a replacement works with.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "temp_dir.hpp"
#include "text_files.hpp"

namespace orvanel::platform {
namespace {

namespace fs = std::filesystem;

using test_support::write_text;

TEST(CreateNewFile, PassesOverTakenNamesAndNeverFollowsALink) {
  TempDir dir;
  write_text(dir.file("f0"), "taken");
  // The generator is called once per try, and f0 (a file) and f1 (a dangling link) are both taken,
  // so a creation that refuses any existing name, links included, should land on f2 and leave the
  // link's target absent.
  fs::create_symlink(dir.file("target"), dir.file("f1"));  // dangling: following it would create target
  int n = 0;
  // The mask is cleared around the call so that the 0600 checked below is the mode the creation
  // asks for, not one narrowed by the test process's umask; the old mask is restored at once.
  mode_t old_mask = ::umask(0);
  // n++ hands out f0, f1, f2 in turn; five tries leave room past the two taken names.
  auto created = create_new_file([&] { return dir.file("f" + std::to_string(n++)); }, 5);
  ::umask(old_mask);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->path, dir.file("f2"));
  EXPECT_FALSE(fs::exists(dir.file("target")));
  struct stat st {};
  ASSERT_EQ(::fstat(created->fd.get(), &st), 0);
  // Only permission and special bits (07777) are compared, so the file-type bits in st_mode play
  // no part.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(write_all(created->fd.get(), "new").ok());
  // Closing through the handle reports any close failure, and the read-back proves the bytes
  // reached the file at the returned path.
  ASSERT_TRUE(created->fd.close().ok());
  EXPECT_EQ(read_whole_file(created->path).value(), "new");
}

// Every try gets the same taken name, so all three fail; the counter shows the generator is asked
// exactly as often as the tries given. The error here is plain system text with no "(os error N)"
// suffix.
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
  // A name under a folder that does not exist fails with the missing-path text, not as a taken
  // name.
  auto missing = create_new_file([&] { return dir.file("no/such/folder"); }, 3);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(CreateNewFileIn, StaysInTheFolderAndKeepsTheErrorNumber) {
  TempDir dir;
  auto folder = open_private_folder(dir.file("own"));
  ASSERT_TRUE(folder.ok()) << folder.error();
  write_text(dir.file("own/n1"), "taken");
  fs::create_symlink(dir.file("target"), dir.file("own/n2"));  // dangling: following it would create target
  int n = 0;
  mode_t old_mask = ::umask(0);
  // Names are relative to the folder handle; ++n starts at n1, and with n1 a file and n2 a
  // dangling link the first free name is n3.
  auto created = create_new_file_in(*folder, [&] { return "n" + std::to_string(++n); }, 5);
  ::umask(old_mask);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->path, "n3");
  EXPECT_FALSE(fs::exists(dir.file("target")));
  struct stat st {};
  ASSERT_EQ(::fstat(created->fd.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The same taken name on both tries; unlike create_new_file, the failure carries the error
  // number, compared here as EEXIST and shown in the text as "(os error 17)".
  auto taken = create_new_file_in(*folder, [] { return std::string("n1"); }, 2);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.failure().code, EEXIST);
  EXPECT_EQ(taken.error(), "File exists (os error 17)");
  // The slash makes "no" a subfolder inside the folder, which does not exist, so this is ENOENT.
  auto nowhere = create_new_file_in(*folder, [] { return std::string("no/such"); }, 2);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");

  remove_file_in(*folder, "n3");
  remove_file_in(*folder, "n2");  // the link goes, its target is never reached
  EXPECT_FALSE(fs::exists(dir.file("own/n3")));
  // is_symlink looks at the link itself; fs::exists follows links and would be false for the
  // dangling n2 whether or not it was removed.
  EXPECT_FALSE(fs::is_symlink(dir.file("own/n2")));
  EXPECT_TRUE(fs::exists(dir.file("own/n1")));
}

TEST(PlainOpens, WriteEmptiesOrCreatesAndReadGoesInBoundedChunks) {
  TempDir dir;
  // The old file gets longer content and mode 0640, so a 10-byte write that leaves exactly those
  // bytes proves opening for writing empties it, and the mode check proves its rights are kept;
  // the fresh file, made with umask 0, is expected at 0644.
  write_text(dir.file("old"), "a much longer content than what replaces it");
  ::chmod(dir.file("old").c_str(), 0640);
  mode_t old_mask = ::umask(0);
  auto fresh = open_for_writing(dir.file("fresh"));
  auto old = open_for_writing(dir.file("old"));
  ::umask(old_mask);
  ASSERT_TRUE(fresh.ok() && old.ok());
  const std::string text = "0123456789";
  // A byte view over the string's characters, as write_all takes bytes.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = write_all(old->get(), bytes);
  // close_after_write is given the write's result so it can answer with that; the fresh file gets
  // a default-built result, nothing having been written to it.
  ASSERT_TRUE(close_after_write(std::move(*old), std::move(written)).ok());
  ASSERT_TRUE(close_after_write(std::move(*fresh), {}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(::stat(dir.file("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // an existing file keeps its rights

  auto in = open_for_reading(dir.file("old"));
  ASSERT_TRUE(in.ok()) << in.error();
  std::string read;
  // A 4-byte buffer makes the 10 bytes come in reads of 4, 4 and 2 before a read of 0 marks the
  // end of the file.
  std::uint8_t chunk[4];
  for (;;) {
    auto n = read_some(*in, chunk);
    ASSERT_TRUE(n.ok()) << n.error();
    ASSERT_LE(*n, sizeof chunk);
    if (*n == 0) break;
    read.append(reinterpret_cast<const char*>(chunk), *n);
  }
  EXPECT_EQ(read, text);

  // An ASSERT inside a lambda only returns from the lambda, so a failed check here does not end
  // the test.
  auto expect_missing = [](const Result<UniqueFd, OsError>& opened) {
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.failure().code, ENOENT);
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
  };
  expect_missing(open_for_reading(dir.file("missing")));
  expect_missing(open_for_writing(dir.file("no/such")));
}

TEST(CloseAfterWrite, AFailedWriteIsTheAnswer) {
  TempDir dir;
  write_text(dir.file("f"), "x");
  auto in = open_for_reading(dir.file("f"));
  ASSERT_TRUE(in.ok());
  const std::uint8_t byte = 1;
  // write_all on a read-only descriptor fails with EBADF, and close_after_write must answer with
  // that failure, not with the outcome of the close.
  auto written = write_all(in->get(), std::span(&byte, 1));  // a descriptor open for reading only
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.failure().code, EBADF);
  auto closed = close_after_write(std::move(*in), std::move(written));
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), "Bad file descriptor (os error 9)");
}

TEST(RemoveOwnFiles, OnlyMatchingRegularFilesGo) {
  TempDir dir;
  write_text(dir.file("x.old"), "1");
  write_text(dir.file("x.keep"), "2");
  write_text(dir.file("elsewhere"), "3");
  fs::create_symlink(dir.file("elsewhere"), dir.file("link.old"));
  fs::create_directory(dir.file("folder.old"));
  // Only regular files with matching names go: the matching link and folder stay, as does the
  // link's target; a missing folder is passed over without failing.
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
  // 40000 bytes is meant to need more than one read.
  const std::string text(40000, 'z');
  write_text(dir.file("big"), text);
  EXPECT_EQ(read_whole_file(dir.file("big")).value(), text);
  auto missing = read_whole_file(dir.file("missing"));
  ASSERT_FALSE(missing.ok());
  // read_whole_file's text has no "(os error N)" suffix, unlike the OsError-based opens.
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
  // A bare name has "." as its folder, a name right under the root has "/", and otherwise the
  // folder is everything before the last slash, as "./orvanel" from "./orvanel/settings.json".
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
