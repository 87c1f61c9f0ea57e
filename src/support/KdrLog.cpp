#include "support/KdrLog.h"

#include <cinttypes>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "support/KdrStrUtils.h"
#include "support/KdrUtils.h"

namespace vnkm {
namespace {

constexpr int32_t kDefaultMaxSize = 104857600;
// A writer holds the lock for one line, or a rotation and a header: far less than this.
constexpr uint32_t kLockWaitMs = 1000;
// Each attempt means another writer rotated the file during this one line.
constexpr int kClaimAttempts = 8;

std::string DateTimeColumn(const platform::LocalTime& t) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%02u.%02u.%04u %02u:%02u:%02u.%03u ", unsigned(t.day) % 100,
           unsigned(t.month) % 100, unsigned(t.year) % 10000, unsigned(t.hour) % 100,
           unsigned(t.minute) % 100, unsigned(t.second) % 100, unsigned(t.millisecond) % 1000);
  return buffer;
}

}  // namespace

TKdrLog::TKdrLog() : shareMode_(platform::ShareRead), maxSize_(kDefaultMaxSize) {
  fileName_ = GetModulePath() + "log.txt";
}

TKdrLog::~TKdrLog() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

void TKdrLog::Add(bool withTime, bool withDelta, const std::string& text) {
  Write(text, static_cast<uint8_t>(kLogEndLine | (withTime ? kLogDateTime : 0) | (withDelta ? kLogDelta : 0)));
}

int TKdrLog::Write(const std::string& text, uint8_t flags) {
  if (!stream_) return 0;
  try {
    // A line that could not have the lock still goes out, but leaves the size to a later line:
    // only the holder of the lock may rotate.
    const bool locked = Claim();
    WriteLine(text, flags);
    if (locked) {
      if (stream_->Size() > static_cast<int64_t>(maxSize_)) {
        Rotate(flags);
      } else {
        stream_->Unlock();
      }
    }
  } catch (...) {
    // The log never raises to its callers; a log that fails stays closed.
    stream_.reset();
  }
  return 0;
}

std::unique_ptr<TKdrFileStream> TKdrLog::OpenStream() const {
  // Delete sharing too: a rotation renames the file while the other writers still hold it.
  return std::make_unique<TKdrFileStream>(fileName_, platform::Disposition::OpenAlways,
                                          platform::AccessRead | platform::AccessAppend,
                                          shareMode_ | platform::ShareDelete);
}

bool TKdrLog::Claim() {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    if (!stream_->Lock(kLockWaitMs)) return false;
    if (stream_->IsAt(fileName_)) return true;
    // Another writer moved the file aside (or it was deleted): the lines go on in the file that
    // has the name now.
    stream_->Unlock();
    stream_ = OpenStream();
  }
  return false;
}

void TKdrLog::WriteLine(const std::string& text, uint8_t flags) {
  uint64_t now = platform::Clock().Ticks();
  std::string line;
  line.reserve(text.size() + 48);
  if (flags & kLogDateTime) {
    line += DateTimeColumn(platform::Clock().Now());
  } else {
    line.append(24, ' ');
  }
  if (flags & kLogDelta) {
    char delta[32];
    snprintf(delta, sizeof delta, "%.10" PRIu64 " ", now >= lastTick_ ? now - lastTick_ : 0);
    line += delta;
    lastTick_ = now;
  }
  line += text;
  if (flags & kLogEndLine) line += "\r\n";
  // One append write a line, so that lines of several writers never interleave.
  stream_->WriteChecked(line.data(), static_cast<uint32_t>(line.size()));
}

void TKdrLog::Rotate(uint8_t flags) {
  // Written without another size check: one rotation per line.
  WriteLine(platform::Utf8ToCp1251("Log-файл переполнен"), flags);
  std::string folder = platform::ExtractFilePath(fileName_);
  platform::ForceDirectories(folder + "Old");
  std::string target = folder + "Old\\" + ReplaceAll(platform::ExtractFileName(fileName_), ".", "_old.");
  // The file moves while this log still holds it and its lock, so no writer adds a line in between.
  // The generation before goes even when a writer that has not written since still holds it: that
  // one writes nothing there any more.
  platform::RemoveFileNow(target);
  if (!platform::RenameFile(fileName_, target)) {
    stream_.reset();
    return;
  }
  // The new file is locked before the old one is let go: the writers waiting on the old one find
  // the new one with its header already at the top.
  auto fresh = OpenStream();
  const bool locked = fresh->Lock(kLockWaitMs);
  stream_ = std::move(fresh);
  lastTick_ = 0;
  if (writeHeader_) WriteHeader();
  if (locked) stream_->Unlock();
}

void TKdrLog::SetActive(bool active) {
  if (active == Active()) return;
  stream_.reset();
  if (active) Open(writeHeader_);
}

void TKdrLog::Open(bool withHeader) {
  stream_ = OpenStream();
  lastTick_ = 0;
  if (!withHeader) return;
  try {
    const bool locked = Claim();
    WriteHeader();
    if (locked) stream_->Unlock();
  } catch (...) {
    stream_.reset();
    throw;
  }
}

void TKdrLog::SetFileName(const std::string& name) {
  if (name == requestedName_) return;
  requestedName_ = name;
  fileName_ = name.empty() ? GetModulePath() + "log.txt" : name;
  if (Active()) {
    SetActive(false);
    SetActive(true);
  }
}

void TKdrLog::WriteHeader() {
  if (!stream_) return;
  std::string module = platform::ModuleFileName(platform::ThisModule());
  const std::string lines[] = {
      platform::Utf8ToCp1251("Версия ОС: ") + GetOSVersionString(),
      platform::Utf8ToCp1251("Центральный процессор: ") + GetCPUString(),
      platform::Utf8ToCp1251("Оперативная память: ") + GetMemoryInfoString(),
      platform::Utf8ToCp1251("Командная строка: ") + platform::ProcessCommandLine(),
      platform::Utf8ToCp1251("Модуль: ") + module + platform::Utf8ToCp1251(" Версия: ") +
          GetModuleVersion(platform::ThisModule()),
  };
  for (const auto& line : lines) WriteLine(line, kLogEndLine);
}

TKdrThreadLog::TKdrThreadLog() { shareMode_ = platform::ShareRead | platform::ShareWrite; }

TKdrThreadLog::~TKdrThreadLog() {
  auto hold = Hold();
  try {
    SetActive(false);
  } catch (...) {
  }
}

std::unique_lock<std::recursive_mutex> TKdrThreadLog::Hold() {
  std::unique_lock<std::recursive_mutex> hold(lock_, std::defer_lock);
  if (ending_) {
    hold.try_lock();
  } else {
    hold.lock();
  }
  return hold;
}

int TKdrThreadLog::Write(const std::string& text, uint8_t flags) {
  auto hold = Hold();
  if (!hold.owns_lock()) return 0;
  return TKdrLog::Write(text, flags);
}

void TKdrThreadLog::Pause() {
  auto hold = Hold();
  paused_ = paused_ || Active();
  SetActive(false);
}

void TKdrThreadLog::Resume() {
  auto hold = Hold();
  if (!paused_) return;
  paused_ = false;
  try {
    Open(false);
  } catch (...) {
    // As a failed write: no log from here on.
  }
}

}  // namespace vnkm
