// The URL opener: the desktop's default handler for an address's scheme, through GIO, never a shell.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvanel::platform::gui {

Status open_with_default_handler(const std::string& url);

// The schemes the page's links and new-window navigations may hand to the default handler.
bool is_external_link_scheme(std::string_view url);

}  // namespace orvanel::platform::gui
