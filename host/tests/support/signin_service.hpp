// Starts signin_service.py (beside this header) over HTTPS on 127.0.0.1 with a certificate made for the
// test by openssl in a private folder, and stops it by its process id. See the script for the files
// that steer its answers and record the requests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_certificate.hpp"

extern char** environ;

class SigninService {
 public:
  // plain_http: serve http:// instead (no certificate).
  explicit SigninService(bool plain_http = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / "signin-service-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // Debian's interpreter when present: version-manager shims on PATH cost seconds per start. Isolated and
    // without site packages, since the script needs the standard library only.
    std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> args = {python, "-I", "-S", script().string(), "--dir", dir_.string()};
    if (plain_http) {
      args.push_back("--http");
    } else {
      make_certificate();
    }
    pid_ = spawn(args);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_ / "port")) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("signin_service.py exited before listening");
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("signin_service.py did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream(dir_ / "port") >> port_;
    origin_ = std::string(plain_http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
  }

  ~SigninService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  SigninService(const SigninService&) = delete;
  SigninService& operator=(const SigninService&) = delete;

  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The certificate to trust (CURL_CA_BUNDLE / SSL_CERT_FILE).
  std::string ca_file() const { return (dir_ / "cert.pem").string(); }

  // How a path answers from now on (see signin_service.py); replaces that path's earlier answer.
  void answer(const std::string& path, const nlohmann::json& reply) {
    answers_[path] = reply;
    write_atomically("answers.json", answers_.dump());
  }
  void accounts(const nlohmann::json& accounts) { write_atomically("accounts.json", accounts.dump()); }

  // Every request received so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

  static std::string body_bytes(const nlohmann::json& request) {
    std::string hex = request.at("body_hex").get<std::string>(), out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
  }

 private:
  static std::filesystem::path script() { return std::filesystem::path(__FILE__).parent_path() / "signin_service.py"; }

  // The child's standard output goes to /dev/null, with quiet its standard error too.
  static pid_t spawn(const std::vector<std::string>& args, bool quiet = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
  }

  void make_certificate() { make_test_certificate((dir_ / "cert.pem").string(), (dir_ / "key.pem").string()); }


  void write_atomically(const std::string& name, const std::string& text) {
    auto tmp = dir_ / (name + ".tmp");
    std::ofstream(tmp) << text;
    std::filesystem::rename(tmp, dir_ / name);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string origin_;
  nlohmann::json answers_ = nlohmann::json::object();
};
