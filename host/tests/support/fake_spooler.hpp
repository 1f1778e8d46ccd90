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

inline PrintersError refused(std::string words, PrintersErrorKind kind = PrintersErrorKind::JobFailure) {
  return make_printers_error(std::move(words), kind);
}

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
  std::optional<PrintersErrorKind> ticket_failure;  // GenericFailure: no provider; ConverterFailure: no paper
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

  Result<std::vector<SpoolerEntry>, PrintersError> enumerate() override { return entries; }
  std::optional<std::string> default_printer() override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++default_calls;
    return default_name;
  }
  Result<std::unique_ptr<SpoolerPrinter>, PrintersError> open(std::string_view name) override;

  // Every named entry, in order.
  Result<std::vector<PrintDevice>, PrintersError> devices() override {
    if (devices_unreadable) return refused("the spooler cannot be asked", PrintersErrorKind::GenericFailure);
    std::vector<PrintDevice> listed;
    for (const auto& entry : entries) {
      if (entry.name) listed.push_back({*entry.name, nullptr});
    }
    return listed;
  }
  Result<PrintTicket, PrintersError> ticket(const PrintDevice&) override {
    if (ticket_failure) return refused("no ticket", *ticket_failure);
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

  Result<std::uint32_t, PrintersError> start_doc(std::string_view doc_name, std::string_view datatype,
                                                 const JobOptions& job_options) override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (owner_.refuse_documents) return refused("refused");
    index_ = owner_.documents.size();
    owner_.documents.push_back({name_, std::string(doc_name), std::string(datatype), job_options, {}, {}, 0, false});
    return owner_.next_job_id++;
  }
  PrintersStatus start_page() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (owner_.fail_start_page) return refused("start_page failed");
    doc().pages.emplace_back();
    return {};
  }
  PrintersStatus write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (owner_.fail_write) return refused("write failed");
    FakeDocument& d = doc();
    d.bytes.append(bytes.begin(), bytes.end());
    if (!d.pages.empty()) d.pages.back().append(bytes.begin(), bytes.end());
    return {};
  }
  PrintersStatus end_page() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    FakeDocument& d = doc();
    ++d.pages_ended;
    if (owner_.fail_end_page || d.pages_ended > owner_.pages_taken) return refused("the document is no longer taken");
    return {};
  }
  PrintersStatus end_doc() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (owner_.fail_end_doc) return refused("end_doc failed");
    doc().ended = true;
    return {};
  }

 private:
  FakeDocument& doc() { return owner_.documents.at(index_); }

  FakeSpooler& owner_;
  std::string name_;
  std::size_t index_ = 0;
};

inline Result<std::unique_ptr<SpoolerPrinter>, PrintersError> FakeSpooler::open(std::string_view name) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (refuse_open) return refused("refused");
  if (listed_only) {
    bool listed = false;
    for (const auto& entry : entries) listed = listed || (entry.name && *entry.name == name);
    if (!listed) return refused("not listed");
  }
  opened.emplace_back(name);
  return std::unique_ptr<SpoolerPrinter>(std::make_unique<Printer>(*this, std::string(name)));
}

}  // namespace orvanel::printers::testing
