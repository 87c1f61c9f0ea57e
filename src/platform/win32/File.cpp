#include "platform/File.h"

#include <winternl.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/win32/Errors.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {
namespace {

bool Fail() { return win32::FailLastError(); }
bool Fail(DWORD code) { return win32::FailWith(code); }

// A NUL inside a path would silently name another file.
bool ValidPath(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Windows locks are mandatory for the bytes they cover: the lock takes one byte far past any end a
// file reaches, so that reads and appends are never refused.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// The file's number on its volume. GetFileInformationByHandle would add the volume's serial number,
// but asks the volume each time (slow under Wine, and 0 there once the file was renamed); the name
// and the open file are on one volume anyway.
bool FileIndex(HANDLE h, LONGLONG& index) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  static const Query query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (query == nullptr) return Fail(ERROR_PROC_NOT_FOUND);
  IO_STATUS_BLOCK status = {};
  FILE_INTERNAL_INFORMATION info = {};
  if (query(h, &status, &info, sizeof info, FileInternalInformation) < 0) return Fail(ERROR_INVALID_HANDLE);
  index = info.IndexNumber.QuadPart;
  return true;
}

DWORD Attributes(const std::string& path) {
  if (!ValidPath(path)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(win32::WidePath(path).c_str());
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool File::Open(const std::string& path, Disposition disposition, uint32_t access, uint32_t share) {
  Close();
  if (!ValidPath(path)) return Fail(ERROR_INVALID_NAME);
  DWORD desired = 0;
  if (access & AccessRead) desired |= GENERIC_READ;
  if (access & AccessAppend) {
    // Without FILE_WRITE_DATA the system puts every write at the end of the file, in one piece.
    desired |= (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES;
  } else if (access & AccessWrite) {
    desired |= GENERIC_WRITE;
  }
  HANDLE h = CreateFileW(win32::WidePath(path).c_str(), desired, share, nullptr,
                         static_cast<DWORD>(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void File::Close() {
  if (handle_ != -1) {
    CloseHandle(Handle(handle_));
    handle_ = -1;
  }
}

bool File::IsOpen() const { return handle_ != -1; }

// A closed file must not reach the system: -1 as a handle is the current process.
int64_t File::Read(void* buffer, uint32_t count) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE), -1;
  DWORD done = 0;
  if (!ReadFile(Handle(handle_), buffer, count, &done, nullptr)) return Fail(), -1;
  return done;
}

int64_t File::Write(const void* buffer, uint32_t count) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE), -1;
  // One call for the whole buffer, so that an appending write stays in one piece.
  DWORD done = 0;
  if (!WriteFile(Handle(handle_), buffer, count, &done, nullptr)) return Fail(), -1;
  return done;
}

int64_t File::Seek(int64_t offset, SeekOrigin origin) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE), -1;
  DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(Handle(handle_), distance, &position, method)) return Fail(), -1;
  return position.QuadPart;
}

int64_t File::Size() const {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE), -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(handle_), &size)) return Fail(), -1;
  return size.QuadPart;
}

bool File::SetSize(int64_t size) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (size < 0) return Fail(ERROR_NEGATIVE_SEEK);
  // The end of the file moves, the position does not (as ftruncate on the posix build).
  int64_t position = Seek(0, SeekOrigin::Current);
  if (position < 0 || Seek(size, SeekOrigin::Begin) < 0) return false;
  bool ok = SetEndOfFile(Handle(handle_)) != 0;
  if (!ok) Fail();
  Seek(position, SeekOrigin::Begin);
  return ok;
}

bool File::Lock(uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) return true;  // none to be had here
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) return Fail(code);
    if (std::chrono::steady_clock::now() >= deadline) return Fail(code);
    Sleep(1);
  }
}

void File::Unlock() {
  if (!IsOpen()) return;
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(Handle(handle_), 0, 1, 0, &at);
}

bool File::IsAt(const std::string& path) const {
  if (!IsOpen() || !ValidPath(path)) return false;
  // Attributes only: such an opening meets no share mode and changes nothing.
  HANDLE named = CreateFileW(win32::WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return Fail();
  LONGLONG mine = 0, other = 0;
  const bool known = FileIndex(Handle(handle_), mine) && FileIndex(named, other);
  CloseHandle(named);
  return known && mine == other;
}

bool FileExists(const std::string& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDirectory(const std::string& path) {
  if (!ValidPath(path)) return Fail(ERROR_INVALID_NAME);
  if (!CreateDirectoryW(win32::WidePath(path).c_str(), nullptr)) return Fail();
  return true;
}

bool RemoveFile(const std::string& path) {
  if (!ValidPath(path)) return Fail(ERROR_INVALID_NAME);
  if (!DeleteFileW(win32::WidePath(path).c_str())) return Fail();
  return true;
}

bool RemoveFileNow(const std::string& path) {
  if (!ValidPath(path)) return Fail(ERROR_INVALID_NAME);
  // A deleted file keeps its name while anyone holds it open. Moved to a name of its own first,
  // it frees the name at once and goes when the last holder closes it.
  static std::atomic<unsigned> counter{0};
  const std::wstring wide = win32::WidePath(path);
  const std::wstring aside = wide + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter) + L".deleted";
  if (MoveFileW(wide.c_str(), aside.c_str())) {
    DeleteFileW(aside.c_str());
    return true;
  }
  if (!DeleteFileW(wide.c_str())) return Fail();
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (!ValidPath(from) || !ValidPath(to)) return Fail(ERROR_INVALID_NAME);
  // MoveFileW refuses an existing target.
  if (!MoveFileW(win32::WidePath(from).c_str(), win32::WidePath(to).c_str())) return Fail();
  return true;
}

}  // namespace vnkm::platform
