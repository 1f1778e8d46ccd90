// Single instance, one copy per state folder whatever the environment of each start: a flock()ed lock file
// "<identifier>-sim" in the state folder (the one the state file lives in), and an abstract Unix socket
// "<identifier>-siw-<uid>-<the state folder's device and inode>", which has no path to run out of room and
// leaves nothing behind when a copy is killed. The first copy holds the lock and listens; a later start
// sends its arguments and working folder and ends. Any local user can reach an abstract socket, so each
// side checks that the other runs as this user.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::platform::gui {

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

  // Takes the lock and the socket or, when another copy holds the lock,
  // hands it `start` and answers HandedOff.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                         const SecondStart& start, Role& role);

  // Accepts later starts on the default main context; on_start runs on the main thread.
  void serve(std::function<void(SecondStart)> on_start);

  // The hand-over socket's abstract name (without its leading NUL) for the current state folder.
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
