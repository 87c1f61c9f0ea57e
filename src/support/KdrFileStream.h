#pragma once
// A file stream over one system file handle.

#include <cstdint>
#include <string>

#include "platform/File.h"

namespace vnkm {

class TKdrFileStream {
 public:
  // Raises Exception "Не удалось создать файл <name>!" + CR + the system's reason.
  TKdrFileStream(const std::string& fileName, platform::Disposition disposition, uint32_t access,
                 uint32_t share);
  ~TKdrFileStream() = default;
  TKdrFileStream(const TKdrFileStream&) = delete;
  TKdrFileStream& operator=(const TKdrFileStream&) = delete;

  // Bytes moved, 0 on any failure.
  uint32_t Read(void* buffer, uint32_t count);
  uint32_t Write(const void* buffer, uint32_t count);
  // These raise EOSError on failure.
  int64_t Seek(int64_t offset, platform::SeekOrigin origin);
  void SetSize(int64_t size);
  int64_t Size() const;

  // Writes the bytes of the text without checking the count.
  void WriteStr(const std::string& text);
  // Raises EOSError unless every byte was written.
  void WriteChecked(const void* buffer, uint32_t count);

  // The writers' lock on the file (platform::File::Lock): false when not had within the time.
  bool Lock(uint32_t timeoutMs) { return file_.Lock(timeoutMs); }
  void Unlock() { file_.Unlock(); }
  // Whether the name still names this file.
  bool IsAt(const std::string& fileName) const { return file_.IsAt(fileName); }

 private:
  platform::File file_;
};

}  // namespace vnkm
