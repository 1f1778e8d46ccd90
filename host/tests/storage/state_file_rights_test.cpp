// The state file's rights, its link and its folder: what a save creates, keeps and leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "storage/file_replace.hpp"
#include "storage/state_store.hpp"
#include "storage_test_support.hpp"

namespace orvanel::storage {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// Used only where root() holds, because giving a file or link to another owner with chown or
// lchown needs privilege; those cases are skipped otherwise.
constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

// lstat does not follow links, so on a symlink this reports the link's own bits and not its
// target's; the mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the
// file-type bits, so a private regular file compares equal to 0600.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted so a test can compare the result with a literal vector whatever order the directory
// returns; a temporary copy left behind by a save shows up here as an extra name.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The label goes into both the broker URL and a log entry's order number, so the file's text shows
// which save wrote it and loaded_url() can read the label back.
AppState labelled(const std::string& label) {
  AppState s;
  s.settings.broker_url = label;
  s.print_logs.push_back(PrintLog{0, label, "2024-01-01 00:00:00", "p", "success", "m"});
  return s;
}

// Each test gets its own temporary tree, and the bus address points at a path where nothing
// listens, so no save ever reaches a real Secret Service.
class StateFile : public ::testing::Test {
 protected:
  // A umask that would leave a new file readable by everyone: the rights must come from the save itself.
  void SetUp() override { old_umask_ = ::umask(022); }
  // The umask belongs to the whole process; restoring it keeps the 022 set for this test from
  // reaching later tests.
  void TearDown() override { ::umask(old_umask_); }

  // A fresh wrapper for each save, so every call writes exactly the labelled state and nothing
  // left over from an earlier save.
  Status save(const std::string& label) {
    AppStateWrapper w(labelled(label));
    return save_state(w);
  }
  // Loads through settings_path, so when settings.json is a link this reads the file it leads to.
  std::string loaded_url() {
    auto w = load_state();
    return w->with_state([](AppState& s) { return s.settings.broker_url; }).value();
  }
  // A folder beside the state folder, for the files a link leads to.
  std::string other_folder(const std::string& name) {
    // Set to 0700 explicitly, because under the umask of 022 create_directories would leave the
    // folder 0755.
    const std::string f = dir_.path() + "/" + name;
    fs::create_directories(f);
    ::chmod(f.c_str(), 0700);
    return f;
  }
  // Cases that give files to another user need an effective uid of 0.
  static bool root() { return ::geteuid() == 0; }

  test_support::TempDir dir_;
  // XDG_CONFIG_HOME points at a config folder that does not exist yet, so the first save has to
  // create both config and orvanel.
  EnvGuard config_{"XDG_CONFIG_HOME", (dir_.path() + "/config").c_str()};
  EnvGuard bus_{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.path() + "/no-bus").c_str()};
  const std::string folder_ = dir_.path() + "/config/orvanel";
  const std::string file_ = folder_ + "/settings.json";
  mode_t old_umask_ = 0;
};

// Under umask 022 a plain create would give 0755 folders and a 0644 file, so 0700 and 0600 show
// that the save sets these rights itself.
TEST_F(StateFile, ANewFileIsPrivateInPrivateFolders) {
  ASSERT_TRUE(save("first").ok());
  EXPECT_EQ(mode_of(dir_.path() + "/config"), 0700u) << "a missing parent is made private too";
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(StateFile, ASaveKeepsTheModeAndOwnerOfTheFileItReplaces) {
  struct Case {
    mode_t mode;
    bool other_owner;  // only a privileged process can give a file away, or keep it given away
  };
  // 0400 shows that a read-only file is still replaced: the save writes a new file and puts it in
  // place, so the old file's own write bit is never needed.
  const Case cases[] = {{0600, false}, {0640, false}, {0644, false}, {0400, false}, {0660, true}};
  for (const auto& c : cases) {
    if (c.other_owner && !root()) continue;
    ASSERT_TRUE(save("old").ok());
    ASSERT_EQ(::chmod(file_.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(file_.c_str(), kOtherUser, kOtherGroup), 0);
    }
    // Taken after chmod and chown, so it holds the rights and owner that the replacement must
    // carry over.
    struct stat before {};
    ::stat(file_.c_str(), &before);

    ASSERT_TRUE(save("new").ok()) << std::oct << c.mode;
    struct stat after {};
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    // A new inode proves a separate file took the old one's place, so matching mode, uid and gid
    // mean these were copied onto the new file.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced whole, not rewritten in place";
    EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << c.mode;
    EXPECT_EQ(after.st_uid, before.st_uid) << std::oct << c.mode;
    EXPECT_EQ(after.st_gid, before.st_gid) << std::oct << c.mode;
    EXPECT_EQ(read_text(file_), app_state_to_json(labelled("new")));
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"});
    ::chown(file_.c_str(), ::geteuid(), ::getegid());
  }
}

TEST_F(StateFile, ALinkedFileIsSavedThroughToTheFileItLeadsTo) {
  struct Case {
    const char* name;
    std::string link;  // what settings.json holds
    std::string hop;   // a second link in the shared folder ("" for none), leading to real.json
    bool target_exists;
  };
  // settings.json sits in config/orvanel, so two levels up is dir_ itself and
  // ../../shared/real.json resolves into this folder.
  const std::string shared = dir_.path() + "/shared";
  const Case cases[] = {
      {"relative", "../../shared/real.json", "", true},
      {"absolute", shared + "/real.json", "", true},
      {"two links", "../../shared/hop.json", "real.json", true},
      {"target not made yet", "../../shared/real.json", "", false},
  };
  // Each case rebuilds both folders from nothing, so a link, hop or target left by the previous
  // case cannot affect it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared);
    fs::remove_all(folder_);
    other_folder("shared");
    fs::create_directories(folder_);
    const std::string real = shared + "/real.json";
    if (c.target_exists) {
      write_text(real, app_state_to_json(labelled("old")));
      ::chmod(real.c_str(), 0640);
    }
    if (!c.hop.empty()) fs::create_symlink(c.hop, shared + "/hop.json");
    fs::create_symlink(c.link, file_);

    ASSERT_TRUE(save("new").ok());
    // The save writes through the link: settings.json stays a link with its text unchanged, and
    // only the file it finally leads to gets the new content.
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(fs::read_symlink(file_).string(), c.link);
    EXPECT_EQ(read_text(real), app_state_to_json(labelled("new")));
    // An existing target keeps its 0640; a target the save has to create gets 0600, like a new
    // state file.
    EXPECT_EQ(mode_of(real), c.target_exists ? 0640u : 0600u);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"});
    std::vector<std::string> want_shared = {"real.json"};
    if (!c.hop.empty()) want_shared.insert(want_shared.begin(), "hop.json");
    // The temporary copy is made beside the final target, in shared, and is gone after the save,
    // so only real.json and any hop.json remain there.
    EXPECT_EQ(names_in(shared), want_shared) << "no temporary file left beside the target";
    EXPECT_EQ(loaded_url(), "new");
  }
}

// A link is followed only when no other user could have put it there: its folder must not be
// writable by the group or by all unless it is sticky, and we must own the link itself.
TEST_F(StateFile, ALinkOthersCouldHavePlantedIsNotFollowed) {
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool link_of_other_user;
    bool followed;
  };
  const Case cases[] = {
      {"folder writable by all", 0777, false, false},
      {"folder writable by its group", 0770, false, false},
      {"sticky shared folder, our own link", 01777, false, true},
      {"private folder, a link of another user", 0700, true, false},
  };
  // The file the link leads to lives in a private folder outside the state folder; its text shows
  // whether a save wrote through the link.
  const std::string victim = other_folder("victim") + "/precious";
  for (const auto& c : cases) {
    if (c.link_of_other_user && !root()) continue;
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    write_text(victim, "precious");
    fs::create_symlink(victim, file_);
    if (c.link_of_other_user) {
      ASSERT_EQ(::lchown(file_.c_str(), kOtherUser, kOtherGroup), 0);
    }
    // Rights are set after the link is made, so each case controls the folder's mode exactly
    // instead of inheriting it from create_directories.
    ASSERT_EQ(::chmod(folder_.c_str(), c.folder_mode), 0);

    Status st = save("new");
    EXPECT_TRUE(fs::is_symlink(file_));
    if (c.followed) {
      EXPECT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(read_text(victim), app_state_to_json(labelled("new")));
    } else {
      // A refused save must leave the linked file's text unchanged and leave no temporary file in
      // folder_.
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), "Failed to write settings: the link " + file_ +
                                " is not followed: other users can change it or its folder " + folder_);
      EXPECT_EQ(read_text(victim), "precious");
      EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"});
    }
  }
}

// Temporary names end in the pid and a counter; links made in advance under the next three names
// must be passed over, not written through.
TEST_F(StateFile, ATemporaryNameTakenByALinkIsPassedOver) {
  ASSERT_TRUE(save("first").ok());
  // Watch one replacement to learn the form of the next temporary names.
  std::string seen;
  // The hook runs while the temporary file exists, the only moment its name can be seen in the
  // folder.
  ASSERT_TRUE(replace_file_contents(file_, "x", [&](ReplaceStep s) {
                if (s != ReplaceStep::temp_created) return;
                for (const auto& n : names_in(folder_)) {
                  if (n != "settings.json") seen = n;
                }
              }).ok());
  const std::string prefix = "settings.json.tmp-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(seen.rfind(prefix, 0), 0u) << seen;
  // If the observed copy is settings.json.tmp-<pid>-4, next is 5, and links are made under the
  // counters 5, 6 and 7.
  const unsigned next = static_cast<unsigned>(std::stoul(seen.substr(prefix.size()))) + 1;

  const std::string victim = other_folder("victim") + "/precious";
  write_text(victim, "precious");
  ::chmod(victim.c_str(), 0644);
  for (unsigned k = next; k < next + 3; ++k)
    fs::create_symlink(victim, folder_ + "/" + prefix + std::to_string(k));

  ASSERT_TRUE(save("second").ok());
  EXPECT_EQ(read_text(victim), "precious");
  // The mode is unchanged as well, so nothing was applied through a planted link.
  EXPECT_EQ(mode_of(victim), 0644u) << "the rights of the file a planted link leads to stay";
  EXPECT_EQ(read_text(file_), app_state_to_json(labelled("second")));
  // settings.json ends up a plain file: the save wrote its temporary copy under a free name and
  // put that in place.
  EXPECT_FALSE(fs::is_symlink(file_));
}

// Removed are only regular files of our own named exactly base.tmp-digits-digits, where base is
// settings.json in its folder or the link target's name in the target's folder.
TEST_F(StateFile, StartUpRemovesOnlyTheCopiesSavesLeftBehind) {
  const std::string shared = other_folder("shared");
  fs::create_directories(folder_);
  write_text(shared + "/real.json", app_state_to_json(labelled("old")));
  fs::create_symlink(shared + "/real.json", file_);
  const std::string victim = other_folder("victim") + "/precious";
  write_text(victim, "precious");

  // Large counters still match: these names only need digits in both places.
  const std::vector<std::string> stale_here = {"settings.json.tmp-12-0",
                                               "settings.json.tmp-4194304-4294967295"};
  const std::vector<std::string> stale_there = {"real.json.tmp-77-3"};
  // Each kept name breaks the pattern: an empty or non-digit part, an extra suffix or part, a
  // different base, or real.json's base in the wrong folder.
  const std::vector<std::string> kept_here = {
      "settings.json.tmp-12-", "settings.json.tmp--1", "settings.json.tmp-a-1",  "settings.json.tmp-1-2.bak",
      "other.json.tmp-1-2",    "real.json.tmp-5-5",    "settings.json.tmp-1-2-3"};
  for (const auto& n : stale_here) write_text(folder_ + "/" + n, "left by a killed save");
  for (const auto& n : kept_here) write_text(folder_ + "/" + n, "someone else's");
  for (const auto& n : stale_there) write_text(shared + "/" + n, "left by a killed save");
  fs::create_directory(folder_ + "/settings.json.tmp-9-9");        // not a file of ours
  fs::create_symlink(victim, folder_ + "/settings.json.tmp-8-8");  // nor a link
  // A copy owned by another user is kept even though its name matches.
  if (root()) {
    write_text(shared + "/real.json.tmp-6-6", "another user's");
    ASSERT_EQ(::chown((shared + "/real.json.tmp-6-6").c_str(), kOtherUser, kOtherGroup), 0);
  }

  remove_stale_save_copies();

  std::vector<std::string> want_here = kept_here;
  want_here.insert(want_here.end(), {"settings.json", "settings.json.tmp-8-8", "settings.json.tmp-9-9"});
  std::sort(want_here.begin(), want_here.end());
  EXPECT_EQ(names_in(folder_), want_here);
  std::vector<std::string> want_there = {"real.json"};
  if (root()) want_there.push_back("real.json.tmp-6-6");
  EXPECT_EQ(names_in(shared), want_there);
  EXPECT_EQ(read_text(victim), "precious");
  // The link and its target survive the clean-up, so loading still finds the old state.
  EXPECT_EQ(loaded_url(), "old");
}

}  // namespace
}  // namespace orvanel::storage
