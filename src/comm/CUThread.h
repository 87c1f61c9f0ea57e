#pragma once
// Threads of the port machinery, and the hand-over of a method from such a thread to the thread
// that owns its events (Synchronize).
//
// A thread hands a method to a queue owned by another thread and waits until that owner has run
// it. The owner runs the methods, in the order they came, while it serves the queue: in Serve, and
// while it waits for any thread in WaitFor. Nothing else can hand it work: there is no window that
// would take a message from any sender.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "comm/CUCommIpcSyncObjs.h"

namespace vnkm {

class TCustomThread;
struct TSyncCall;

class TThreadSyncQueue {
 public:
  // Owned by the calling thread.
  TThreadSyncQueue();
  // Methods not yet run go back to their threads unrun.
  ~TThreadSyncQueue();
  TThreadSyncQueue(const TThreadSyncQueue&) = delete;
  TThreadSyncQueue& operator=(const TThreadSyncQueue&) = delete;

  // Runs the methods handed in, waiting at most timeoutMs for the first; the number run. Only the
  // owner runs them: on any other thread this runs nothing and answers 0 at once.
  int Serve(uint32_t timeoutMs);
  bool OwnedByCaller() const;
  uint32_t OwnerThreadId() const { return owner_; }

 private:
  friend class TCustomThread;
  uint32_t owner_;
  // For the module's queue: the threads that hand their methods here by default.
  int threads_ = 0;
};

// The queue of the thread that made the first TCustomThread, while any thread is left; else none.
TThreadSyncQueue* ThreadSyncQueue();
// Serves that queue when the calling thread owns it (0 otherwise).
int CheckSynchronize(uint32_t timeoutMs);

// Priorities, as the system's steps from idle to time critical.
enum TThreadPriority : int {
  tpIdle = 0,
  tpLowest = 1,
  tpLower = 2,
  tpNormal = 3,
  tpHigher = 4,
  tpHighest = 5,
  tpTimeCritical = 6,
};

class TCustomThread {
 public:
  // Made suspended: the thread starts in Resume, which a derived class calls at the end of its own
  // constructor when it is to run at once (its Execute is not there before).
  TCustomThread();
  // A thread still running is terminated and waited for. A derived class whose Execute uses its
  // own members must stop the thread in its own destructor (TerminateAndWait), before they go.
  virtual ~TCustomThread();
  TCustomThread(const TCustomThread&) = delete;
  TCustomThread& operator=(const TCustomThread&) = delete;

  void Resume();
  virtual void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Suspended() const { return suspended_; }
  bool Finished() const { return finished_; }
  bool FreeOnTerminate() const { return freeOnTerminate_; }
  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
  int32_t ReturnValue() const { return returnValue_; }
  void SetReturnValue(int32_t value) { returnValue_ = value; }
  uint32_t ThreadID() const { return threadId_; }
  // What escaped Execute (or OnTerminate), if anything.
  std::exception_ptr FatalException() const { return fatalException_; }

  // Waits for the thread's end, serving the caller's queue meanwhile; the exit code (ReturnValue).
  uint32_t WaitFor();
  // The same for at most timeoutMs; false if the thread has not ended by then.
  bool WaitFor(uint32_t timeoutMs, uint32_t& exitCode);
  void TerminateAndWait();

  // Runs method on the owner of the sync queue (this thread's own, else the module's) and waits
  // until it has run; an exception it raised is raised here. Run directly when the caller is that
  // owner. Given up, unrun, when a thread that cannot serve the queue waits for this one to end.
  void Synchronize(const std::function<void()>& method);
  void SetSyncQueue(TThreadSyncQueue* queue);

  // Error 6 outside tpIdle .. tpTimeCritical; the system's error when it refuses the step.
  void SetPriority(int priority);
  int Priority();

  std::function<void(TCustomThread& sender)> OnTerminate;

 protected:
  virtual void DoTerminate();
  virtual void Execute() = 0;

 private:
  void ThreadProc();
  TThreadSyncQueue* Queue();
  // The id while the thread runs, else 0.
  uint32_t RunningId();

  std::thread thread_;
  std::atomic<uint32_t> threadId_{0};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> suspended_{true};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int32_t> returnValue_{0};
  std::exception_ptr fatalException_;
  TThreadSyncQueue* syncQueue_ = nullptr;
  TCriticalSection lock_;
  int priority_ = tpNormal;
  bool registered_ = false;
  // Under the module's sync lock.
  bool started_ = false;
  bool resumed_ = false;
  bool done_ = false;
  bool unserved_ = false;
  std::shared_ptr<TSyncCall> currentCall_;
};

}  // namespace vnkm
