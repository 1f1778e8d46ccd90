// Single instance: a flock()ed lock file "<identifier>-sim" and a Unix socket "<identifier>-siw" in
// $XDG_RUNTIME_DIR, else in a private folder orvanel-UID (mode 0700) of the temporary folder. The first
// copy holds the lock and listens; a later start sends its arguments and working folder and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orvanel::platform::gui {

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

  // Takes the lock and the socket (taking over a stale socket), or, when another copy holds the lock,
  // hands it `start` and answers HandedOff.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier, const SecondStart& start,
                                                         Role& role);

  // Accepts later starts on the default main context; on_start runs on the main thread.
  void serve(std::function<void(SecondStart)> on_start);

  // The folder holding the lock and the socket.
  static Result<std::string> folder();

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The message a second start sends, and its reading (false for a malformed message).
std::string encode_second_start(const SecondStart& start);
bool decode_second_start(const std::string& text, SecondStart& out);

}  // namespace orvanel::platform::gui
