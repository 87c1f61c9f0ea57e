/*
 * Turns the failures of a TCP or UDP line into stored codes and, on the TCP side, into
 * EWinSocketError exceptions. The client and its stream share one line and one last-error code, so
 * a stream made before Open works on whichever connection the line holds at the time of the call.
 * Failures of Open pass through the client's handler, which may swallow them, while the stream
 * raises its own directly. The UDP socket answers false or -1 instead.
 */
#include "comm/SocketClient.h"

#include "platform/File.h"

namespace vnkm {
namespace {

// Separates a name that could not be resolved from a host that could not be reached, so that Open
// reports eeLookup or eeConnect.
bool IsLookupFailure(uint32_t code) {
  return code == platform::sockerr::DestAddressRequired || (code >= 11001 && code <= 11004);
}

// A decimal port of 0 to 65535, nothing else.
bool ParsePort(const std::string& text, uint16_t& port) {
  // The length limit keeps the sum at 99999 or less, so value cannot overflow before the range
  // test: "65535" passes, "65536" and "123456" do not.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// The base is built before the members, so the message has read api before api_ takes the text
// over.
EWinSocketError::EWinSocketError(uint32_t code, std::string api)
    : Exception("Windows socket error: " + platform::SystemErrorMessage(code) + " (" + std::to_string(code) +
                "), on API '" + api + "'"),
      code_(code),
      api_(std::move(api)) {}

// --- TCP client ---

TClientSocket::TClientSocket(std::unique_ptr<TTcpLine> line)
    : line_(line ? std::move(line) : SystemLines().MakeTcpLine()) {}

bool TClientSocket::Open() {
  if (line_->Connect(host_, port_, connectTimeoutMs_)) {
    lastError_ = 0;
    return true;
  }
  uint32_t code = line_->LastError();
  if (IsLookupFailure(code)) return Failed(TErrorEvent::eeLookup, "getaddrinfo");
  return Failed(TErrorEvent::eeConnect, "connect");
}

void TClientSocket::Close() { line_->Close(); }

bool TClientSocket::SetKeepAlive(bool on) {
  if (line_->SetKeepAlive(on)) return true;
  lastError_ = line_->LastError();
  return false;
}

bool TClientSocket::Failed(TErrorEvent event, const char* api) {
  lastError_ = line_->LastError();
  uint32_t code = lastError_;
  // The handler changes only the local copy: a 0 stops the throw, and lastError_ still holds the
  // real code.
  if (onError_) onError_(event, code);
  if (code != 0) throw EWinSocketError(code, api);
  return false;
}

// --- stream ---

void TWinSocketStream::Raise(const char* api) { Raise(api, socket_.line_->LastError()); }

void TWinSocketStream::Raise(const char* api, uint32_t code) {
  socket_.lastError_ = code;
  throw EWinSocketError(code, api);
}

bool TWinSocketStream::WaitForData(uint32_t timeoutMs) {
  int ready = socket_.line_->WaitForData(timeoutMs);
  if (ready < 0) Raise("select");
  return ready > 0;
}

int32_t TWinSocketStream::Read(void* buffer, int32_t count) {
  TTcpLine& s = *socket_.line_;
  if (!s.IsOpen()) Raise("recv", platform::sockerr::NotSocket);
  if (count <= 0) return 0;
  // The stream's own deadline, never the socket's receive time-out, whose 0 is no limit at all.
  int64_t n = s.Read(buffer, static_cast<uint32_t>(count), timeoutMs_);
  if (n < 0) {
    // A time-out ends as 0, the same answer as a close by the peer, so the result alone does not
    // tell them apart.
    if (s.LastError() == platform::sockerr::TimedOut) return 0;
    Raise("recv");
  }
  return static_cast<int32_t>(n);
}

int32_t TWinSocketStream::Write(const void* buffer, int32_t count) {
  TTcpLine& s = *socket_.line_;
  if (!s.IsOpen()) Raise("send", platform::sockerr::NotSocket);
  if (count <= 0) return 0;
  // Set before each write, because SetTimeOut or a new connection may have come in between.
  s.SetSendTimeout(timeoutMs_);
  int64_t n = s.Write(buffer, static_cast<uint32_t>(count));
  if (n < 0) Raise("send");
  return static_cast<int32_t>(n);
}

// --- UDP ---

TUdpSocket::TUdpSocket(std::unique_ptr<TUdpLine> line) : line_(line ? std::move(line) : SystemLines().MakeUdpLine()) {}

bool TUdpSocket::Open() {
  // Closing before the port is checked means a refused port leaves the socket closed, not still
  // connected to the former peer.
  line_->Close();
  uint16_t port = 0;
  if (!ParsePort(remotePort_, port)) {
    lastError_ = platform::sockerr::Invalid;
    return false;
  }
  if (!line_->Open(remoteHost_, port)) {
    lastError_ = line_->LastError();
    return false;
  }
  lastError_ = 0;
  return true;
}

void TUdpSocket::Close() { line_->Close(); }

bool TUdpSocket::SetReceiveTimeout(uint32_t timeoutMs) {
  if (line_->SetReceiveTimeout(timeoutMs)) return true;
  lastError_ = line_->LastError();
  return false;
}

int32_t TUdpSocket::SendBuf(const void* buffer, int32_t count) {
  // Refused before the cast to unsigned, which would turn -1 into 4294967295 bytes.
  if (count < 0) {
    lastError_ = platform::sockerr::Invalid;
    return -1;
  }
  int64_t n = line_->Send(buffer, static_cast<uint32_t>(count));
  return n < 0 ? Failed() : static_cast<int32_t>(n);
}

int32_t TUdpSocket::ReceiveBuf(void* buffer, int32_t count) {
  if (count < 0) {
    lastError_ = platform::sockerr::Invalid;
    return -1;
  }
  int64_t n = line_->Receive(buffer, static_cast<uint32_t>(count));
  return n < 0 ? Failed() : static_cast<int32_t>(n);
}

int TUdpSocket::Discard() { return line_->Discard(); }

int32_t TUdpSocket::Failed() {
  lastError_ = line_->LastError();
  return -1;
}

}  // namespace vnkm
