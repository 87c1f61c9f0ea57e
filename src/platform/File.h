#pragma once
// Files and folders. Paths and texts are Windows-1251 on both builds; the layer converts them at
// the system call. Either '\' or '/' separates folders (the posix build turns '\' into '/').

#include <cstdint>
#include <string>

namespace vnkm::platform {

// Values as the Windows file-creation call takes them.
enum class Disposition : uint32_t {
  CreateNew = 1,
  CreateAlways = 2,
  OpenExisting = 3,
  OpenAlways = 4,
  TruncateExisting = 5,
};

enum FileAccess : uint32_t {
  AccessRead = 1,
  AccessWrite = 2,
  // Every write goes to the end of the file, in one piece, whoever else writes to it.
  AccessAppend = 4,
};

// FILE_SHARE_* values. The posix build has no share modes and ignores them.
enum FileShare : uint32_t {
  ShareRead = 1,
  ShareWrite = 2,
  ShareDelete = 4,
};

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// The code of the last failed call of this layer on this thread (GetLastError or errno).
uint32_t LastErrorCode();
// The system's message for an error code, without trailing blanks, line breaks or full stops.
std::string SystemErrorMessage(uint32_t code);

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // False on failure, with LastErrorCode() set.
  bool Open(const std::string& path, Disposition disposition, uint32_t access, uint32_t share);
  void Close();
  bool IsOpen() const;

  // Bytes moved, or -1 on failure.
  int64_t Read(void* buffer, uint32_t count);
  int64_t Write(const void* buffer, uint32_t count);
  // The new position, or -1 on failure.
  int64_t Seek(int64_t offset, SeekOrigin origin);
  // -1 on failure.
  int64_t Size() const;
  bool SetSize(int64_t size);

  // An advisory lock on the whole file, held by this open file (another open file of the same
  // process waits for it as another process does). Waits at most timeoutMs; false when another
  // holder kept it that long. Where the file system has no such locks there is nothing to wait
  // for: true. Only writers that ask for it are kept out; reads and writes are not.
  bool Lock(uint32_t timeoutMs);
  void Unlock();
  // Whether the path still names this open file: false once the file was moved or deleted under
  // it, or another file took its name.
  bool IsAt(const std::string& path) const;

 private:
  intptr_t handle_ = -1;
};

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// One folder; false when it could not be made or already exists.
bool MakeDirectory(const std::string& path);
// The folder and every missing parent; true when the folder exists afterwards.
bool ForceDirectories(const std::string& path);
bool RemoveFile(const std::string& path);
// Removes the file and frees its name at once, even while another writer still holds the file open
// (that writer keeps the file until it closes it).
bool RemoveFileNow(const std::string& path);
// Fails when the target exists.
bool RenameFile(const std::string& from, const std::string& to);

// A new folder under the temporary folder that only this user can open, with a trailing
// separator; empty on failure. An existing folder is never taken over.
std::string MakePrivateFolder(const std::string& prefix);
// An empty folder; false when it is not empty or cannot be removed.
bool RemoveEmptyFolder(const std::string& path);

// Path helpers that accept both separators.
std::string ExtractFilePath(const std::string& path);  // up to and including the last separator
std::string ExtractFileName(const std::string& path);  // after the last separator
std::string ChangeFileExt(const std::string& path, const std::string& ext);  // ext with its dot

}  // namespace vnkm::platform
