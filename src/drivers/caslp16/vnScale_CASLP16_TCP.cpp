#include "drivers/caslp16/vnScale_CASLP16_TCP.h"

#include "comm/SocketClient.h"
#include "core/vnError.h"
#include "drivers/DriverConvUtils.h"
#include "support/KdrStrUtils.h"

namespace vnkm {
namespace {

constexpr uint32_t kStreamTimeOutMs = 2000;
constexpr int kWriteTries = 3;
constexpr int kReadFails = 3;
// Enough to empty what a scale could have left behind; a line that never stops talking does not
// hold the request back for longer.
constexpr int kDiscardRounds = 16;

const std::string kPrefix = "CASLP16: ";

}  // namespace

TCASLP16_TCP::TCASLP16_TCP(TVN80* owner) : TCASLP16(owner, "TCASLP16_TCP") {}

TCASLP16_TCP::~TCASLP16_TCP() {
  if (Socket && Socket->Connected()) Socket->Close();
  Stream.reset();
  Socket.reset();
}

// Made on first use, over the lines the driver object has handed over by then.
TClientSocket& TCASLP16_TCP::Client() {
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    // Failures show as a connection that does not open or a stream that fails, never from the event.
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    Stream = std::make_unique<TWinSocketStream>(*Socket, kStreamTimeOutMs);
  }
  return *Socket;
}

TWinSocketStream& TCASLP16_TCP::Line() {
  Client();
  return *Stream;
}

std::unique_ptr<TVNScale> TCASLP16_TCP::Create(TVN80* owner) { return std::make_unique<TCASLP16_TCP>(owner); }

void TCASLP16_TCP::GetScaleAddress(std::string& s) {
  TClientSocket& socket = Client();
  if (socket.Host().empty()) {
    s = ScaleAddress;
  } else {
    s = socket.Host() + ":" + std::to_string(socket.Port());
  }
}

void TCASLP16_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  size_t colon = s.find(':');
  std::string host = colon == std::string::npos ? std::string() : s.substr(0, colon);
  int32_t port = StrToInt(colon == std::string::npos ? s : s.substr(colon + 1));
  // A port beyond 16 bits would reach another port, not fail.
  if (port < 0 || port > 0xFFFF) RaiseIllegalValue(ErrorText(err::IllegalValue));
  bool wasOn = Enabled;
  TClientSocket& socket = Client();
  if (wasOn) socket.Close();
  socket.SetHost(host);
  socket.SetPort(static_cast<uint16_t>(port));
  if (wasOn) Connect();
}

void TCASLP16_TCP::GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                                    int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion,
                                    int32_t& codePage, int32_t& build, std::u16string& description) {
  RaiseNotSupported();
}

void TCASLP16_TCP::Disconnect() {
  Enabled = false;
  Client().Close();
}

void TCASLP16_TCP::EnsureConnected() {
  TClientSocket& socket = Client();
  if (!socket.Connected()) TCPConnect(socket, ConnectTimeoutMs);
}

void TCASLP16_TCP::Reopen() {
  Client().Close();
  EnsureConnected();
}

// On a kept connection a reply that came too late for an earlier request would answer this one:
// what is waiting goes first. A scale that has closed the connection meanwhile gets a new one.
void TCASLP16_TCP::BeginSelect() {
  uint8_t stale[256];
  for (int round = 0; round < kDiscardRounds; ++round) {
    int32_t n = 0;
    try {
      if (!Line().WaitForData(0)) return;
      n = Line().Read(stale, static_cast<int32_t>(sizeof stale));
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
    }
    if (n <= 0) {
      Reopen();
      return;
    }
    LogWriteLevel(kPrefix + "Discarded " + BufToHex(stale, static_cast<size_t>(n), ' '), 1);
  }
}

// A connection re-opened half-way belongs to the next request: the rest of this one is not sent
// over it.
void TCASLP16_TCP::SendBuf(const uint8_t* buf, int32_t count) {
  LogWrite(true, true,
           kPrefix + "Writing (" + std::to_string(count) + ") : " + BufToHex(buf, static_cast<size_t>(count), ' '));
  int32_t sent = 0;
  bool reopened = false;
  for (int tries = 0; sent < count && tries < kWriteTries && !reopened; ++tries) {
    try {
      sent += Line().Write(buf + sent, count - sent);
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
      reopened = true;
    }
    if (reopened) Reopen();
    LogWriteLevel(kPrefix + "Written " + std::to_string(sent), 1);
  }
  if (sent < count) {
    RaiseDriverError(ErrorText(err::TransmitError) + "(write)", DriverErrorCode(err::TransmitError));
  }
}

// Bytes that arrived before the connection broke are not completed from the new one.
void TCASLP16_TCP::RecvBuf(uint8_t* buf, int32_t count) {
  LogWrite(true, true, kPrefix + "Reading " + std::to_string(count));
  int32_t got = 0;
  int fails = 0;
  bool reopened = false;
  while (got < count && fails < kReadFails && !reopened) {
    try {
      if (!Line().WaitForData(RecvWaitMs)) {
        ++fails;
      } else {
        int32_t n = Line().Read(buf + got, count - got);
        if (n > 0) {
          got += n;
        } else {  // the scale has closed the connection
          ++fails;
          reopened = true;
        }
      }
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
      ++fails;
      reopened = true;
    }
    if (reopened) Reopen();
    LogWriteLevel(kPrefix + "Read " + std::to_string(got), 1);
  }
  LogWriteLevel(kPrefix + "Read Data: " + BufToHex(buf, static_cast<size_t>(got), ' '), 1);
  if (got < count) RaiseError(err::ScaleNotReady);
}

int TCASLP16_TCP::ClearAllRefusedError() const { return err::BadPlu; }

}  // namespace vnkm
