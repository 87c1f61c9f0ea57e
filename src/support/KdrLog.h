#pragma once
// The text log: one line per call, optionally stamped with the local date and time and with the
// milliseconds since the previous stamped line; a header of system facts at each opening; moved
// aside into "Old" when it outgrows its limit.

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
  uint32_t shareMode_;

 private:
  void WriteLine(const std::string& text, uint8_t flags);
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

 private:
  std::recursive_mutex lock_;
};

}  // namespace vnkm
