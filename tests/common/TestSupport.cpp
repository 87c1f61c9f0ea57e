/*
 * Gives tests a hand-moved clock, a private temporary folder, a scoped environment variable, a
 * real sleep and whole-file helpers. The clock, the folder and the variable set things up in the
 * constructor and undo them in the destructor, so their lifetime is the span of their effect.
 * Clocks or variables that overlap must end in reverse order, because each puts back the value it
 * found.
 */
#include "common/TestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <random>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/Environment.h"
#include "platform/File.h"

namespace vnkm::test {

ManualClock::ManualClock(uint64_t ticks) : ticks_(ticks) {
  now_ = platform::LocalTime{2026, 12, 26, 9, 5, 7, 42};
  // Put in place last, when ticks_ and now_ already hold values.
  previous_ = platform::SetClock(this);
}

ManualClock::~ManualClock() { platform::SetClock(previous_); }

uint64_t ManualClock::Ticks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticks_;
}

void ManualClock::Sleep(uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // From 1000 ticks, Sleep(250) leaves 1250 ticks and 250 slept. Advance(250) moves the ticks
  // alone, so Slept() counts only requested waits; neither touches now_.
  ticks_ += milliseconds;
  slept_ += milliseconds;
}

platform::LocalTime ManualClock::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualClock::Advance(uint64_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ticks_ += milliseconds;
}

void ManualClock::SetTicks(uint64_t ticks) {
  std::lock_guard<std::mutex> lock(mutex_);
  ticks_ = ticks;
}

void ManualClock::SetNow(const platform::LocalTime& now) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now;
}

uint64_t ManualClock::Slept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slept_;
}

namespace {

std::filesystem::path NativePath(const std::string& path1251) {
  return std::filesystem::path(platform::Cp1251ToUtf16(path1251));
}

}  // namespace

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::ostringstream name;
  // The counter keeps two folders of one process apart even if random() repeats a value; the
  // random part keeps processes apart.
  name << "vnkm-test-" << std::hex << random() << "-" << counter++;
  std::filesystem::path base = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(base);
  std::u16string wide = base.u16string();
  path_ = platform::Utf16ToCp1251(wide);
  path_ += static_cast<char>(std::filesystem::path::preferred_separator);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload reports a failed removal instead of throwing, and a throw out of a
  // destructor would end the program.
  std::filesystem::remove_all(NativePath(path_), ignored);
}

ScopedEnvironmentVar::ScopedEnvironmentVar(const std::string& name, const std::string& value)
    : name_(name), old_(platform::GetEnvironmentVar(name)) {
  platform::SetEnvironmentVar(name, value);
}

ScopedEnvironmentVar::~ScopedEnvironmentVar() { platform::SetEnvironmentVar(name_, old_); }

void SleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Through the platform layer, so that paths read as the system's own paths do.
std::string ReadFileBytes(const std::string& path) {
  platform::File file;
  std::string content;
  if (!file.Open(path, platform::Disposition::OpenExisting, platform::AccessRead,
                 platform::ShareRead | platform::ShareWrite)) {
    return content;
  }
  char buffer[65536];
  // A result of 0 or less ends the loop, so a read that fails midway still returns the bytes
  // before it.
  for (int64_t n; (n = file.Read(buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
  return content;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  platform::File file;
  if (file.Open(path, platform::Disposition::CreateAlways, platform::AccessWrite, 0)) {
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
}

}  // namespace vnkm::test
