// A spooler that plays back given entries and records every job, for what a real CUPS cannot show:
// every status word, a nameless entry, a missing default, a step of a job that fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "printers/spooler.hpp"

namespace orvanel::printers::testing {

struct FakeDocument {
  std::string printer;
  std::string name;
  std::string datatype;
  JobOptions options;
  std::vector<std::string> pages;  // the bytes written to each page
  bool ended = false;
};

struct FakeSpooler final : Spooler {
  std::vector<SpoolerEntry> entries;
  std::optional<std::string> default_name;
  // Steps that fail; the document is refused when refuse_documents is set.
  bool refuse_documents = false;
  bool fail_start_page = false;
  bool fail_write = false;
  bool fail_end_page = false;
  bool fail_end_doc = false;
  std::uint32_t next_job_id = 41;

  int default_calls = 0;
  std::vector<std::string> opened;  // names, in the order they were opened
  int closed = 0;
  std::vector<FakeDocument> documents;

  std::vector<SpoolerEntry> enumerate() override { return entries; }
  std::optional<std::string> default_printer() override {
    ++default_calls;
    return default_name;
  }
  std::unique_ptr<SpoolerPrinter> open(std::string_view name) override;
};

class FakePrinter final : public SpoolerPrinter {
 public:
  FakePrinter(FakeSpooler& spooler, std::string name) : spooler_(spooler), name_(std::move(name)) {}
  ~FakePrinter() override { ++spooler_.closed; }

  std::optional<std::uint32_t> start_doc(std::string_view doc_name, std::string_view datatype,
                                         const JobOptions& job_options) override {
    if (spooler_.refuse_documents) return std::nullopt;
    spooler_.documents.push_back(
        {name_, std::string(doc_name), std::string(datatype), job_options, {}, false});
    return spooler_.next_job_id++;
  }
  bool start_page() override {
    if (spooler_.fail_start_page) return false;
    spooler_.documents.back().pages.emplace_back();
    return true;
  }
  bool write(std::span<const std::uint8_t> bytes) override {
    if (spooler_.fail_write) return false;
    spooler_.documents.back().pages.back().append(bytes.begin(), bytes.end());
    return true;
  }
  bool end_page() override { return !spooler_.fail_end_page; }
  bool end_doc() override {
    if (spooler_.fail_end_doc) return false;
    spooler_.documents.back().ended = true;
    return true;
  }

 private:
  FakeSpooler& spooler_;
  std::string name_;
};

// Opens every entry by its exact name, the first of equal names; others cannot be opened.
inline std::unique_ptr<SpoolerPrinter> FakeSpooler::open(std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.name && *entry.name == name) {
      opened.emplace_back(name);
      return std::make_unique<FakePrinter>(*this, std::string(name));
    }
  }
  return nullptr;
}

// Puts a fake in place of the process's spooler for one scope.
class ScopedSpooler {
 public:
  explicit ScopedSpooler(Spooler& replacement) { set_spooler_for_testing(&replacement); }
  ~ScopedSpooler() { set_spooler_for_testing(nullptr); }
  ScopedSpooler(const ScopedSpooler&) = delete;
  ScopedSpooler& operator=(const ScopedSpooler&) = delete;
};

}  // namespace orvanel::printers::testing
