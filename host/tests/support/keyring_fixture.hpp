// A private D-Bus session bus for tests, and on it, when asked, gnome-keyring serving the Secret Service.
//
// Everything lives in a folder of its own (the bus socket, XDG_RUNTIME_DIR, XDG_DATA_HOME, HOME), the
// daemons are started by the fixture and stopped by their process ids, so tests run in parallel with each
// other and never touch the user's keyring. The bus activates nothing: with no keyring started on it, a
// Secret Service call fails with "The name org.freedesktop.secrets was not provided by any .service files".
//
//   TestSessionBus bus(TestSessionBus::Keyring::unlocked);   // throws std::runtime_error on failure
//   EnvGuard use_bus("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
//
// GDBus keeps one session-bus connection per process and does not reconnect once it has closed: a test
// process that talks to the Secret Service itself should use one bus for its whole life (ctest runs each
// test case in a process of its own) and stop or start the keyring on it. Child processes (the program
// under test) can be given a bus each through environment().
//
// Add keyring_fixture.cpp to the test's sources.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace orvanel::test_support {

class TestSessionBus {
 public:
  enum class Keyring {
    none,      // the bus alone: nothing owns org.freedesktop.secrets
    unlocked,  // gnome-keyring-daemon --foreground --unlock --components=secrets, its login keyring unlocked
  };

  // Starts the bus, then the keyring when asked, and returns only once org.freedesktop.secrets has an
  // owner on the bus (asked with gdbus NameHasOwner), so that tests never race the daemon.
  explicit TestSessionBus(Keyring keyring);
  ~TestSessionBus();
  TestSessionBus(const TestSessionBus&) = delete;
  TestSessionBus& operator=(const TestSessionBus&) = delete;

  // The value for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // The private folders the daemons were given.
  const std::string& runtime_dir() const { return runtime_dir_; }
  const std::string& data_dir() const { return data_dir_; }

  // The environment a child process needs to use this bus (NAME=value entries).
  std::vector<std::string> environment() const;

  // Stops the keyring daemon (by its pid) and returns once nothing owns org.freedesktop.secrets; the bus
  // stays up. start_keyring() starts it again on the same folders: the login keyring and its items remain.
  void stop_keyring();
  void start_keyring();

  // A keyring that stops answering, as a stopped daemon or one waiting on an unlock prompt does: its name
  // stays owned and calls to it wait. SIGSTOP and SIGCONT by its pid.
  void pause_keyring();
  void resume_keyring();

  // Whether something owns org.freedesktop.secrets on this bus at the moment.
  bool secret_service_owned() const;

  pid_t bus_pid() const { return bus_pid_; }
  pid_t keyring_pid() const { return keyring_pid_; }

 private:
  void start_bus();
  void stop_all() noexcept;

  std::string root_;
  std::string runtime_dir_;
  std::string data_dir_;
  std::string home_dir_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace orvanel::test_support
