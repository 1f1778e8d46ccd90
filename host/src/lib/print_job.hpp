// The body of the command print_raw_job: the choice of target printers and the loop over them.
#pragma once

#include <optional>
#include <string>

#include "platform/result.hpp"
#include "printers/spooler.hpp"
#include "storage/records.hpp"
#include "storage/state_store.hpp"

namespace orvanel::lib {

struct PrintJobRequest {
  std::string job_id;
  std::string title;
  std::string content_type;
  std::string content;
  std::optional<std::string> printer_name;  // absent, null or empty: every selected printer
};

// Runs on a task thread. Answers the last printer's entry when it succeeded, else fails with its message.
// The request is the job's own: its content is spent by the last printer's run.
Result<storage::PrintLog> print_raw_job(storage::AppStateWrapper& state, printers::Spooler& spooler,
                                        PrintJobRequest request);

}  // namespace orvanel::lib
