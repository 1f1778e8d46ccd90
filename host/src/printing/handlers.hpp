// The last step of one print job on one printer, one handler per content kind. Each answers success or
// one error text. Printers whose names begin "Simulated_" or "Engine_" print nothing: the job is saved
// as a file in the debug folder instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <printers/spooler.hpp>

#include "platform/result.hpp"
#include "printing/print_failures.hpp"

namespace orvanel::printing {

inline constexpr const char* DEBUG_PRINTS_DIR = "/Applications/web/app/orvanel/debug_prints";
inline constexpr const char* RAW_JOB_NAME = "Orvanel raw job";

// Real printers are reached through the spooler given; simulated ones never touch it. A failure is the
// kind of the step that failed (print_failures.hpp makes its text).
PrintStatus print_pdf_file(printers::Spooler& spooler, const std::string& printer, const std::string& file);
PrintStatus print_image_file(printers::Spooler& spooler, const std::string& printer, const std::string& file);
PrintStatus print_raw_data(printers::Spooler& spooler, const std::string& printer, std::span<const std::uint8_t> data);
PrintStatus print_html_job(const std::string& printer, const std::string& content);

// "png", "jpg", "gif", "bmp" or "tiff" from the leading bytes; "png" for anything else.
const char* detect_image_extension(std::span<const std::uint8_t> data);

bool is_simulated_printer(std::string_view name);

// Bytes to write (HTML, raw), or a file to copy (PDF, image).
struct CopyFrom {
  std::string path;
};
using DebugSource = std::variant<std::span<const std::uint8_t>, CopyFrom>;
// The full path of a simulated printer's file for one kind.
std::string debug_print_path(std::string_view printer, std::string_view extension);
PrintStatus save_debug_print(std::string_view printer, std::string_view extension, const DebugSource& source);

// The extension of a file name's last component: the text after its last dot, unless that dot begins the
// component; "png" when there is none.
std::string image_extension_of(std::string_view path);

}  // namespace orvanel::printing
