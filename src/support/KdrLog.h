#pragma once
// The text log: one line per call, optionally stamped with the local date and time and with the
// milliseconds since the previous stamped line; a header of system facts at each opening; moved
// aside into "Old" when it outgrows its limit.
//
// Several logs, in this process or in others, may write to one file. Each line is written, and a
// rotation done, under a lock on the file that the writers take in turn; a writer whose file was
// moved aside meanwhile opens the name again first, so no line goes to a file that is about to go.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "support/KdrFileStream.h"

namespace vnkm {

// Bits of a line's flags.
constexpr uint8_t kLogEndLine = 1;
constexpr uint8_t kLogDelta = 2;
constexpr uint8_t kLogDateTime = 4;

class TKdrLog {
 public:
  TKdrLog();
  virtual ~TKdrLog();
  TKdrLog(const TKdrLog&) = delete;
  TKdrLog& operator=(const TKdrLog&) = delete;

  virtual void Add(bool withTime, bool withDelta, const std::string& text);
  // Never raises: a failure closes the log for good. Returns 0.
  virtual int Write(const std::string& text, uint8_t flags);

  // Raises when the file cannot be opened.
  void SetActive(bool active);
  bool Active() const { return stream_ != nullptr; }

  void SetFileName(const std::string& name);
  const std::string& FileName() const { return fileName_; }

  void SetMaxSize(int32_t size) { maxSize_ = size; }
  int32_t MaxSize() const { return maxSize_; }
  void SetWriteHeader(bool on) { writeHeader_ = on; }
  bool GetWriteHeader() const { return writeHeader_; }
  uint32_t ShareMode() const { return shareMode_; }

  // The five lines of system facts.
  void WriteHeader();

 protected:
  // Opens the file, with the header when asked. Raises when the file cannot be opened.
  void Open(bool withHeader);

  uint32_t shareMode_;

 private:
  std::unique_ptr<TKdrFileStream> OpenStream() const;
  // Takes the writers' lock on the file the name holds now; false when it could not be had.
  bool Claim();
  void WriteLine(const std::string& text, uint8_t flags);
  // Under the lock; leaves the new file unlocked, or the log closed.
  void Rotate(uint8_t flags);

  int32_t maxSize_;
  std::unique_ptr<TKdrFileStream> stream_;
  std::string fileName_;
  std::string requestedName_;
  uint64_t lastTick_ = 0;
  bool writeHeader_ = false;
};

// The log for several threads: a whole line, a rotation and its header are written under one lock.
class TKdrThreadLog : public TKdrLog {
 public:
  TKdrThreadLog();
  ~TKdrThreadLog() override;

  int Write(const std::string& text, uint8_t flags) override;

  // Closes the file and keeps everything else, for a module that may be called again.
  void Pause();
  // Opens the file that Pause closed again, without a header: the same run of the log goes on. A
  // log that had closed for good stays closed, as does one whose file cannot be opened.
  void Resume();
  // The process is ending and its other threads are gone without a word: a lock one of them held
  // is never given back, so from now on the log writes only when its lock is free.
  void ProcessEnding() { ending_ = true; }

 private:
  std::unique_lock<std::recursive_mutex> Hold();

  std::recursive_mutex lock_;
  std::atomic<bool> ending_{false};
  bool paused_ = false;
};

}  // namespace vnkm
