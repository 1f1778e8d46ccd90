// A spooler that keeps every document in memory and fails on request, installed for one test.
#pragma once

#include <printers/spooler.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What one opened printer handle recorded, copied into the spooler when the handle is destroyed.
struct FakeDocument {
  std::string printer;
  std::string name;
  std::string datatype;
  orvanel::printers::JobOptions options;
  std::string bytes;
  int pages_ended = 0;
  bool ended = false;
};

class FakeSpooler final : public orvanel::printers::Spooler {
 public:
  bool refuse_open = false;
  bool refuse_start = false;
  bool fail_writes = false;
  bool fail_end = false;
  // With 1 << 30, every page end reports success in practice; setting it to N makes page end N+1
  // and every later one return false.
  int pages_taken = 1 << 30;  // page ends after this many answer that the document is no longer taken

  // Installs itself for the test and uninstalls on destruction, so each instance should live
  // inside one test.
  FakeSpooler() { orvanel::printers::set_spooler_for_testing(this); }
  ~FakeSpooler() override { orvanel::printers::set_spooler_for_testing(nullptr); }

  // Returns a copy taken under the mutex, so a test can read it while a job runs on another
  // thread.
  std::vector<FakeDocument> documents() {
    std::lock_guard<std::mutex> hold(mutex_);
    return documents_;
  }
  int opened() {
    std::lock_guard<std::mutex> hold(mutex_);
    return opened_;
  }

  std::vector<orvanel::printers::SpoolerEntry> enumerate() override { return {}; }
  std::optional<std::string> default_printer() override { return std::nullopt; }
  std::unique_ptr<orvanel::printers::SpoolerPrinter> open(std::string_view name) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++opened_;
    // opened_ is counted before the refusal check, so refused opens count too.
    if (refuse_open) return nullptr;
    return std::make_unique<Printer>(*this, std::string(name));
  }

 private:
  class Printer final : public orvanel::printers::SpoolerPrinter {
   public:
    Printer(FakeSpooler& owner, std::string name) : owner_(owner) { doc_.printer = std::move(name); }
    // A document appears in documents() only once its printer handle is destroyed, and only if
    // start_doc succeeded.
    ~Printer() override {
      std::lock_guard<std::mutex> hold(owner_.mutex_);
      if (started_) owner_.documents_.push_back(doc_);
    }
    std::optional<std::uint32_t> start_doc(std::string_view name, std::string_view datatype,
                                           const orvanel::printers::JobOptions& options) override {
      if (owner_.refuse_start) return std::nullopt;
      started_ = true;
      doc_.name = name;
      doc_.datatype = datatype;
      doc_.options = options;
      return 1;
    }
    bool start_page() override { return true; }
    bool write(std::span<const std::uint8_t> bytes) override {
      if (owner_.fail_writes) return false;
      doc_.bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return true;
    }
    // pages_ended grows even for refused page ends, so it counts every page end that was
    // attempted.
    bool end_page() override { return ++doc_.pages_ended <= owner_.pages_taken; }
    bool end_doc() override {
      // With fail_end set, the document is recorded as not ended and the call fails.
      doc_.ended = !owner_.fail_end;
      return doc_.ended;
    }

   private:
    FakeSpooler& owner_;
    FakeDocument doc_;
    bool started_ = false;
  };

  std::mutex mutex_;
  std::vector<FakeDocument> documents_;
  int opened_ = 0;
};
