// Saves that meet a write in progress: how many writes there are, what each snapshot holds, and what each
// caller is answered.
#include "storage/save_batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvanel::storage {
namespace {

// A stand-in for the state and its file: `changes` counts changes made in memory, each write records how many
// it saw. The first write can be held until the test lets it go.
struct Disk {
  std::atomic<int> changes{0};
  std::mutex m;
  std::vector<int> snapshots;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hold_first{false};
  std::size_t failing_write = 0;  // 1 for the first write; 0 for none

  Status write() {
    int seen = changes.load();
    std::size_t n;
    {
      std::lock_guard<std::mutex> lock(m);
      snapshots.push_back(seen);
      n = snapshots.size();
    }
    if (n == 1 && hold_first) released.wait();
    if (n == failing_write) return fail("Failed to write settings: No space left on device");
    return {};
  }

  Status change_and_save(SaveBatch& batch) {
    ++changes;
    return batch.save([this] { return write(); });
  }
};

void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

TEST(SaveBatch, SavesOneAfterAnotherEachWriteTheirOwnSnapshot) {
  SaveBatch batch;
  Disk disk;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(disk.change_and_save(batch));
  EXPECT_EQ(disk.snapshots, (std::vector<int>{1, 2, 3}));
}

// While the first write is held, ten more changes ask to be saved: one more write holds them all, and none of
// the ten returns before it.
TEST(SaveBatch, ABurstDuringAWriteSharesTheNextOne) {
  for (bool shared_fails : {false, true}) {
    SCOPED_TRACE(shared_fails ? "the shared write fails" : "the shared write succeeds");
    SaveBatch batch;
    Disk disk;
    disk.hold_first = true;
    disk.failing_write = shared_fails ? 2 : 0;
    auto first = std::async(std::launch::async, [&] { return disk.change_and_save(batch); });
    wait_until([&] { std::lock_guard<std::mutex> l(disk.m); return disk.snapshots.size() == 1; });
    constexpr int kBurst = 10;
    std::vector<std::future<Status>> burst;
    for (int i = 0; i < kBurst; ++i) {
      burst.push_back(std::async(std::launch::async, [&] { return disk.change_and_save(batch); }));
    }
    wait_until([&] { return batch.asked() == 1 + kBurst; });
    for (auto& f : burst) EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    disk.release.set_value();
    EXPECT_TRUE(first.get());
    for (auto& f : burst) {
      Status s = f.get();
      EXPECT_EQ(s.ok(), !shared_fails);
      if (shared_fails) {
        EXPECT_EQ(s.error(), "Failed to write settings: No space left on device");
      }
    }
    EXPECT_EQ(disk.snapshots, (std::vector<int>{1, 1 + kBurst}));
    // A failed write loses nothing in memory: the next save writes every change.
    EXPECT_TRUE(disk.change_and_save(batch));
    EXPECT_EQ(disk.snapshots.back(), 2 + kBurst);
  }
}

// A write that throws hands the turn on: the waiting save writes instead of waiting for good.
TEST(SaveBatch, AWriteThatThrowsLetsTheNextSaveWrite) {
  SaveBatch batch;
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  auto thrower = std::async(std::launch::async, [&] {
    return batch.save([&]() -> Status {
      gone.wait();
      throw std::runtime_error("broken");
    });
  });
  wait_until([&] { return batch.asked() == 1; });
  auto waiter = std::async(std::launch::async, [&] { return batch.save([] { return Status{}; }); });
  wait_until([&] { return batch.asked() == 2; });
  go.set_value();
  EXPECT_THROW(thrower.get(), std::runtime_error);
  EXPECT_TRUE(waiter.get());
}

}  // namespace
}  // namespace orvanel::storage
