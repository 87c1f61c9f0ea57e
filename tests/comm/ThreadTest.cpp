#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comm/CUComm.h"
#include "comm/CUCommIpcSyncObjs.h"
#include "comm/CUThread.h"
#include "platform/Thread.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A thread whose Execute is a function of the test's.
class TestThread : public TCustomThread {
 public:
  explicit TestThread(std::function<void(TestThread&)> body, bool start = true) : body_(std::move(body)) {
    if (start) Resume();
  }
  ~TestThread() override { TerminateAndWait(); }
  using TCustomThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(TestThread&)> body_;
};

// Serves the calling thread's queue until done() or the time is up; whether done() came.
bool ServeUntil(const std::function<bool()>& done, int64_t ms = 3000) {
  auto start = Clock::now();
  while (!done()) {
    if (MsSince(start) > ms) return false;
    CheckSynchronize(10);
  }
  return true;
}

TEST(TSimpleEvent, StaysSetUntilReset) {
  TSimpleEvent event;
  EXPECT_NE(event.Handle(), 0);
  auto start = Clock::now();
  EXPECT_EQ(event.WaitFor(50), TEvent::wrTimeout);
  EXPECT_GE(MsSince(start), 45);
  event.SetEvent();
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TEvent::wrSignaled);
  EXPECT_EQ(event.WaitFor(1000), TEvent::wrSignaled);  // every wait sees it
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), TEvent::wrTimeout);

  // Set from another thread, it ends a wait there at once.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    event.SetEvent();
  });
  start = Clock::now();
  EXPECT_EQ(event.WaitFor(5000), TEvent::wrSignaled);
  EXPECT_LT(MsSince(start), 2000);
  setter.join();
}

// The owner runs the handed-in methods on its own thread, in the order they came, while it
// serves; an exception of one reaches the thread that handed it in.
TEST(TCustomThread, SynchronizeRunsOnTheOwnerInOrderAndReturnsItsException) {
  const uint32_t owner = platform::CurrentThreadId();
  std::vector<std::string> order;
  std::vector<uint32_t> ranOn;
  std::string caught;
  TestThread thread([&](TestThread& self) {
    for (const char* name : {"one", "two", "three"}) {
      self.Synchronize([&, name] {
        order.push_back(name);
        ranOn.push_back(platform::CurrentThreadId());
      });
    }
    try {
      self.Synchronize([] { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    self.SetReturnValue(7);
  });
  // Nothing runs until the owner serves.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(CheckSynchronize(1000), 1);
  uint32_t exitCode = 0;
  ASSERT_TRUE(thread.WaitFor(3000, exitCode));  // WaitFor serves the rest
  EXPECT_EQ(exitCode, 7u);
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(ranOn, (std::vector<uint32_t>(3, owner)));
  EXPECT_EQ(caught, "refused");
  EXPECT_TRUE(thread.Finished());
  EXPECT_FALSE(thread.FatalException());
}

TEST(TCustomThread, SynchronizeFromTheOwnerRunsAtOnce) {
  TestThread thread([](TestThread&) {}, false);
  bool ran = false;
  thread.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(thread.Suspended());
}

// Only the owner can serve: a thread waited for by any other thread takes its method back, so
// that it can end, and the method never runs.
TEST(TCustomThread, WaitFromAThreadThatCannotServeTakesTheMethodBack) {
  std::atomic<bool> handing{false};
  std::atomic<bool> ran{false};
  TestThread thread([&](TestThread& self) {
    handing = true;
    self.Synchronize([&] { ran = true; });
  });
  auto start = Clock::now();
  while (!handing && MsSince(start) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bool ended = false;
  int64_t took = 0;
  std::thread other([&] {
    auto start = Clock::now();
    uint32_t code = 0;
    thread.Terminate();
    ended = thread.WaitFor(3000, code);
    took = MsSince(start);
  });
  other.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(took, 1000);
  CheckSynchronize(0);
  EXPECT_FALSE(ran);
}

// A handed-in method that waits for its own thread (a handler that closes what the thread
// watches) does not wait for itself.
TEST(TCustomThread, MethodThatWaitsForItsOwnThreadEnds) {
  std::unique_ptr<TestThread> thread;
  std::atomic<bool> handed{false};
  std::atomic<bool> waited{false};
  thread = std::make_unique<TestThread>([&](TestThread& self) {
    while (!self.Terminated()) {
      self.Synchronize([&] {
        if (handed.exchange(true)) return;
        uint32_t code = 0;
        thread->Terminate();
        waited = thread->WaitFor(3000, code);
      });
    }
  });
  auto start = Clock::now();
  ASSERT_TRUE(ServeUntil([&] { return waited.load(); }));
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_TRUE(thread->Finished());
  thread.reset();
}

TEST(TCustomThread, KeepsWhatEscapedExecuteAndRunsOnTerminateOnTheOwner) {
  uint32_t terminatedOn = 0;
  TestThread thread([](TestThread&) { throw std::runtime_error("broken"); }, false);
  thread.OnTerminate = [&](TCustomThread&) { terminatedOn = platform::CurrentThreadId(); };
  thread.Resume();
  EXPECT_NE(thread.ThreadID(), 0u);
  EXPECT_NE(thread.ThreadID(), platform::CurrentThreadId());
  thread.WaitFor();
  EXPECT_EQ(terminatedOn, platform::CurrentThreadId());
  ASSERT_TRUE(thread.FatalException());
  try {
    std::rethrow_exception(thread.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broken");
  }
}

TEST(TCustomThread, FreesItselfOnTerminate) {
  static std::atomic<int> destroyed{0};
  class SelfFreeing : public TCustomThread {
   public:
    SelfFreeing() {
      SetFreeOnTerminate(true);
      Resume();
    }
    ~SelfFreeing() override { ++destroyed; }

   protected:
    void Execute() override {}
  };
  destroyed = 0;
  new SelfFreeing();
  auto start = Clock::now();
  while (destroyed == 0 && MsSince(start) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(destroyed, 1);
}

TEST(TCustomThread, NeverStartedThreadGoesWithoutWaiting) {
  auto start = Clock::now();
  {
    TestThread thread([](TestThread&) { FAIL() << "ran"; }, false);
    EXPECT_EQ(thread.ThreadID(), 0u);
  }
  EXPECT_LT(MsSince(start), 500);
}

TEST(TCustomThread, PriorityStepsAndTheirLimits) {
  TestThread thread([&](TestThread& self) {
    while (!self.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(thread.Priority(), tpNormal);
  for (int p : {tpLower, tpLowest, tpIdle}) {
    SCOPED_TRACE(p);
    thread.SetPriority(p);
    EXPECT_EQ(thread.Priority(), p);
  }
  for (int p : {-1, 7}) {
    try {
      thread.SetPriority(p);
      ADD_FAILURE() << p << " accepted";
    } catch (const EDriverErrorIllegal& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041006u);
    }
  }
  EXPECT_EQ(thread.Priority(), tpIdle);

  // A step asked for before the start is the thread's from its start.
  std::atomic<int> seen{-100};
  TestThread later(
      [&](TestThread&) {
        int value = 0;
        if (platform::GetThreadPriority(platform::CurrentThreadId(), value)) seen = value;
      },
      false);
  later.SetPriority(tpLowest);
  later.Resume();
  later.WaitFor();
  EXPECT_EQ(seen, -2);
}

TEST(TCriticalSectionEx, CountsTheHoldsOfItsHolderOnly) {
  TCriticalSectionEx lock;
  EXPECT_EQ(lock.RecursionCount(), 0);
  lock.Enter();
  lock.Enter();
  EXPECT_EQ(lock.RecursionCount(), 2);
  int elsewhere = -1;
  std::thread([&] {
    elsewhere = lock.RecursionCount();
    lock.Leave();  // not the holder's: nothing happens
  }).join();
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(lock.RecursionCount(), 2);
  lock.Leave();
  lock.Leave();
  EXPECT_EQ(lock.RecursionCount(), 0);
  bool taken = false;
  std::thread([&] {
    lock.Enter();
    taken = true;
    lock.Leave();
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace vnkm
