// HTTP on libcurl: one fresh client per request, bounded by a time limit and a stall limit.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace orvanel::platform {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  long header_status = 0;     // status of the response whose headers are being read
  bool final_headers = false;  // a final (non-1xx) response's headers ended
  bool aborted_body = false;   // we stopped reading a non-2xx body on purpose
  Clock::time_point last_byte = Clock::now();  // when the exchange last moved
  curl_off_t uploaded = 0;
  bool stalled = false;  // ended by the stall limit
  std::optional<std::uint64_t> content_length;  // the current response's Content-Length, if it gives one
  bool sink_started = false;                     // the body sink has been told of this response
};

// A body of known length is reserved whole, so that it is never copied to grow (a 500 MB download would
// otherwise pass through a 512 MB and then a 1 GB buffer). The reservation is address space: pages become
// memory only as bytes arrive, so a length that lies costs nothing but that; the cap keeps a huge one from
// failing the allocation, and a body beyond it grows as any other.
constexpr std::size_t MAX_RESERVED_BODY = std::size_t{1} << 30;

bool is_content_length(std::string_view line) {
  constexpr std::string_view name = "content-length:";
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

// The declared length; one too large to hold reads as the largest length, which no limit allows.
std::optional<std::uint64_t> length_value(std::string_view line) {
  std::size_t i = line.find(':') + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(line[i] - '0');
    value = value > (most - digit) / 10 ? most : value * 10 + digit;
  }
  return value;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

bool start_sink(Transfer& t) {
  if (t.sink_started) return true;
  t.sink_started = true;
  return t.request->body_sink->start(t.content_length);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  t->last_byte = Clock::now();
  if (line.substr(0, 5) == "HTTP/") {
    // "HTTP/1.1 200 OK": a new response begins (after a redirect or an interim 1xx).
    t->final_headers = false;
    auto sp = line.find(' ');
    long code = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
    }
    t->header_status = code;
    t->content_length.reset();
  } else if (is_content_length(line)) {
    t->content_length = length_value(line);
  } else if (line == "\r\n" || line == "\n") {
    if (t->header_status >= 200) t->final_headers = true;
    // The sink hears of the body before it starts, so that it can refuse a declared length unread.
    if (t->request->body_sink != nullptr && is_2xx(t->header_status) && !start_sink(*t)) return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->request->read_body_on_error && !is_2xx(t->header_status)) {
    t->aborted_body = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->last_byte = Clock::now();
  auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (HttpBodySink* sink = t->request->body_sink) {
    if (!start_sink(*t) || !sink->write({bytes, n})) return CURL_WRITEFUNC_ERROR;
    return n;
  }
  auto& body = t->response.body;
  try {
    if (body.empty() && t->content_length && *t->content_length > body.capacity())
      body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*t->content_length, MAX_RESERVED_BODY)));
    body.insert(body.end(), bytes, bytes + n);
  } catch (const std::bad_alloc&) {
    return CURL_WRITEFUNC_ERROR;  // no memory for the body: a body error, not an exception through libcurl
  }
  return n;
}

// libcurl calls this about once a second even while nothing arrives, so the stall limit is kept to within
// a second or so.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (ulnow != t->uploaded) {
    t->uploaded = ulnow;
    t->last_byte = now;
  }
  if (now - t->last_byte >= std::chrono::milliseconds(t->request->stall_timeout_ms)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// The address as the client shows it in its texts: parsed and normalised ("http://host" -> "http://host/").
// Answers none for text that is no absolute http(s) address.
struct ParsedUrl {
  bool absolute = false;  // has a scheme and a host
  bool http = false;      // scheme http or https
  std::string normalised;
};

ParsedUrl parse_url(const std::string& url) {
  ParsedUrl out;
  CURLU* h = curl_url();
  if (h == nullptr) return out;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* full = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out.absolute = true;
      std::string s(scheme);
      out.http = (s == "http" || s == "https");
      out.normalised = full;
    }
    curl_free(scheme);
    curl_free(full);
  }
  curl_url_cleanup(h);
  return out;
}

std::string for_url(const char* phrase, const std::string& url) {
  return std::string(phrase) + " for url (" + url + ")";
}

// Tests and locked-down machines point at their own CA bundle the usual way.
const char* ca_bundle_override() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return nullptr;
}

// libcurl reads only the lower-case http_proxy, a guard for web-server programs where HTTP_PROXY can be
// set from a request's "Proxy:" header; this agent is no such program, and the upper-case form is common.
// no_proxy and NO_PROXY still apply: libcurl checks them against a proxy set this way as well.
const char* upper_case_http_proxy(const std::string& url) {
  if (url.rfind("http://", 0) != 0 || std::getenv("http_proxy") != nullptr) return nullptr;
  const char* proxy = std::getenv("HTTP_PROXY");
  return proxy != nullptr && *proxy != '\0' ? proxy : nullptr;
}

bool is_body_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// One exchange with one address, no redirect followed.
struct Hop {
  CURLcode rc = CURLE_OK;
  Transfer t;
  std::string location;  // where a 3xx answer points, resolved against the address
};

Hop perform_once(const HttpRequest& request, const std::string& url, bool post, long timeout_ms) {
  Hop hop;
  hop.t.request = &request;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    hop.rc = CURLE_FAILED_INIT;
    return hop;
  }
  struct curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop.t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop.t);
  if (request.stall_timeout_ms > 0) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop.t);
  }
  // A proxy's answer to CONNECT is no answer to the request: a refused tunnel must read as "no answer",
  // and an accepted one must not pass for the server's headers.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (const char* proxy = upper_case_http_proxy(url)) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
  if (const char* ca = ca_bundle_override()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  if (request.connect_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (post) {
    const std::string body = request.json_body.value_or(std::string());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  // No "Expect: 100-continue" round trip for larger bodies: the service answers the POST itself.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  hop.t.last_byte = Clock::now();
  hop.rc = curl_easy_perform(curl);
  if (hop.t.stalled) hop.rc = CURLE_OPERATION_TIMEDOUT;
  char* next = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) hop.location = next;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return hop;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
  global_init_once();
  ParsedUrl url = parse_url(request.url);
  if (!url.absolute) return fail("builder error");
  if (!url.http) return fail(for_url("builder error", url.normalised));

  const auto started = Clock::now();
  std::string current = url.normalised;
  bool post = request.method == "POST";
  // Redirects are followed here rather than inside libcurl: a POST that a 301, 302 or 303 turns into a GET
  // must lose its body's headers as well, and each hop shares the one time limit.
  for (int redirects = 0;; ++redirects) {
    long timeout_ms = 0;
    if (request.total_timeout_ms > 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      timeout_ms = request.total_timeout_ms - static_cast<long>(spent);
      if (timeout_ms <= 0) return fail(for_url("error sending request", url.normalised));
    }
    Hop hop = perform_once(request, current, post, timeout_ms);
    Transfer& t = hop.t;
    const bool answered = hop.rc == CURLE_OK || (t.final_headers && is_body_failure(hop.rc));
    if (!answered) return fail(for_url("error sending request", url.normalised));

    if (is_followed_redirect(t.header_status) && !hop.location.empty()) {
      ParsedUrl next = parse_url(hop.location);
      if (redirects == 10 || !next.http) return fail(for_url("error following redirect", url.normalised));
      if (t.header_status != 307 && t.header_status != 308) post = false;
      current = next.normalised;
      continue;
    }

    t.response.status = t.header_status;
    if (hop.rc != CURLE_OK) {
      if (t.aborted_body) {
        t.response.body.clear();  // not read, by request
      } else {
        t.response.body_error = for_url(hop.rc == CURLE_BAD_CONTENT_ENCODING ? "error decoding response body"
                                                                             : "request or response body error",
                                        url.normalised);
      }
    }
    return std::move(t.response);
  }
}

std::string http_status_text(long status) {
  static constexpr struct {
    long code;
    const char* phrase;
  } phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  std::string out = std::to_string(status);
  for (const auto& p : phrases) {
    if (p.code == status) return out + " " + p.phrase;
  }
  return out + " <unknown status code>";
}

}  // namespace orvanel::platform
