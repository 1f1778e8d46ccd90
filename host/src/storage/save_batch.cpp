// The save batch: saves asked for during a write share the next one.
#include "storage/save_batch.hpp"

namespace orvanel::storage {
namespace {
// Waiters read their outcome right after the write that covers them, so a short history is plenty; one that
// is gone falls back to a later write, which holds the change too.
constexpr std::size_t kKeptOutcomes = 64;
}  // namespace

Status SaveBatch::save(const std::function<Status()>& write_snapshot) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return fail("the agent is ending");
  const std::uint64_t ticket = ++asked_;
  for (;;) {
    if (covered_ >= ticket) return outcome_for(ticket);
    if (closed_) return fail("the agent is ending");
    if (!writing_) break;
    written_.wait(lock);
  }
  writing_ = true;
  // Every change behind the tickets handed out so far is in memory, so the snapshot about to be taken covers
  // them all.
  const std::uint64_t covers = asked_;
  lock.unlock();
  Status outcome;
  try {
    outcome = write_snapshot();
  } catch (...) {
    // Nothing was written: the next waiter takes over rather than waiting for good.
    lock.lock();
    writing_ = false;
    written_.notify_all();
    throw;
  }
  lock.lock();
  covered_ = covers;
  outcomes_.emplace_back(covers, outcome);
  if (outcomes_.size() > kKeptOutcomes) outcomes_.pop_front();
  writing_ = false;
  written_.notify_all();
  return outcome;
}

bool SaveBatch::close(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  return written_.wait_for(lock, bound, [this] { return !writing_; });
}

std::uint64_t SaveBatch::asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

Status SaveBatch::outcome_for(std::uint64_t ticket) const {
  for (const auto& [last, outcome] : outcomes_) {
    if (last >= ticket) return outcome;
  }
  return outcomes_.back().second;
}

}  // namespace orvanel::storage
