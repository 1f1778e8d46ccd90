// The token lane: one thread, one call to the store at a time, changes waited for within a bound.
#include "storage/token_lane.hpp"

#include <algorithm>

namespace orvanel::storage {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = platform::SecretStoreFailure::Kind;

// Waiters read their outcome right after the attempt that covers them; one that is gone falls back to a
// later attempt, which holds the change too.
constexpr std::size_t kKeptOutcomes = 64;

std::string no_answer_text(std::chrono::milliseconds waited) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  return "the Secret Service did not answer within " + std::to_string(seconds) + " seconds";
}

}  // namespace

TokenLane::Timing TokenLane::default_timing() {
  // A keyring waiting on an unlock prompt shows it again at every call: the pause grows.
  return Timing{platform::kSecretStoreBound, std::chrono::seconds(5), std::chrono::minutes(5)};
}

TokenLane::TokenLane(Current current, Write write, std::optional<std::string> stored, Timing timing)
    : current_(std::move(current)),
      write_(std::move(write)),
      timing_(timing),
      stored_(std::move(stored)),
      pause_(timing.retry),
      thread_([this] { work(); }) {}

TokenLane::~TokenLane() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::uint64_t TokenLane::changed() {
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = ++asked_;
  }
  wake_.notify_all();
  return ticket;
}

TokenLane::Outcome TokenLane::wait(std::uint64_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ended_.wait_for(lock, timing_.wait, [&] { return covered_ >= ticket; })) {
    return platform::SecretStoreFailure{no_answer_text(timing_.wait), Kind::no_answer};
  }
  return outcome_for(ticket);
}

void TokenLane::nudge() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    check_ = true;
  }
  wake_.notify_all();
}

bool TokenLane::holds(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_ == token;
}

void TokenLane::after_stored(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  after_stored_ = std::move(fn);
}

bool TokenLane::due() const {
  if (asked_ > covered_) return true;
  if (retrying_) return Clock::now() >= retry_at_;
  return check_;
}

TokenLane::Outcome TokenLane::outcome_for(std::uint64_t ticket) const {
  for (const auto& [last, outcome] : outcomes_) {
    if (last >= ticket) return outcome;
  }
  return outcomes_.back().second;
}

void TokenLane::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (retrying_ && !(asked_ > covered_)) {
      wake_.wait_until(lock, retry_at_, [this] { return stop_ || due(); });
    } else {
      wake_.wait(lock, [this] { return stop_ || due(); });
    }
    if (stop_) return;
    if (!due()) continue;
    const std::uint64_t covers = asked_;
    const bool asked = covers > covered_;
    check_ = false;
    lock.unlock();

    // Every change behind the tickets handed out so far is in memory, so this token covers them all.
    auto token = current_();
    std::optional<Outcome> outcome;
    if (!token) outcome = platform::SecretStoreFailure{token.error(), Kind::refused};
    lock.lock();
    if (!outcome && stored_ == *token) outcome = Outcome{};
    // A refused token is offered again only by a change; the store holds what it held before.
    if (!outcome && !asked && !retrying_ && refused_ == *token) outcome = Outcome{};
    const bool call = !outcome;
    // While a call is under way the store may hold either token.
    const std::optional<std::string> before = stored_;
    if (call) {
      stored_.reset();
      lock.unlock();
      outcome = write_(*token);
      lock.lock();
    }
    if (call && outcome->ok()) {
      stored_ = *token;
      refused_.reset();
      retrying_ = false;
      pause_ = timing_.retry;
    } else if (call && outcome->failure().kind == Kind::refused) {
      refused_ = *token;
      stored_ = before;
      retrying_ = false;
    } else if (call) {
      // The call was sent: the store may take it later or never. Nothing is known of what it holds, so
      // the next attempt makes the call again, even for this same token.
      stored_.reset();
      retrying_ = true;
      retry_at_ = Clock::now() + pause_;
      pause_ = std::min(pause_ * 2, timing_.longest_retry);
    }
    if (asked) {
      covered_ = covers;
      outcomes_.emplace_back(covers, *outcome);
      if (outcomes_.size() > kKeptOutcomes) outcomes_.pop_front();
      ended_.notify_all();
    }
    if (call && outcome->ok() && after_stored_) {
      auto fn = after_stored_;
      lock.unlock();
      fn();
      lock.lock();
    }
  }
}

}  // namespace orvanel::storage
