// The token lane against a store that answers what the test tells it, when the test lets it.
#include "storage/token_lane.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.hpp"

namespace orvanel::storage {
namespace {

using Kind = platform::SecretStoreFailure::Kind;
using Outcome = TokenLane::Outcome;

// The store: records every token it is given; a call waits while the gate is shut, then answers the
// outcome set for its token (success when none is set).
class FakeStore {
 public:
  Outcome write(const std::string& token) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(token);
    opened_.wait(lock, [this] { return open_; });
    auto found = answers_.find(token);
    if (found == answers_.end()) return Outcome{};
    Outcome answer = found->second;
    if (once_) answers_.erase(found);
    return answer;
  }
  void shut() { set_open(false); }
  void open() { set_open(true); }
  void answer(const std::string& token, Kind kind, bool once = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert_or_assign(token, Outcome(platform::SecretStoreFailure{"store says no to " + token, kind}));
    once_ = once;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void set_open(bool open) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = open;
    }
    opened_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
  bool once_ = false;
  std::map<std::string, Outcome> answers_;
  std::vector<std::string> calls_;
};

class Lane : public ::testing::Test {
 protected:
  void SetUp() override {
    lane_ = std::make_unique<TokenLane>(
        [this]() -> Result<std::string> {
          std::lock_guard<std::mutex> lock(token_mutex_);
          return token_;
        },
        [this](const std::string& t) { return store_.write(t); }, std::string("A"),
        // Long enough for an answer on a loaded machine: the tests let a stuck call go only after the wait
        // for it has given up.
        TokenLane::Timing{std::chrono::seconds(2), std::chrono::milliseconds(20), std::chrono::milliseconds(40)});
  }
  void TearDown() override {
    store_.open();
    lane_.reset();
  }
  void set(const std::string& t) {
    std::lock_guard<std::mutex> lock(token_mutex_);
    token_ = t;
  }
  using Calls = std::vector<std::string>;

  FakeStore store_;
  std::mutex token_mutex_;
  std::string token_ = "A";
  std::unique_ptr<TokenLane> lane_;
};

TEST_F(Lane, ACallWithoutAnswerIsMadeAgainForTheSameToken) {
  store_.shut();
  store_.answer("B", Kind::no_answer, true);
  set("B");
  Outcome waited = lane_->wait(lane_->changed());
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.failure().kind, Kind::no_answer);
  EXPECT_EQ(waited.error(), "the Secret Service did not answer within 2 seconds");
  EXPECT_FALSE(lane_->holds("A")) << "the call may have been carried out";
  EXPECT_FALSE(lane_->holds("B"));
  // The call ends without an answer: nothing is known of what the store holds, so the same token goes
  // again, unasked, and this time the store takes it.
  store_.open();
  EXPECT_TRUE(eventually([&] { return lane_->holds("B"); }));
  EXPECT_EQ(store_.calls(), (Calls{"B", "B"}));
  lane_->nudge();
  EXPECT_EQ(lane_->wait(lane_->changed()).ok(), true);
  EXPECT_EQ(store_.calls(), (Calls{"B", "B"})) << "a token the store holds is not sent again";
}

TEST_F(Lane, ARefusedTokenIsOfferedAgainOnlyByAChange) {
  store_.answer("B", Kind::refused);
  set("B");
  Outcome refused = lane_->wait(lane_->changed());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().kind, Kind::refused);
  EXPECT_EQ(refused.error(), "store says no to B");
  EXPECT_TRUE(lane_->holds("A")) << "a refusal leaves the store as it was";
  lane_->nudge();
  lane_->nudge();
  set("C");
  EXPECT_TRUE(lane_->wait(lane_->changed()).ok());
  set("B");
  EXPECT_FALSE(lane_->wait(lane_->changed()).ok());
  EXPECT_EQ(store_.calls(), (Calls{"B", "C", "B"}));
}

TEST_F(Lane, ChangesDuringAStuckCallShareTheNextOneWithTheLatestToken) {
  store_.shut();
  set("B");
  const auto first = lane_->changed();
  ASSERT_TRUE(eventually([&] { return store_.calls().size() == 1; }));
  set("C");
  const auto second = lane_->changed();
  set("D");
  const auto third = lane_->changed();
  EXPECT_EQ(lane_->wait(third).failure().kind, Kind::no_answer) << "the store has not answered yet";
  store_.open();
  EXPECT_TRUE(lane_->wait(first).ok());
  EXPECT_TRUE(lane_->wait(second).ok());
  EXPECT_TRUE(lane_->wait(third).ok());
  EXPECT_EQ(store_.calls(), (Calls{"B", "D"}));
  EXPECT_TRUE(lane_->holds("D"));
}

}  // namespace
}  // namespace orvanel::storage
