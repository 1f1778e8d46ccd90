// Whole-file writes and copies whose failures read as the system's message and its error number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvanel::printing {

// Creates the file or empties it, then writes every byte.
Status write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);
// Copies from to to, replacing what to held; from stays.
Status copy_file(const std::string& from, const std::string& to);

// The file-name-safe form of a text from outside: control characters and < > : " / \ | ? * become "_"
// (and spaces too when asked), so that the name cannot leave its folder.
std::string file_name_safe(std::string_view text, bool spaces_too = false);

}  // namespace orvanel::printing
