#pragma once
// Shared pieces of the tests: a clock that moves only when told, a private folder that goes away
// with the test, and an environment variable set for one scope.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Clock.h"

namespace vnkm::test {

class ManualClock : public platform::IClock {
 public:
  explicit ManualClock(uint64_t ticks = 1000);
  ~ManualClock() override;

  uint64_t Ticks() override;
  // Sleeping moves the clock instead of waiting.
  void Sleep(uint32_t milliseconds) override;
  platform::LocalTime Now() override;

  void Advance(uint64_t milliseconds);
  void SetTicks(uint64_t ticks);
  void SetNow(const platform::LocalTime& now);
  uint64_t Slept() const;

 private:
  mutable std::mutex mutex_;
  uint64_t ticks_;
  uint64_t slept_ = 0;
  platform::LocalTime now_;
  platform::IClock* previous_;
};

// A new empty folder under the temporary folder; removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // With a trailing separator, Windows-1251 like every path of the system.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

class ScopedEnvironmentVar {
 public:
  ScopedEnvironmentVar(const std::string& name, const std::string& value);
  ~ScopedEnvironmentVar();

 private:
  std::string name_;
  std::string old_;
};

// Real time, whatever clock the test has put in place: for peers on other threads and processes.
void SleepMs(uint32_t milliseconds);

// Whole content of a file, or empty.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace vnkm::test
