#include "drivers/cl5000j/vnScale_CASCL5000J_TCP.h"

#include "comm/SocketClient.h"
#include "core/vnError.h"
#include "drivers/DriverConvUtils.h"

namespace vnkm {
namespace {

constexpr uint32_t kStreamTimeOutMs = 20000;
// Enough to empty what a scale could have left behind on a batch's connection; a line that never
// stops talking does not hold the request back for longer.
constexpr int kDiscardRounds = 16;

// Sets a flag for as long as it lives.
class Raised {
 public:
  explicit Raised(bool& flag) : flag_(flag) { flag_ = true; }
  ~Raised() { flag_ = false; }
  Raised(const Raised&) = delete;
  Raised& operator=(const Raised&) = delete;

 private:
  bool& flag_;
};

}  // namespace

TCASCL5000J_TCP::TCASCL5000J_TCP(TVN80* owner) : TCASCL5000J(owner, "TCASCL5000J_TCP") {}

TCASCL5000J_TCP::~TCASCL5000J_TCP() {
  if (Socket && Socket->Connected()) Socket->Close();
  Stream.reset();
  Socket.reset();
}

std::unique_ptr<TVNScale> TCASCL5000J_TCP::Create(TVN80* owner) { return std::make_unique<TCASCL5000J_TCP>(owner); }

// Made on first use, over the lines the driver object has handed over by then.
TClientSocket& TCASCL5000J_TCP::Client() {
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    // A connection that does not open shows in TCPConnect's wait, not as the event's failure.
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    Stream = std::make_unique<TWinSocketStream>(*Socket, kStreamTimeOutMs);
  }
  return *Socket;
}

TWinSocketStream& TCASCL5000J_TCP::Line() {
  Client();
  return *Stream;
}

void TCASCL5000J_TCP::GetScaleAddress(std::string& s) {
  const TClientSocket& socket = Client();
  s = socket.Host().empty() ? ScaleAddress : socket.Host() + ":" + std::to_string(socket.Port());
}

// A port text that is no number fails as the conversion does, with the text stored already.
void TCASCL5000J_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  const std::string host = colon == std::string::npos ? s : s.substr(0, colon);
  const int32_t port = StrToInt(colon == std::string::npos ? std::string() : s.substr(colon + 1));
  // A port beyond 16 bits would reach another port, not fail.
  if (port < 0 || port > 0xFFFF) RaiseIllegalValue(ErrorText(err::IllegalValue));
  const bool wasEnabled = Enabled;
  TClientSocket& socket = Client();
  if (wasEnabled) Close();
  socket.SetHost(host);
  socket.SetPort(static_cast<uint16_t>(port));
  if (wasEnabled) Connect();
}

// Also the reconnect of a transfer whose connection dropped: then the transfer fails all the same
// (it is not carried on over the new connection), and the next operation starts clean.
void TCASCL5000J_TCP::Connect() {
  if (Connecting) return;
  Raised connecting(Connecting);
  Enabled = false;
  // An open socket here is one whose connection broke: TCPConnect would wait in vain for our
  // Disconnect, which leaves sockets alone, to close it.
  Close();
  TCPConnect(Client(), ConnectTimeoutMs);
  try {
    ReadDecimals();
  } catch (...) {
    Close();
    throw;
  }
  Close();
  Enabled = true;
}

void TCASCL5000J_TCP::Open() {
  if (!Client().Connected()) TCPConnect(Client(), ConnectTimeoutMs);
}

void TCASCL5000J_TCP::Close() {
  if (Socket && Socket->Connected()) Socket->Close();
}

void TCASCL5000J_TCP::Session(const std::function<void()>& body) {
  Open();
  try {
    body();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

// On a batch's connection, bytes after an earlier reply would be read as this one's. A scale
// that has closed the connection meanwhile gets a new one.
void TCASCL5000J_TCP::BeforeExchange() {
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
      Close();
      Open();
      return;
    }
  }
}

void TCASCL5000J_TCP::SendFrame(const uint8_t* buf, int32_t count) { ProtectedWrite(Line(), buf, count); }

void TCASCL5000J_TCP::ReceiveBytes(uint8_t* buf, int32_t count) { ProtectedRead(Line(), buf, count); }

}  // namespace vnkm
