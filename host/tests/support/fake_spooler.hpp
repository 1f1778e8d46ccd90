// A spooler for what a real CUPS cannot show: it plays back given entries (every status word, a nameless
// entry, a missing default), lists them as devices with a given ticket, records every document, and fails
// on request at any step of a job. Safe to use from several threads; read what it recorded once the jobs
// are done.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printers/spooler.hpp"

namespace orvanel::printers::testing {

struct FakeDocument {
  std::string printer;
  std::string name;
  std::string datatype;
  JobOptions options;
  std::vector<std::string> pages;  // the bytes written while each started page was open
  std::string bytes;               // every byte written, in order
  int pages_ended = 0;
  bool ended = false;
};

class FakeSpooler final : public Spooler {
 public:
  std::vector<SpoolerEntry> entries;
  std::optional<std::string> default_name;
  bool listed_only = false;  // only entries' names open; otherwise any name does

  // Failing steps.
  bool devices_unreadable = false;
  std::optional<TicketFailure> ticket_failure;
  bool refuse_open = false;
  bool refuse_documents = false;
  bool fail_start_page = false;
  bool fail_write = false;
  bool fail_end_page = false;
  bool fail_end_doc = false;
  int pages_taken = 1 << 30;  // page ends after this many answer that the document is no longer taken

  PrintTicket device_ticket;  // every device's ticket
  std::uint32_t next_job_id = 41;

  // What happened.
  int default_calls = 0;
  std::vector<std::string> opened;  // names, in the order they were opened
  int closed = 0;
  std::vector<FakeDocument> documents;

  Result<std::vector<SpoolerEntry>> enumerate() override { return entries; }
  std::optional<std::string> default_printer() override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++default_calls;
    return default_name;
  }
  Result<std::unique_ptr<SpoolerPrinter>> open(std::string_view name) override;

  // Every named entry, in order.
  Result<std::vector<PrintDevice>> devices() override {
    if (devices_unreadable) return fail("Failed to enum printer device");
    std::vector<PrintDevice> listed;
    for (const auto& entry : entries) {
      if (entry.name) listed.push_back({*entry.name, nullptr});
    }
    return listed;
  }
  Result<PrintTicket, TicketFailure> ticket(const PrintDevice&) override {
    if (ticket_failure) return *ticket_failure;
    return device_ticket;
  }

 private:
  class Printer;
  std::mutex mutex_;
};

class FakeSpooler::Printer final : public SpoolerPrinter {
 public:
  Printer(FakeSpooler& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
  ~Printer() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    ++owner_.closed;
  }

  Result<std::uint32_t> start_doc(std::string_view doc_name, std::string_view datatype,
                                  const JobOptions& job_options) override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (owner_.refuse_documents) return fail("refused");
    index_ = owner_.documents.size();
    owner_.documents.push_back({name_, std::string(doc_name), std::string(datatype), job_options, {}, {}, 0, false});
    return owner_.next_job_id++;
  }
  Status start_page() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (owner_.fail_start_page) return fail("start_page failed");
    doc().pages.emplace_back();
    return {};
  }
  Status write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (owner_.fail_write) return fail("write failed");
    FakeDocument& d = doc();
    d.bytes.append(bytes.begin(), bytes.end());
    if (!d.pages.empty()) d.pages.back().append(bytes.begin(), bytes.end());
    return {};
  }
  Status end_page() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    FakeDocument& d = doc();
    ++d.pages_ended;
    if (owner_.fail_end_page || d.pages_ended > owner_.pages_taken) return fail("the document is no longer taken");
    return {};
  }
  Status end_doc() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (owner_.fail_end_doc) return fail("end_doc failed");
    doc().ended = true;
    return {};
  }

 private:
  FakeDocument& doc() { return owner_.documents.at(index_); }

  FakeSpooler& owner_;
  std::string name_;
  std::size_t index_ = 0;
};

inline Result<std::unique_ptr<SpoolerPrinter>> FakeSpooler::open(std::string_view name) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (refuse_open) return fail("refused");
  if (listed_only) {
    bool listed = false;
    for (const auto& entry : entries) listed = listed || (entry.name && *entry.name == name);
    if (!listed) return fail("not listed");
  }
  opened.emplace_back(name);
  return std::unique_ptr<SpoolerPrinter>(std::make_unique<Printer>(*this, std::string(name)));
}

}  // namespace orvanel::printers::testing
