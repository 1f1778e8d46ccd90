// A window and an application handle that record what the program asks of them.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/shell.hpp"

namespace orvanel::testing {

// Each request appends "label:action" to the shared log, as "main:show". With fail_requests set,
// the request is still logged but fails.
class FakeWindow : public platform::gui::Window {
 public:
  explicit FakeWindow(std::string label, std::vector<std::string>& log) : label_(std::move(label)), log_(log) {}
  const std::string& label() const override { return label_; }
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status set_focus() override { return record("focus"); }
  Status start_dragging() override { return record("drag"); }

  bool fail_requests = false;

 private:
  Status record(const char* what) {
    log_.push_back(label_ + ":" + what);
    if (fail_requests) return fail(std::string(what) + " refused");
    return {};
  }
  std::string label_;
  // Only a reference is held, so the vector must outlive the window; FakeApp passes its own log.
  std::vector<std::string>& log_;
};

// Records calls in the public log without locking. Only emit takes the mutex, and it also records
// the calling thread, so tests can check which thread emitted an event and wait for events to
// arrive.
class FakeApp : public platform::gui::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
    std::thread::id thread;
  };

  FakeWindow& add_window(const std::string& label) {
    // A second window with the same label replaces the first.
    windows_[label] = std::make_unique<FakeWindow>(label, log);
    return *windows_[label];
  }

  platform::gui::Window* get_webview_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void exit(int code) override { log.push_back("exit:" + std::to_string(code)); }
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), std::this_thread::get_id()});
    cv_.notify_all();
  }
  Status open_url(const std::string& url) override {
    log.push_back("open:" + url);
    if (open_error) return fail(*open_error);
    return {};
  }
  std::vector<std::uint8_t> default_window_icon() override { return {1, 2, 3}; }
  // Points into the optional, and is null while no autostart service is set.
  const platform::gui::Autostart* autostart() const override { return autostart_service ? &*autostart_service : nullptr; }
  bool opener_registered() const override { return opener; }
  Status build_tray(platform::gui::TrayIconOptions options) override {
    // The options are stored even when tray_error makes the call fail.
    tray = std::move(options);
    if (tray_error) return fail(*tray_error);
    return {};
  }

  // Waits up to a few seconds for the n-th event.
  std::vector<Event> wait_events(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Answers every event so far once the wait ends, even if fewer than n arrived within the 10 s.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    return events_;
  }

  std::vector<std::string> log;
  std::optional<std::string> open_error;
  std::optional<std::string> tray_error;
  std::optional<platform::gui::TrayIconOptions> tray;
  std::optional<platform::gui::Autostart> autostart_service;  // none: start-up registered none
  bool opener = false;

 private:
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace orvanel::testing
