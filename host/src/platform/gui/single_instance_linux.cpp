// Single instance on Linux: the lock file per state folder, and the hand-over socket under a fresh name
// published in that folder.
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

#include "platform/fd_io.hpp"
#include "platform/loopback.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/random_text.hpp"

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
  UniqueFd dir;   // the state folder, where the running copy publishes its socket's name
  UniqueFd lock;  // what is locked: the lock file, or the folder itself
  bool held_elsewhere = false;
  std::string key;  // without a folder: what the socket's name derives from
};

Result<FolderLock> lock_state_folder(const std::string& folder, const std::string& identifier) {
  FolderLock lock;
  UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec).lexically_normal().string();
    lock.key = sha256_hex(ec ? folder : absolute);
    return lock;
  }
  const std::string name = identifier + "-sim";
  lock.lock = UniqueFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.lock.valid()) lock.lock = UniqueFd(::dup(dir.get()));
  lock.dir = std::move(dir);
  if (::flock(lock.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail("Failed to lock " + folder + "/" + name + ": " + errno_text());
    lock.held_elsewhere = true;
  }
  return lock;
}

// Without a state folder there is nowhere to publish a name: it derives from the folder's path.
std::string derived_socket_name(const std::string& identifier, const std::string& key) {
  std::string name = identifier + "-siw-" + std::to_string(::getuid()) + "-" + key;
  if (name.size() > kMaxAbstractName) name = "orvanel-siw-" + sha256_hex(name);
  return name;
}

// A name nobody can know before the running copy publishes it: any local user may bind an abstract name,
// and one that is the same at every run could be taken while no copy runs.
Result<std::string> fresh_socket_name(const std::string& identifier) {
  auto digits = random_hex(16);
  if (!digits) return fail("single-instance name: " + digits.error());
  std::string name = identifier + "-siw-" + *digits;
  if (name.size() > kMaxAbstractName) name = name.substr(name.size() - kMaxAbstractName);
  return name;
}

std::string published_name_file(const std::string& identifier) {
  return identifier + "-sin";
}

// Publishes the socket's name in the state folder, readable by this user alone, replaced in one step so
// that a second start never reads half a name.
Status publish_socket_name(int dir, const std::string& identifier, const std::string& name) {
  const std::string final_name = published_name_file(identifier);
  const std::string temporary = final_name + "." + std::to_string(::getpid()) + ".new";
  ::unlinkat(dir, temporary.c_str(), 0);
  UniqueFd file{::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!file.valid()) return fail(errno_text());
  auto written = write_all(file.get(), name);
  if (written) written = file.close();
  if (written && ::renameat(dir, temporary.c_str(), dir, final_name.c_str()) != 0)
    written = fail(errno_text());
  if (!written) ::unlinkat(dir, temporary.c_str(), 0);
  return written;
}

// The name the running copy published; only a regular file of this user's counts.
Result<std::string> read_published_name(int dir, const std::string& identifier) {
  UniqueFd file{
      ::openat(dir, published_name_file(identifier).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (!file.valid()) return fail("no published single-instance name: " + errno_text());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size > static_cast<off_t>(kMaxAbstractName)) {
    return fail("the published single-instance name is not this user's file");
  }
  char buf[kMaxAbstractName + 1];
  ssize_t n = ::read(file.get(), buf, sizeof buf);
  if (n <= 0) return fail("the published single-instance name is empty");
  return std::string(buf, static_cast<std::size_t>(n));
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

enum class Delivery { Sent, Refused, Foreign };

// One attempt to hand the message to whoever listens on the name. Only a peer of this user's is sent it.
Delivery deliver(const std::string& name, const std::string& message, std::string& error) {
  const AbstractAddress addr = abstract_address(name);
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.addr), addr.size) != 0) {
    error =
        "another copy holds the single-instance lock but does not answer on @" + name + ": " + errno_text();
    return Delivery::Refused;
  }
  if (!peer_is_this_user(fd.get())) {
    error = "the single-instance socket @" + name + " is held by another user";
    return Delivery::Foreign;
  }
  bool sent = send_all(fd.get(), message);
  ::shutdown(fd.get(), SHUT_WR);
  // Wait for the holder to read the whole message before this copy ends.
  char ack[8];
  while (sent && ::read(fd.get(), ack, sizeof ack) > 0) {
  }
  if (sent) return Delivery::Sent;
  error = "another copy holds the single-instance lock but does not answer on @" + name + ": " + errno_text();
  return Delivery::Refused;
}

std::string second_start_message(const SecondStart& start) {
  std::size_t args_sent = 0;
  std::string message = encode_second_start(start, &args_sent);
  if (args_sent < start.args.size()) {
    std::cerr << "Handing " << args_sent << " of " << start.args.size()
              << " arguments to the running copy: the others do not fit in one message\n";
  }
  return message;
}

// Hands the start to the lock holder through the name it published. The holder may be between taking the
// lock and publishing (the file may still name the socket of its gone predecessor, which another user may
// have bound since), so every miss is retried until `wait` has passed.
Status hand_off(int dir, const std::string& identifier, const SecondStart& start,
                std::chrono::milliseconds wait) {
  const std::string message = second_start_message(start);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string error;
  for (;;) {
    auto name = read_published_name(dir, identifier);
    if (!name) {
      error = "another copy holds the single-instance lock but has published no name: " + name.error();
    } else if (deliver(*name, message, error) == Delivery::Sent) {
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail(error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct Connection {
  UniqueFd fd;
  guint source = 0;
  std::string data;
  bool too_long = false;
};

}  // namespace

struct SingleInstance::Impl {
  UniqueFd lock;
  UniqueFd listener;
  guint listen_source = 0;
  std::function<void(SecondStart)> on_start;
  std::map<int, std::unique_ptr<Connection>> connections;

  ~Impl() {
    if (listen_source) g_source_remove(listen_source);
    for (auto& [fd, c] : connections) g_source_remove(c->source);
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
    self->connections.erase(it);  // closing is the sender's acknowledgement
    if (!whole || !self->on_start) return G_SOURCE_REMOVE;
    // A start whose message is too long still brings the window forward, without its arguments.
    SecondStart start;
    if (too_long || decode_second_start(text, start))
      self->on_start(too_long ? SecondStart{} : std::move(start));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_incoming(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    UniqueFd fd{::accept4(self->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
    if (!fd.valid()) return G_SOURCE_CONTINUE;
    // Only this user's own starts may bring the window forward.
    if (!peer_is_this_user(fd.get())) return G_SOURCE_CONTINUE;
    const int raw = fd.get();
    auto conn = std::make_unique<Connection>();
    conn->fd = std::move(fd);
    conn->source = g_unix_fd_add(raw, G_IO_IN, on_readable, self);
    self->connections[raw] = std::move(conn);
    return G_SOURCE_CONTINUE;
  }
};

SingleInstance::~SingleInstance() = default;

Result<std::string> SingleInstance::socket_name(const std::string& identifier) {
  auto lock = lock_state_folder(state_dir(), identifier);
  if (!lock) return lock.failure();
  if (!lock->dir.valid()) return derived_socket_name(identifier, lock->key);
  return read_published_name(lock->dir.get(), identifier);
}

namespace {

// Binds and listens on a fresh name, trying another when one is taken.
Result<std::string> listen_on_fresh_name(const std::string& identifier, const UniqueFd& listener) {
  std::string error;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto name = fresh_socket_name(identifier);
    if (!name) return name.failure();
    const AbstractAddress addr = abstract_address(*name);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr.addr), addr.size) == 0) {
      if (::listen(listener.get(), 8) != 0)
        return fail("Failed to listen on @" + *name + ": " + errno_text());
      return name;
    }
    error = "Failed to listen on @" + *name + ": " + errno_text();
    if (errno != EADDRINUSE) break;
  }
  return fail(error);
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const SecondStart& start, Role& role,
                                                                std::chrono::milliseconds wait) {
  auto lock = lock_state_folder(state_dir(), identifier);
  if (!lock) return lock.failure();
  std::unique_ptr<SingleInstance> si(new SingleInstance());
  si->impl_ = std::make_unique<Impl>();
  Impl& impl = *si->impl_;
  if (lock->held_elsewhere) {
    if (auto sent = hand_off(lock->dir.get(), identifier, start, wait); !sent) return sent.failure();
    role = Role::HandedOff;
    return si;
  }
  impl.listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!impl.listener.valid()) return fail("single-instance socket: " + errno_text());

  if (!lock->dir.valid()) {
    // Without a lock the name is the lock: whoever of this user's bound it first is the running copy.
    const std::string name = derived_socket_name(identifier, lock->key);
    const AbstractAddress addr = abstract_address(name);
    if (::bind(impl.listener.get(), reinterpret_cast<const sockaddr*>(&addr.addr), addr.size) != 0) {
      if (errno != EADDRINUSE) return fail("Failed to listen on @" + name + ": " + errno_text());
      std::string error;
      switch (deliver(name, second_start_message(start), error)) {
        case Delivery::Sent:
          role = Role::HandedOff;
          return si;
        case Delivery::Foreign:  // another user's socket is no copy of ours: this one runs, unreachable
          std::cerr << error << "; this copy runs without a hand-over\n";
          impl.listener = UniqueFd();
          role = Role::First;
          return si;
        case Delivery::Refused:
          return fail(error);
      }
    }
    if (::listen(impl.listener.get(), 8) != 0)
      return fail("Failed to listen on @" + name + ": " + errno_text());
    role = Role::First;
    return si;
  }

  auto name = listen_on_fresh_name(identifier, impl.listener);
  if (!name) return name.failure();
  if (auto published = publish_socket_name(lock->dir.get(), identifier, *name); !published) {
    // This copy holds the lock and runs; later starts cannot reach it and say so.
    std::cerr << "Failed to publish the single-instance name in " << state_dir() << ": " << published.error()
              << "\n";
  }
  impl.lock = std::move(lock->lock);
  role = Role::First;
  return si;
}

void SingleInstance::serve(std::function<void(SecondStart)> on_start) {
  impl_->on_start = std::move(on_start);
  if (impl_->listener.valid() && impl_->listen_source == 0) {
    impl_->listen_source = g_unix_fd_add(impl_->listener.get(), G_IO_IN, Impl::on_incoming, impl_.get());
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
