/*
 * Drives the scale over TCP, with a UDP poll to learn whether it is there. InConnection wraps the
 * operations: it polls, opens the connection, checks the status, runs the body and closes again.
 * Between BeginAdd and EndAdd, unless ClearScale is set, KeepConnection lets single writes share
 * one connection. Broken marks a connection that failed in mid-exchange, whose next bytes may not
 * start a frame; OpenTCP replaces it even if the socket still counts as connected. Replies land in
 * the shared Buf and must be used before the next receive.
 */
#include "drivers/vpm/vnScale_MassaK_VPM_TCP.h"

#include <algorithm>

#include "comm/CUCommDevTCPClient.h"
#include "comm/SocketClient.h"
#include "core/vnError.h"
#include "drivers/vpm/VpmDriverCommon.h"
#include "platform/Clock.h"

namespace vnkm {
namespace {

constexpr int32_t kModel = 16;
constexpr int32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kStateWaitMs = 2000;
constexpr uint32_t kStateStepMs = 10;
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenPauseMs = 1000;
constexpr uint64_t kOpenGiveUpMs = 60000;
constexpr int32_t kPollBuffer = 1024;
// Enough to empty what a scale could have left behind; a peer that never stops talking does not
// hold the request back for longer.
constexpr int kDiscardRounds = 16;

// A failure of the UDP opening, with the reason the host is told.
struct UdpFailure {
  std::string reason;
};

// Asks every 10 ms for 2000 ms, then once more after the last sleep, so a state reached during
// that sleep still counts.
bool WaitFor(const std::function<bool()>& state) {
  for (uint32_t waited = 0; waited < kStateWaitMs; waited += kStateStepMs) {
    if (state()) return true;
    platform::Clock().Sleep(kStateStepMs);
  }
  return state();
}

// Text that is empty, not all digits or above 65535 gives the default port: 5001 is taken, 70000
// is not. The limit of five characters also keeps stoul from overflowing.
uint16_t PortOf(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return TMASSAK_VPM_TCP::kDefaultPort;
  const unsigned long port = std::stoul(text);
  return port <= 65535 ? static_cast<uint16_t>(port) : TMASSAK_VPM_TCP::kDefaultPort;
}

}  // namespace

TMASSAK_VPM_TCP::TMASSAK_VPM_TCP(TVN80* owner) : TVNScale(owner, "TMASSAK_VPM_TCP") {}

TMASSAK_VPM_TCP::~TMASSAK_VPM_TCP() {
  if (Socket && Socket->Connected()) Socket->Close();
  // The stream was built over the socket, so it goes first.
  Stream.reset();
  Socket.reset();
  if (UdpSocket && UdpSocket->Connected()) UdpSocket->Close();
}

std::unique_ptr<TVNScale> TMASSAK_VPM_TCP::Create(TVN80* owner) { return std::make_unique<TMASSAK_VPM_TCP>(owner); }

// Made on first use, over the lines the driver object has handed over by then.
TClientSocket& TMASSAK_VPM_TCP::Client() {
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    // A connection that does not open shows in TCPConnect, not as the component's own failure.
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    Stream = std::make_unique<TWinSocketStream>(*Socket, StreamTimeOutMs);
  }
  // Set on every call, so a changed StreamTimeOutMs also reaches a stream that already exists.
  Stream->SetTimeOut(StreamTimeOutMs);
  return *Socket;
}

TUdpSocket& TMASSAK_VPM_TCP::Udp() {
  if (!UdpSocket) UdpSocket = std::make_unique<TUdpSocket>(Lines->MakeUdpLine());
  return *UdpSocket;
}

void TMASSAK_VPM_TCP::GetScaleAddress(std::string& s) {
  const TClientSocket& socket = Client();
  s = socket.Host().empty() ? ScaleAddress : socket.Host() + ":" + std::to_string(socket.Port());
}

// scale:5001 gives the host scale and port 5001. Without a colon the whole text is the host and
// TCP takes the default port.
void TMASSAK_VPM_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  const std::string host = s.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : s.substr(colon + 1);
  TClientSocket& socket = Client();
  if (Enabled) socket.Close();
  socket.SetHost(host);
  socket.SetPort(PortOf(port));
  if (Enabled) Connect();
  TUdpSocket& udp = Udp();
  const bool wasOpen = udp.Connected();
  // An open UDP socket is closed before its remote end changes and opened again afterwards, so
  // that it works with the new address.
  if (wasOpen) udp.Close();
  udp.SetRemoteHost(host);
  udp.SetRemotePort(port);
  if (wasOpen) UdpOpen();
}

void TMASSAK_VPM_TCP::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  GetStatus();
  TVNScale::ReadWeight(weight, unitPrice, totalPrice);
}

void TMASSAK_VPM_TCP::GetDeviceMetrics(int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                                       std::u16string&) {
  RaiseNotSupported();
}

// Enabled is only the host's switch: Connect and Disconnect touch no socket. The connection itself
// is made by InConnection or BeginAdd when there is something to send.
bool TMASSAK_VPM_TCP::GetConnected() { return Enabled; }
void TMASSAK_VPM_TCP::Connect() { Enabled = true; }
void TMASSAK_VPM_TCP::Disconnect() { Enabled = false; }

void TMASSAK_VPM_TCP::OpenTCP() {
  TClientSocket& socket = Client();
  if (socket.Connected() && !Broken) return;
  socket.Close();
  // Windows Sockets before the first socket of the process.
  WinsockStartup();
  TCPConnect(socket, kConnectTimeoutMs);
  // Cleared only once the new connection stands; if TCPConnect raises, the mark stays.
  Broken = false;
}

void TMASSAK_VPM_TCP::CloseTCP() {
  if (Socket && Socket->Connected()) Socket->Close();
}

// The step before a retry. A late reply to the failed attempt belongs to the old connection and
// cannot reach the new one.
void TMASSAK_VPM_TCP::Reconnect() {
  CloseTCP();
  OpenTCP();
}

// Every failure in here, whether a UdpFailure or an Exception from below, leaves as NoConnection
// with its reason, so callers have one error to deal with.
void TMASSAK_VPM_TCP::UdpOpen() {
  TUdpSocket& udp = Udp();
  try {
    WinsockStartup();
    if (udp.Connected()) {
      udp.Close();
      if (!WaitFor([&] { return !udp.Connected(); })) throw UdpFailure{vpm::Ru(" Невозможно закрыть соединение ")};
    }
    const uint64_t start = platform::Clock().Ticks();
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
      if (udp.Open()) break;
      // At most ten tries with a second between them. From the second try on, more than 60 seconds
      // since the start also ends them, so slow failures do not add up tenfold. Leaving the loop
      // is not yet a failure: the wait below decides.
      if (attempt == kOpenAttempts || (attempt >= 2 && platform::Clock().Ticks() - start > kOpenGiveUpMs)) break;
      platform::Clock().Sleep(kOpenPauseMs);
    }
    if (!WaitFor([&] { return udp.Connected(); })) throw UdpFailure{vpm::Ru(" Не открыто соединение ")};
    if (!udp.SetReceiveTimeout(PollTimeOutMs))
      throw UdpFailure{vpm::Ru(" Невозможно установить таймаут для сокета. ") +
                       SocketErrorText(static_cast<int32_t>(udp.LastError()))};
  } catch (const UdpFailure& f) {
    RaiseError(err::NoConnection, f.reason);
  } catch (const Exception& e) {
    RaiseError(err::NoConnection, e.Message());
  }
}

void TMASSAK_VPM_TCP::UdpClose() {
  if (UdpSocket && UdpSocket->Connected()) UdpSocket->Close();
}

void TMASSAK_VPM_TCP::UdpPoll() {
  UdpOpen();
  std::string frame;
  VPMPresenceFrame(frame);
  std::array<uint8_t, kPollBuffer> reply{};
  int32_t n = -1;
  try {
    TUdpSocket& udp = Udp();
    // Drops datagrams that came in earlier, so an old answer does not pass for the answer to this
    // poll.
    udp.Discard();
    udp.SendBuf(frame.data(), static_cast<int32_t>(frame.size()));
    n = udp.ReceiveBuf(reply.data(), static_cast<int32_t>(reply.size()));
  } catch (...) {
    UdpClose();
    throw;
  }
  UdpClose();
  // Judged after the close, so a silent scale leaves no open socket either. A negative n is tested
  // first, because the cast to size_t would make it huge.
  if (n < 0 || !vpm::IsPresenceReply(std::span(reply).first(static_cast<size_t>(n)))) RaiseError(err::ScaleNotReady);
}

// After a failed write part of the frame may have gone out, so both kinds of error mark the
// connection Broken; socket errors are also turned into TransmitError.
void TMASSAK_VPM_TCP::SendBuf(const std::string& frame) {
  try {
    ProtectedWrite(*Stream, vpm::Bytes(frame), static_cast<int32_t>(frame.size()));
  } catch (const EWinSocketError&) {
    Broken = true;
    RaiseError(err::TransmitError);
  } catch (const EDriverError&) {
    Broken = true;
    throw;
  }
}

void TMASSAK_VPM_TCP::RecvBuf(uint8_t* buf, int32_t count) {
  if (count > static_cast<int32_t>(Buf.size())) RaiseError(err::ReceiveError);
  try {
    ProtectedRead(*Stream, buf, count);
  } catch (const EWinSocketError&) {
    // Made a driver error here, so that the one catch in ReceiveReply sees it and marks the
    // connection Broken.
    RaiseError(err::ReceiveError);
  }
}

// The header with the length, then the body with its check: two reads where the frame allows.
size_t TMASSAK_VPM_TCP::ReceiveReply() {
  try {
    uint8_t head[vpm::kHeadSize];
    RecvBuf(head, vpm::kHeadSize);
    if (!std::equal(head, head + 3, vpm::kHeader))
      RaiseDriverError(vpm::Ru("Получен неверный идентификатор заголовка пакета"), DriverErrorCode(err::ReceiveError));
    const uint16_t n = vpm::ReadWord(head, 3);
    if (n > vpm::kReplyBuffer) RaiseError(err::ReceiveError);
    // The check is read together with the body and so lies in Buf right behind it, at offset n.
    RecvBuf(Buf.data(), n + 2);
    if (VPMCRC16(std::span(Buf).first(n)) == vpm::ReadWord(Buf, n)) return n;
  } catch (const EDriverError&) {
    Broken = true;
    throw;
  }
  // With a wrong check the length may have been wrong too, so where the next frame starts is
  // unknown. The 0 becomes ScaleNotReady in ExpectReply, which Attempts answers with a reconnect.
  Broken = true;
  return 0;
}

void TMASSAK_VPM_TCP::DiscardStale() {
  for (int round = 0; round < kDiscardRounds; ++round) {
    // Stays 0 when the wait or the read raises, so a socket error takes the same way as a closed
    // connection.
    int32_t n = 0;
    try {
      // Waits for no time at all: a quiet line returns at once and the connection is used as it
      // is.
      if (!Stream->WaitForData(0)) return;
      n = Stream->Read(Buf.data(), static_cast<int32_t>(Buf.size()));
    } catch (const EWinSocketError&) {
    }
    if (n <= 0) {  // the scale has closed the connection, or it broke
      Reconnect();
      return;
    }
  }
}

void TMASSAK_VPM_TCP::CheckStatus() {
  std::string frame;
  VPMStatusFrame(frame);
  SendBuf(frame);
  vpm::ExpectReply(Buf, ReceiveReply(), vpm::kStatusReply);
}

// Runs body on a connection whose scale has just answered a status request. A kept connection
// skips the poll and the opening but is emptied first; a broken or lost one is made anew. Any
// error closes the connection, so the next operation starts again from the poll, even while
// KeepConnection is set.
void TMASSAK_VPM_TCP::InConnection(const std::function<void()>& body) {
  const bool kept = KeepConnection && Socket && Socket->Connected() && !Broken;
  if (kept) {
    DiscardStale();
  } else {
    UdpPoll();
    OpenTCP();
  }
  try {
    CheckStatus();
    body();
  } catch (...) {
    CloseTCP();
    throw;
  }
  if (!KeepConnection) CloseTCP();
}

void TMASSAK_VPM_TCP::GetStatus() {
  // The body is empty because InConnection asks for the status itself.
  InConnection([] {});
}

void TMASSAK_VPM_TCP::ClearPLU() {
  InConnection([&] {
    std::string frame;
    VPMClearFrame(frame);
    SendBuf(frame);
    vpm::ExpectReply(Buf, ReceiveReply(), vpm::kClearReply);
  });
}

void TMASSAK_VPM_TCP::WriteWare(TVNCustomWare& ware) {
  const TVNCustomWareRec rec = vpm::RecordOf(ware);
  if (ClearScale) {
    if (!Adding) RaiseNotSupported();
    std::string record;
    VPMWareRecord(rec, record);  // refused here, not when the whole file goes
    Wares.Add(rec);
    return;
  }
  WriteWareDirect(rec);
}

void TMASSAK_VPM_TCP::WriteWareDirect(const TVNCustomWareRec& rec) {
  std::string frame;
  // Built before InConnection, so a value that does not fit its field is refused without
  // contacting the scale.
  VPMWareFrame(rec, frame);
  InConnection([&] {
    vpm::Attempts(
        [&] {
          SendBuf(frame);
          vpm::ExpectReply(Buf, ReceiveReply(), vpm::kWritten);
        },
        [&] { Reconnect(); }, true);
  });
}

int32_t TMASSAK_VPM_TCP::WriteWareList() {
  InConnection([&] {
    VPMFile.Clear();
    TVNCustomWareRec rec;
    for (int32_t i = 0; i < Wares.Count(); ++i) {
      Wares.Get(i, rec);
      VPMFile.AddWare(rec);
    }
    std::string frame;
    // The file is sent again from packet 1 over the new connection, whichever packet failed. With
    // no goods queued no packet goes out, but the status has still been checked.
    vpm::Attempts(
        [&] {
          for (int32_t n = 1; n <= VPMFile.PacketCount(); ++n) {
            VPMFile.GetPacket(n, frame);
            SendBuf(frame);
            vpm::ExpectReply(Buf, ReceiveReply(), vpm::kWritten);
          }
        },
        [&] { Reconnect(); }, true);
  });
  return 0;
}

void TMASSAK_VPM_TCP::ReadPLUFile() {
  InConnection([&] {
    std::string data;
    std::string frame;
    vpm::Attempts(
        [&] {
          data = vpm::ReadFile(
              [&](uint16_t packet) {
                VPMFileRequestFrame(packet, frame);
                SendBuf(frame);
              },
              [&] { return ReceiveReply(); }, Buf);
        },
        [&] { Reconnect(); }, false);
    // Reached only with the whole file in hand, and FillCache decodes before it clears, so a
    // failed read leaves the former goods in Cache. A decoding error closes the connection like
    // any other.
    vpm::FillCache(Cache, vpm::Span(data));
  });
}

void TMASSAK_VPM_TCP::BeginReport() {
  ReadPLUFile();
  TVNScale::BeginReport();
  WaresLoaded = true;
}

void TMASSAK_VPM_TCP::EndReport() {
  TVNScale::EndReport();
  WaresLoaded = false;
}

// Answers from Cache without any exchange; a PLU that is not there, as before the first file is
// read, raises BadPlu.
void TMASSAK_VPM_TCP::ReadWare(TVNCustomWare& ware) { vpm::AnswerFromCache(Cache, ware, kModel); }

void TMASSAK_VPM_TCP::BeginAdd() {
  TVNScale::BeginAdd();
  // With ClearScale set WriteWare only queues the goods, and WriteWareList later makes its own
  // connection, so none is held open here.
  if (ClearScale) return;
  OpenTCP();
  try {
    UdpPoll();
  } catch (...) {
    CloseTCP();
    throw;
  }
  // Set only after both the opening and the poll succeeded; otherwise later operations would keep
  // their connections open without a begun series.
  KeepConnection = true;
}

void TMASSAK_VPM_TCP::EndAdd() {
  TVNScale::EndAdd();
  if (ClearScale) return;
  // Cleared along with the close, so operations after the series go back to a connection of their
  // own.
  KeepConnection = false;
  CloseTCP();
}

// Resets the flags only. A connection still open stays so until the next InConnection, which
// polls, takes it over through OpenTCP if it is not Broken, and closes it at the end.
void TMASSAK_VPM_TCP::ClearOutput() {
  KeepConnection = false;
  WaresLoaded = false;
  Adding = false;
}

}  // namespace vnkm
