// The URL opener: the desktop's default handler for an address's scheme, through GIO, never a shell.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/forward_page.hpp"
#include "platform/result.hpp"

namespace orvanel::platform::gui {

// A web address whose query carries a secret (the web dashboard's `tq_sso_token`) never reaches the
// browser's command line: the browser gets a one-shot loopback page that forwards to it (ForwardPage),
// open for at most forward_lifetime. Other addresses go to their scheme's handler as they are.
Status open_with_default_handler(const std::string& url,
                                 std::chrono::milliseconds forward_lifetime = kForwardPageLifetime);

// Whether a query key of the address names a secret.
bool carries_secret(std::string_view url);

// The schemes the page's links and new-window navigations may hand to the default handler.
bool is_external_link_scheme(std::string_view url);

}  // namespace orvanel::platform::gui
