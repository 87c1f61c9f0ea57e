#pragma once
// The plain exceptions of the system: a text in Windows-1251, and the silent abort. Driver errors
// (cuErrors.h) derive from EOleSysError, which adds the HRESULT.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace vnkm {

using HResult = int32_t;

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Breaks off an operation without an error to show; callers catch it.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// A failed system call; the message is the system's text for the code.
class EOSError : public Exception {
 public:
  EOSError(std::string message, uint32_t code) : Exception(std::move(message)), code_(code) {}
  uint32_t Code() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// The text of a failed system call as the class library words it:
// "System Error.  Code: <n>." CR LF and the system's message.
std::string OSErrorMessage(uint32_t code);
[[noreturn]] void RaiseLastOSError(uint32_t code);

class EOleSysError : public Exception {
 public:
  EOleSysError(std::string message, HResult errorCode, int helpContext = 0)
      : Exception(std::move(message)), errorCode_(errorCode), helpContext_(helpContext) {}
  HResult ErrorCode() const noexcept { return errorCode_; }
  int HelpContext() const noexcept { return helpContext_; }

 private:
  HResult errorCode_;
  int helpContext_;
};

}  // namespace vnkm
