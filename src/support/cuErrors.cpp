/*
 * Builds and throws the driver's errors and owns the one log they are written to. The raise
 * functions all end in the EDriverError constructor, which sends its line through LogWrite to the
 * log held in g_log. InitLog fills that pointer and DoneLog empties it; before, after or without a
 * successful InitLog, writing does nothing and errors are still thrown. The log calls swallow
 * every exception, so a failing log cannot replace the error being reported.
 */
#include "support/cuErrors.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "support/KdrLog.h"

namespace vnkm {
namespace {

// Passed to SetMaxSize in InitLog, so the process log rotates at this many bytes instead of the
// default of TKdrLog.
constexpr int32_t kProcessLogMaxSize = 50000000;

// Owns the log from the store in InitLog to the delete in DoneLog; a pointer from ProcessLog is
// only borrowed and ends with DoneLog.
std::atomic<TKdrThreadLog*> g_log{nullptr};
// Keeps InitLog and DoneLog apart. LogWrite does not take it, so both can write their own lines
// while holding it.
std::mutex g_logSetUp;

}  // namespace

const std::string& CommonErrorText(int number) {
  // Built once, at the first call, so the returned references stay valid and the texts are
  // converted a single time.
  static const std::map<int, std::string> texts = [] {
    const std::pair<int, const char*> utf8[] = {
        {err::NoConnection, "Нет связи"},
        {err::PortUnavailable, "Порт недоступен"},
        {err::IllegalValue, "Недопустимое значение"},
        {err::WrongSequence, "Неправильная последовательность операций"},
        {err::DeviceNotEnabled, "Устройство не включено"},
        {err::NotSupported, "Не поддерживается в данной версии оборудования"},
        {err::PortBusy, "Порт занят"},
        {err::Unknown, "Неопознанная ошибка"},
    };
    std::map<int, std::string> result;
    for (const auto& [n, text] : utf8) result.emplace(n, platform::Utf8ToCp1251(text));
    return result;
  }();
  static const std::string none;
  auto it = texts.find(number);
  return it != texts.end() ? it->second : none;
}

EDriverError::EDriverError(const std::string& message, HResult code)
    : EOleSysError(message, code == 0 ? DriverErrorCode(0) : code, 0) {
  static const std::string prefix = platform::Utf8ToCp1251("Исключение ");
  // Written when the object is built, even if it is never thrown; copying the exception adds no
  // second line.
  LogWrite(true, true, prefix + message);
}

void RaiseDriverError(const std::string& message, HResult code) { throw EDriverError(message, code); }

void RaiseDriverErrorFmt(HResult code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures and uses up the copy, which leaves args fresh for the second. The
  // length leaves out the closing zero, hence the extra byte in the buffer.
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  // A format that fails or gives nothing leaves the message empty, and the error is thrown all the
  // same.
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    message.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  throw EDriverError(message, code);
}

void RaiseIllegalValue(const std::string& message) {
  throw EDriverErrorIllegal(message, DriverErrorCode(err::IllegalValue));
}

void RaiseNotSupported() {
  throw EDriverError(CommonErrorText(err::NotSupported), DriverErrorCode(err::NotSupported));
}

void RaiseUnknownError() {
  throw EDriverError(CommonErrorText(err::Unknown), DriverErrorCode(err::Unknown));
}

void LogWrite(bool withTime, bool withDelta, const std::string& text) noexcept {
  try {
    if (TKdrThreadLog* log = g_log.load(std::memory_order_acquire)) log->Add(withTime, withDelta, text);
  } catch (...) {
    // The log never disturbs its caller.
  }
}

void LogWriteLevel(const std::string& text, uint8_t level) noexcept {
  static constexpr uint8_t kFlags[] = {kLogEndLine, kLogEndLine | kLogDelta,
                                       kLogEndLine | kLogDelta | kLogDateTime};
  if (level >= std::size(kFlags)) return;
  try {
    if (TKdrThreadLog* log = g_log.load(std::memory_order_acquire)) log->Write(text, kFlags[level]);
  } catch (...) {
  }
}

void GetDriversFolder(bool common, std::string& path) {
  path = platform::ApplicationDataFolder(common);
  if (path.empty()) return;
  for (const char* part : {"\\OVEK", "\\DRIVERS"}) {
    // One level at a time, so that the parent folder exists before its child is made.
    path += part;
    platform::MakeDirectory(path);  // an existing folder is fine
  }
}

void InitLog() {
  std::lock_guard<std::mutex> lock(g_logSetUp);
  // Tested under the mutex, so of two threads calling at once only one opens the log.
  if (g_log.load()) return;
  try {
    const std::string variable = "OvekLogPath";
    std::string folder = platform::GetEnvironmentVar(variable);
    if (folder.empty()) {
      GetDriversFolder(false, folder);
      platform::SetEnvironmentVar(variable, folder);
    }
    // The log is named after the module file: "driver.dll" gives "driver.log".
    std::string name = platform::ChangeFileExt(
        platform::ExtractFileName(platform::ModuleFileName(platform::ThisModule())), ".log");
    // Without any folder the file would land in the root of the current drive.
    std::string path = folder.empty() ? platform::TemporaryFolder() + name : folder + "\\" + name;
    auto log = std::make_unique<TKdrThreadLog>();
    log->SetFileName(path);
    // The settings come before SetActive, which opens the file under the name set and writes the
    // header at once.
    log->SetWriteHeader(true);
    log->SetMaxSize(kProcessLogMaxSize);
    log->SetActive(true);
    // Published only when the file is open. If a step above throws, the unique_ptr frees the log
    // and g_log stays null, so a later InitLog can try again.
    g_log.store(log.release(), std::memory_order_release);
  } catch (...) {
    return;  // no log for this process
  }
  LogWrite(true, false, platform::Utf8ToCp1251("Начинаем запись в лог..."));
}

void DoneLog() {
  std::lock_guard<std::mutex> lock(g_logSetUp);
  if (!g_log.load()) return;
  // Must come before the exchange, since LogWrite finds the log through g_log.
  LogWrite(true, false, platform::Utf8ToCp1251("Завершаем запись в лог..."));
  // The pointer is emptied before the destructor closes the file, so a LogWrite that starts later
  // finds no log.
  delete g_log.exchange(nullptr);
}

TKdrThreadLog* ProcessLog() { return g_log.load(std::memory_order_acquire); }

}  // namespace vnkm
