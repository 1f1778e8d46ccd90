// Tests of the PDF engine library search and the tray set-up.
#include "lib/setup.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_app.hpp"

namespace orvanel::lib {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root holding _up_/resources, the two places searched under the
// first root. A test then puts a loadable stub, a damaged file or a folder at the library's name.
class EngineSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    fs::create_directories(root_ + "/_up_/resources");
  }

  // first() and second() are the candidates formed from the first argument; the third is formed
  // from the second argument.
  std::string first() const { return root_ + "/" + PDF_ENGINE_LIBRARY; }
  std::string second() const { return root_ + "/_up_/resources/" + PDF_ENGINE_LIBRARY; }
  // ORVANEL_ENGINE_STUB names a real shared library that loads, while put_damaged writes plain
  // text, so loading it fails.
  static void put_library(const std::string& at) { fs::copy_file(ORVANEL_ENGINE_STUB, at); }
  static void put_damaged(const std::string& at) { std::ofstream(at) << "not an ELF file"; }

  // The streams are emptied first, so a second search in the same test is checked only on its own
  // output.
  void search() {
    out_.str("");
    err_.str("");
    // root_ is passed as both arguments, so the third candidate is the same path as first().
    found_ = search_pdf_engine(pdf_engine_candidates(root_, root_), out_, err_);
  }

  TempDir dir_{"orvanel-engine"};
  std::string root_;
  std::ostringstream out_, err_;
  std::optional<std::string> found_;
};

// Written to err once, after every failure line, when no candidate loads.
const std::string kNotFound =
    std::string(PDF_ENGINE_LIBRARY) + " not found in any known location \u2014 PDF printing will fail.\n";

// Success goes to out and failure to err, each with the path in quoted_path form.
std::string loaded_line(const std::string& path) {
  return std::string("Successfully loaded ") + PDF_ENGINE_LIBRARY + " from: \"" + path + "\"\n";
}
std::string failed_line(const std::string& path) {
  return std::string("Failed to load ") + PDF_ENGINE_LIBRARY + " from: \"" + path + "\"\n";
}

// A missing first argument drops both of its candidates, and with both missing the list is empty.
TEST_F(EngineSearch, CandidatesInOrderLeavingOutWhatCannotBeFormed) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pdf_engine_candidates("/r", "/e"),
            (V{"/r/liborvanel_pdf_engine.so", "/r/_up_/resources/liborvanel_pdf_engine.so",
               "/e/liborvanel_pdf_engine.so"}));
  EXPECT_EQ(pdf_engine_candidates(std::nullopt, "/e"), V{"/e/liborvanel_pdf_engine.so"});
  EXPECT_TRUE(pdf_engine_candidates(std::nullopt, std::nullopt).empty());
}

// The search stops at the first library that loads, so the damaged file after it is never opened
// and nothing reaches err.
TEST_F(EngineSearch, FoundBesideTheExecutableStopsAtTheFirst) {
  put_library(first());
  put_damaged(second());  // never tried
  search();
  EXPECT_EQ(found_, first());
  EXPECT_EQ(out_.str(), loaded_line(first()));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(EngineSearch, OnlyInTheSecondPlace) {
  put_library(second());
  search();
  EXPECT_EQ(found_, second());
  EXPECT_EQ(out_.str(), loaded_line(second()));
  EXPECT_EQ(err_.str(), "");
}

// A folder under the library's name fails to load just like a damaged file, and each failure is
// reported before the next candidate is tried.
TEST_F(EngineSearch, NotLoadableCandidatesAreReportedThenSkipped) {
  fs::create_directory(first());  // a folder of that name
  put_damaged(second());
  search();
  EXPECT_FALSE(found_);
  EXPECT_EQ(out_.str(), "");
  // The first and third candidates are the same path, so the folder is reported twice.
  EXPECT_EQ(err_.str(), failed_line(first()) + failed_line(second()) + failed_line(first()) + kNotFound);

  // With the folder replaced by a real library, the same search succeeds, so nothing from the
  // earlier failure carries over.
  fs::remove(first());
  put_library(first());
  search();
  EXPECT_EQ(found_, first());
}

// A failure before the success is still reported on err, with the success on out.
TEST_F(EngineSearch, DamagedFirstThenGoodSecond) {
  put_damaged(first());
  put_library(second());
  search();
  EXPECT_EQ(found_, second());
  EXPECT_EQ(err_.str(), failed_line(first()));
  EXPECT_EQ(out_.str(), loaded_line(second()));
}

// Absent files are passed over without a failure line; only a present but unloadable file gets
// one.
TEST_F(EngineSearch, NoneAnywhereGivesOnlyTheNotFoundLine) {
  search();
  EXPECT_FALSE(found_);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), kNotFound);
}

// The path is wrapped in double quotes; backslash, quote, tab, newline and carriage return are
// escaped in C style, and non-ASCII bytes are left as they are.
TEST(QuotedPath, EscapesAsTheDiagnosticsShowPaths) {
  EXPECT_EQ(quoted_path("/opt/orvanel/x.so"), "\"/opt/orvanel/x.so\"");
  EXPECT_EQ(quoted_path("a\\b\"c\td\ne\rf"), "\"a\\\\b\\\"c\\td\\ne\\rf\"");
  EXPECT_EQ(quoted_path("caf\xc3\xa9 x"), "\"caf\xc3\xa9 x\"");
}

// The tray uses the window's default icon and has two enabled items without accelerators, in the
// order show, then quit. The handlers set on it are then driven once each.
TEST(SetupApp, BuildsTheTrayWithItsMenuAndHandlers) {
  testing::FakeApp app;
  app.add_window("main");
  ASSERT_TRUE(setup_app(app).ok());
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->icon_png, app.default_window_icon());
  ASSERT_EQ(app.tray->menu.size(), 2u);
  EXPECT_EQ(app.tray->menu[0].id, "show");
  EXPECT_EQ(app.tray->menu[0].text, "Open Window");
  EXPECT_EQ(app.tray->menu[1].id, "quit");
  EXPECT_EQ(app.tray->menu[1].text, "Exit Application");
  for (const auto& item : app.tray->menu) {
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(item.accelerator);
  }
  app.tray->on_menu_event(app, {"show"});
  // A default-constructed TrayIconEvent has to be the left-button click release, since that is the
  // only event that shows the window.
  platform::gui::TrayIconEvent left_release;
  app.tray->on_icon_event(app, left_release);
  app.tray->on_menu_event(app, {"quit"});
  EXPECT_EQ(app.log, (std::vector<std::string>{"main:show", "main:focus", "main:show", "main:focus", "exit:0"}));
}

// The tray's error text comes back unchanged as the error of the set-up result.
TEST(SetupApp, ATrayFailureFailsTheHook) {
  testing::FakeApp app;
  app.tray_error = "no tray";
  auto done = setup_app(app);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "no tray");
}

}  // namespace
}  // namespace orvanel::lib
