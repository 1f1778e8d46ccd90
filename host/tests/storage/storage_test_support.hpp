// Small helpers of the storage tests: a private folder, whole-file reads and writes.
#pragma once

#include "temp_dir.hpp"
#include "text_files.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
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

using orvanel::test_support::read_text;
using orvanel::test_support::write_text;

}  // namespace orvanel::storage::test_support
