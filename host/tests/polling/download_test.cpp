// Downloads of a job's content over loopback HTTP(S), and the download kinds of a print job.
#include "polling/download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "env_guard.hpp"
#include "file_size_limit.hpp"
#include "platform/clock.hpp"
#include "platform/private_folder.hpp"
#include "job_fixture.hpp"
#include "loopback_http_server.hpp"
#include "loopback_proxy.hpp"
#include "test_certificate.hpp"
#include "polling/process_print_job.hpp"

extern char** environ;

namespace orvanel::polling {
namespace {

const testdoc::Bytes& document() {
  static const testdoc::Bytes pdf = testdoc::make_pdf({{100, 100}});
  return pdf;
}

std::string routes(const HttpTestRequest& r) {
  const std::string& t = r.target;
  if (t == "/doc.pdf") return LoopbackHttpServer::answer(200, "OK", std::string(document().begin(), document().end()));
  if (t == "/empty") return LoopbackHttpServer::answer(200, "OK", "");
  if (t == "/tiny") return LoopbackHttpServer::answer(200, "OK", "GI");
  if (t == "/pic") return LoopbackHttpServer::answer(200, "OK", "GIF89a, or so it begins");
  if (t == "/missing") return LoopbackHttpServer::answer(404, "Not Found", "<h1>gone</h1>");
  if (t == "/odd") return LoopbackHttpServer::answer(499, "Whatever", "body");
  if (t == "/moved") return LoopbackHttpServer::answer(301, "Moved Permanently", "", "Location: /doc.pdf\r\n");
  // The edges of success: the last 2xx code, and 3xx answers that are not followed (no place to go, or
  // not a redirect at all), whose bodies are no document.
  if (t == "/299") return LoopbackHttpServer::answer(299, "Whatever", std::string(document().begin(), document().end()));
  if (t == "/300") return LoopbackHttpServer::answer(300, "Multiple Choices", "<a href=/doc.pdf>doc</a>");
  if (t == "/nowhere") return LoopbackHttpServer::answer(301, "Moved Permanently", "moved");
  if (t == "/304") return "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n";
  if (t.rfind("/loop", 0) == 0) {
    int n = std::stoi(t.substr(5));
    return LoopbackHttpServer::answer(302, "Found", "", "Location: /loop" + std::to_string(n + 1) + "\r\n");
  }
  if (t == "/slow.pdf") {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return LoopbackHttpServer::answer(200, "OK", std::string(document().begin(), document().end()));
  }
  if (t == "/short") return "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n%PDF-1.4 cut";
  return LoopbackHttpServer::answer(500, "Internal Server Error", "");
}

// A body large enough to take many reads, with no repeating period a cut could hide in.
const std::string& large_body() {
  static const std::string body = [] {
    std::string b(8 << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& ch : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      ch = static_cast<char>(x);
    }
    return b;
  }();
  return body;
}

// Answers that set their own pace: silent, cut off inside the head or the body, or slow but steady.
void paced_routes(const HttpTestRequest& r, LoopbackHttpServer::Peer& peer) {
  const std::string doc(document().begin(), document().end());
  const std::string& t = r.target;
  if (t == "/silent") {
    peer.hold();
  } else if (t == "/half-head") {
    if (peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n")) peer.hold();
  } else if (t == "/half-body") {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(doc.size()) + "\r\n\r\n";
    if (peer.send(head + doc.substr(0, doc.size() / 2))) peer.hold();
  } else if (t == "/cut-large") {
    // Most of a large body, then the connection ends.
    const std::string& body = large_body();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    peer.send(head + body.substr(0, body.size() - 1000));
  } else if (t == "/huge-declared") {
    // A length no download may have; the start of a body follows, the rest never comes.
    if (peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10000000000000\r\n\r\n%PDF-1.7\n")) peer.hold();
  } else if (t == "/chunked-large") {
    // No declared length: the body's size shows only as it arrives.
    const std::string& body = large_body();
    if (!peer.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    constexpr std::size_t piece = 256 << 10;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::string_view chunk = std::string_view(body).substr(at, piece);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      if (!peer.send(size) || !peer.send(chunk) || !peer.send("\r\n")) return;
    }
    peer.send("0\r\n\r\n");
  } else if (t == "/slow-large") {
    const std::string& body = large_body();
    if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")) return;
    // 64 pieces, 40 ms apart: well over the test's stall limit in all, never near it between two pieces.
    const std::size_t piece = body.size() / 64;
    for (std::size_t at = 0; at < body.size() && !peer.stopping(); at += piece) {
      if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
      if (!peer.send(std::string_view(body).substr(at, piece))) return;
    }
  }
}

// A loopback port whose listener never accepts and whose queue is full: a connection attempt gets no
// answer at all, as behind a firewall that drops packets.
class UnansweredPort {
 public:
  UnansweredPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(a.sin_port);
    filler_ = LoopbackListener::connect_loopback(port_);  // takes the one place in the queue
  }
  ~UnansweredPort() {
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

class Downloads : public JobFixture {
 protected:
  ProxyEnvironment no_proxies;
  LoopbackHttpServer server{routes};
  LoopbackHttpServer paced{paced_routes};

  // Files in the private folder that holds the jobs' files (other files of the test may share TMPDIR).
  static std::size_t job_files() {
    const std::string folder = platform::private_temp_folder_path();
    if (!std::filesystem::exists(folder)) return 0;
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_directory() ? 0 : 1;
    return n;
  }

  // What a download left in the job's file, or its failure's text; a failure leaves no file behind.
  Result<testdoc::Bytes> fetch(const std::string& url, const std::string& what, const DownloadLimits& limits = {}) {
    const DownloadTarget target{"9", "P", [](std::span<const std::uint8_t>) { return std::string("pdf"); }};
    auto file = download_to_file(url, what == "PDF" ? Fetched::Pdf : Fetched::Image, target, limits);
    if (!file) {
      EXPECT_EQ(job_files(), 0u) << "a failed download left a file";
      return fail(printing::print_failure_text(file.failure()));
    }
    return testdoc::read_file((*file)->path());
  }
};

TEST_F(Downloads, AnswersTheBodyOrTheStatusOrTheClientsText) {
  struct Case {
    std::string path;
    std::string error;  // empty: success
  };
  const std::string base = server.url("");
  const Case cases[] = {
      {"/doc.pdf", ""},
      {"/moved", ""},
      {"/299", ""},
      {"/300", "Server returned error code: 300 Multiple Choices"},
      {"/nowhere", "Server returned error code: 301 Moved Permanently"},
      {"/304", "Server returned error code: 304 Not Modified"},
      {"/missing", "Server returned error code: 404 Not Found"},
      {"/odd", "Server returned error code: 499 <unknown status code>"},
      {"/loop0", "Failed to download PDF: error following redirect for url (" + base + "/loop0)"},
      {"/short", "Failed to read PDF response bytes: request or response body error for url (" + base + "/short)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = fetch(base + c.path, "PDF");
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, document());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto image = fetch(base + "/short", "image");
  EXPECT_EQ(image.error(),
            "Failed to read image response bytes: request or response body error for url (" + base + "/short)");
  auto refused = fetch("http://127.0.0.1:1/x.png", "image");
  EXPECT_EQ(refused.error(), "Failed to download image: error sending request for url (http://127.0.0.1:1/x.png)");
}

TEST_F(Downloads, AJobWritesWhatItFetchedAndNothingOnAnErrorStatus) {
  const std::string printer = testdoc::simulated("Fetch");
  const std::string saved = debug_file(printer, "pdf");
  const std::string url = server.url("/doc.pdf");
  testing::internal::CaptureStdout();
  auto ok = process_print_job(*state, *spooler, JobContent{"1", "T", "pdf_uri", url}, printer);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok.status, "success") << ok.message;
  EXPECT_EQ(testdoc::read_file(saved), document());
  EXPECT_EQ(out.rfind("📥 WS Job: Downloading PDF from: " + url + "\n", 0), 0u) << out;

  std::filesystem::remove(saved);
  auto missing = process_print_job(*state, *spooler, JobContent{"1", "T", "image_uri", server.url("/missing")}, printer);
  EXPECT_EQ(missing.message, "Job 'T' failed on " + printer + ": Server returned error code: 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(saved));
  EXPECT_EQ(temp_files(), 0u);

  // An image's file is named by its first bytes, which arrive before the rest.
  const std::string gif = debug_file(printer, "gif");
  auto image = process_print_job(*state, *spooler, JobContent{"1", "T", "image_uri", server.url("/pic")}, printer);
  EXPECT_EQ(image.status, "success") << image.message;
  EXPECT_EQ(testdoc::read_file(gif), testdoc::bytes_of("GIF89a, or so it begins"));

  // An empty body still makes a file for the handler, which decides.
  auto empty = process_print_job(*state, *spooler, JobContent{"1", "T", "pdf_uri", server.url("/empty")}, printer);
  EXPECT_EQ(empty.status, "success") << empty.message;
  EXPECT_TRUE(testdoc::read_file(saved).empty());
  EXPECT_TRUE(std::filesystem::exists(saved));
}

TEST_F(Downloads, AFileThatCannotBeWrittenFailsTheJobAsAWrite) {
  const std::string printer = testdoc::simulated("NoRoom");
  const std::string saved = debug_file(printer, "pdf");
  // Writes past one byte fail, as on a full disk.
  std::optional<FileSizeLimit> limit(std::in_place, 1);
  ASSERT_TRUE(limit->ok());
  auto pdf = process_print_job(*state, *spooler, JobContent{"1", "T", "pdf_uri", server.url("/doc.pdf")}, printer);
  // Even a body too short to name the file by is written through one.
  auto image = process_print_job(*state, *spooler, JobContent{"1", "T", "image_uri", server.url("/tiny")}, printer);
  limit.reset();
  EXPECT_EQ(pdf.message, "Job 'T' failed on " + printer + ": Failed to write temp PDF file: File too large (os error 27)");
  EXPECT_EQ(image.message,
            "Job 'T' failed on " + printer + ": Failed to write temp image file: File too large (os error 27)");
  EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(Downloads, TheEntryIsStampedBeforeTheDownload) {
  const std::string printer = testdoc::simulated("Slow");
  debug_file(printer, "pdf");
  const std::string before = platform::local_timestamp();
  auto entry = process_print_job(*state, *spooler, JobContent{"1", "T", "pdf_uri", server.url("/slow.pdf")}, printer);
  const std::string after = platform::local_timestamp();
  EXPECT_EQ(entry.status, "success") << entry.message;
  // The download took more than a second, so a stamp taken after it would read as late as `after`.
  EXPECT_GE(entry.printed_at, before);
  EXPECT_LT(entry.printed_at, after);
}

TEST_F(Downloads, StallLimitEndsADownloadThatStopsMoving) {
  const DownloadLimits limits{platform::kConnectTimeoutMs, 1'000};
  struct Case {
    std::string path;
    std::string error;  // followed by " for url (" the address ")"
  };
  const Case cases[] = {
      {"/silent", "Failed to download PDF: error sending request"},
      {"/half-head", "Failed to download PDF: error sending request"},
      {"/half-body", "Failed to read PDF response bytes: request or response body error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = paced.url(c.path);
    auto r = fetch(url, "PDF", limits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error + " for url (" + url + ")");
  }
}

TEST_F(Downloads, SlowButMovingDownloadCompletes) {
  auto r = fetch(paced.url("/slow-large"), "PDF", DownloadLimits{platform::kConnectTimeoutMs, 1'000});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), large_body().size());
  EXPECT_TRUE(std::equal(r->begin(), r->end(), large_body().begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

TEST_F(Downloads, ABodyGoesToTheFileWholeAndACutOneLeavesNothing) {
  // Streamed in pieces with no declared length, it lands byte for byte.
  auto chunked = fetch(paced.url("/chunked-large"), "PDF");
  ASSERT_TRUE(chunked.ok()) << chunked.error();
  EXPECT_TRUE(*chunked == testdoc::bytes_of(large_body()));

  // Cut off after most of it: the job fails with the body's text, and the file it had begun is gone.
  const std::string printer = testdoc::simulated("Cut");
  const std::string saved = debug_file(printer, "pdf");
  const std::string url = paced.url("/cut-large");
  auto cut = process_print_job(*state, *spooler, JobContent{"1", "T", "pdf_uri", url}, printer);
  EXPECT_EQ(cut.message, "Job 'T' failed on " + printer +
                             ": Failed to read PDF response bytes: request or response body error for url (" + url + ")");
  EXPECT_EQ(temp_files(), 0u);
  EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(Downloads, ABodyLargerThanTheLimitIsRefused) {
  const std::string too_large = "Failed to read image response bytes: the body is larger than ";
  // A declared length above the limit is refused as the headers end: the body that never comes is not
  // waited for (only the stall limit could end that wait, with another text).
  auto declared = fetch(paced.url("/huge-declared"), "image");
  ASSERT_FALSE(declared.ok());
  EXPECT_EQ(declared.error(), too_large + std::to_string(kMaxDownloadBytes) + " bytes, the most a download may hold");

  // Without a declared length the body is cut off where it passes the limit; up to the limit is allowed.
  const std::uint64_t size = large_body().size();
  auto over = fetch(paced.url("/chunked-large"), "image", DownloadLimits{.max_bytes = size - 1});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), too_large + std::to_string(size - 1) + " bytes, the most a download may hold");
  auto at_limit = fetch(paced.url("/chunked-large"), "image", DownloadLimits{.max_bytes = size});
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->size(), size);
  auto declared_over = fetch(paced.url("/cut-large"), "image", DownloadLimits{.max_bytes = size - 1});
  EXPECT_EQ(declared_over.error(), too_large + std::to_string(size - 1) + " bytes, the most a download may hold");
}

TEST_F(Downloads, ConnectLimitEndsAConnectionThatGetsNoAnswer) {
  UnansweredPort port;
  const std::string url = "http://127.0.0.1:" + std::to_string(port.port()) + "/x.png";
  // No stall limit: only the connect limit can end this, where the system's own would take minutes.
  auto r = fetch(url, "image", DownloadLimits{300, 0});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to download image: error sending request for url (" + url + ")");
}

TEST_F(Downloads, ThroughAProxy) {
  LoopbackProxy forward(LoopbackProxy::Mode::Forward);
  const std::string url = server.url("/doc.pdf");
  {
    ProxyEnvironment env({{"HTTP_PROXY", forward.url()}});
    auto r = fetch(url, "PDF");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, document());
    EXPECT_EQ(forward.requests(), std::vector<std::string>{"GET " + url + " HTTP/1.1"});
  }
  // A proxy's own refusal of a plain request is its answer, reported by its status like any server's.
  for (auto [mode, status] : {std::pair{LoopbackProxy::Mode::Refuse407, "407 Proxy Authentication Required"},
                              std::pair{LoopbackProxy::Mode::Refuse403, "403 Forbidden"}}) {
    LoopbackProxy refusing(mode);
    ProxyEnvironment env({{"http_proxy", refusing.url()}});
    auto r = fetch(url, "image");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Server returned error code: ") + status);
  }
}

// An HTTPS server with a certificate made for this test; trusted only through the CA-bundle setting.
class HttpsServer {
 public:
  explicit HttpsServer(const testdoc::TempDir& dir) : cert_(dir.file("cert.pem")) {
    std::string key = dir.file("key.pem");
    make_test_certificate(cert_, key);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(ORVANEL_TEST_SOURCE_DIR) + "/https_server.py";
    std::string folder = dir.path();
    const char* argv[] = {"python3", script.c_str(), cert_.c_str(), key.c_str(), folder.c_str(), nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buf[32] = {};
    FILE* f = ::fdopen(out[0], "r");
    if (f != nullptr && std::fgets(buf, sizeof buf, f) != nullptr) port_ = std::atoi(buf);
    if (f != nullptr) std::fclose(f);
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string& cert() const { return cert_; }

 private:
  std::string cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(Downloads, HttpsWithATrustedCertificate) {
  testdoc::TempDir site;
  testdoc::write_file(site.file("doc.pdf"), document());
  HttpsServer https(site);
  ASSERT_GT(https.port(), 0) << "the HTTPS test server did not start";
  const std::string url = "https://127.0.0.1:" + std::to_string(https.port()) + "/doc.pdf";
  {
    EnvGuard trust("CURL_CA_BUNDLE", https.cert().c_str());
    auto r = fetch(url, "PDF");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, document());
  }
  EnvGuard no_curl_bundle("CURL_CA_BUNDLE", nullptr);
  EnvGuard no_ssl_bundle("SSL_CERT_FILE", nullptr);
  auto untrusted = fetch(url, "PDF");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error(), "Failed to download PDF: error sending request for url (" + url + ")");
}

TEST_F(Downloads, HttpsThroughAProxyTunnel) {
  testdoc::TempDir site;
  testdoc::write_file(site.file("doc.pdf"), document());
  HttpsServer https(site);
  ASSERT_GT(https.port(), 0) << "the HTTPS test server did not start";
  EnvGuard trust("CURL_CA_BUNDLE", https.cert().c_str());
  const std::string url = "https://127.0.0.1:" + std::to_string(https.port()) + "/doc.pdf";
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(https.port()) + " HTTP/1.1";

  LoopbackProxy forward(LoopbackProxy::Mode::Forward);
  {
    ProxyEnvironment env({{"HTTPS_PROXY", forward.url()}});
    auto r = fetch(url, "PDF");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, document());
    EXPECT_EQ(forward.requests(), std::vector<std::string>{connect});
  }
  // A refused tunnel is no answer: the server was never reached, whatever the proxy said.
  for (auto mode : {LoopbackProxy::Mode::Refuse407, LoopbackProxy::Mode::Refuse403}) {
    LoopbackProxy refusing(mode);
    ProxyEnvironment env({{"https_proxy", refusing.url()}});
    auto r = fetch(url, "PDF");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to download PDF: error sending request for url (" + url + ")");
    EXPECT_EQ(refusing.requests(), std::vector<std::string>{connect});
  }
}

}  // namespace
}  // namespace orvanel::polling
