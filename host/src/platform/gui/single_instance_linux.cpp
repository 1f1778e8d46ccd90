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
#include <cstring>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/paths.hpp"
#include "platform/os_error.hpp"

namespace orvanel::platform::gui {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

std::string errno_text() { return system_error_text(errno); }

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail("single-instance socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool send_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Hands the start to the lock holder. The holder may be between taking the lock and listening, so a
// refused connection is retried for a few seconds.
Status hand_off(const std::string& socket_path, const SecondStart& start) {
  auto addr = socket_address(socket_path);
  if (!addr) return addr.failure();
  std::string last_error;
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("single-instance socket: " + errno_text());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      bool sent = send_all(fd, encode_second_start(start));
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
  return fail("another copy holds the single-instance lock but does not answer on " + socket_path + ": " +
              last_error);
}

struct Connection {
  int fd = -1;
  std::string data;
};

}  // namespace

struct SingleInstance::Impl {
  int lock_fd = -1;
  int listen_fd = -1;
  std::string socket_path;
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
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n > 0 && it->second->data.size() + static_cast<std::size_t>(n) <= kMaxMessage) {
      it->second->data.append(buf, static_cast<std::size_t>(n));
      return G_SOURCE_CONTINUE;
    }
    std::string text = std::move(it->second->data);
    bool whole = n == 0;
    ::close(fd);  // the closing is the sender's acknowledgement
    self->connections.erase(it);
    SecondStart start;
    if (whole && decode_second_start(text, start) && self->on_start) self->on_start(std::move(start));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_incoming(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int fd = ::accept4(self->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return G_SOURCE_CONTINUE;
    // Only this user's own starts may bring the window forward.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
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

Result<std::string> SingleInstance::folder() {
  if (auto dir = runtime_dir()) return *dir;
  std::string dir = temp_dir() + "/orvanel-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Failed to create " + dir + ": " + errno_text());
  }
  // The temporary folder is shared: use the folder only when it is ours alone.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail("Failed to inspect " + dir + ": " + errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return fail(dir + " is not a private folder of this user");
  }
  return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const SecondStart& start, Role& role) {
  auto dir = folder();
  if (!dir) return dir.failure();
  std::unique_ptr<SingleInstance> si(new SingleInstance());
  si->impl_ = std::make_unique<Impl>();
  Impl& impl = *si->impl_;
  std::string lock_path = *dir + "/" + identifier + "-sim";
  impl.socket_path = *dir + "/" + identifier + "-siw";

  impl.lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl.lock_fd < 0) return fail("Failed to open " + lock_path + ": " + errno_text());
  if (::flock(impl.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail("Failed to lock " + lock_path + ": " + errno_text());
    if (auto sent = hand_off(impl.socket_path, start); !sent) return sent.failure();
    role = Role::HandedOff;
    return si;
  }

  // The lock is ours, so a socket file left here belongs to a copy that is gone.
  ::unlink(impl.socket_path.c_str());
  auto addr = socket_address(impl.socket_path);
  if (!addr) return addr.failure();
  impl.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl.listen_fd < 0) return fail("single-instance socket: " + errno_text());
  if (::bind(impl.listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(impl.listen_fd, 8) != 0) {
    return fail("Failed to listen on " + impl.socket_path + ": " + errno_text());
  }
  role = Role::First;
  return si;
}

void SingleInstance::serve(std::function<void(SecondStart)> on_start) {
  impl_->on_start = std::move(on_start);
  if (impl_->listen_fd >= 0 && impl_->listen_source == 0) {
    impl_->listen_source = g_unix_fd_add(impl_->listen_fd, G_IO_IN, Impl::on_incoming, impl_.get());
  }
}

std::string encode_second_start(const SecondStart& start) {
  nlohmann::json j = {{"args", start.args}, {"cwd", start.cwd}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
