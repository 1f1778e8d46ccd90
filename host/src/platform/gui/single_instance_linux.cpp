// Single instance on Linux: the lock file and the hand-over socket per state folder.
#include "platform/gui/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/loopback.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace orvanel::platform::gui {
namespace {

constexpr std::size_t kMaxAbstractName = sizeof(sockaddr_un::sun_path) - 1;  // after the leading NUL

std::string errno_text() {
  return system_error_text(errno);
}

std::string sha256_hex(const std::string& text) {
  gchar* sum =
      g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(), static_cast<gssize>(text.size()));
  std::string hex(sum);
  g_free(sum);
  return hex;
}

// The state folder under its lock. The lock is the folder's "<identifier>-sim" file, or the folder itself
// when no such file can be opened in it (a read-only folder still holds a state file two copies would
// share). A folder that cannot be opened at all holds no lock: its socket name stands in for one.
struct FolderLock {
  int fd = -1;
  bool held_elsewhere = false;
  std::string key;  // what the socket's name derives from
};

Result<FolderLock> lock_state_folder(const std::string& folder, const std::string& identifier) {
  FolderLock lock;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (dir < 0 || ::fstat(dir, &st) != 0) {
    if (dir >= 0) ::close(dir);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec).lexically_normal().string();
    lock.key = sha256_hex(ec ? folder : absolute);
    return lock;
  }
  // Device and inode: the same folder reached through a link or another spelling of its path is one key.
  lock.key = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
  const std::string name = identifier + "-sim";
  lock.fd = ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock.fd >= 0) {
    ::close(dir);
  } else {
    lock.fd = dir;
  }
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      std::string error = "Failed to lock " + folder + "/" + name + ": " + errno_text();
      ::close(lock.fd);
      return fail(error);
    }
    lock.held_elsewhere = true;
  }
  return lock;
}

std::string socket_name_for(const std::string& identifier, const std::string& key) {
  std::string name = identifier + "-siw-" + std::to_string(::getuid()) + "-" + key;
  if (name.size() > kMaxAbstractName) name = "orvanel-siw-" + sha256_hex(name);
  return name;
}

struct AbstractAddress {
  sockaddr_un addr{};
  socklen_t size = 0;
};

AbstractAddress abstract_address(const std::string& name) {
  AbstractAddress a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path + 1, name.data(), name.size());  // sun_path[0] stays NUL: abstract
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Hands the start to the lock holder. The holder may be between taking the lock and listening, so a
// refused connection is retried for a few seconds.
Status hand_off(const std::string& name, const SecondStart& start) {
  const AbstractAddress addr = abstract_address(name);
  std::size_t args_sent = 0;
  const std::string message = encode_second_start(start, &args_sent);
  if (args_sent < start.args.size()) {
    std::cerr << "Handing " << args_sent << " of " << start.args.size()
              << " arguments to the running copy: the others do not fit in one message\n";
  }
  std::string last_error;
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("single-instance socket: " + errno_text());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.size) == 0) {
      if (!peer_is_this_user(fd)) {
        ::close(fd);
        return fail("the single-instance socket @" + name + " is held by another user");
      }
      bool sent = send_all(fd, message);
      ::shutdown(fd, SHUT_WR);
      // Wait for the holder to read the whole message before this copy ends.
      char ack[8];
      while (sent && ::read(fd, ack, sizeof ack) > 0) {
      }
      ::close(fd);
      if (sent) return {};
      last_error = errno_text();
    } else {
      last_error = errno_text();
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("another copy holds the single-instance lock but does not answer on @" + name + ": " +
              last_error);
}

struct Connection {
  int fd = -1;
  std::string data;
  bool too_long = false;
};

}  // namespace

struct SingleInstance::Impl {
  int lock_fd = -1;
  int listen_fd = -1;
  guint listen_source = 0;
  std::function<void(SecondStart)> on_start;
  std::map<int, std::unique_ptr<Connection>> connections;

  ~Impl() {
    if (listen_source) g_source_remove(listen_source);
    for (auto& [fd, c] : connections) ::close(fd);
    if (listen_fd >= 0) ::close(listen_fd);
    if (lock_fd >= 0) ::close(lock_fd);
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto it = self->connections.find(fd);
    if (it == self->connections.end()) return G_SOURCE_REMOVE;
    Connection& conn = *it->second;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      // Past the limit the rest is read and dropped, so that the sender finishes and is answered.
      if (!conn.too_long && conn.data.size() + static_cast<std::size_t>(n) <= kMaxSecondStartMessage) {
        conn.data.append(buf, static_cast<std::size_t>(n));
      } else {
        conn.too_long = true;
        std::string().swap(conn.data);
      }
      return G_SOURCE_CONTINUE;
    }
    std::string text = std::move(conn.data);
    bool too_long = conn.too_long;
    bool whole = n == 0;
    ::close(fd);  // the closing is the sender's acknowledgement
    self->connections.erase(it);
    if (!whole || !self->on_start) return G_SOURCE_REMOVE;
    // A start whose message is too long still brings the window forward, without its arguments.
    SecondStart start;
    if (too_long || decode_second_start(text, start))
      self->on_start(too_long ? SecondStart{} : std::move(start));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_incoming(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int fd = ::accept4(self->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return G_SOURCE_CONTINUE;
    // Only this user's own starts may bring the window forward.
    if (!peer_is_this_user(fd)) {
      ::close(fd);
      return G_SOURCE_CONTINUE;
    }
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    self->connections[fd] = std::move(conn);
    g_unix_fd_add(fd, G_IO_IN, on_readable, self);
    return G_SOURCE_CONTINUE;
  }
};

SingleInstance::~SingleInstance() = default;

Result<std::string> SingleInstance::socket_name(const std::string& identifier) {
  auto lock = lock_state_folder(state_dir(), identifier);
  if (!lock) return lock.failure();
  if (lock->fd >= 0) ::close(lock->fd);
  return socket_name_for(identifier, lock->key);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const SecondStart& start, Role& role) {
  auto lock = lock_state_folder(state_dir(), identifier);
  if (!lock) return lock.failure();
  std::unique_ptr<SingleInstance> si(new SingleInstance());
  si->impl_ = std::make_unique<Impl>();
  Impl& impl = *si->impl_;
  impl.lock_fd = lock->fd;
  const std::string name = socket_name_for(identifier, lock->key);
  if (lock->held_elsewhere) {
    if (auto sent = hand_off(name, start); !sent) return sent.failure();
    role = Role::HandedOff;
    return si;
  }

  const AbstractAddress addr = abstract_address(name);
  impl.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl.listen_fd < 0) return fail("single-instance socket: " + errno_text());
  if (::bind(impl.listen_fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.size) != 0) {
    // Without a lock the name is the lock: whoever bound it first is the running copy.
    if (errno == EADDRINUSE && impl.lock_fd < 0) {
      if (auto sent = hand_off(name, start); !sent) return sent.failure();
      role = Role::HandedOff;
      return si;
    }
    return fail("Failed to listen on @" + name + ": " + errno_text());
  }
  if (::listen(impl.listen_fd, 8) != 0) return fail("Failed to listen on @" + name + ": " + errno_text());
  role = Role::First;
  return si;
}

void SingleInstance::serve(std::function<void(SecondStart)> on_start) {
  impl_->on_start = std::move(on_start);
  if (impl_->listen_fd >= 0 && impl_->listen_source == 0) {
    impl_->listen_source = g_unix_fd_add(impl_->listen_fd, G_IO_IN, Impl::on_incoming, impl_.get());
  }
}

namespace {

std::string compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encode_second_start(const SecondStart& start, std::size_t* args_sent) {
  nlohmann::json j = {{"args", nlohmann::json::array()}, {"cwd", start.cwd}};
  // Compact JSON: each argument adds its own text and, after the first, one comma.
  std::size_t size = compact(j).size();
  std::size_t kept = 0;
  for (const auto& arg : start.args) {
    std::size_t piece = compact(arg).size() + (kept > 0 ? 1 : 0);
    if (size + piece > kMaxSecondStartMessage) break;
    j["args"].push_back(arg);
    size += piece;
    ++kept;
  }
  if (args_sent) *args_sent = kept;
  return compact(j);
}

bool decode_second_start(const std::string& text, SecondStart& out) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return false;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return false;
  out.args.clear();
  for (const auto& a : *args) {
    if (!a.is_string()) return false;
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return true;
}

}  // namespace orvanel::platform::gui
