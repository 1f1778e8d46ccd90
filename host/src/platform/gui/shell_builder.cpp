// Collecting what start-up registers with the window shell; build() is the backend's.
#include "platform/gui/shell.hpp"

namespace orvanel::platform::gui {

// Each setter only records its value in parts_, replacing any value set before, and returns the
// builder so calls can be chained; nothing starts until build(), which hands a copy of parts_ to
// the shell.
ShellBuilder& ShellBuilder::autostart(AutostartOptions options) {
  parts_.autostart = std::move(options);
  return *this;
}
ShellBuilder& ShellBuilder::single_instance(SecondInstanceHandler on_second_start) {
  parts_.on_second_start = std::move(on_second_start);
  return *this;
}
// Only a flag: the shell's opener_registered() answers it later.
ShellBuilder& ShellBuilder::opener() {
  parts_.opener = true;
  return *this;
}
// The hook runs in run(), after every window exists; a failure it returns stops the start.
ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
  parts_.on_window_event = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::on_page_message(PageMessageHandler handler) {
  parts_.on_page_message = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::on_end_signal(EndSignalHandler handler) {
  parts_.on_end_signal = std::move(handler);
  return *this;
}

}  // namespace orvanel::platform::gui
