// Saves that arrive while one is being written share the next write: a burst of jobs costs two writes, not
// one each, and no caller returns before a write that holds its change has finished.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/result.hpp"

namespace orvanel::storage {

class SaveBatch {
 public:
  // write_snapshot takes the state as it is now and writes it; at most one runs at a time. A caller's change
  // must be in memory before it calls save: then the next snapshot taken holds it. Answers the outcome of the
  // first write that started after this call.
  Status save(const std::function<Status()>& write_snapshot);

  // The process ends: saves asked for from now on write nothing (they answer the failure), and the write
  // under way, if any, may finish within `bound`. Answers whether no write is under way any more.
  bool close(std::chrono::milliseconds bound);

  // Saves asked for so far (for tests that need a burst to have arrived).
  std::uint64_t asked() const;

 private:
  Status outcome_for(std::uint64_t ticket) const;

  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::uint64_t asked_ = 0;    // saves asked for so far, each one's ticket its number
  std::uint64_t covered_ = 0;  // every ticket up to this one is in a finished write
  bool writing_ = false;
  bool closed_ = false;
  std::deque<std::pair<std::uint64_t, Status>> outcomes_;  // recent writes: the last ticket each covered
};

}  // namespace orvanel::storage
