// The body of print_raw_job: target printers, then one run per printer.
#include "lib/print_job.hpp"

#include <vector>

#include "polling/process_print_job.hpp"
#include "printing/print_failures.hpp"

namespace orvanel::lib {

Result<storage::PrintLog> print_raw_job(storage::AppStateWrapper& state, printers::Spooler& spooler,
                                        PrintJobRequest request) {
  // A named printer is taken as given (a name of spaces included), without looking at the selection.
  std::vector<std::string> targets;
  if (request.printer_name && !request.printer_name->empty()) {
    targets.push_back(*request.printer_name);
  } else {
    auto selected = state.with_state([](storage::AppState& s) { return s.settings.selected_printers; });
    if (!selected) return selected.failure();
    targets = std::move(selected.value());
  }
  if (targets.empty()) return fail(printing::print_failure_text({printing::PrintFailureKind::NoPrintersSelected, {}}));

  polling::JobContent job{request.job_id, request.title, request.content_type, request.content};
  storage::PrintLog last;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Every run decodes the content afresh; the last one may decode it over the text itself.
    if (i + 1 == targets.size()) job.spendable = &request.content;
    last = polling::process_print_job(state, spooler, job, targets[i]);
  }
  if (last.status == "success") return last;
  return fail(last.message);
}

}  // namespace orvanel::lib
