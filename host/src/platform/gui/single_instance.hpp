// Single instance, one copy per state folder whatever the environment of each start: a flock()ed lock file
// "<identifier>-sim" in the state folder (the one the state file lives in), and an abstract Unix socket under
// a fresh unpredictable name "<identifier>-siw-<32 hex digits>", which the running copy publishes in the
// file "<identifier>-sin" of that folder (0600, replaced in one step). Any local user can bind an abstract
// name, so no name is the same from one run to the next, the lock alone decides who runs, and each side
// checks that the other runs as this user. The first copy holds the lock and listens; a later start reads
// the published name, sends its arguments and working folder and ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::platform::gui {

// How long a later start keeps trying to reach the lock holder (which may still be starting).
inline constexpr std::chrono::seconds kHandOverWait{10};

// The largest hand-over message; a start whose arguments do not fit hands over those that do.
inline constexpr std::size_t kMaxSecondStartMessage = 1 << 20;

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Role { First, HandedOff };

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock and the socket or, when another copy holds the lock, hands it `start` (trying for at
  // most `wait`) and answers HandedOff.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                         const SecondStart& start, Role& role,
                                                         std::chrono::milliseconds wait = kHandOverWait);

  // Accepts later starts on the default main context; on_start runs on the main thread.
  void serve(std::function<void(SecondStart)> on_start);

  // The hand-over socket's abstract name (without its leading NUL) that the running copy published for the
  // current state folder.
  static Result<std::string> socket_name(const std::string& identifier);

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The message a second start sends, at most kMaxSecondStartMessage bytes: the arguments that do not fit are
// left off from the end (args_sent says how many went in). Its reading answers false for a malformed message.
std::string encode_second_start(const SecondStart& start, std::size_t* args_sent = nullptr);
bool decode_second_start(const std::string& text, SecondStart& out);

}  // namespace orvanel::platform::gui
