// One print job on one printer: each kind's path, its entry, its temporary file and its failures.
#include "polling/process_print_job.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "file_size_limit.hpp"
#include "job_fixture.hpp"
#include "print_texts.hpp"
#include "polling/temp_files.hpp"

namespace orvanel::polling {
namespace {

using testdoc::Bytes;

// Adds one helper to JobFixture's isolated state, temporary folder and unreachable spooler. It
// sends a job through process_print_job and returns the log entry that results.
class ProcessPrintJob : public JobFixture {
 protected:
  // The defaults give job id "1042" and title "Order #1042", which is why most expected messages
  // read "Job 'Order #1042' ...".
  storage::PrintLog run(const std::string& kind, const std::string& content, const std::string& printer,
                        const std::string& job_id = "1042", const std::string& title = "Order #1042") {
    return process_print_job(*state, *spooler, JobContent{job_id, title, kind, content}, printer);
  }
};

TEST_F(ProcessPrintJob, EachKindTakesItsPath) {
  const Bytes pdf = testdoc::make_pdf({{200, 300}});
  const Bytes gif = testdoc::make_gif(3, 3, 2);
  const Bytes jpeg = testdoc::make_rotated_jpeg(4, 2);
  const Bytes raw = {0x1B, 0x40, 'Z', 0x00, 0xFF};
  const Bytes unknown = {'x', 'y', 'z'};
  struct Case {
    const char* kind;
    std::string content;
    const char* ext;
    Bytes saved;
    const char* progress;  // empty: no line at all
  };
  // The three lowercase base64 kinds trim Unicode white space at both ends before decoding: CR LF
  // and spaces around the PDF, a no-break space before the raw payload. An image takes its
  // extension from its first bytes, and unknown bytes fall back to png. Any other kind string,
  // including other letter case, a trailing space or an empty string, is saved unchanged as HTML
  // with no progress line.
  const Case cases[] = {
      {"pdf_base64", "\r\n  " + testdoc::base64(pdf) + " \n", "pdf", pdf, "📥 WS Job: Decoding base64 PDF\n"},
      {"image_base64", testdoc::base64(gif), "gif", gif, "📥 WS Job: Decoding base64 image\n"},
      {"image_base64", testdoc::base64(jpeg), "jpg", jpeg, "📥 WS Job: Decoding base64 image\n"},
      {"image_base64", testdoc::base64(unknown), "png", unknown, "📥 WS Job: Decoding base64 image\n"},
      {"raw_base64", "\xc2\xa0" + testdoc::base64(raw), "bin", raw,
       "📥 WS Job: Decoding base64 raw payload\n"},
      {"html", "<b>order</b>", "html", testdoc::bytes_of("<b>order</b>"), ""},
      {"PDF_BASE64", "Zm9v", "html", testdoc::bytes_of("Zm9v"), ""},
      {"pdf_base64 ", "Zm9v", "html", testdoc::bytes_of("Zm9v"), ""},
      {"", " kept as sent ", "html", testdoc::bytes_of(" kept as sent "), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " -> " + c.ext);
    // A distinct simulated printer per case gives each case its own debug file, so a case cannot
    // pass by reading a file an earlier case left.
    const std::string printer = testdoc::simulated("Kind" + std::to_string(n++));
    testing::internal::CaptureStdout();
    auto entry = run(c.kind, c.content, printer);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(entry.status, "success") << entry.message;
    const std::string debug_path = debug_file(printer, c.ext);
    EXPECT_EQ(testdoc::read_file(debug_path), c.saved);
    // The whole of stdout must match: the optional progress line, then the simulated printer's
    // save line, and nothing else.
    EXPECT_EQ(out, std::string(c.progress) + "📄 [Simulated Print] Saved print job to: " + debug_path + "\n");
  }
  EXPECT_EQ(temp_files(), 0u);  // every temporary file is gone after its handler
}

// order_id stays 0 and order_number takes the title. A title containing quotes goes into the
// message as it is, with no escaping.
TEST_F(ProcessPrintJob, BuildsAppendsAndSavesOneEntry) {
  const std::string printer = testdoc::simulated("Entry");
  debug_file(printer, "pdf");
  auto ok = run("pdf_base64", testdoc::base64(testdoc::make_pdf({{100, 100}})), printer, "9", "Order 'A'");
  EXPECT_EQ(ok.order_id, 0u);
  EXPECT_EQ(ok.order_number, "Order 'A'");
  EXPECT_EQ(ok.printer_name, printer);
  EXPECT_EQ(ok.status, "success");
  EXPECT_EQ(ok.message, "Job 'Order 'A'' printed successfully on " + printer);
  EXPECT_TRUE(is_timestamp(ok.printed_at)) << ok.printed_at;

  // A decode failure still yields an entry, with status "error". It is appended after the success,
  // in call order.
  auto bad = run("pdf_base64", "Zm9v\nYmFy", printer, "9", "Order 'A'");
  EXPECT_EQ(bad.status, "error");
  EXPECT_EQ(bad.message, "Job 'Order 'A'' failed on " + printer +
                             ": Failed to decode base64 print data: Invalid symbol 10, offset 4.");
  auto log_now = log();
  ASSERT_EQ(log_now.size(), 2u);
  EXPECT_EQ(log_now[0], ok);
  EXPECT_EQ(log_now[1], bad);
  // saved_text reads settings.json under the fixture's XDG_CONFIG_HOME. Finding the failure text
  // there shows the entry was saved as well as appended.
  EXPECT_NE(saved_text().find("Invalid symbol 10, offset 4."), std::string::npos);
}

TEST_F(ProcessPrintJob, DecodingFailuresNameTheirKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"pdf_base64", "Failed to decode base64 print data: Invalid padding"},
      {"image_base64", "Failed to decode base64 image data: Invalid padding"},
      {"raw_base64", "Failed to decode base64 raw data: Invalid padding"},
  };
  for (auto [kind, error] : cases) {
    // "Zm8" is three symbols with no padding, so every base64 kind fails with "Invalid padding".
    // Only the word naming the data differs between kinds.
    auto e = run(kind, "Zm8", "Real Printer");
    EXPECT_EQ(e.message, std::string("Job 'Order #1042' failed on Real Printer: ") + error);
  }
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ProcessPrintJob, HandlerFailuresReachTheEntryUnchanged) {
  // The fixture's spooler cannot be reached: had the HTML job looked its printer up, it would fail as the
  // PDF job does.
  auto html = run("html", "<p/>", "Front Desk");
  EXPECT_EQ(html.message, "Job 'Order #1042' failed on Front Desk: " + std::string(test_texts::HTML_REFUSAL));
  // A name that is not a simulated printer makes the PDF handler ask the spooler, whose CUPS
  // socket path does not exist, so enumeration fails.
  auto pdf = run("pdf_base64", testdoc::base64(testdoc::make_pdf({{100, 100}})), "Front Desk");
  EXPECT_EQ(
      pdf.message,
      "Job 'Order #1042' failed on Front Desk: Failed to enumerate printers: Failed to enum printer device");
  EXPECT_EQ(temp_files(), 0u);  // deleted although the handler failed
}

TEST_F(ProcessPrintJob, AFileThatCannotBeWrittenStopsBeforeTheHandler) {
  const std::string printer = testdoc::simulated("NoRoom");
  const std::string debug_path = debug_file(printer, "pdf");
  const std::string pdf_content = testdoc::base64(testdoc::make_pdf({{100, 100}}));
  // The limit sits in an optional so that reset() lifts it before the test's own reads. Four bytes
  // is less than the PDF, and less than the six bytes the eight image symbols decode to.
  std::optional<FileSizeLimit> limit(std::in_place, 4);
  ASSERT_TRUE(limit->ok());
  auto pdf = run("pdf_base64", pdf_content, printer);
  auto image = run("image_base64", "R0lGODlh", printer);
  limit.reset();
  EXPECT_EQ(pdf.message, "Job 'Order #1042' failed on " + printer +
                             ": Failed to write temp PDF file: File too large (os error 27)");
  EXPECT_EQ(image.message, "Job 'Order #1042' failed on " + printer +
                               ": Failed to write temp image file: File too large (os error 27)");
  // The write fails before the handler runs, so the simulated printer never makes its debug file.
  EXPECT_FALSE(std::filesystem::exists(debug_path));
  EXPECT_EQ(temp_files(), 0u);
}

// A TMPDIR that names a missing or a relative folder is taken as unset: the jobs use /tmp.
TEST_F(ProcessPrintJob, AMissingOrRelativeTemporaryFolderMeansTmp) {
  const std::string printer = testdoc::simulated("NoTmp");
  const std::string pdf_content = testdoc::base64(testdoc::make_pdf({{100, 100}}));
  for (const std::string& value : {tmp.path() + "/missing", std::string("relative/tmp")}) {
    SCOPED_TRACE(value);
    EnvGuard odd("TMPDIR", value.c_str());
    testing::internal::CaptureStdout();
    auto pdf = run("pdf_base64", pdf_content, printer);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pdf.status, "success") << pdf.message;
    // A missing or relative TMPDIR falls back to /tmp, with the private folder named after the
    // user id.
    EXPECT_EQ(platform::private_temp_folder_path(), "/tmp/orvanel-" + std::to_string(::getuid()));
    // The refused value is not created as a folder.
    EXPECT_FALSE(std::filesystem::exists(value));
  }
}

TEST_F(ProcessPrintJob, ARunDoesNotTouchTheFileOfAnotherRunOfTheSameJob) {
  const std::string printer = testdoc::simulated("Twice");
  // The first delivery of job 77 is still printing from its file.
  auto first = TempJobFile::write("77", printer, "pdf", testdoc::bytes_of("first run's document"));
  ASSERT_TRUE(first.ok()) << printing::temp_file_failure_text(first.failure());
  const Bytes second = testdoc::make_pdf({{100, 100}});
  auto entry = run("pdf_base64", testdoc::base64(second), printer, "77");
  EXPECT_EQ(entry.status, "success") << entry.message;
  EXPECT_EQ(testdoc::read_file((*first)->path()), testdoc::bytes_of("first run's document"));
  EXPECT_EQ(testdoc::read_file(debug_file(printer, "pdf")), second);
  // The one file left is the first run's; the second run removed its own.
  EXPECT_EQ(temp_files(), 1u);
}

// A temporary folder shared with another local user, who plants names in it before our jobs run. The
// planting runs as that user, so that the names really are someone else's.
class SharedTemporaryFolder : public ProcessPrintJob {
 protected:
  void SetUp() override {
    // Running as another user through setpriv needs root, so the test skips otherwise. "nobody"
    // serves as the other user.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    other_uid = pw->pw_uid;
    other_gid = pw->pw_gid;
    // Under /tmp itself, which every user can enter, sticky and open to all as /tmp is.
    std::string pattern = "/tmp/orvanel-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    shared = pattern;
    // Mode 01777 makes the folder sticky and writable by all. The other user can create names
    // there, but only a name's owner (or root) can remove it.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    shared_tmpdir = std::make_unique<EnvGuard>("TMPDIR", shared.c_str());
    // The name the jobs' private folder takes inside the shared TMPDIR, for this process's uid.
    private_dir = shared + "/orvanel-" + std::to_string(::getuid());
  }
  void TearDown() override {
    // TMPDIR is restored before the folder goes away. shared is empty when SetUp skipped, and the
    // error_code keeps a failed removal from throwing.
    shared_tmpdir.reset();
    std::error_code ignored;
    if (!shared.empty()) std::filesystem::remove_all(shared, ignored);
  }
  // Callers must set planted first. After the script runs under the other user's ids, with no
  // supplementary groups, the name must exist and belong to that user. The script sits inside
  // single quotes, so it cannot contain one.
  void as_other_user(const std::string& script) {
    std::string command = "setpriv --reuid=" + std::to_string(other_uid) +
                          " --regid=" + std::to_string(other_gid) + " --clear-groups sh -ec '" + script + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0) << planted;
    ASSERT_EQ(st.st_uid, other_uid);
  }
  storage::PrintLog pdf_job(const std::string& printer) {
    return run("pdf_base64", testdoc::base64(pdf), printer, "77");
  }

  uid_t other_uid = 0;
  gid_t other_gid = 0;
  std::string shared;
  std::string private_dir;
  std::string planted;
  std::unique_ptr<EnvGuard> shared_tmpdir;
  const Bytes pdf = testdoc::make_pdf({{100, 100}});
};

TEST_F(SharedTemporaryFolder, ALinkAtTheJobFilesNameIsLeftAlone) {
  const std::string victim = home.path() + "/order-archive.txt";
  testdoc::write_file(victim, testdoc::bytes_of("kept"));
  const std::string printer = testdoc::simulated("Planted");
  // The symlink sits at the exact file name job 77 on this printer would use in the shared folder,
  // pointing at a file in our home.
  planted = shared + "/" + temp_job_file_name("77", printer, "pdf");
  ASSERT_NO_FATAL_FAILURE(as_other_user("ln -s \"" + victim + "\" \"" + planted + "\""));

  testing::internal::CaptureStdout();
  auto entry = pdf_job(printer);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(entry.status, "success") << entry.message;
  EXPECT_EQ(testdoc::read_file(debug_file(printer, "pdf")), pdf);
  // The victim's content is unchanged, so nothing was written through the link.
  EXPECT_EQ(testdoc::read_file(victim), testdoc::bytes_of("kept"));
  ASSERT_TRUE(std::filesystem::is_symlink(planted));  // neither followed nor removed
  EXPECT_EQ(std::filesystem::read_symlink(planted), victim);
  struct stat st {};
  ASSERT_EQ(::lstat(private_dir.c_str(), &st), 0);
  // The private folder is made closed to everyone but its owner, and is left empty once the job
  // ends.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(private_dir));
}

// Another user can claim the private folder's name first, and only they can remove it from a sticky
// folder. Nothing of the job may go there: it prints from a folder no one else can take instead, the
// runtime folder when that is the user's alone, else a fresh one made beside the usual name.
TEST_F(SharedTemporaryFolder, ANameTakenForThePrivateFolderSendsTheJobsToAnotherOne) {
  const std::string ours = home.path() + "/some-folder";
  ASSERT_TRUE(std::filesystem::create_directory(ours));
  std::filesystem::permissions(ours, std::filesystem::perms::owner_all);
  const std::string own_runtime = home.path() + "/runtime";
  const std::string foreign_runtime = home.path() + "/foreign-runtime";
  // Both runtime folders are made 0700. The foreign one is then handed to the other user, so only
  // own_runtime is this user's alone.
  for (const auto& folder : {own_runtime, foreign_runtime}) {
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
  ASSERT_EQ(::chown(foreign_runtime.c_str(), other_uid, other_gid), 0);
  struct Plant {
    const char* what;
    std::string plant;
    std::string must_stay_empty;
  };
  // Three ways of claiming the private folder's name. must_stay_empty is where files would land if
  // the claimed name were used or followed; for the link, that is our own folder.
  const Plant plants[] = {
      {"another user's open folder", "mkdir -m 0777 \"" + private_dir + "\"", private_dir},
      {"another user's private folder", "mkdir -m 0700 \"" + private_dir + "\"", private_dir},
      {"a link to a folder of ours", "ln -s \"" + ours + "\" \"" + private_dir + "\"", ours},
  };
  struct Runtime {
    const char* what;
    const char* value;
    bool used;
  };
  // used is true only when XDG_RUNTIME_DIR names a folder owned by this user.
  const Runtime runtimes[] = {
      {"a runtime folder of ours", own_runtime.c_str(), true},
      {"no runtime folder", nullptr, false},
      {"another user's runtime folder", foreign_runtime.c_str(), false},
  };
  const std::string printer = testdoc::simulated("Claimed");
  for (const auto& p : plants) {
    SCOPED_TRACE(p.what);
    planted = private_dir;
    ASSERT_NO_FATAL_FAILURE(as_other_user(p.plant));
    for (const auto& r : runtimes) {
      SCOPED_TRACE(r.what);
      // A nullptr value unsets XDG_RUNTIME_DIR for this round.
      EnvGuard runtime("XDG_RUNTIME_DIR", r.value);
      testing::internal::CaptureStdout();
      auto pdf_entry = pdf_job(printer);
      auto image_entry = run("image_base64", testdoc::base64(testdoc::make_gif(2, 2, 1)), printer);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(pdf_entry.status, "success") << pdf_entry.message;
      EXPECT_EQ(image_entry.status, "success") << image_entry.message;
      EXPECT_EQ(testdoc::read_file(debug_file(printer, "pdf")), pdf);
      EXPECT_TRUE(std::filesystem::is_empty(p.must_stay_empty));
      // The folder the jobs used: this user's, closed to others, and empty again.
      const std::string used = r.used ? own_runtime + "/orvanel-jobs" : platform::made_private_temp_folder();
      if (!r.used) {
        EXPECT_EQ(used.rfind(private_dir + "-", 0), 0u) << used;
      }
      struct stat st {};
      ASSERT_EQ(::lstat(used.c_str(), &st), 0) << used;
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_TRUE(std::filesystem::is_empty(used));
    }
    // The plant is removed before the next one, so each plant claims a free name. Root can remove
    // it even from the sticky folder.
    std::filesystem::remove(private_dir);
  }
  // The other user's runtime folder never received a jobs folder.
  EXPECT_FALSE(std::filesystem::exists(foreign_runtime + "/orvanel-jobs"));
}

TEST_F(ProcessPrintJob, APoisonedLockSkipsTheAppendAndTheSave) {
  const std::string printer = testdoc::simulated("Poison");
  debug_file(printer, "html");
  // poison() makes with_state fail through a throwing callback. This run's append and save must
  // then be skipped while the job still prints.
  poison();
  auto entry = run("html", "<p/>", printer);
  EXPECT_EQ(entry.status, "success");
  EXPECT_EQ(entry.message, "Job 'Order #1042' printed successfully on " + printer);
  // No state file exists, so the save was skipped along with the append.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

}  // namespace
}  // namespace orvanel::polling
