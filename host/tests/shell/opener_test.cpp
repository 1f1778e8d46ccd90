// Opening addresses with the desktop's default handler, played by a script that records its command line
// and reads the address it was given, while every process's command line is watched for the secret.
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "env_guard.hpp"
#include "eventually.hpp"
#include "loopback_client.hpp"
#include "platform/gui/opener.hpp"
#include "temp_dir.hpp"

namespace orvanel::platform::gui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kToken = "Zq8-secret-token-4711";
const std::string kDashboard = "https://shop.example/?tq_sso_user=client_7&tq_sso_token=" + kToken;

// The browser: records its arguments; in "read" mode also fetches an http address without following its
// redirect, and records the answer. The result file appears whole when it is done.
constexpr const char* kBrowser = R"(import http.client, json, os, sys, urllib.parse
here = os.path.dirname(os.path.abspath(__file__))
result = {"argv": sys.argv[1:]}
if open(os.path.join(here, "mode")).read() == "read" and sys.argv[1].startswith("http://"):
    u = urllib.parse.urlsplit(sys.argv[1])
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=20)
    c.request("GET", u.path)
    r = c.getresponse()
    result["status"] = r.status
    result["location"] = r.getheader("Location")
with open(os.path.join(here, "result.tmp"), "w") as f:
    json.dump(result, f)
os.rename(os.path.join(here, "result.tmp"), os.path.join(here, "result.json"))
)";

// One desktop for the whole program: GLib reads the XDG folders once per process.
class Desktop {
 public:
  Desktop()
      : data_("XDG_DATA_HOME", dir_.file("data").c_str()),
        config_("XDG_CONFIG_HOME", dir_.file("config").c_str()),
        system_("XDG_DATA_DIRS", dir_.file("none").c_str()),
        bus_("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.file("no-bus")).c_str()) {
    std::filesystem::create_directories(dir_.file("data/applications"));
    std::filesystem::create_directories(dir_.file("config"));
    std::ofstream(dir_.file("browser.py")) << kBrowser;
    std::ofstream(dir_.file("data/applications/test-browser.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Test Browser\n"
           "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
           "Exec=/usr/bin/python3 " << dir_.file("browser.py") << " %u\n";
    std::ofstream(dir_.file("config/mimeapps.list"))
        << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
           "x-scheme-handler/https=test-browser.desktop\n";
  }

  // Opens url with the browser in the given mode; answers what the browser recorded.
  json open(const std::string& url, const std::string& mode, std::chrono::milliseconds lifetime = 2min) {
    std::filesystem::remove(dir_.file("result.json"));
    std::ofstream(dir_.file("mode")) << mode;
    auto opened = open_with_default_handler(url, lifetime);
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (!opened.ok()) return {};
    // A browser that starts a program of its own: allow for a slow start on a loaded machine.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir_.file("result.json")); }, 90s));
    std::ifstream in(dir_.file("result.json"));
    return json::parse(in, nullptr, false);
  }

 private:
  TempDir dir_{"orvanel-opener"};
  EnvGuard data_, config_, system_, bus_;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

// Reads every process's command line, over and over, until stopped; keeps those that hold the needle.
class CommandLineWatch {
 public:
  explicit CommandLineWatch(std::string needle) : needle_(std::move(needle)), thread_([this] { run(); }) {}
  ~CommandLineWatch() { stop(); }

  std::vector<std::string> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int rounds() const { return rounds_; }

 private:
  void run() {
    while (!stop_) {
      DIR* proc = ::opendir("/proc");
      for (dirent* e; proc && (e = ::readdir(proc));) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::stringstream line;
        line << f.rdbuf();
        if (line.str().find(needle_) != std::string::npos) {
          std::lock_guard lock(mutex_);
          seen_.push_back(std::string(e->d_name) + ": " + line.str());
        }
      }
      if (proc) ::closedir(proc);
      ++rounds_;
    }
  }

  std::string needle_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

std::uint16_t port_of(const std::string& address) {
  return static_cast<std::uint16_t>(std::stoi(address.substr(std::string("http://127.0.0.1:").size())));
}

TEST(Opener, SecretAddressStaysOffEveryCommandLine) {
  auto& desk = desktop();
  CommandLineWatch watch(kToken);
  ASSERT_TRUE(eventually([&] { return watch.rounds() > 0; }));
  json seen = desk.open(kDashboard, "read");
  auto holding = watch.stop();
  EXPECT_TRUE(holding.empty()) << holding.front();

  ASSERT_EQ(seen["argv"].size(), 1u) << seen;
  std::string address = seen["argv"][0];
  EXPECT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  EXPECT_EQ(address.find(kToken), std::string::npos);
  // The browser is sent on to the dashboard with the address whole, and the page is gone after.
  EXPECT_EQ(seen["status"], 303);
  EXPECT_EQ(seen["location"], kDashboard);
  EXPECT_TRUE(eventually([&] { return loopback_refused(port_of(address)); }));
}

TEST(Opener, UnreadPageIsGoneAfterItsLifetime) {
  json seen = desktop().open(kDashboard, "ignore", 300ms);
  ASSERT_EQ(seen["argv"].size(), 1u) << seen;
  std::string address = seen["argv"][0];
  EXPECT_EQ(address.find(kToken), std::string::npos);
  EXPECT_TRUE(eventually([&] { return loopback_refused(port_of(address)); }));
}

TEST(Opener, OtherAddressesOpenAsTheyAre) {
  for (const std::string url : {"https://shop.example/wp-json/tessaly-auth/v1/google-login?tq_port=4242",
                                "https://shop.example/?tq_sso_user=client_7", "http://127.0.0.1:9/?token=x"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(carries_secret(url));
    json seen = desktop().open(url, "ignore");
    EXPECT_EQ(seen["argv"], json::array({url}));
  }
}

TEST(Opener, SecretKeysAreFoundInTheQueryOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://s/?tq_sso_token=x", true},
      {"https://s/?a=1&tq_sso_token=", true},
      {"https://s/?tq%5Fsso%5Ftoken=x", true},
      {"https://s/?tq_sso_token", true},
      {"https://s/tq_sso_token=x", false},
      {"https://s/?x=tq_sso_token", false},
      {"https://s/?a=1#tq_sso_token=x", false},
      {"https://s/?TQ_SSO_TOKEN=x", false},
  };
  for (auto [url, secret] : cases) EXPECT_EQ(carries_secret(url), secret) << url;
}

}  // namespace
}  // namespace orvanel::platform::gui
