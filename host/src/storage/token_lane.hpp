// The broker token's way to the credential store. One thread of the state makes every call to the store, so
// that no save waits for the store unless its change replaced the token, and that one waits at most a bound;
// the main loop never waits for it at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/result.hpp"
#include "platform/secret_store.hpp"

namespace orvanel::storage {

class TokenLane {
 public:
  using Outcome = platform::SecretResult<void>;
  // Brings the store in line with one token: stores it, or deletes the secret for the empty token.
  using Write = std::function<Outcome(const std::string& token)>;
  // The token in memory now.
  using Current = std::function<Result<std::string>()>;

  struct Timing {
    std::chrono::milliseconds wait;   // how long a change's save waits for the store
    std::chrono::milliseconds retry;  // the first pause before a call that got no answer is made again
    std::chrono::milliseconds longest_retry;
  };
  static Timing default_timing();

  // `stored` is what the store is taken to hold at the start: the token read from it, or the token the
  // state starts with when the store could not be read (an unreadable token is not a missing one, and is
  // left alone until the token changes). none: nothing is known, the next nudge brings it in line.
  TokenLane(Current current, Write write, std::optional<std::string> stored, Timing timing = default_timing());
  // Ends after the call under way, if any.
  ~TokenLane();
  TokenLane(const TokenLane&) = delete;
  TokenLane& operator=(const TokenLane&) = delete;

  // A new token is in memory: the next attempt brings the store in line with it, whatever was tried
  // before. Answers the ticket to wait for.
  std::uint64_t changed();
  // The outcome of the first attempt that started after the ticket was handed out, or, when none has ended
  // within the wait bound, a no-answer failure.
  Outcome wait(std::uint64_t ticket);
  // Any other save: an attempt is made, without waiting for it, only when the store is not known to hold
  // the token in memory and has not refused it; after a call that got no answer, not before its pause.
  void nudge();

  // Whether the store is known to hold this token.
  bool holds(const std::string& token) const;
  // Runs on the lane's thread after the store has taken a token.
  void after_stored(std::function<void()> fn);

 private:
  void work();
  bool due() const;
  Outcome outcome_for(std::uint64_t ticket) const;

  Current current_;
  Write write_;
  Timing timing_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::optional<std::string> stored_;   // what the store holds; none while that is not known
  std::optional<std::string> refused_;  // a token the store refused: it is not offered again unasked
  std::uint64_t asked_ = 0;             // changes so far, each one's ticket its number
  std::uint64_t covered_ = 0;           // every ticket up to this one is in an ended attempt
  bool check_ = false;                  // a nudge asked for a look
  bool retrying_ = false;               // a call got no answer and is to be made again
  std::chrono::steady_clock::time_point retry_at_{};
  std::chrono::milliseconds pause_;
  std::deque<std::pair<std::uint64_t, Outcome>> outcomes_;
  std::function<void()> after_stored_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything above is there
};

}  // namespace orvanel::storage
