#include "comm/CUThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "platform/File.h"
#include "platform/Thread.h"
#include "support/cuErrors.h"

namespace vnkm {

// One method handed to a queue's owner.
struct TSyncCall {
  enum State { Waiting, Running, Done, Withdrawn };
  std::function<void()> method;
  TThreadSyncQueue* queue = nullptr;
  State state = Waiting;
  uint32_t runner = 0;
  // The thread that handed it in goes on before it has run: its owner waits for that thread.
  bool released = false;
  std::exception_ptr error;
};

namespace {

using Clock = std::chrono::steady_clock;

// Every queue, every handed-in method and every thread's end are looked after under one lock:
// there are a few threads at most, and one lock leaves no order of locks to get wrong.
std::mutex& SyncLock() {
  static std::mutex lock;
  return lock;
}

std::condition_variable& SyncChanged() {
  static std::condition_variable changed;
  return changed;
}

std::deque<std::shared_ptr<TSyncCall>>& Pending() {
  static std::deque<std::shared_ptr<TSyncCall>> pending;
  return pending;
}

TThreadSyncQueue* g_moduleQueue = nullptr;

constexpr int kPriorities[] = {-15, -2, -1, 0, 1, 2, 15};

bool HasCallFor(const TThreadSyncQueue* queue) {
  for (const auto& call : Pending()) {
    if (call->queue == queue) return true;
  }
  return false;
}

// Takes the first call for the queue off the list; the caller holds the lock.
std::shared_ptr<TSyncCall> TakeCallFor(const TThreadSyncQueue* queue) {
  auto& pending = Pending();
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if ((*it)->queue == queue) {
      auto call = *it;
      pending.erase(it);
      return call;
    }
  }
  return nullptr;
}

// Runs one call with the lock released; its exception stays with it.
void Run(std::unique_lock<std::mutex>& lock, const std::shared_ptr<TSyncCall>& call) {
  call->state = TSyncCall::Running;
  call->runner = platform::CurrentThreadId();
  lock.unlock();
  try {
    call->method();
  } catch (...) {
    // Handed back to the thread whose method it was, which raises it again.
    call->error = std::current_exception();
  }
  lock.lock();
  call->state = TSyncCall::Done;
  SyncChanged().notify_all();
}

}  // namespace

TThreadSyncQueue::TThreadSyncQueue() : owner_(platform::CurrentThreadId()) {}

TThreadSyncQueue::~TThreadSyncQueue() {
  std::lock_guard<std::mutex> lock(SyncLock());
  while (auto call = TakeCallFor(this)) call->state = TSyncCall::Withdrawn;
  SyncChanged().notify_all();
}

bool TThreadSyncQueue::OwnedByCaller() const { return owner_ == platform::CurrentThreadId(); }

int TThreadSyncQueue::Serve(uint32_t timeoutMs) {
  if (!OwnedByCaller()) return 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(SyncLock());
  SyncChanged().wait_until(lock, deadline, [this] { return HasCallFor(this); });
  int ran = 0;
  while (auto call = TakeCallFor(this)) {
    Run(lock, call);
    ++ran;
  }
  return ran;
}

TThreadSyncQueue* ThreadSyncQueue() {
  std::lock_guard<std::mutex> lock(SyncLock());
  return g_moduleQueue;
}

int CheckSynchronize(uint32_t timeoutMs) {
  TThreadSyncQueue* queue = ThreadSyncQueue();
  return queue ? queue->Serve(timeoutMs) : 0;
}

TCustomThread::TCustomThread() {
  std::lock_guard<std::mutex> lock(SyncLock());
  if (!g_moduleQueue) g_moduleQueue = new TThreadSyncQueue();
  ++g_moduleQueue->threads_;
  registered_ = true;
}

TCustomThread::~TCustomThread() {
  if (!suspended_) {
    // Also when Execute has finished: OnTerminate may still wait for this thread to serve it.
    if (!finished_) Terminate();
    WaitFor();
  }
  if (thread_.joinable()) {
    // Freed from its own Execute: it cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  TThreadSyncQueue* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(SyncLock());
    if (registered_ && g_moduleQueue && --g_moduleQueue->threads_ == 0) {
      last = g_moduleQueue;
      g_moduleQueue = nullptr;
    }
  }
  delete last;
}

void TCustomThread::Resume() {
  std::unique_lock<std::mutex> lock(SyncLock());
  if (started_) return;
  try {
    thread_ = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error& e) {
    RaiseLastOSError(static_cast<uint32_t>(e.code().value()));
  }
  started_ = true;
  suspended_ = false;
  // The id is there once Resume returns; the thread goes on only then, since one that frees
  // itself may be gone as soon as it does.
  SyncChanged().wait(lock, [this] { return threadId_ != 0; });
  resumed_ = true;
  SyncChanged().notify_all();
}

void TCustomThread::ThreadProc() {
  {
    std::unique_lock<std::mutex> lock(SyncLock());
    threadId_ = platform::CurrentThreadId();
    SyncChanged().notify_all();
    SyncChanged().wait(lock, [this] { return resumed_; });
  }
  {
    std::lock_guard<TCriticalSection> own(lock_);
    // A step asked for before the start; refused, the thread runs at the one it has.
    if (priority_ != tpNormal) platform::SetThreadPriority(threadId_, kPriorities[priority_]);
  }
  try {
    Execute();
  } catch (...) {
    // A thread's end is no place to raise: whoever waits for it finds this in FatalException.
    fatalException_ = std::current_exception();
  }
  bool freeOnTerminate = freeOnTerminate_;
  finished_ = true;
  try {
    DoTerminate();
  } catch (...) {
    if (!fatalException_) fatalException_ = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(SyncLock());
  done_ = true;
  SyncChanged().notify_all();
  if (freeOnTerminate) {
    thread_.detach();
    lock.unlock();
    delete this;
  }
}

void TCustomThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(*this); });
}

TThreadSyncQueue* TCustomThread::Queue() {
  std::lock_guard<TCriticalSection> own(lock_);
  if (syncQueue_) return syncQueue_;
  std::lock_guard<std::mutex> lock(SyncLock());
  return g_moduleQueue;
}

void TCustomThread::SetSyncQueue(TThreadSyncQueue* queue) {
  std::lock_guard<TCriticalSection> own(lock_);
  syncQueue_ = queue;
}

void TCustomThread::Synchronize(const std::function<void()>& method) {
  TThreadSyncQueue* queue = Queue();
  if (!queue || queue->OwnedByCaller()) {
    method();
    return;
  }
  auto call = std::make_shared<TSyncCall>();
  call->method = method;
  call->queue = queue;
  std::unique_lock<std::mutex> lock(SyncLock());
  if (unserved_) return;
  Pending().push_back(call);
  currentCall_ = call;
  SyncChanged().notify_all();
  SyncChanged().wait(lock, [&] {
    return call->state == TSyncCall::Done || call->state == TSyncCall::Withdrawn || call->released ||
           (call->state == TSyncCall::Waiting && unserved_);
  });
  if (call->state == TSyncCall::Waiting) {
    auto& pending = Pending();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (*it == call) {
        pending.erase(it);
        break;
      }
    }
    call->state = TSyncCall::Withdrawn;
  }
  currentCall_.reset();
  if (call->state == TSyncCall::Done && call->error) std::rethrow_exception(call->error);
}

bool TCustomThread::WaitFor(uint32_t timeoutMs, uint32_t& exitCode) {
  exitCode = 0;
  TThreadSyncQueue* queue = Queue();
  bool owner = queue && queue->OwnedByCaller();
  bool forever = timeoutMs == platform::kWaitInfinite;
  auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  std::unique_lock<std::mutex> lock(SyncLock());
  if (!started_) return true;
  if (!done_ && threadId_ == platform::CurrentThreadId()) return false;  // it cannot end while it waits
  // A waiter that cannot serve the queue takes back the thread's handed-in method, so that the
  // thread can end; its owner serves it instead.
  if (!owner) unserved_ = true;
  // Waited for from inside its own handed-in method: that method's end is not awaited.
  if (currentCall_ && currentCall_->state == TSyncCall::Running && currentCall_->runner == platform::CurrentThreadId()) {
    currentCall_->released = true;
  }
  SyncChanged().notify_all();
  while (!done_) {
    if (owner) {
      if (auto call = TakeCallFor(queue)) {
        Run(lock, call);
        continue;
      }
    }
    auto ready = [&] { return done_ || (owner && HasCallFor(queue)); };
    if (forever) {
      SyncChanged().wait(lock, ready);
    } else if (!SyncChanged().wait_until(lock, deadline, ready)) {
      unserved_ = false;
      return false;
    }
  }
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  exitCode = static_cast<uint32_t>(returnValue_.load());
  return true;
}

uint32_t TCustomThread::WaitFor() {
  uint32_t exitCode = 0;
  WaitFor(platform::kWaitInfinite, exitCode);
  return exitCode;
}

void TCustomThread::TerminateAndWait() {
  if (!Terminated()) Terminate();
  WaitFor();
}

void TCustomThread::SetPriority(int priority) {
  if (priority < tpIdle || priority > tpTimeCritical) RaiseIllegalValue(CommonErrorText(err::IllegalValue));
  // Under the thread's lock: a thread that starts meanwhile takes the step from priority_.
  std::lock_guard<TCriticalSection> own(lock_);
  uint32_t id = RunningId();
  if (id != 0 && !platform::SetThreadPriority(id, kPriorities[priority])) RaiseLastOSError(platform::LastErrorCode());
  priority_ = priority;
}

uint32_t TCustomThread::RunningId() {
  std::lock_guard<std::mutex> lock(SyncLock());
  return done_ ? 0u : threadId_.load();
}

int TCustomThread::Priority() {
  std::lock_guard<TCriticalSection> own(lock_);
  int value = 0;
  uint32_t id = RunningId();
  if (id == 0 || !platform::GetThreadPriority(id, value)) return priority_;
  for (int p = tpIdle; p <= tpTimeCritical; ++p) {
    if (kPriorities[p] == value) return p;
  }
  return priority_;
}

}  // namespace vnkm
