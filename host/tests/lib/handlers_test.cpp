// Tests of the window, tray and second-start handlers against a fake shell.
#include "lib/handlers.hpp"

#include <gtest/gtest.h>

#include "fake_app.hpp"

namespace orvanel::lib {
namespace {

using platform::gui::TrayIconEvent;
using platform::gui::WindowEvent;
using testing::FakeApp;

using Log = std::vector<std::string>;
// The log that one show-and-focus of the main window leaves: show is asked before focus, and the
// tests below compare against this exact order.
const Log kShown{"main:show", "main:focus"};

// A close request is not let through: its close_prevented flag is set and the window is only
// hidden, which is the single shell call in the log.
TEST(Handlers, CloseRequestIsPreventedAndHides) {
  FakeApp app;
  auto& main = app.add_window("main");
  WindowEvent close{WindowEvent::Kind::CloseRequested};
  hide_on_close(main, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_EQ(app.log, Log{"main:hide"});

  // Every other event kind, Destroyed included, must pass through untouched: the flag stays false
  // and the shell is asked nothing.
  for (auto kind : {WindowEvent::Kind::Focused, WindowEvent::Kind::Unfocused, WindowEvent::Kind::Resized,
                    WindowEvent::Kind::Moved, WindowEvent::Kind::Destroyed}) {
    // Cleared for each kind, so a stray call shows up under the kind that made it.
    app.log.clear();
    WindowEvent other{kind};
    hide_on_close(main, other);
    EXPECT_FALSE(other.close_prevented);
    EXPECT_TRUE(app.log.empty());
  }
}

TEST(Handlers, TrayMenuIds) {
  struct Case {
    const char* id;
    Log want;
  };
  // Menu ids match exactly: "quit" exits with code 0 and "show" shows and focuses the main window,
  // while a case change, a trailing space, an empty id or an unknown id does nothing.
  const Case cases[] = {
      {"quit", {"exit:0"}}, {"show", kShown}, {"Show", {}}, {"show ", {}}, {"", {}}, {"other", {}},
  };
  for (const auto& c : cases) {
    // A fresh FakeApp for each case keeps one case's log out of the next.
    FakeApp app;
    app.add_window("main");
    handle_tray_menu_event(app, {c.id});
    EXPECT_EQ(app.log, c.want) << c.id;
  }
}

TEST(Handlers, TrayIconOnlyLeftReleaseShows) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;
  struct Case {
    K kind;
    B button;
    S state;
    bool shows;
  };
  // Only a Click with the Left button in the Up state shows the window; a press, other buttons, a
  // double click and the hover kinds are all ignored.
  const Case cases[] = {
      {K::Click, B::Left, S::Up, true},       {K::Click, B::Left, S::Down, false},
      {K::Click, B::Right, S::Up, false},     {K::Click, B::Middle, S::Up, false},
      {K::DoubleClick, B::Left, S::Up, false}, {K::Enter, B::Left, S::Up, false},
      {K::Move, B::Left, S::Up, false},       {K::Leave, B::Left, S::Up, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.add_window("main");
    TrayIconEvent e;
    e.kind = c.kind;
    e.button = c.button;
    e.state = c.state;
    handle_tray_icon_event(app, e);
    // Kind and button are streamed as ints so a failing case can be told apart.
    EXPECT_EQ(app.log, c.shows ? kShown : Log{}) << static_cast<int>(c.kind) << "/" << static_cast<int>(c.button);
  }
}

TEST(Handlers, SecondStartShowsAndFocusesIgnoringItsArguments) {
  FakeApp app;
  app.add_window("main");
  // A second start's arguments and folder are ignored; its effect equals a plain show and focus.
  focus_main_window(app, {"/usr/bin/orvanel", "--whatever"}, "/somewhere");
  EXPECT_EQ(app.log, kShown);
}

TEST(Handlers, ShowAndFocusTargetsMainOnlyAndIgnoresFailures) {
  FakeApp none;
  none.add_window("other");
  show_and_focus(none);  // no window "main": nothing is asked
  EXPECT_TRUE(none.log.empty());

  FakeApp app;
  // fail_requests makes the fake main window refuse each request, yet the expected log still holds
  // both calls, so a refusal does not stop the sequence.
  app.add_window("main").fail_requests = true;
  show_and_focus(app);  // a refused show still goes on to the focus
  EXPECT_EQ(app.log, kShown);
}

}  // namespace
}  // namespace orvanel::lib
