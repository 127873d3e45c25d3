// Auto-responses after a delivery: what a backlog of them holds, and a stop that waits for none
// of it.
#include "server/after_delivery.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/auto_response.h"
#include "core/tests/mail_store_fixture.h"

namespace {

constexpr auto kBound = std::chrono::seconds(60);
// The answers the queue takes at most (server/after_delivery.cpp).
constexpr int64_t kMostWaiting = 2000;

// A sender that holds every answer until released and counts the ones given, by recipient.
class GatedSender {
 public:
  void Install() {
    server::SetAutoResponseSender([this](std::string_view to, std::string_view,
                                         std::string_view, std::string_view, std::string_view,
                                         uint8_t, std::string_view, std::string_view header) {
      std::unique_lock<std::mutex> g(m_);
      ++held_;
      cv_.notify_all();
      released_in_time_ &= cv_.wait_for(g, kBound, [&] { return released_; });
      --held_;
      given_.insert(std::string(to));
      ++calls_;
      longest_header_ = std::max(longest_header_, header.size());
    });
  }
  bool WaitHeld(int n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, kBound, [&] { return held_ >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(m_);
    released_ = true;
    cv_.notify_all();
  }
  int Calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  size_t Distinct() {
    std::lock_guard<std::mutex> g(m_);
    return given_.size();
  }
  size_t LongestHeader() {
    std::lock_guard<std::mutex> g(m_);
    return longest_header_;
  }
  bool ReleasedInTime() {
    std::lock_guard<std::mutex> g(m_);
    return released_in_time_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int held_ = 0, calls_ = 0;
  bool released_ = false, released_in_time_ = true;
  std::set<std::string> given_;
  size_t longest_header_ = 0;
};

class AfterDeliveryQueue : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    core::ResetAutoResponseMemory();
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == "alpha") {
        r.AUTORESPONSEFLAG = 1;
        r.AUTORESPONSEFROM = "alpha@example.com";
        r.AUTORESPONSESUBJECT = "Away";
        r.AUTORESPONSETEXT = "Back on Monday";
      }
  }
  void TearDown() override {
    sender_.Release();
    server::FinishAutoResponses();
    server::SetAutoResponseSender(nullptr);
    MailStoreTest::TearDown();
  }

  // One message from s<i>@remote.example stored in alpha, which answers.
  static void Deliver(int i, const std::string& header = "Subject: hello\r\n") {
    rt::Queue<core::AutoResponseQueueType> responses;
    responses.rec.MailBox = "alpha";
    responses.Add();
    server::AfterDelivery("s" + std::to_string(i) + "@remote.example", responses,
                          header + "\r\nbody\r\n");
  }
  static std::string CollectLog() {
    core::GlobalLock g;
    return core::GlobalPOPClientLog;
  }
  // Waits (bounded) until a stop has begun dropping the queue.
  static bool WaitStopping() {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!server::AutoResponsesStopping())
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::yield();
    return true;
  }

  GatedSender sender_;
};

// Messages keep coming while the answers are held: the queue takes kMostWaiting answers, the
// rest are left out and counted in the log; each job keeps only the start of a long header.
TEST_F(AfterDeliveryQueue, TheQueueOfAnswersIsBoundedAndWhatIsLeftOutIsCounted) {
  sender_.Install();
  const int extra = 300;
  Deliver(0, "Subject: long\r\n" + std::string(64 * 1024, 'x') + "\r\n");
  for (int i = 1; i < kMostWaiting + extra; ++i) Deliver(i);
  EXPECT_EQ(server::AutoResponsesWaiting(), kMostWaiting);
  EXPECT_EQ(CollectLog().find("not written"), std::string::npos);  // the spell goes on
  sender_.Release();
  server::FinishAutoResponses();
  EXPECT_EQ(sender_.Calls(), kMostWaiting);
  EXPECT_EQ(sender_.Distinct(), size_t(kMostWaiting));
  EXPECT_LE(sender_.LongestHeader(), 1024u);
  EXPECT_EQ(server::AutoResponsesWaiting(), 0);
  // The next message that fits ends the spell: the answers left out are named by their count.
  Deliver(kMostWaiting + extra);
  server::FinishAutoResponses();
  EXPECT_NE(CollectLog().find("Warning. 300 auto-responses not written: 2000 were waiting to be "
                              "written already."),
            std::string::npos)
      << CollectLog();
  EXPECT_EQ(sender_.Calls(), kMostWaiting + 1);
  EXPECT_TRUE(sender_.ReleasedInTime());
}

// A stop with a backlog: the answers under way (one a thread) are written, the queued ones are
// dropped at once and named by their count, however many there are.
TEST_F(AfterDeliveryQueue, AStopWritesTheAnswersUnderWayAndDropsTheQueue) {
  sender_.Install();
  const int messages = 1500;
  for (int i = 0; i < messages; ++i) Deliver(i);
  ASSERT_TRUE(sender_.WaitHeld(2));  // both threads hold an answer
  std::future<int64_t> stop = std::async(std::launch::async, server::StopAutoResponses);
  ASSERT_TRUE(WaitStopping());
  sender_.Release();
  ASSERT_EQ(stop.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(stop.get(), messages - 2);
  EXPECT_EQ(sender_.Calls(), 2);
  EXPECT_EQ(server::AutoResponsesWaiting(), 0);
  EXPECT_NE(CollectLog().find("Warning. 1498 auto-responses not written: the program stopped "
                              "before they were."),
            std::string::npos)
      << CollectLog();
  // The answers start again after the stop.
  Deliver(messages);
  server::FinishAutoResponses();
  EXPECT_EQ(sender_.Calls(), 3);
}

// Nothing is queued for what gets no answer: an automatic or list message, a sender the mailbox
// answered today (written through the real store once: the outbox holds one answer).
TEST_F(AfterDeliveryQueue, NothingIsQueuedForWhatGetsNoAnswer) {
  {
    core::GlobalLock g;
    core::qDomains.rec.DOMAIN = "example.com";
    core::qDomains.Add();
  }
  Deliver(1, "Auto-Submitted: auto-replied\r\n");
  Deliver(1, "Precedence: list\r\n");
  EXPECT_EQ(server::AutoResponsesWaiting(), 0);
  Deliver(1);
  server::FinishAutoResponses();
  size_t answers = 0;
  for (const std::string& f : core_test::FolderNames(Folder(core::ES_SYSTEM_OUTBOX)))
    answers += f.ends_with(".eml");
  ASSERT_EQ(answers, 1u);
  sender_.Install();  // counts any answer queued from here on
  sender_.Release();
  Deliver(1);
  EXPECT_EQ(server::AutoResponsesWaiting(), 0);
  server::FinishAutoResponses();
  EXPECT_EQ(sender_.Calls(), 0);
}

}  // namespace
