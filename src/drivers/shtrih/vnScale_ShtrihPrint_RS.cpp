#include "drivers/shtrih/vnScale_ShtrihPrint_RS.h"

#include <exception>

#include "comm/CUComm.h"
#include "core/vnError.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

// Enough to take in any reply still on its way; a line that never goes quiet does not hold the
// command back for longer.
constexpr int kSettleRounds = 16;

}  // namespace

TShtrihPrint_RS::TShtrihPrint_RS(TVN80* owner) : TShtrihPrint1(owner, "TShtrihPrint_RS") {}

std::unique_ptr<TVNScale> TShtrihPrint_RS::Create(TVN80* owner) { return std::make_unique<TShtrihPrint_RS>(owner); }

uint8_t TShtrihPrint_RS::XorBytes(std::span<const uint8_t> buf) {
  uint8_t x = 0;
  for (uint8_t b : buf) x ^= b;
  return x;
}

void TShtrihPrint_RS::SendControlByte(uint8_t b, bool raiseOnError) {
  try {
    Device->WriteExact(&b, 1);
  } catch (const Exception&) {
    if (raiseOnError) throw;
  }
}

void TShtrihPrint_RS::Settle() {
  for (int round = 0; round < kSettleRounds; ++round) {
    if (Device->Read(Frame.data(), kDiscardSize) <= 0) return;
  }
}

// The reply of a command given up may still be on its way; it must not answer this one.
void TShtrihPrint_RS::Drain(bool unfinished) {
  if (unfinished) Settle();
  Device->PurgeIn();
}

void TShtrihPrint_RS::SendFrame(size_t n) {
  Frame[0] = kStx;
  Frame[1] = static_cast<uint8_t>(n);
  Frame[2 + n] = XorBytes(std::span<const uint8_t>(Frame).subspan(1, n + 1));
  Device->DumpSecret = Secret;
  const auto total = static_cast<int32_t>(n + 3);
  for (int round = 0; round < kSendRounds; ++round) {
    int32_t sent = std::max(0, Device->Write(Frame.data(), total));
    if (sent < total) sent += std::max(0, Device->Write(Frame.data() + sent, total - sent));
    if (sent < total) Fail(platform::Utf8ToCp1251("Сообщение не передано"));
    uint8_t b = 0;
    Device->ReadExact(&b, 1);
    if (b == kAck) return;
    if (b != kNak) FailByte("Некорректное сообщение от устройства: ", b);
  }
  // Refused twice: the scale has not taken the command, and no reply is coming.
  Fail(platform::Utf8ToCp1251("Сообщение не передано"));
}

uint8_t TShtrihPrint_RS::ReceiveFrame() {
  for (int read = 1;; ++read) {
    std::exception_ptr failure;
    try {
      Device->ReadExact(Frame.data(), 2);
      if (Frame[0] != kStx) FailByte("Некорректное сообщение от устройства: ", Frame[0]);
      const uint8_t len = Frame[1];
      Device->ReadExact(Frame.data() + 2, len + 1);
      if (XorBytes(std::span<const uint8_t>(Frame).subspan(1, len + 2u)) != 0) RaiseError(err::ReceiveError);
      SendControlByte(kAck, false);
      return len;
    } catch (const Exception&) {
      failure = std::current_exception();
    }
    // What of a bad frame has come must not stand for the answer to the ENQ.
    Device->PurgeIn();
    SendControlByte(kNak, false);
    if (read == kReads) std::rethrow_exception(failure);
    SendControlByte(kEnq, false);
    uint8_t b = 0;
    Device->ReadExact(&b, 1);
    if (b != kAck) RaiseError(err::IllegalValue);
  }
}

// Only the input is dropped: output still waiting is the ACK the scale is owed for a reply.
void TShtrihPrint_RS::GetStatus() {
  if (Device->ReadTimeOut() != kStatusTimeoutMs) Device->SetReadTimeOut(kStatusTimeoutMs);
  if (Unsettled) Settle();
  for (int round = 0; round < kStatusRounds; ++round) {
    Device->PurgeIn();
    SendControlByte(kEnq, true);
    uint8_t b = 0;
    Device->ReadExact(&b, 1);
    Unsettled = false;
    if (b == kNak) return;
    if (b != kAck) FailByte("Некорректное сообщение от устройства: ", b);
    // The scale holds a reply nobody took: take it in and let it go.
    Device->Read(Frame.data(), kDiscardSize);
    Device->PurgeIn();
    SendControlByte(kAck, false);
  }
  RaiseError(err::ScaleNotReady);
}

}  // namespace vnkm
