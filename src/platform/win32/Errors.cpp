/*
 * Keeps the layer's own last error for each thread, apart from the Win32 one that later system
 * calls may overwrite, and turns codes into text.
 */
#include "platform/win32/Errors.h"

#include "platform/File.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {
namespace win32 {
namespace {
thread_local uint32_t t_lastError = 0;
}

void SetLastError(uint32_t code) { t_lastError = code; }

bool FailLastError() {
  t_lastError = GetLastError();
  return false;
}

bool FailWith(uint32_t code) {
  t_lastError = code;
  return false;
}

}  // namespace win32

uint32_t LastErrorCode() { return win32::t_lastError; }

std::string SystemErrorMessage(uint32_t code) {
  wchar_t buffer[1024];
  // System messages may hold inserts such as %1; with no arguments to fill them, they must be left
  // as they stand.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                           buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  // An unknown code gives n = 0 and so an empty text.
  std::string text = win32::Narrow(std::wstring_view(buffer, n));
  // As the class library gives it: no trailing blanks, control characters or full stops.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace vnkm::platform
