#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comm/CUCommDevCOM.h"
#include "comm/CUThread.h"
#include "common/LogFixture.h"
#include "common/SerialPeer.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/Thread.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::CountLinesEndingWith;
using test::Ru;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The serial device with its threads, on a line whose far end the test plays. The threads sleep
// for real: the system clock is in place.
class CommDeviceThreads : public test::ProcessLogTest {
 protected:
  static constexpr int kCom = 91;

  void SetUp() override {
    test::ProcessLogTest::SetUp();
    platform::SetClock(nullptr);
    peer_ = std::make_unique<test::SerialPeer>(kCom);
    ASSERT_TRUE(peer_->Ready()) << peer_->Error();
    device_ = std::make_unique<TCommDeviceCOM>();
    device_->SetPortNumber(1000 + kCom);
  }

  void TearDown() override {
    device_.reset();
    peer_.reset();
    test::ProcessLogTest::TearDown();
  }

  int Lines(const std::string& tail) const { return CountLinesEndingWith(LogContent(), tail); }

  // Serves the comm-event thread's handlers until done() holds; whether it came within ms.
  static bool ServeUntil(const std::function<bool()>& done, int64_t ms = 5000) {
    auto start = Clock::now();
    while (!done()) {
      if (MsSince(start) > ms) return false;
      CheckSynchronize(10);
    }
    return true;
  }

  // Waits, without serving, until done() holds.
  static bool WaitUntil(const std::function<bool()>& done, int64_t ms = 3000) {
    auto start = Clock::now();
    while (!done()) {
      if (MsSince(start) > ms) return false;
      test::SleepMs(5);
    }
    return true;
  }

  std::unique_ptr<test::SerialPeer> peer_;
  std::unique_ptr<TCommDeviceCOM> device_;
};

// What OnData takes off the line, kept for the test.
struct Received {
  std::mutex lock;
  std::string bytes;
  std::atomic<int> calls{0};

  TCommDataEvent Handler() {
    return [this](TCommDeviceBase& device) {
      ++calls;
      int32_t waiting = static_cast<TCommDeviceCOM&>(device).InQueue();
      if (waiting <= 0) return;
      std::string piece(static_cast<size_t>(waiting), '\0');
      int32_t got = device.Read(piece.data(), waiting);
      std::lock_guard<std::mutex> guard(lock);
      bytes.append(piece, 0, static_cast<size_t>(std::max(got, 0)));
    };
  }

  std::string Bytes() {
    std::lock_guard<std::mutex> guard(lock);
    return bytes;
  }
};

TEST_F(CommDeviceThreads, WaitThreadHandsArrivingDataToOnDataUntilStopped) {
  device_->Open(false);
  Received received;
  device_->StartWaitThread(received.Handler(), nullptr);
  EXPECT_TRUE(device_->HasWaitThread());
  ASSERT_TRUE(peer_->Send("\x01\x02\x03"));
  EXPECT_TRUE(WaitUntil([&] { return received.Bytes().size() == 3; })) << received.Bytes().size();
  ASSERT_TRUE(peer_->Send("\x04"));
  EXPECT_TRUE(WaitUntil([&] { return received.Bytes().size() == 4; }));
  EXPECT_EQ(received.Bytes(), "\x01\x02\x03\x04");

  auto start = Clock::now();
  device_->StopWaitThread();
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_FALSE(device_->HasWaitThread());
  int calls = received.calls;
  ASSERT_TRUE(peer_->Send("\x05"));
  test::SleepMs(150);
  EXPECT_EQ(received.calls, calls);
  EXPECT_EQ(device_->InQueue(), 1);  // left for whoever reads next

  for (const char* line : {"Comm.StartWaitThread...", "NewEventThread.Started", "Comm.Terminating WaitThread...",
                           "NewEventThread.Terminate", "NewEventThread.Completed"}) {
    EXPECT_EQ(Lines(line), 1) << line;
  }
}

// A poll that raises goes to OnWaitError with its code and text, and the thread polls on; a report
// that itself raises ends nothing.
TEST_F(CommDeviceThreads, WaitThreadReportsTheErrorsOfAPoll) {
  const struct {
    const char* what;
    std::function<void()> raise;
    uint32_t code;
    std::string text;
    std::string logged;  // a line of the thread's own, or none
  } cases[] = {
      {"driver error", [] { RaiseDriverError(Ru("Нет связи"), DriverErrorCode(1)); }, 0x80041001u, Ru("Нет связи"), ""},
      {"other exception", [] { throw std::runtime_error("odd"); }, 0x800410C7u, "odd",
       "NewEventThread: Exception: odd"},
  };
  device_->Open(false);
  ASSERT_TRUE(peer_->Send("\x55"));  // stays unread: every poll finds data
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex lock;
    std::vector<std::pair<uint32_t, std::string>> reports;
    device_->StartWaitThread([&](TCommDeviceBase&) { c.raise(); },
                             [&](TCommDeviceBase&, HResult code, const std::string& message) {
                               std::lock_guard<std::mutex> guard(lock);
                               reports.emplace_back(static_cast<uint32_t>(code), message);
                               if (reports.size() == 1) throw std::runtime_error("the report fails too");
                             });
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return reports.size() >= 2;
    }));
    device_->StopWaitThread();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, c.code);
    EXPECT_EQ(reports[0].second, c.text);
    EXPECT_EQ(reports[1], reports[0]);
    if (!c.logged.empty()) {
      EXPECT_GE(Lines(c.logged), 2);
    }
  }
}

// The caller may hold the wait lock when it stops the thread; it has the same holds afterwards.
TEST_F(CommDeviceThreads, StoppingTheWaitThreadGivesBackTheCallersHolds) {
  device_->Open(false);
  Received received;
  device_->LockWait(true);
  device_->LockWait(false);
  device_->StartWaitThread(received.Handler(), nullptr);
  ASSERT_TRUE(peer_->Send("\x07"));
  test::SleepMs(100);
  EXPECT_EQ(received.calls, 0);  // no poll while the caller holds the lock
  auto start = Clock::now();
  device_->StopWaitThread();
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(device_->WaitLock().RecursionCount(), 2);
  device_->UnlockWait();
  device_->UnlockWait();
  EXPECT_EQ(device_->WaitLock().RecursionCount(), 0);
  EXPECT_TRUE(device_->WaitEvent().WaitFor(0) == TEvent::wrSignaled);
}

TEST_F(CommDeviceThreads, DestroyingTheDeviceStopsItsWaitThread) {
  device_->Open(false);
  Received received;
  device_->StartWaitThread(received.Handler(), nullptr);
  ASSERT_TRUE(peer_->Send("\x01"));
  WaitUntil([&] { return received.calls > 0; });
  auto start = Clock::now();
  device_.reset();
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(Lines("NewEventThread.Completed"), 1);
}

TEST_F(CommDeviceThreads, OverlappedWritesAndReads) {
  device_->Open(true);
  EXPECT_TRUE(device_->GetAsync());
  EXPECT_TRUE(device_->HasEventThread());
  EXPECT_EQ(device_->WriteAsync("ABC", 3), 3);
  EXPECT_EQ(peer_->Receive(3, 1000), "ABC");

  ASSERT_TRUE(peer_->Send("xy"));
  char buffer[8] = {};
  EXPECT_EQ(device_->ReadAsync(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "xy");
  ASSERT_TRUE(peer_->Send("hello"));
  std::string text;
  EXPECT_EQ(device_->ReadAsyncStr(text, 5), 5);
  EXPECT_EQ(text, "hello");

  // Nothing comes: the read gives up at its wait and takes nothing that comes later.
  auto start = Clock::now();
  EXPECT_EQ(device_->ReadAsyncStr(text, 1), -1);
  int64_t took = MsSince(start);
  EXPECT_GE(took, 1400);
  EXPECT_LT(took, 2500);
  EXPECT_EQ(text, "");
  ASSERT_TRUE(peer_->Send("z"));
  EXPECT_EQ(device_->ReadAsync(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'z');

  for (auto call : {+[](TCommDeviceCOM& d, char* b) { d.Read(b, 1); }, +[](TCommDeviceCOM& d, char* b) { d.Write(b, 1); }}) {
    try {
      call(*device_, buffer);
      ADD_FAILURE() << "accepted";
    } catch (const EDriverError& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x800410C7u);
      EXPECT_EQ(e.Message(), "Internal: Not supported in ASYNC mode");
    }
  }
  EXPECT_EQ(Lines("WriteAsync(3);"), 1);
  EXPECT_EQ(Lines("Write async 3: 41 42 43 "), 1);
  EXPECT_EQ(Lines("Read async 2: 78 79 "), 1);
  EXPECT_EQ(Lines("Read async -1: "), 1);
}

TEST_F(CommDeviceThreads, SynchronousDeviceRefusesTheOverlappedCalls) {
  device_->Open(false);
  EXPECT_FALSE(device_->HasEventThread());
  std::string text;
  char buffer[4] = {};
  const std::function<void()> calls[] = {[&] { device_->WriteAsync("A", 1); }, [&] { device_->ReadAsync(buffer, 1); },
                                         [&] { device_->ReadAsyncStr(text, 1); }};
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "accepted";
    } catch (const EDriverError& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x800410C7u);
      EXPECT_EQ(e.Message(), "Internal: Not supported in SYNC mode");
    }
  }
  EXPECT_EQ(peer_->Receive(1, 100), "");
}

// The line's events reach their handlers on the thread that serves the sync queue.
TEST_F(CommDeviceThreads, LineEventsReachTheirHandlersOnTheServingThread) {
  if (platform::kIsWindows) {
    GTEST_SKIP() << "Wine reports no line events on a pseudo-terminal (its waits fail or end empty)";
  }
  std::vector<int32_t> counts;
  std::vector<uint32_t> threads;
  int emptied = 0;
  device_->OnRxChar = [&](TCommDeviceBase&, int32_t& count, VARIANT&) {
    counts.push_back(count);
    threads.push_back(platform::CurrentThreadId());
  };
  device_->OnTxEmpty = [&](TCommDeviceCOM&) { ++emptied; };
  device_->Open(true);
  // The event thread sets its mask when it starts; bytes before that are no news to it, as on
  // Windows.
  ASSERT_TRUE(WaitUntil([&] { return LogContent().find("SetCommMask(") != std::string::npos; }));
  ASSERT_TRUE(peer_->Send("abc"));
  ASSERT_TRUE(ServeUntil([&] { return !counts.empty(); }));
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(threads[0], platform::CurrentThreadId());
  char buffer[3];
  EXPECT_EQ(device_->ReadAsync(buffer, 3), 3);
  EXPECT_EQ(device_->WriteAsync("q", 1), 1);
  EXPECT_TRUE(ServeUntil([&] { return emptied > 0; }));
  EXPECT_GE(Lines("CommEvent. Status: 01 00 00 00 "), 1);
  EXPECT_GE(Lines("CommEvent. Status: 04 00 00 00 "), 1);
  EXPECT_EQ(counts.size(), 1u);  // the bytes came once, and were told once
}

// A line that goes away is reopened once it is back, and works as before.
TEST_F(CommDeviceThreads, LostLineIsReopenedWhenItComesBack) {
  int reconnects = 0;
  device_->OnReconnect = [&](TCommDeviceCOM&) { ++reconnects; };
  device_->Open(true);
  peer_->Unplug();
  ASSERT_TRUE(ServeUntil([&] { return Lines("ProcessPortDisconnect") == 1 && !device_->GetDeviceEnabled(); }));
  EXPECT_EQ(reconnects, 0);
  // While it stays away, attempts are paced: one a second.
  ServeUntil([] { return false; }, 1500);
  int attempts = Lines("ReOpen");
  EXPECT_GE(attempts, 1);
  EXPECT_LE(attempts, 3);

  ASSERT_TRUE(peer_->Replug()) << peer_->Error();
  ASSERT_TRUE(ServeUntil([&] { return reconnects == 1; }));
  EXPECT_TRUE(device_->GetDeviceEnabled());
  EXPECT_TRUE(device_->HasEventThread());
  EXPECT_EQ(device_->WriteAsync("ok", 2), 2);
  EXPECT_EQ(peer_->Receive(2, 1000), "ok");
  EXPECT_EQ(Lines("ProcessPortDisconnect"), 1);
  // Each attempt opened the port once; the first closed the lost one.
  EXPECT_EQ(Lines(Ru("Открываем порт COM91")), 1 + Lines("ReOpen"));
  EXPECT_EQ(Lines(Ru("Закрываем порт COM91")), 1);
}

TEST_F(CommDeviceThreads, CloseEndsTheEventThreadPromptlyAlsoWhileTheLineIsAway) {
  for (bool away : {false, true}) {
    SCOPED_TRACE(away ? "line away" : "line there");
    device_->Open(true);
    test::SleepMs(50);
    if (away) {
      peer_->Unplug();
      ASSERT_TRUE(ServeUntil([&] { return !device_->GetDeviceEnabled(); }));
    }
    auto start = Clock::now();
    device_->Close();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(device_->HasEventThread());
    EXPECT_FALSE(device_->GetDeviceEnabled());
    if (away) {
      ASSERT_TRUE(peer_->Replug());
    }
  }
  EXPECT_EQ(Lines("TCommDeviceCOMEventThread.Destroy..."), 2);
  EXPECT_EQ(Lines("TCommDeviceCOMEventThread.Destroyed successfully."), 2);
}

TEST_F(CommDeviceThreads, ReadStrCollectsTheCountOrFailsWithNoConnection) {
  device_->SetReadTimeOut(300);
  device_->Open(false);
  ASSERT_TRUE(peer_->Send("abc"));
  std::thread later([&] {
    test::SleepMs(150);
    peer_->Send("de");
  });
  std::string text;
  device_->ReadStr(text, 5);
  later.join();
  EXPECT_EQ(text, "abcde");
  try {
    device_->ReadStr(text, 1);
    FAIL() << "read";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
    EXPECT_EQ(e.Message(), Ru("Нет связи"));
  }
  EXPECT_EQ(text, "");
}

// What waits is dropped at once, and the read time-out is the port's again afterwards.
TEST_F(CommDeviceThreads, ClearInputDropsWhatWaitsAndKeepsTheTimeOuts) {
  device_->SetReadTimeOut(200);
  device_->Open(false);
  ASSERT_TRUE(peer_->Send(std::string(3000, '\x33')));
  ASSERT_TRUE(WaitUntil([&] { return device_->InQueue() >= 3000; }));
  device_->ClearInput();
  EXPECT_EQ(device_->InQueue(), 0);
  EXPECT_EQ(Lines(Ru("Очистка входного буфера...")), 1);
  auto start = Clock::now();
  char byte;
  EXPECT_EQ(device_->Read(&byte, 1), 0);
  EXPECT_GE(MsSince(start), 150);
  // Asynchronous, there is no synchronous read to clear with: nothing happens and nothing raises.
  device_->Close();
  device_->Open(true);
  EXPECT_NO_THROW(device_->ClearInput());
}

}  // namespace
}  // namespace vnkm
