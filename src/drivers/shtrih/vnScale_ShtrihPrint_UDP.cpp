#include "drivers/shtrih/vnScale_ShtrihPrint_UDP.h"

#include <cstdio>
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

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

[[noreturn]] void FailData() { TShtrihPrint1::Fail(Ru("Некорректные данные от устройства")); }

}  // namespace

TShtrihPrint_UDP::TShtrihPrint_UDP(TVN80* owner) : TShtrihPrint1(owner, "TShtrihPrint_UDP") {}

TShtrihPrint_UDP::~TShtrihPrint_UDP() {
  if (Udp && Udp->Connected()) Udp->Close();
}

std::unique_ptr<TVNScale> TShtrihPrint_UDP::Create(TVN80* owner) { return std::make_unique<TShtrihPrint_UDP>(owner); }

// Windows Sockets is started before the socket is made; the socket over the lines the driver
// object has handed over by then.
TUdpSocket& TShtrihPrint_UDP::Socket() {
  if (!Udp) {
    WinsockStartup();
    Udp = std::make_unique<TUdpSocket>(Lines->MakeUdpLine());
  }
  return *Udp;
}

uint8_t TShtrihPrint_UDP::CheckDatagram(std::span<const uint8_t> d) {
  if (d.empty()) FailData();
  if (d[0] != kStx && d[0] != kSync) FailByte("Некорректное сообщение от устройства: ", d[0]);
  // Shorter than its own header: there is no LEN to read.
  if (d.size() < 2 || d.size() - 2 != d[1]) FailData();
  return d[1];
}

std::string TShtrihPrint_UDP::HeldAddress(std::span<const uint8_t> b) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[1], b[0], b[3], b[2], static_cast<unsigned>(b[4] | b[5] << 8));
  return text;
}

void TShtrihPrint_UDP::GetScaleAddress(std::string& s) { s = Socket().RemoteHost() + ":" + Socket().RemotePort(); }

// An address without a colon is a host at the scales' own port, as the second generation reads it.
void TShtrihPrint_UDP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  std::string host, port;
  shtrih::SplitAddress(s, host, port);
  TUdpSocket& socket = Socket();
  const bool wasActive = socket.Active();
  if (wasActive) socket.Close();
  socket.SetRemoteHost(host);
  socket.SetRemotePort(port);
  if (wasActive) Connect();
}

bool TShtrihPrint_UDP::GetConnected() { return Udp && Udp->Connected(); }

void TShtrihPrint_UDP::Connect() {
  try {
    platform::IClock& clock = platform::Clock();
    TUdpSocket& socket = Socket();
    if (socket.Connected()) {
      Disconnect();
      for (uint32_t waited = 0; socket.Connected(); waited += kLookMs) {
        if (waited >= kStateWaitMs) Fail(Ru(" Невозможно закрыть соединение "));
        clock.Sleep(kLookMs);
      }
    }
    const uint64_t first = clock.Ticks();
    for (int tries = 1; !socket.Open(); ++tries) {
      if (tries >= kOpens || (clock.Ticks() - first > kOpenGiveUpMs && tries >= 2)) {
        Fail(Ru(" Не открыто соединение "));
      }
      clock.Sleep(kOpenPauseMs);
    }
    for (uint32_t waited = 0; !socket.Connected(); waited += kLookMs) {
      if (waited >= kStateWaitMs) Fail(Ru(" Не открыто соединение "));
      clock.Sleep(kLookMs);
    }
    if (!socket.SetReceiveTimeout(kTimeoutMs)) {
      Fail(Ru(" Невозможно установить таймаут для сокета. ") + SocketErrorText(static_cast<int32_t>(socket.LastError())));
    }
    Unsettled = false;
  } catch (const Exception& e) {
    RaiseError(err::NoConnection, e.Message());
  }
}

void TShtrihPrint_UDP::Disconnect() {
  if (Udp) Udp->Close();
  platform::Clock().Sleep(kDisconnectPauseMs);
}

bool TShtrihPrint_UDP::Send(const uint8_t* buf, int32_t count) {
  LogWriteLevel("UDP send " + std::to_string(count) + ": " +
                    BufToHexMasked(std::span(buf, static_cast<size_t>(count)), Secret, ' '),
                1);
  return Socket().SendBuf(buf, count) == count;
}

int32_t TShtrihPrint_UDP::Receive(uint8_t* buf, int32_t count) {
  const int32_t n = Socket().ReceiveBuf(buf, count);
  if (n >= 0) LogWriteLevel("UDP receive " + std::to_string(n) + ": " + BufToHex(buf, static_cast<size_t>(n), ' '), 1);
  return n;
}

void TShtrihPrint_UDP::SendControlByte(uint8_t b, bool raiseOnError) {
  if (!Send(&b, 1) && raiseOnError) Fail(Ru("Сообщение не передано"));
}

void TShtrihPrint_UDP::FailReceive() {
  Fail(Ru(" Не получено сообщение от весов. ") + SocketErrorText(static_cast<int32_t>(Socket().LastError())));
}

// A reply still owed to an earlier request goes to the old socket: a new one gets a new local port.
void TShtrihPrint_UDP::Drain(bool unfinished) {
  TUdpSocket& socket = Socket();
  if (!socket.Active()) return;
  if (!unfinished) {
    socket.Discard();
    return;
  }
  if (!socket.Open() || !socket.SetReceiveTimeout(kTimeoutMs)) Fail(Ru(" Не открыто соединение "));
}

// A datagram goes whole or not at all; a second send is the rest of a short one.
void TShtrihPrint_UDP::SendFrame(size_t n) {
  Frame[0] = kStx;
  Frame[1] = static_cast<uint8_t>(n);
  const auto total = static_cast<int32_t>(n + 2);
  if (!Send(Frame.data(), total) && !Send(Frame.data(), total)) Fail(Ru("Сообщение не передано"));
}

uint8_t TShtrihPrint_UDP::ReceiveFrame() {
  // Nothing of the request may stand for a reply that did not come.
  Frame.fill(0);
  const int32_t n = Receive(Frame.data(), kReceiveSize);
  if (n < 0) FailReceive();
  const bool acknowledge = n > 0 && Frame[0] == kSync;
  uint8_t len = 0;
  try {
    len = CheckDatagram(std::span<const uint8_t>(Frame).first(static_cast<size_t>(n)));
  } catch (const Exception&) {
    if (acknowledge) SendControlByte(kNak, false);
    throw;
  }
  if (acknowledge) SendControlByte(kAck, false);
  return len;
}

void TShtrihPrint_UDP::GetStatus() {
  Drain(Unsettled);
  Unsettled = true;
  SendControlByte(kEnq, true);
  Frame.fill(0);
  const int32_t n = Receive(Frame.data(), kStatusSize);
  if (n < 0) RaiseError(err::NoConnection);
  const uint8_t b = Frame[0];
  Unsettled = false;
  if (b == kAck && n <= 1) return;
  if (b == kHeld) {
    // The address comes with the 0Bh, or in a datagram of its own.
    size_t at = 1;
    if (n == 1) {
      Unsettled = true;
      if (Receive(Frame.data() + 2, kHeldSize) != kHeldSize) FailData();
      Unsettled = false;
      at = 2;
    } else if (n != kStatusSize) {
      FailData();
    }
    Fail(Ru("Идет обмен с хостом по адресу: ") + HeldAddress(std::span<const uint8_t>(Frame).subspan(at, kHeldSize)));
  }
  if (b == kNak && n <= 1) Fail(Ru("Получено сообщение \"NAK\""));
  FailByte("Некорректное сообщение от устройства: ", b);
}

}  // namespace vnkm
