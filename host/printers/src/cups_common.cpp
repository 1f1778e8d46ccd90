// The CUPS backend's connections and error texts.
#include "cups_common.hpp"

namespace orvanel::printers::cups {

namespace {

// The agent runs unattended: a server asking for a password gets none instead of a prompt on a
// terminal nobody watches. The callback is per thread in libcups, so it is set per operation.
const char* no_password(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

}  // namespace

Http connect_server(int connect_ms) {
  cupsSetPasswordCB2(no_password, nullptr);
  return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connect_ms, nullptr));
}

bool ipp_ok(ipp_status_t status) {
  return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

std::string cups_error_text() {
  // The text is stale after a success, so the status decides whether there is one.
  if (ipp_ok(cupsLastError())) return "unknown error";
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : ippErrorString(cupsLastError());
}

}  // namespace orvanel::printers::cups
