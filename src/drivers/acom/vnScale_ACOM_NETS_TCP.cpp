/*
 * Runs each scale operation as one exchange over a TCP connection that stays open between
 * operations. Handshake readies the line and waits for the scale's ACK, SendBuf and RecvBuf carry
 * the command and its answer, and an EOT ends the exchange. Single bytes to send and all replies
 * share the Frame buffer, so a reply byte has to be examined before the next SendByte overwrites
 * it. Dropped and Abandoned carry a fault over to the next exchange, whose Handshake replaces the
 * connection first; Connect clears both and counts a new Generation.
 */
#include "drivers/acom/vnScale_ACOM_NETS_TCP.h"

#include <span>

#include "comm/SocketClient.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "platform/Clock.h"
#include "platform/Environment.h"

namespace vnkm {
namespace {

constexpr int32_t kConnectTimeoutMs = 4000;
constexpr int kWriteAttempts = 3;
constexpr int kReadAttempts = 3;
constexpr int kSendWrites = 2;
// EndSession looks through at most this many bytes for the scale's ACK.
constexpr int kEndReads = 10;
// Enough to empty what a scale could have left behind; a line that never stops talking does not
// hold the exchange back for longer.
constexpr int kDiscardRounds = 16;
constexpr uint32_t kReadPauseMs = 100;
constexpr uint32_t kMissingPauseMs = 2000;
constexpr uint32_t kEndPauseMs = 200;
constexpr uint32_t kClosePauseMs = 1500;
constexpr uint32_t kReconnectPauseMs = 3000;
constexpr int32_t kModelIndex = 6;

void Pause(uint32_t ms) { platform::Clock().Sleep(ms); }

// The suffix goes into the text alone. The code stays that of the number, so callers can still
// compare it with Is, while "(5)" and "(6)" tell apart where the failure arose.
[[noreturn]] void RaiseWithSuffix(int number, const char* suffix) {
  RaiseDriverError(ErrorText(number) + suffix, DriverErrorCode(number));
}

bool Is(const EDriverError& e, int number) { return e.ErrorCode() == DriverErrorCode(number); }

const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Sets a flag for as long as it lives.
class Raised {
 public:
  // The earlier value is restored, not simply false: Reconnect raises Closing, and if EndSession
  // raises it again inside, leaving EndSession must not lower it for the rest of Reconnect.
  explicit Raised(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~Raised() { flag_ = was_; }
  Raised(const Raised&) = delete;
  Raised& operator=(const Raised&) = delete;

 private:
  bool& flag_;
  bool was_;
};

}  // namespace

TACOM_TCP::TACOM_TCP(TVN80* owner) : TVNScale(owner, "TACOM_TCP") {}

TACOM_TCP::~TACOM_TCP() {
  // The socket is closed without the end-of-work frame; that is sent by Disconnect. The stream was
  // made over the socket and is released before it.
  if (Socket && Socket->Connected()) Socket->Close();
  Stream.reset();
  Socket.reset();
}

std::unique_ptr<TVNScale> TACOM_TCP::Create(TVN80* owner) { return std::make_unique<TACOM_TCP>(owner); }

uint16_t TACOM_TCP::ScalePort() {
  const std::string text = platform::GetEnvironmentVar(kPortVariable);
  // Five digits at most keep stoul within range, so it cannot throw. "70000" passes this line but
  // fails the range below and gives the default port; a sign or a space is refused here.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return kScalePort;
  const unsigned long port = std::stoul(text);
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : kScalePort;
}

// Made on first use, over the lines the driver object has handed over by then.
TClientSocket& TACOM_TCP::Client() {
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    // A connection that does not open shows in TCPConnect's wait, not as the event's failure.
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    Stream = std::make_unique<TWinSocketStream>(*Socket, TimeOutMs);
  }
  return *Socket;
}

TWinSocketStream& TACOM_TCP::Line() {
  Client();
  // Set again on each use, because TimeOutMs is public and may have changed since the stream was
  // made.
  Stream->SetTimeOut(TimeOutMs);
  return *Stream;
}

void TACOM_TCP::GetScaleAddress(std::string& s) {
  const TClientSocket& socket = Client();
  // Once a host is set, the port shown is the one in use, which may differ from the port in the
  // text that was given.
  s = socket.Host().empty() ? ScaleAddress : socket.Host() + ":" + std::to_string(socket.Port());
}

// The scale listens on its own port: the port of the text is not used.
void TACOM_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  TClientSocket& socket = Client();
  // An open connection still leads to the old host, so it is closed before the address changes and
  // opened again afterwards. A text without a colon leaves the host empty.
  const bool wasActive = socket.Active();
  if (wasActive) socket.Close();
  socket.SetHost(colon == std::string::npos ? std::string() : s.substr(0, colon));
  socket.SetPort(ScalePort());
  if (wasActive) Connect();
}

void TACOM_TCP::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  // A scale that does not answer ENQ raises its error here, before the base class is reached.
  GetStatus();
  TVNScale::ReadWeight(weight, unitPrice, totalPrice);
}

void TACOM_TCP::WriteMessage(TVNCustomMessage& message) { RaiseNotSupported(); }

void TACOM_TCP::GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                                 int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage,
                                 int32_t& build, std::u16string& description) {
  RaiseNotSupported();
}

bool TACOM_TCP::GetConnected() { return Socket && Socket->Connected(); }

void TACOM_TCP::Connect() {
  // If this throws, the flags below stay as they were, so the next Handshake tries to replace the
  // connection again.
  TCPConnect(Client(), kConnectTimeoutMs);
  Dropped = false;
  Abandoned = false;
  ++Generation;
}

void TACOM_TCP::Disconnect() {
  // A dropped connection cannot carry the end-of-work exchange, so it goes straight to the close.
  if (Socket && Socket->Connected() && !Dropped) {
    try {
      EndSession();
    } catch (const Exception&) {
      // The scale that does not take the end of work is left all the same.
    }
  }
  Client().Close();
  Pause(kClosePauseMs);
}

void TACOM_TCP::Reconnect() {
  // With Closing raised, a write that breaks in here throws instead of starting another Reconnect.
  // The pauses of Disconnect and of this method add up to 1500 + 3000 = 4500 ms before the new
  // connection.
  Raised closing(Closing);
  Disconnect();
  Pause(kReconnectPauseMs);
  Connect();
}

void TACOM_TCP::Renew() {
  if (Dropped) {
    Reconnect();
  } else if (Abandoned) {
    // An abandoned line is closed and reopened at once, without the end-of-work frame and without
    // the pauses of Reconnect.
    Client().Close();
    Connect();
  }
}

// A late reply of an earlier exchange, still waiting, would answer this one.
void TACOM_TCP::DiscardStale() {
  for (int round = 0; round < kDiscardRounds; ++round) {
    // Stays 0 when the read reports a dropped connection, so a reset and an orderly close both end
    // in the branch below.
    int32_t n = 0;
    try {
      if (!Line().WaitForData(0)) return;
      n = Line().Read(Frame.data(), static_cast<int32_t>(Frame.size()));
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
    }
    if (n <= 0) {  // the scale has closed the connection
      Dropped = true;
      return;
    }
  }
}

void TACOM_TCP::Handshake(bool mayRenew) {
  if (mayRenew) Renew();
  // The scale's hang-up may show only when the line is read, so Dropped is tested again after the
  // discard although Renew has already looked at it. During the end of work the answer is an
  // error, not a new connection.
  DiscardStale();
  if (Dropped) {
    if (!mayRenew) RaiseError(err::ScaleNotReady);
    Reconnect();
  }
  Frame[0] = acom::kEnq;
  // Nothing of the exchange has gone before ENQ, so it may be repeated on a new connection.
  SendBuf(Frame.data(), 1, true);
  RecvBuf(Frame.data(), 1);
  if (Frame[0] == acom::kAck) return;
  // NAK is a complete answer and leaves the connection usable; an unexpected byte below marks it
  // for replacement.
  if (Frame[0] == acom::kNak) RaiseWithSuffix(err::ScaleNotReady, "(5)");
  Abandoned = true;
  RaiseWithSuffix(err::UnknownHardwareError, "(6)");
}

void TACOM_TCP::SendBuf(const uint8_t* buf, int32_t count, bool opensExchange) {
  int32_t sent = 0;
  bool reconnected = false;
  // The second round continues where the first stopped: of 40 bytes with 25 taken, it offers the
  // remaining 15. If some are still left after that, the send has failed.
  for (int write = 0; write < kSendWrites && sent < count; ++write) {
    try {
      sent += Line().Write(buf + sent, count - sent);
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
      Dropped = true;
      if (Closing) throw;
      Reconnect();
      reconnected = true;
      // For an unsent ENQ the loop goes on and writes it on the new connection. Anything else
      // leaves the loop with sent below count and so raises the transmit error.
      if (!opensExchange || sent > 0) break;
    }
  }
  if (sent < count) {
    // Part of a frame may have gone: the scale's state is not known on this connection.
    if (!reconnected) Abandoned = true;
    RaiseWithSuffix(err::TransmitError, "(1)");
  }
}

void TACOM_TCP::SendByte(uint8_t b) {
  Frame[0] = b;
  SendBuf(Frame.data(), 1);
}

void TACOM_TCP::RecvBuf(uint8_t* buf, int32_t count) {
  // The limit is the size of Frame, so buf has to be the start of Frame, as it is in the calls
  // here. A count of 0 returns without waiting.
  if (count < 0 || static_cast<size_t>(count) > Frame.size()) RaiseError(err::ReceiveError);
  int32_t got = 0;
  while (got < count) {
    int32_t n = 0;
    try {
      // The time-out applies to each piece, so a reply that trickles in can take longer in total.
      // Silence marks the line as abandoned and a hang-up as dropped, though both raise the same
      // error.
      if (!Line().WaitForData(TimeOutMs)) {
        Abandoned = true;
        RaiseError(err::ScaleNotReady);
      }
      n = Line().Read(buf + got, count - got);
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
    }
    if (n <= 0) {  // reported ready, yet nothing came: the connection is gone
      Dropped = true;
      RaiseError(err::ScaleNotReady);
    }
    got += n;
  }
}

template <class Body>
void TACOM_TCP::WithClosingEot(Body body) {
  // If the body reconnected, the number has changed and the EOT is withheld: the new connection
  // has no exchange to end.
  const int generation = Generation;
  try {
    body();
  } catch (const Exception&) {
    // The exchange's own failure is the one the host hears of.
    if (generation == Generation && !Dropped) {
      try {
        SendByte(acom::kEot);
      } catch (const Exception&) {
      }
    }
    throw;
  }
  SendByte(acom::kEot);
}

void TACOM_TCP::Answer() {
  RecvBuf(Frame.data(), 1);
  if (Frame[0] == acom::kAck) return;
  // A refused PLU is a proper answer, so the connection is kept for the next exchange.
  if (Frame[0] == acom::kOutOfRange) RaiseError(err::PluOutOfRange);
  Abandoned = true;
  RaiseError(err::Unknown);
}

void TACOM_TCP::WritePLU(const std::string& frame) {
  // Outside WithClosingEot, so a refused ENQ is not followed by an EOT.
  Handshake();
  WithClosingEot([&] {
    SendBuf(Data(frame), static_cast<int32_t>(frame.size()));
    Answer();
  });
}

void TACOM_TCP::WriteWare(TVNCustomWare& ware) {
  // Built once before the attempts, so a record the codec refuses raises before anything is sent
  // and is not retried.
  const std::string frame = acom::EthernetWriteFrame(ware.Rec());
  std::string last;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    try {
      WritePLU(frame);
      return;
    } catch (const EDriverError& e) {
      // The same PLU would be refused again, so this error ends the attempts at once. Other
      // failures, including that of the closing EOT, use up one of the three, and the last message
      // is quoted in the final error.
      if (Is(e, err::PluOutOfRange)) throw;
      last = e.Message();
    } catch (const Exception& e) {
      last = e.Message();
    }
  }
  RaiseDriverError(ErrorText(err::UnknownHardwareError) + "(10) \"" + last + "\"",
                   DriverErrorCode(err::UnknownHardwareError));
}

bool TACOM_TCP::ReadPLU(TVNCustomWare& ware, const std::string& request) {
  Handshake();
  SendBuf(Data(request), static_cast<int32_t>(request.size()));
  RecvBuf(Frame.data(), 1);
  // EOT in place of a reply means there is no record to read. One more byte is taken in and the
  // exchange ended before the error that ReadWare retries.
  if (Frame[0] == acom::kEot) {
    RecvBuf(Frame.data(), 1);
    SendByte(acom::kEot);
    RaiseError(err::BadPlu);
  }
  acom::RecordFields fields;
  try {
    RecvBuf(Frame.data(), 5);
    // The length comes from the first three of the five bytes. The next read starts again at the
    // front of Frame, so the payload begins at index 0 and the trailer follows it.
    const int32_t n = acom::PayloadLength(std::span(Frame).first(3), acom::kEthernetMaxPayload);
    RecvBuf(Frame.data(), n + static_cast<int32_t>(acom::kEthernetTrailer));
    fields = acom::DecodeEthernetReply(std::span(Frame).first(static_cast<size_t>(n)));
  } catch (const Exception&) {
    // The rest of a reply refused half-way may still be coming.
    Abandoned = true;
    throw;
  }
  SendByte(acom::kAck);
  RecvBuf(Frame.data(), 1);
  SendByte(acom::kEot);
  RecvBuf(Frame.data(), 1);
  // The ware is changed only after the closing bytes have been exchanged, so a failure before this
  // point leaves it as it was.
  acom::ApplyRecord(fields, ware, false);
  ware.SetModel(ModelNumber(kModelIndex));
  Pause(kReadPauseMs);
  return true;
}

void TACOM_TCP::ReadWare(TVNCustomWare& ware) {
  const std::string request = acom::EthernetReadRequest(ware.GetPLU());
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    try {
      ReadPLU(ware, request);
      return;
    } catch (const EDriverError& e) {
      // Only a missing record is tried again; other errors pass straight to the caller. The pause
      // follows each of the three misses, so a PLU that is not there costs at least 6 seconds.
      if (!Is(e, err::BadPlu)) throw;
    }
    Pause(kMissingPauseMs);
    try {
      SendByte(acom::kEot);
    } catch (const Exception&) {
      // Only a courtesy to the scale: the next attempt opens its own exchange.
    }
  }
  RaiseError(err::BadPlu);
}

void TACOM_TCP::ClearPLU() {
  const std::string frame = acom::EthernetClearFrame();
  // One attempt, unlike WriteWare: a failure goes directly to the caller.
  Handshake();
  WithClosingEot([&] {
    SendBuf(Data(frame), static_cast<int32_t>(frame.size()));
    Answer();
  });
}

void TACOM_TCP::GetStatus() {
  // No command is sent: the ACK to ENQ is the whole test, and the EOT ends the exchange.
  Handshake();
  SendByte(acom::kEot);
}

void TACOM_TCP::EndSession() {
  Raised closing(Closing);
  const std::string frame = acom::EthernetEndFrame();
  Handshake(false);
  SendBuf(Data(frame), static_cast<int32_t>(frame.size()));
  // Other bytes before the ACK are skipped. Ten bytes without one raise nothing, while silence
  // throws from RecvBuf and Disconnect swallows it.
  for (int read = 0; read < kEndReads; ++read) {
    RecvBuf(Frame.data(), 1);
    if (Frame[0] == acom::kAck) break;
  }
  Pause(kEndPauseMs);
}

}  // namespace vnkm
