// Small helpers of the storage tests: a private folder, whole-file reads and writes.
#pragma once

#include "temp_dir.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orvanel::storage::test_support {

// A fresh folder under the temporary folder, removed with everything in it at the end of the scope.
using TempDir = ::TempDir;

// Works in another folder for the life of a scope.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~CurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::filesystem::path old_;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace orvanel::storage::test_support
