// Whole files as text, for tests and fixtures: read back (empty when the file cannot be read) and written
// anew.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace orvanel::test_support {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace orvanel::test_support
