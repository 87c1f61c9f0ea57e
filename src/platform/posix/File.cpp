/*
 * Wraps a POSIX descriptor in a file object with Windows-style dispositions, and offers path
 * operations beside it. A handle of -1 means closed, and a File closes its descriptor when
 * destroyed, reopened or assigned to. Failures that are reported go through Fail, which turns
 * errno into the last error, so nothing may disturb errno between the failing call and Fail. Paths
 * holding a NUL are refused first, because a C string would end there and name another file.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/posix/Errors.h"
#include "platform/posix/PosixText.h"

namespace vnkm::platform {
namespace {

bool Fail() { return posix::FailErrno(); }

}  // namespace

File::~File() { Close(); }

// The source gives up its descriptor, so its destructor closes nothing.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and keep -1.
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// The share mode has no effect here; programs that must exclude each other use Lock.
bool File::Open(const std::string& path, Disposition disposition, uint32_t access, uint32_t /*share*/) {
  Close();
  if (posix::HasNul(path)) {
    errno = EINVAL;
    return Fail();
  }
  int flags = O_CLOEXEC;
  bool write = (access & (AccessWrite | AccessAppend)) != 0;
  if ((access & AccessRead) && write) {
    flags |= O_RDWR;
  } else if (write) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (access & AccessAppend) flags |= O_APPEND;
  switch (disposition) {
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::OpenExisting: break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::TruncateExisting: flags |= O_TRUNC; break;
  }
  // The mode matters only when the file is created, and the umask narrows it further.
  int fd = ::open(posix::NativePath(path).c_str(), flags, 0644);
  if (fd < 0) return Fail();
  struct stat st {};
  // A read-only open succeeds on a directory, so that case is turned away here. errno is set after
  // the close, which may change it.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return Fail();
  }
  handle_ = fd;
  return true;
}

void File::Close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

bool File::IsOpen() const { return handle_ >= 0; }

// Returns 0 at the end of the file. Fewer bytes than asked is no error, so a caller that needs
// them all must loop.
int64_t File::Read(void* buffer, uint32_t count) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(handle_), buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(), -1;
  return n;
}

int64_t File::Write(const void* buffer, uint32_t count) {
  const char* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    // One call may take only part: if 6 of 10 bytes go out, the next starts at p + 6 with 4 left.
    // A later failure returns -1 although the earlier bytes are written.
    ssize_t n = ::write(static_cast<int>(handle_), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(), -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t File::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
  if (pos < 0) return Fail(), -1;
  return pos;
}

int64_t File::Size() const {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) return Fail(), -1;
  return st.st_size;
}

bool File::SetSize(int64_t size) {
  // Growing fills the new part with zeros; the file position stays where it was.
  if (ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) return Fail();
  return true;
}

// flock, not fcntl: its lock belongs to the open file, so two opens in one process exclude each
// other as two processes do.
bool File::Lock(uint32_t timeoutMs) {
  if (!IsOpen()) {
    errno = EBADF;
    return Fail();
  }
  // A timeout of 0 still gets one attempt, since the deadline is tested after flock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;  // none to be had here
    if (errno != EWOULDBLOCK) return Fail();
    if (std::chrono::steady_clock::now() >= deadline) return Fail();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void File::Unlock() {
  if (IsOpen()) flock(static_cast<int>(handle_), LOCK_UN);
}

bool File::IsAt(const std::string& path) const {
  if (!IsOpen() || posix::HasNul(path)) return false;
  struct stat mine {}, named {};
  if (fstat(static_cast<int>(handle_), &mine) != 0) return Fail();
  if (stat(posix::NativePath(path).c_str(), &named) != 0) return Fail();
  // Device and inode together identify a file, so this turns false once the path has been given to
  // another file.
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool FileExists(const std::string& path) {
  if (posix::HasNul(path)) return false;
  struct stat st {};
  // Whatever is not a directory counts, devices included; a link to a missing target does not.
  return stat(posix::NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  if (posix::HasNul(path)) return false;
  struct stat st {};
  return stat(posix::NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) {
  if (posix::HasNul(path)) {
    errno = EINVAL;
    return Fail();
  }
  if (mkdir(posix::NativePath(path).c_str(), 0755) != 0) return Fail();
  return true;
}

bool RemoveFile(const std::string& path) {
  if (posix::HasNul(path)) {
    errno = EINVAL;
    return Fail();
  }
  if (unlink(posix::NativePath(path).c_str()) != 0) return Fail();
  return true;
}

// An unlinked file keeps living for whoever holds it; its name is free at once.
bool RemoveFileNow(const std::string& path) { return RemoveFile(path); }

bool RenameFile(const std::string& from, const std::string& to) {
  if (posix::HasNul(from) || posix::HasNul(to)) {
    errno = EINVAL;
    return Fail();
  }
  // As the Windows move: an existing target is an error, not replaced.
  std::string target = posix::NativePath(to);
  // link fails when the target exists, in one step with creating it, where rename would silently
  // replace the target.
  if (link(posix::NativePath(from).c_str(), target.c_str()) != 0) {
    if (errno != EPERM && errno != ENOTSUP) return Fail();
    // No hard links here: check, then rename.
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) {
      errno = EEXIST;
      return Fail();
    }
    if (rename(posix::NativePath(from).c_str(), target.c_str()) != 0) return Fail();
    return true;
  }
  if (unlink(posix::NativePath(from).c_str()) != 0) {
    // Takes the new name back so that a failed move leaves the old one; errno is kept because this
    // second unlink may overwrite it.
    int saved = errno;
    unlink(target.c_str());
    errno = saved;
    return Fail();
  }
  return true;
}

}  // namespace vnkm::platform
