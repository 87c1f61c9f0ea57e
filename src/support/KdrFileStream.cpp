/*
 * Passes stream calls on to one platform::File and turns a negative result into either a 0 or an
 * exception. Read, Write and WriteStr hide a failure from the caller, while the positioning, size
 * and checked-write calls throw EOSError with the system's last error code.
 */
#include "support/KdrFileStream.h"

#include "platform/CodePage.h"
#include "support/Exceptions.h"

namespace vnkm {
namespace {

[[noreturn]] void RaiseLastError() { RaiseLastOSError(platform::LastErrorCode()); }

}  // namespace

TKdrFileStream::TKdrFileStream(const std::string& fileName, platform::Disposition disposition,
                               uint32_t access, uint32_t share) {
  if (!file_.Open(fileName, disposition, access, share)) {
    // Taken before the message is built, because the text conversion and string work could change
    // the last error.
    uint32_t code = platform::LastErrorCode();
    throw Exception(platform::Utf8ToCp1251("Не удалось создать файл <") + fileName + ">!\r" +
                    platform::SystemErrorMessage(code));
  }
}

uint32_t TKdrFileStream::Read(void* buffer, uint32_t count) {
  int64_t n = file_.Read(buffer, count);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

uint32_t TKdrFileStream::Write(const void* buffer, uint32_t count) {
  int64_t n = file_.Write(buffer, count);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

int64_t TKdrFileStream::Seek(int64_t offset, platform::SeekOrigin origin) {
  int64_t pos = file_.Seek(offset, origin);
  if (pos < 0) RaiseLastError();
  return pos;
}

void TKdrFileStream::SetSize(int64_t size) {
  if (!file_.SetSize(size)) RaiseLastError();
}

int64_t TKdrFileStream::Size() const {
  int64_t size = file_.Size();
  if (size < 0) RaiseLastError();
  return size;
}

void TKdrFileStream::WriteStr(const std::string& text) {
  Write(text.data(), static_cast<uint32_t>(text.size()));
}

void TKdrFileStream::WriteChecked(const void* buffer, uint32_t count) {
  int64_t n = file_.Write(buffer, count);
  if (n < 0) RaiseLastError();
  // A short write is no negative result, so it gets its own text and code 0; the part already
  // written stays in the file.
  if (static_cast<uint32_t>(n) != count) throw EOSError(platform::Utf8ToCp1251("Запись не завершена"), 0);
}

}  // namespace vnkm
