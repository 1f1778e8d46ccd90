// Tests of the state store: where the file lives, first start, reading and saving.
#include "storage/state_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <regex>
#include <stdexcept>
#include <thread>

#include "env_guard.hpp"
#include "storage_test_support.hpp"

namespace orvanel::storage {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// XDG_CONFIG_HOME is dir_ itself, so the state file is dir_/orvanel/settings.json.
class StateStore : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  EnvGuard config_{"XDG_CONFIG_HOME", dir_.path().c_str()};
  // No Secret Service in these tests: nothing of the user's own session is ever touched.
  EnvGuard bus_{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.path() + "/no-bus").c_str()};
  const std::string file_ = dir_.path() + "/orvanel/settings.json";

  void seed(const std::string& text) {
    fs::create_directories(dir_.path() + "/orvanel");
    write_text(file_, text);
  }
  std::vector<PrintLog> logs(AppStateWrapper& w) {
    auto r = w.with_state([](AppState& s) { return s.print_logs; });
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<PrintLog>{};
  }
  // Copies the whole state out under the wrapper's lock; on failure the test records it and gets
  // the default state.
  AppState state(AppStateWrapper& w) {
    auto r = w.with_state([](AppState& s) { return s; });
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : AppState{};
  }
  // Loads, capturing what went to standard error.
  std::unique_ptr<AppStateWrapper> load(std::string& err) {
    ::testing::internal::CaptureStderr();
    // load_state reports problems on standard error, captured here so tests can check the exact
    // single line.
    auto w = load_state();
    err = ::testing::internal::GetCapturedStderr();
    return w;
  }
};

// Builds the same JSON a save would write, with entries numbered from #0, to seed a file holding
// more entries than the cap.
std::string log_file_text(int entries) {
  AppState s;
  for (int k = 0; k < entries; ++k) s.print_logs.push_back(PrintLog{0, "#" + std::to_string(k), "t", "p", "success", "m"});
  return app_state_to_json(s);
}

// XDG_CONFIG_HOME wins, then HOME/.config, then a relative ./orvanel when neither is set; each
// time the folder is created.
TEST(SettingsPath, RoamingFolderThenHomeThenCurrentFolder) {
  test_support::TempDir dir;
  {
    EnvGuard x("XDG_CONFIG_HOME", (dir.path() + "/xdg").c_str());
    EXPECT_EQ(settings_path(), dir.path() + "/xdg/orvanel/settings.json");
    EXPECT_TRUE(fs::is_directory(dir.path() + "/xdg/orvanel"));  // made with its missing parents
  }
  {
    EnvGuard x("XDG_CONFIG_HOME", nullptr);
    EnvGuard h("HOME", dir.path().c_str());
    EXPECT_EQ(settings_path(), dir.path() + "/.config/orvanel/settings.json");
    EXPECT_TRUE(fs::is_directory(dir.path() + "/.config/orvanel"));
  }
  EnvGuard x("XDG_CONFIG_HOME", nullptr);
  EnvGuard h("HOME", nullptr);
  // Moves into the temporary folder so the relative ./orvanel lands inside it.
  test_support::CurrentDir here(dir.path());
  EXPECT_EQ(settings_path(), "./orvanel/settings.json");
  EXPECT_TRUE(fs::is_directory(dir.path() + "/orvanel"));
}

// A missing file is no error: no stderr line, the default state, no poisoning, and no file until
// the first save.
TEST_F(StateStore, FirstStartMakesTheFolderButNoFile) {
  std::string err;
  auto w = load(err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(state(*w), AppState{});
  EXPECT_TRUE(fs::is_directory(dir_.path() + "/orvanel"));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_FALSE(w->poisoned());
}

TEST_F(StateStore, SaveWritesTheFileLayoutAndLoadReadsItBack) {
  AppState s;
  s.settings = {{"Office Laser"}, "wss://b", "client", "", true};
  s.print_logs = {PrintLog{0, "#1", "2024-01-02 03:04:05", "Office Laser", "success", "ok"}};
  AppStateWrapper w(s);
  ASSERT_TRUE(save_state(w).ok());
  // The file is byte for byte app_state_to_json, so its layout is defined by that function alone.
  EXPECT_EQ(read_text(file_), app_state_to_json(s));
  std::string err;
  auto back = load(err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(state(*back), s);
  // Nothing but the state file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() + "/orvanel"), fs::directory_iterator()), 1);
}

// Each unusable file falls back to the default state with exactly one stderr line; parse errors
// name the line and column.
TEST_F(StateStore, UnusableFilesGiveTheDefaultStateAndOneLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"no print_logs", R"({"settings":{"broker_url":"u"}})",
       "Error parsing settings: missing field `print_logs` at line 1 column 31\n"},
      {"one bad entry", R"({"settings":{"broker_url":"u"},"print_logs":[{"order_id":0}]})",
       "Error parsing settings: missing field `order_number` at line 1 column 59\n"},
      {"empty", "", "Error parsing settings: EOF while parsing a value at line 1 column 0\n"},
      {"not UTF-8", "{\"settings\":{\"broker_url\":\"\xc3\x28\"},\"print_logs\":[]}",
       "Error reading settings: stream did not contain valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    seed(c.text);
    std::string err;
    auto w = load(err);
    EXPECT_EQ(err, c.line) << c.name;
    EXPECT_EQ(state(*w), AppState{}) << c.name;
    EXPECT_EQ(read_text(file_), c.text) << c.name << ": the file is left alone until the next save";
  }
}

// A folder at the file's path makes the read fail, and the line carries the system's error text
// after the prefix.
TEST_F(StateStore, UnreadableFileIsReportedWithTheSystemText) {
  fs::create_directories(file_);  // a folder where the file should be
  std::string err;
  auto w = load(err);
  EXPECT_EQ(err, "Error reading settings: Is a directory\n");
  EXPECT_EQ(state(*w), AppState{});
}

// What else than a plain file can stand at the path; made in place of the state file.
void make_named_pipe(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); }
// Binding creates the socket file at path, and closing the descriptor leaves that file in place;
// the path needs room for its terminating zero in sun_path.
void make_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// The load must check the file type before reading, so a pipe with no writer never blocks it; a
// link is judged by what it leads to.
TEST_F(StateStore, WhatIsNoPlainFileIsUnreadableWithoutWaitingAndTheSaveReplacesIt) {
  struct Case {
    const char* name;
    void (*make)(const std::string&);
    const char* line;
  };
  const Case cases[] = {
      {"named pipe", make_named_pipe, "Error reading settings: not a regular file: a named pipe\n"},
      {"socket", make_socket, "Error reading settings: not a regular file: a socket\n"},
      {"link to a named pipe",
       [](const std::string& path) {
         make_named_pipe(path + ".fifo");
         fs::create_symlink(path + ".fifo", path);
       },
       "Error reading settings: not a regular file: a named pipe\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.path() + "/orvanel");
    fs::create_directories(dir_.path() + "/orvanel");
    c.make(file_);
    // Loaded on a thread of its own: a load that waits for a writer of the pipe is let go by the test.
    auto loaded = std::make_shared<std::promise<std::pair<std::string, AppState>>>();
    auto result = loaded->get_future();
    // Detached, with the promise held by shared_ptr, so a stuck load can outlive this iteration
    // and still set a live promise.
    std::thread([this, loaded] {
      std::string err;
      auto w = load(err);
      loaded->set_value({err, state(*w)});
    }).detach();
    // A cap for a load that blocks; a load that checks the type first returns at once.
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ::close(::open(file_.c_str(), O_WRONLY | O_NONBLOCK));  // the stuck open or read ends
      result.wait();
      ADD_FAILURE() << c.name << ": the load waited on the file";
      continue;
    }
    auto [err, got] = result.get();
    EXPECT_EQ(err, c.line) << c.name;
    EXPECT_EQ(got, AppState{}) << c.name;

    // The next save puts a plain file in its place (a pipe or socket holds nothing to lose).
    AppStateWrapper w(AppState{});
    // add_log_entry saves at once, and that save puts a plain file where the pipe or socket stood.
    ASSERT_TRUE(add_log_entry(w, "Order 1", "success", "printed", "Office Laser").ok()) << c.name;
    EXPECT_TRUE(fs::is_regular_file(file_)) << c.name;
    auto reread = app_state_from_json(read_text(file_));
    ASSERT_TRUE(reread.ok()) << c.name << ": " << reread.error();
    EXPECT_EQ(reread->print_logs.size(), 1u) << c.name;
  }
}

// Unlike a pipe or socket, a folder is never replaced: the save fails with the system text, and
// what is inside stays.
TEST_F(StateStore, AFolderInThePlaceOfTheFileIsNeverReplaced) {
  fs::create_directories(file_ + "/inside");
  AppStateWrapper w(AppState{});
  Status saved = add_log_entry(w, "Order 1", "success", "printed", "Office Laser");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Failed to write settings: Is a directory");
  EXPECT_TRUE(fs::is_directory(file_ + "/inside")) << "what the user keeps there stays";
  EXPECT_EQ(logs(w).size(), 1u) << "the entry stays in memory";
}

// A file that failed to parse is not kept aside; the next save overwrites it.
TEST_F(StateStore, SaveAfterAParseFailureReplacesTheFile) {
  seed("{\"settings\": oops");
  std::string err;
  auto w = load(err);
  EXPECT_EQ(err.rfind("Error parsing settings: ", 0), 0u);
  ASSERT_TRUE(add_log_entry(*w, "Cloud Connection", "success", "Connected", "Cloud Server").ok());
  auto reread = app_state_from_json(read_text(file_));
  ASSERT_TRUE(reread.ok()) << reread.error();
  ASSERT_EQ(reread->print_logs.size(), 1u);
  EXPECT_EQ(reread->print_logs[0].message, "Connected");
}

// Unknown members are accepted on load but not carried over: the save writes only known fields.
TEST_F(StateStore, UnknownMembersAreGoneAfterTheNextSave) {
  seed(R"({"settings":{"theme":"dark","broker_url":"u"},"print_logs":[],"extra":1})");
  std::string err;
  auto w = load(err);
  ASSERT_EQ(err, "");
  ASSERT_TRUE(save_state(*w).ok());
  AppState want;
  want.settings.broker_url = "u";
  EXPECT_EQ(read_text(file_), app_state_to_json(want));
}

// printed_at is filled in by the call in the form the regex checks; the other fields come in as
// passed, and the entry is saved at once.
TEST_F(StateStore, AddLogEntryStampsAndAppends) {
  AppStateWrapper w(AppState{});
  ASSERT_TRUE(add_log_entry(w, "Cloud Connection", "error", "Lost \"link\"", "Cloud Server").ok());
  auto l = logs(w);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].order_id, 0u);
  EXPECT_EQ(l[0].order_number, "Cloud Connection");
  EXPECT_EQ(l[0].printer_name, "Cloud Server");
  EXPECT_EQ(l[0].status, "error");
  EXPECT_EQ(l[0].message, "Lost \"link\"");
  EXPECT_TRUE(std::regex_match(l[0].printed_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << l[0].printed_at;
  EXPECT_EQ(read_text(file_), app_state_to_json(AppState{{}, l}));
}

TEST_F(StateStore, TheCapAppliesAtAppendOnly) {
  // 200 in memory: the 201st append drops the oldest.
  AppState full;
  for (int k = 0; k < 200; ++k) full.print_logs.push_back(PrintLog{0, "#" + std::to_string(k), "t", "p", "success", "m"});
  AppStateWrapper w(full);
  ASSERT_TRUE(add_log_entry(w, "newest", "success", "m", "p").ok());
  auto l = logs(w);
  ASSERT_EQ(l.size(), 200u);
  EXPECT_EQ(l.front().order_number, "#1");
  EXPECT_EQ(l.back().order_number, "newest");

  // 250 from the file: all kept until the first append, which keeps the newest 200.
  seed(log_file_text(250));
  std::string err;
  auto loaded = load(err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(logs(*loaded).size(), 250u);
  ASSERT_TRUE(add_log_entry(*loaded, "newest", "success", "m", "p").ok());
  l = logs(*loaded);
  ASSERT_EQ(l.size(), 200u);
  // 250 entries plus the newest make 251; keeping 200 drops the oldest 51, so #51 comes first and
  // index 198 holds #249.
  EXPECT_EQ(l.front().order_number, "#51");
  EXPECT_EQ(l[198].order_number, "#249");
  EXPECT_EQ(l.back().order_number, "newest");
  auto on_disk = app_state_from_json(read_text(file_));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->print_logs, l);
}

TEST(AppendPrintLog, KeepsTheNewestTwoHundred) {
  struct Case {
    std::size_t before;
    std::size_t after;
    std::string first;
  };
  // 450 plus one is 451, and dropping 251 leaves #251 first; 199 plus one is exactly 200, so
  // nothing drops and #0 stays.
  const Case cases[] = {{0, 1, "new"}, {199, 200, "#0"}, {200, 200, "#1"}, {450, 200, "#251"}};
  for (const auto& c : cases) {
    std::vector<PrintLog> log;
    for (std::size_t k = 0; k < c.before; ++k) log.push_back(PrintLog{k, "#" + std::to_string(k), "", "", "", ""});
    append_print_log(log, PrintLog{0, "new", "", "", "", ""});
    ASSERT_EQ(log.size(), c.after);
    EXPECT_EQ(log.front().order_number, c.first);
    EXPECT_EQ(log.back().order_number, "new");
  }
}

// A file where the folder should be makes the write fail with the system's text, yet the appended
// entry stays in memory.
TEST_F(StateStore, AFailedWriteKeepsTheEntryInMemory) {
  write_text(dir_.path() + "/orvanel", "a file where the folder should be");
  AppStateWrapper w(AppState{});
  Status st = add_log_entry(w, "Cloud Connection", "success", "m", "Cloud Server");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to write settings: Not a directory");
  EXPECT_EQ(logs(w).size(), 1u);
}

// Without a Secret Service, a token read from an older file is written back to the file on each
// save, so it is not lost.
TEST_F(StateStore, AnOlderFilesTokenStaysInItWhileNoStoreTakesIt) {
  seed(R"({"settings":{"broker_client_id":"c","socket_token":"plain-token"},"print_logs":[]})");
  std::string err;
  auto w = load(err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(state(*w).settings.socket_token, "plain-token");  // taken over from the old file
  // No Secret Service here: the save still reaches the file, and the token is not lost from it.
  ASSERT_TRUE(add_log_entry(*w, "Cloud Connection", "success", "Connected", "Cloud Server").ok());
  auto on_disk = app_state_from_json(read_text(file_));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  EXPECT_EQ(*on_disk, state(*w));
  EXPECT_EQ(state(*load(err)).settings.socket_token, "plain-token");

  // Signing out: the empty token has nothing to remove there, and the old token leaves the file.
  ASSERT_TRUE(w->with_state([](AppState& s) { s.settings = {}; }).ok());
  ASSERT_TRUE(save_state(*w, TokenChange::yes).ok());
  EXPECT_EQ(read_text(file_), app_state_to_json(state(*w)));
  EXPECT_EQ(read_text(file_).find("plain-token"), std::string::npos);
}

// The bus path has no listener, so the save answers the connection error; everything but the token
// reaches the file, and the token stays only in memory.
TEST_F(StateStore, ANewTokenTheStoreRefusesStaysInMemoryAndTheRestReachesTheFile) {
  AppStateWrapper w(AppState{});
  ASSERT_TRUE(w.with_state([](AppState& s) {
                s.settings.broker_client_id = "client";
                s.settings.socket_token = "new-token";
              }).ok());
  Status st = save_state(w, TokenChange::yes);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to write settings: Could not connect: No such file or directory");
  EXPECT_EQ(state(w).settings.socket_token, "new-token");
  AppState want = state(w);
  EXPECT_EQ(read_text(file_), app_state_to_json(want)) << "the client id is saved, the token is not";
  EXPECT_EQ(read_text(file_).find("new-token"), std::string::npos);
  // The saves that follow do not depend on the store: the token did not change again.
  ASSERT_TRUE(add_log_entry(w, "Order 7", "success", "printed", "Office Laser").ok());
  EXPECT_EQ(app_state_from_json(read_text(file_)).value().print_logs, logs(w));
  // With no TokenChange the store is not asked again, so this save succeeds.
  EXPECT_TRUE(save_state(w).ok());
}

// A throw inside with_state poisons the wrapper: every later call, save and append returns
// POISONED_LOCK without running its code or writing the file.
TEST_F(StateStore, AThrowingTakerPoisonsTheLockForGood) {
  AppStateWrapper w(AppState{});
  auto ok = w.with_state([](AppState& s) { return s.print_logs.size(); });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 0u);

  auto thrown = w.with_state([](AppState& s) -> int {
    s.settings.broker_url = "half changed";
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), POISONED_LOCK);
  EXPECT_TRUE(w.poisoned());

  bool ran = false;
  auto later = w.with_state([&](AppState&) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(later.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(save_state(w).error(), POISONED_LOCK);
  EXPECT_EQ(add_log_entry(w, "a", "b", "c", "d").error(), POISONED_LOCK);
  EXPECT_FALSE(fs::exists(file_)) << "nothing is written once poisoned";
}

// bad_alloc is not turned into poisoning but aborts the process with the message; the threadsafe
// style re-runs the test binary for the child, which is safer in a process that has started
// threads.
TEST(StateStoreDeathTest, RunningOutOfMemoryEndsTheProcessInsteadOfPoisoningTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppStateWrapper w(AppState{});
  EXPECT_EXIT((void)w.with_state([](AppState& s) -> int {
                s.settings.broker_url = "half changed";
                throw std::bad_alloc();
              }),
              ::testing::KilledBySignal(SIGABRT), "Out of memory: the program ends");
}

// Two threads append 20 entries each: 40 entries in memory show no append was lost, and a file
// equal to memory shows the last save wrote one whole snapshot.
TEST_F(StateStore, ConcurrentAppendsAndSavesNeverInterleave) {
  AppStateWrapper w(AppState{});
  auto worker = [&](const char* who) {
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(add_log_entry(w, who, "success", std::to_string(k), "p").ok());
  };
  std::thread a(worker, "a"), b(worker, "b");
  a.join();
  b.join();
  auto l = logs(w);
  EXPECT_EQ(l.size(), 40u);
  auto on_disk = app_state_from_json(read_text(file_));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  EXPECT_EQ(on_disk->print_logs, l);  // the last save wrote everything
}

}  // namespace
}  // namespace orvanel::storage
