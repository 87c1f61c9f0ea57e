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
    WriteLine(text, flags);
    if (stream_->Size() > static_cast<int64_t>(maxSize_)) Rotate(flags);
  } catch (...) {
    // The log never raises to its callers; a log that fails stays closed.
    stream_.reset();
  }
  return 0;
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
  SetActive(false);
  std::string folder = platform::ExtractFilePath(fileName_);
  platform::ForceDirectories(folder + "Old");
  std::string target = folder + "Old\\" + ReplaceAll(platform::ExtractFileName(fileName_), ".", "_old.");
  platform::RemoveFile(target);
  if (platform::RenameFile(fileName_, target)) SetActive(true);
}

void TKdrLog::SetActive(bool active) {
  if (active == Active()) return;
  stream_.reset();
  if (!active) return;
  auto stream = std::make_unique<TKdrFileStream>(fileName_, platform::Disposition::OpenAlways,
                                                 platform::AccessRead | platform::AccessAppend, shareMode_);
  stream_ = std::move(stream);
  lastTick_ = 0;
  if (writeHeader_) {
    try {
      WriteHeader();
    } catch (...) {
      stream_.reset();
      throw;
    }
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
  std::lock_guard<std::recursive_mutex> lock(lock_);
  try {
    SetActive(false);
  } catch (...) {
  }
}

int TKdrThreadLog::Write(const std::string& text, uint8_t flags) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return TKdrLog::Write(text, flags);
}

}  // namespace vnkm
