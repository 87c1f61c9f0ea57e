#include "drivers/cl5000/vnScale_CASCL5000_TCP.h"

#include "comm/SocketClient.h"
#include "core/vnError.h"
#include "drivers/DriverConvUtils.h"
#include "drivers/DriverRange.h"
#include "platform/Clock.h"

namespace vnkm {
namespace {

constexpr int32_t kConnectTimeoutMs = 500;
// Enough to empty what a scale could have left behind; a connection that never stops talking
// does not hold the request back for longer.
constexpr int kDiscardRounds = 16;

uint64_t Now() { return platform::Clock().Ticks(); }

}  // namespace

TCASCL5000_TCP::TCASCL5000_TCP(TVN80* owner) : TCASCL5000(owner, "TCASCL5000_TCP") {}

TCASCL5000_TCP::~TCASCL5000_TCP() {
  if (Socket && Socket->Connected()) Socket->Close();
  Stream.reset();
  Socket.reset();
}

std::unique_ptr<TVNScale> TCASCL5000_TCP::Create(TVN80* owner) { return std::make_unique<TCASCL5000_TCP>(owner); }

// Made on first use, over the lines the driver object has handed over by then.
TClientSocket& TCASCL5000_TCP::Client() {
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    // A connection that does not open shows in TCPConnect's wait, not as the event's failure.
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    Stream = std::make_unique<TWinSocketStream>(*Socket, ReplyTimeOutMs);
  }
  return *Socket;
}

void TCASCL5000_TCP::GetScaleAddress(std::string& s) {
  const TClientSocket& socket = Client();
  s = socket.Host().empty() ? ScaleAddress : socket.Host() + ":" + std::to_string(socket.Port());
}

void TCASCL5000_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  const std::string host = colon == std::string::npos ? std::string() : s.substr(0, colon);
  const int64_t port = StrToInt(colon == std::string::npos ? s : s.substr(colon + 1));
  // A port beyond 16 bits would reach another port.
  CheckField(port, 0, 0xFFFF, err::IllegalValue);
  TClientSocket& socket = Client();
  const bool wasEnabled = Enabled;
  if (wasEnabled) Close();
  socket.SetHost(host);
  socket.SetPort(static_cast<uint16_t>(port));
  if (wasEnabled) Connect();
}

bool TCASCL5000_TCP::GetConnected() { return Enabled; }

void TCASCL5000_TCP::Connect() { Enabled = true; }

void TCASCL5000_TCP::Disconnect() {
  Enabled = false;
  Close();
}

void TCASCL5000_TCP::Open() {
  TClientSocket& socket = Client();
  if (!socket.Connected()) TCPConnect(socket, kConnectTimeoutMs);
}

void TCASCL5000_TCP::Close() {
  if (Socket && Socket->Connected()) Socket->Close();
}

// The failed exchange's connection goes; a new one is made only for an attempt that follows (the
// next operation opens its own).
void TCASCL5000_TCP::Renew(bool anotherAttempt) {
  Close();
  if (anotherAttempt) Open();
}

// A connection whose exchange failed is never kept, since a late reply could still come on it.
template <class Body>
void TCASCL5000_TCP::OnConnection(Body body) {
  Open();
  try {
    body();
  } catch (...) {
    Close();
    throw;
  }
  if (!Adding && !InReport) Close();
}

void TCASCL5000_TCP::DiscardStale() {
  for (int round = 0; round < kDiscardRounds; ++round) {
    int32_t n = 0;
    try {
      if (!Stream->WaitForData(0)) return;
      n = Stream->Read(Buf.data(), static_cast<int32_t>(Buf.size()));
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
    }
    if (n <= 0) {
      // The scale has closed the kept connection: the request goes on a new one.
      Close();
      Open();
      return;
    }
  }
}

void TCASCL5000_TCP::Send(const std::string& request) {
  Client();
  DiscardStale();
  int32_t written = 0;
  try {
    written = Stream->Write(request.data(), static_cast<int32_t>(request.size()));
  } catch (const EWinSocketError& e) {
    // The attempt rule makes a new connection, and the request goes again from its start.
    if (e.IsConnectionDropped()) RaiseError(err::ScaleNotReady);
    throw;
  }
  if (written < static_cast<int32_t>(request.size())) RaiseShortWrite(written);
}

// A reply comes in pieces: read until it is complete or its time has passed.
void TCASCL5000_TCP::Receive(std::string& reply, cl5000::ReplyKind kind) {
  reply.clear();
  Client();
  const uint64_t deadline = Now() + ReplyTimeOutMs;
  while (reply.size() < Buf.size()) {
    const uint64_t now = Now();
    if (now >= deadline) break;
    int32_t n = 0;
    try {
      if (!Stream->WaitForData(static_cast<uint32_t>(deadline - now))) break;
      n = Stream->Read(Buf.data(), static_cast<int32_t>(Buf.size() - reply.size()));
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
    }
    if (n <= 0) {
      // Gone in the middle of the reply: what came is not to be trusted.
      Close();
      RaiseError(err::ScaleNotReady);
    }
    reply.append(Buf.data(), static_cast<size_t>(n));
    if (const size_t end = cl5000::ReplyEnd(kind, reply); end != 0) {
      reply.resize(end);
      return;
    }
  }
  if (reply.empty()) RaiseError(err::ScaleNotReady);
}

void TCASCL5000_TCP::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  GetStatus();
  weight = cl5000::WeightOf(LastReply);
  unitPrice = 0;
  totalPrice = 0;
}

void TCASCL5000_TCP::ReadWare(TVNCustomWare& ware) {
  // A PLU that does not fit is refused before any connection.
  cl5000::CheckPlu(ware.GetPLU());
  OnConnection([&] { TCASCL5000::ReadWare(ware); });
}

void TCASCL5000_TCP::WriteWare(TVNCustomWare& ware) {
  cl5000::WriteRequest(ware.Rec());
  OnConnection([&] { TCASCL5000::WriteWare(ware); });
}

void TCASCL5000_TCP::WriteMessage(TVNCustomMessage& message) {
  cl5000::MessageRequest(message);
  OnConnection([&] { TCASCL5000::WriteMessage(message); });
}

void TCASCL5000_TCP::ClearPLU() {
  OnConnection([&] { SendClear(); });
}

void TCASCL5000_TCP::GetStatus() {
  OnConnection([&] {
    if (!StatusExchange()) RaiseError(err::ScaleNotReady);
  });
}

void TCASCL5000_TCP::BeginReport() {
  TVNScale::BeginReport();
  Open();
}

void TCASCL5000_TCP::EndReport() {
  TVNScale::EndReport();
  if (!Adding) Close();
}

void TCASCL5000_TCP::BeginAdd() {
  TVNScale::BeginAdd();
  Open();
}

void TCASCL5000_TCP::EndAdd() {
  TVNScale::EndAdd();
  if (!InReport) Close();
}

}  // namespace vnkm
