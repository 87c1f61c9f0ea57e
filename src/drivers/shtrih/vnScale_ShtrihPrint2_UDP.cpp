/*
 * Carries the scale's commands over UDP, one datagram out and one back for each attempt.
 * ExecCommand builds the datagram, clears the way for a fresh reply, sends through Write and
 * leaves it to ReceiveReply to check the header, echo and error byte before the answer is copied
 * out. Unsettled links the exchanges: it is set before a command goes out, cleared once a matching
 * reply is in, and while it is set the next exchange starts on a renewed socket. Connect and
 * Disconnect wait on the socket's state within fixed limits.
 */
#include "drivers/shtrih/vnScale_ShtrihPrint2_UDP.h"

#include <algorithm>
#include <exception>

#include "comm/CUCommDevTCPClient.h"
#include "comm/SocketClient.h"
#include "core/vnError.h"
#include "drivers/shtrih/ShtrihSettings.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "support/KdrStrUtils.h"

namespace vnkm {
namespace {

// Step of the waits on Connected(): a wait of kConnectWaitMs, 30000 ms, makes 300 looks.
constexpr uint32_t kLookMs = 100;

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

bool InByteArray(std::span<const uint8_t> a, uint8_t b) { return std::find(a.begin(), a.end(), b) != a.end(); }

[[noreturn]] void RaiseShortDatagram() {
  RaiseDriverError(Ru("Принятое сообщение неверной длины."), DriverErrorCode(err::ReceiveError));
}

}  // namespace

TShtrihPrint2_UDP::TShtrihPrint2_UDP(TVN80* owner) : TShtrihPrint2(owner, "TShtrihPrint2_UDP") {}

TShtrihPrint2_UDP::~TShtrihPrint2_UDP() {
  if (Udp && Udp->Connected()) Udp->Close();
}

std::unique_ptr<TVNScale> TShtrihPrint2_UDP::Create(TVN80* owner) {
  return std::make_unique<TShtrihPrint2_UDP>(owner);
}

// Made on first use, over the lines the driver object has handed over by then.
TUdpSocket& TShtrihPrint2_UDP::Socket() {
  if (!Udp) Udp = std::make_unique<TUdpSocket>(Lines->MakeUdpLine());
  return *Udp;
}

void TShtrihPrint2_UDP::GetScaleAddress(std::string& s) { s = Socket().RemoteHost() + ":" + Socket().RemotePort(); }

// The address applies to the next opening of the socket, so an active one is closed first and
// connected again afterwards. An inactive socket only takes the new host and port and stays
// closed.
void TShtrihPrint2_UDP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  std::string host, port;
  shtrih::SplitAddress(s, host, port);
  TUdpSocket& socket = Socket();
  const bool wasActive = socket.Active();
  if (wasActive) Disconnect();
  socket.SetRemoteHost(host);
  socket.SetRemotePort(port);
  if (wasActive) Connect();
}

// Asking does not create the socket: before first use the answer is simply false.
bool TShtrihPrint2_UDP::GetConnected() { return Udp && Udp->Connected(); }

// Every Exception raised inside, from closing, opening, waiting or setting the time-out, leaves as
// one NoConnection driver error with the cause appended to its text.
void TShtrihPrint2_UDP::Connect() {
  try {
    TUdpSocket& socket = Socket();
    if (socket.Connected()) {
      Disconnect();
      if (socket.Connected()) throw Exception(Ru(" Невозможно закрыть существующее соединение."));
    }
    WinsockStartup();
    platform::IClock& clock = platform::Clock();
    const uint64_t start = clock.Ticks();
    bool open = false;
    // Two limits hold here, the count and the elapsed time. With opens that fail at once, the
    // fifteenth pause brings the clock to 30000 ms and ends the loop after 15 opens, before kOpens
    // is reached; slow opens leave room for fewer.
    for (int i = 0; i < kOpens && !open; ++i) {
      if (i > 0) {
        clock.Sleep(kOpenPauseMs);
        if (clock.Ticks() - start >= kConnectWaitMs) break;
      }
      open = socket.Open();
    }
    if (!open) throw Exception(SocketErrorText(static_cast<int32_t>(socket.LastError())));
    // An opened socket need not be connected yet, so its state is polled here. The limit counts
    // the sleeps, not the clock.
    for (uint32_t waited = 0; !socket.Connected(); waited += kLookMs) {
      if (waited >= kConnectWaitMs) throw Exception(Ru("Не удалось открыть UDP соединение."));
      clock.Sleep(kLookMs);
    }
    if (!socket.SetReceiveTimeout(kConnectWaitMs)) {
      throw Exception(Ru(" Невозможно установить таймаут для сокета. ") +
                      SocketErrorText(static_cast<int32_t>(socket.LastError())));
    }
    Unsettled = false;
  } catch (const Exception& e) {
    RaiseDriverError(CommonErrorText(err::NoConnection) + ": " + e.Message(), DriverErrorCode(err::NoConnection));
  }
}

// Running out of time raises nothing; a caller that needs the socket closed has to look at
// Connected() again, as Connect does.
void TShtrihPrint2_UDP::Disconnect() {
  if (!Udp) return;
  Udp->Close();
  platform::IClock& clock = platform::Clock();
  for (uint32_t waited = 0; Udp->Connected() && waited < kConnectWaitMs; waited += kLookMs) clock.Sleep(kLookMs);
}

// One try, without the pauses of Connect. Unsettled is cleared only after the open succeeds, so a
// failed renewal is tried again by the next exchange.
void TShtrihPrint2_UDP::Renew() {
  TUdpSocket& socket = Socket();
  socket.Close();
  if (!socket.Open()) {
    RaiseDriverError(CommonErrorText(err::NoConnection) + ": " +
                         SocketErrorText(static_cast<int32_t>(socket.LastError())),
                     DriverErrorCode(err::NoConnection));
  }
  Unsettled = false;
}

void TShtrihPrint2_UDP::SetTimeout(uint32_t ms) {
  WinsockStartup();
  TUdpSocket& socket = Socket();
  if (socket.ReceiveTimeout() == ms) return;
  if (!socket.SetReceiveTimeout(ms)) {
    throw Exception(Ru(" Невозможно установить таймаут для сокета. ") +
                    SocketErrorText(static_cast<int32_t>(socket.LastError())));
  }
}

// A datagram goes whole or not at all: a send that fails is not repeated.
void TShtrihPrint2_UDP::Write(const uint8_t* buf, int32_t count) {
  LogWriteLevel("UDP send " + std::to_string(count) + ": " +
                    BufToHexMasked(std::span(buf, static_cast<size_t>(count)), DumpSecret, ' '),
                1);
  if (Socket().SendBuf(buf, count) != count) RaiseError(err::TransmitError);
}

int32_t TShtrihPrint2_UDP::ReceiveDatagram(int32_t count) {
  // Zeroed so that a short datagram leaves no bytes of the previous one behind it.
  RxBuf.fill(0);
  const int32_t n = Socket().ReceiveBuf(RxBuf.data(), count);
  if (n < 0) {
    RaiseDriverError(Ru("Не получено сообщение от весов. ") + SocketErrorText(static_cast<int32_t>(Socket().LastError())),
                     DriverErrorCode(err::ReceiveError));
  }
  LogWriteLevel("UDP receive " + std::to_string(n) + ": " + BufToHex(RxBuf.data(), static_cast<size_t>(n), ' '), 1);
  return n;
}

void TShtrihPrint2_UDP::ExecCommand(uint8_t cmd, std::span<const uint8_t> data, std::span<uint8_t> answer,
                                    std::span<const uint8_t> tolerated) {
  // LEN holds the command byte and the data in one byte: a longer datagram could not say its length.
  if (data.size() > kMaxData) {
    RaiseDriverError(Ru("Размер передаваемых данных превышает максимальный размер сообщения."),
                     DriverErrorCode(err::WriteRestart));
  }
  const std::string password = PasswordOf(cmd, data);
  if (!password.empty()) DumpSecret = password;
  // Three header bytes go before the data, and LEN leaves out STX and itself. Four data bytes give
  // LEN 5 and a datagram of 7 bytes.
  const size_t n = data.size();
  TxBuf[0] = kStx;
  TxBuf[1] = static_cast<uint8_t>(n + 1);
  TxBuf[2] = cmd;
  std::copy(data.begin(), data.end(), TxBuf.begin() + 3);
  std::exception_ptr last;
  // Any Exception uses up an attempt, an error code reported by the scale included, and only the
  // last one reaches the caller. The scale can therefore get the same command up to five times. If
  // nothing ever answers, the receive time-outs add up to 7500 ms.
  for (uint32_t timeout : kAttemptTimeoutsMs) {
    try {
      // What is waiting is stale; a reply still owed to an earlier request goes with the old socket.
      if (Unsettled) {
        Renew();
      } else {
        Socket().Discard();
      }
      SetTimeout(timeout);
      // Set before the send, so that whatever fails from here on leaves the mark for the next
      // exchange.
      Unsettled = true;
      Write(TxBuf.data(), static_cast<int32_t>(n + 3));
      ReceiveReply(cmd, answer, tolerated);
      return;
    } catch (const Exception&) {
      last = std::current_exception();
    }
  }
  std::rethrow_exception(last);
}

void TShtrihPrint2_UDP::ReceiveReply(uint8_t cmd, std::span<uint8_t> answer, std::span<const uint8_t> tolerated) {
  const int32_t n = ReceiveDatagram(kReplySize);
  // The first byte and LEN are both read below, so both must have arrived.
  if (n < 2) RaiseShortDatagram();
  switch (RxBuf[0]) {
    case kStx:
      break;
    case kSync:
      RaiseDriverError(Ru("Весы находятся в режиме синхронизации. Вот это да!"), DriverErrorCode(err::DriverSpecific));
    case kHeld:
      if (n < kStatusSize) RaiseShortDatagram();
      // The pause holds back the next attempt while another host has the scale. If all five
      // attempts meet this reply, the pauses alone take 10 seconds.
      platform::Clock().Sleep(kHeldPauseMs);
      RaiseDriverErrorFmt(DriverErrorCode(err::DriverSpecific), Ru("Весы захвачены хостом %s.").c_str(),
                          FormatHostAddress(RxBuf).c_str());
    case kNak:
      RaiseDriverError(Ru("Неверный формат команды, либо сообщение некорректно передано."),
                       DriverErrorCode(err::UnknownHardwareError));
    default:
      RaiseDriverErrorFmt(DriverErrorCode(err::UnknownHardwareError), Ru("Некорректный ответ от весов: 0x%.2X.").c_str(),
                          RxBuf[0]);
  }
  const uint8_t len = RxBuf[1];
  // LEN counts everything after itself. A reply with four data bytes has LEN 6, for echo, error
  // byte and data, and arrives as 8 bytes.
  if (len != n - 2) {
    RaiseDriverError(Ru("Длина принятого сообщения не соотвествует данным из заголовка."),
                     DriverErrorCode(err::UnknownHardwareError));
  }
  // The echo and the error byte at least.
  if (len < 2) RaiseShortDatagram();
  if (RxBuf[2] != cmd) {
    RaiseDriverErrorFmt(DriverErrorCode(err::UnknownHardwareError),
                        Ru("Код ответа 0x%.2X не соответствует коду запроса 0x%.2X.").c_str(), RxBuf[2], cmd);
  }
  // The reply belongs to this command, so nothing more is owed, even if its error byte is raised
  // below. The earlier exits leave the mark set.
  Unsettled = false;
  // The check that LEN is at least 2 keeps this unsigned length from wrapping; LEN 2 gives empty
  // data.
  const auto replyData = std::span<const uint8_t>(RxBuf).subspan(4, len - 2u);
  const uint8_t error = RxBuf[3];
  if (error != 0 && !InByteArray(tolerated, error)) RaiseDeviceError(cmd, error, replyData, err::DriverSpecific, "");
  // Applies to tolerated error codes too: they must still bring the full answer. Surplus bytes are
  // ignored.
  if (replyData.size() < answer.size()) RaiseError(err::ReceiveError);
  std::copy_n(replyData.begin(), answer.size(), answer.begin());
}

// The request is a bare ENQ without STX or LEN. ACK means ready here and NAK raises an error,
// whereas on the serial line NAK is the reply that ends GetStatus successfully.
void TShtrihPrint2_UDP::GetStatus() {
  // The reply of a command given up may still come, to the old socket.
  if (Unsettled) {
    Renew();
  } else {
    Socket().Discard();
  }
  const uint8_t enq = kEnq;
  Write(&enq, 1);
  const int32_t n = ReceiveDatagram(kStatusSize);
  if (n == 0) RaiseError(err::NoConnection);
  switch (RxBuf[0]) {
    case kAck:
      return;
    case kHeld:
      if (n < kStatusSize) RaiseShortDatagram();
      RaiseDriverErrorFmt(DriverErrorCode(err::DriverSpecific), Ru("Весы захвачены хостом %s.").c_str(),
                          FormatHostAddress(RxBuf).c_str());
    case kNak:
      RaiseDriverError(Ru("Устройство не готово. Повторите запрос."), DriverErrorCode(err::DriverSpecific));
    default:
      RaiseDriverErrorFmt(DriverErrorCode(err::UnknownHardwareError),
                          Ru("Некорректное сообщение от устройства: 0x%.2X").c_str(), RxBuf[0]);
  }
}

}  // namespace vnkm
