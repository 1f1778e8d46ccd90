// One print job on one printer: the content fetched or decoded, a temporary file where the handler needs
// one, the handler for the content kind, and one print-log entry appended and saved.
#pragma once

#include <string>
#include <string_view>

#include <printers/spooler.hpp>

#include "storage/records.hpp"
#include "storage/state_store.hpp"

namespace orvanel::polling {

// Views of the caller's texts, which outlive the call.
struct JobContent {
  std::string_view job_id;
  std::string_view title;
  std::string_view content_type;
  std::string_view content;
  // The text content views, when this run may spend it: base64 is then decoded over the text itself
  // rather than into a second buffer, and the text is released once its bytes are written or printed.
  std::string* spendable = nullptr;
};

// Never fails: every failure becomes an entry with status "error". The entry is appended with the cap
// and the state saved, unless the state lock is poisoned, in which case it is only returned.
storage::PrintLog process_print_job(storage::AppStateWrapper& state, printers::Spooler& spooler, const JobContent& job,
                                    const std::string& printer);

}  // namespace orvanel::polling
