#include "platform/posix/Errors.h"

#include <cerrno>
#include <cstring>

#include "platform/File.h"
#include "platform/posix/PosixText.h"

namespace vnkm::platform {
namespace posix {
namespace {

thread_local uint32_t t_lastError = 0;

// Codes without a Windows counterpart keep their errno behind this bit.
constexpr uint32_t kRawErrno = 0x20000000;

struct Mapping {
  int error;
  uint32_t code;
};

// The first row of an errno wins in both directions.
constexpr Mapping kFileErrors[] = {
    {ENOENT, 2},         // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},        // ERROR_PATH_NOT_FOUND
    {EMFILE, 4},         // ERROR_TOO_MANY_OPEN_FILES
    {EACCES, 5},         // ERROR_ACCESS_DENIED: no permission (a port outside the user's groups)
    {EPERM, 5},
    {EISDIR, 5},
    {EBADF, 6},          // ERROR_INVALID_HANDLE
    {ENOMEM, 8},         // ERROR_NOT_ENOUGH_MEMORY
    {EROFS, 19},         // ERROR_WRITE_PROTECT
    {EXDEV, 17},         // ERROR_NOT_SAME_DEVICE
    {EIO, 31},           // ERROR_GEN_FAILURE
    {EBUSY, 32},         // ERROR_SHARING_VIOLATION: held by another program (a port opened exclusively)
    {EINVAL, 87},        // ERROR_INVALID_PARAMETER
    {ENOSPC, 112},       // ERROR_DISK_FULL
    {ENOTEMPTY, 145},    // ERROR_DIR_NOT_EMPTY
    {EEXIST, 183},       // ERROR_ALREADY_EXISTS
    {ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
    {ENXIO, 1167},       // ERROR_DEVICE_NOT_CONNECTED
    {ENODEV, 1167},
    {ETIMEDOUT, 1460},   // ERROR_TIMEOUT
};

constexpr Mapping kSocketErrors[] = {
    {EINTR, 10004},        {EBADF, 10009},         {EACCES, 10013},      {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},        {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},      {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047},  {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},   {ENETRESET, 10052},   {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},         {ENOBUFS, 10055},     {EISCONN, 10056},
    {ENOTCONN, 10057},     {ESHUTDOWN, 10058},     {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

template <size_t N>
uint32_t Find(const Mapping (&table)[N], int error) {
  for (const auto& m : table) {
    if (m.error == error) return m.code;
  }
  return kRawErrno | static_cast<uint32_t>(error);
}

}  // namespace

void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t ErrorFromErrno(int error) { return error == 0 ? 0 : Find(kFileErrors, error); }
uint32_t SocketErrorFromErrno(int error) { return error == 0 ? 0 : Find(kSocketErrors, error); }

int ErrnoFromError(uint32_t code) {
  if (code & kRawErrno) return static_cast<int>(code & ~kRawErrno);
  for (const auto& m : kFileErrors) {
    if (m.code == code) return m.error;
  }
  for (const auto& m : kSocketErrors) {
    if (m.code == code) return m.error;
  }
  return -1;
}

bool FailErrno() {
  t_lastError = ErrorFromErrno(errno);
  return false;
}

bool FailSocketErrno() {
  t_lastError = SocketErrorFromErrno(errno);
  return false;
}

}  // namespace posix

uint32_t LastErrorCode() { return posix::t_lastError; }

std::string SystemErrorMessage(uint32_t code) {
  // Texts the C library has no errno for: success and the name-resolution failures.
  switch (code) {
    case 0: return "The operation completed successfully";
    case 11001: return "No such host is known";
    case 11002: return "Temporary failure in name resolution";
    case 11003: return "Non-recoverable failure in name resolution";
    case 11004: return "No address associated with hostname";
    default: break;
  }
  int error = posix::ErrnoFromError(code);
  if (error < 0) return "Unknown error " + std::to_string(code);
  char buffer[256] = {0};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  std::string text = posix::FromNative(strerror_r(error, buffer, sizeof buffer));
  // As the class library gives it: no trailing blanks, control characters or full stops.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace vnkm::platform
