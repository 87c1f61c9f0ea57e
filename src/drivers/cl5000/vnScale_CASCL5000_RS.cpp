#include "drivers/cl5000/vnScale_CASCL5000_RS.h"

#include "comm/CUComm.h"
#include "core/vnError.h"
#include "platform/Clock.h"

namespace vnkm {
namespace {

uint64_t Now() { return platform::Clock().Ticks(); }

}  // namespace

TCASCL5000_RS::TCASCL5000_RS(TVN80* owner) : TCASCL5000(owner, "TCASCL5000_RS") {}

std::unique_ptr<TVNScale> TCASCL5000_RS::Create(TVN80* owner) { return std::make_unique<TCASCL5000_RS>(owner); }

void TCASCL5000_RS::Settle() {
  const uint64_t deadline = Now() + SettleLimitMs;
  while (Device->Read(Buf.data(), static_cast<int32_t>(Buf.size())) > 0 && Now() < deadline) {
  }
  Unsettled = false;
}

void TCASCL5000_RS::Send(const std::string& request) {
  // Another model's driver may have left the shared device with a time-out of its own.
  if (Device->ReadTimeOut() != ReadTimeOutMs) Device->SetReadTimeOut(ReadTimeOutMs);
  Device->PurgeIn();
  if (Unsettled) Settle();
  const int32_t written = Device->Write(request.data(), static_cast<int32_t>(request.size()));
  if (written < static_cast<int32_t>(request.size())) {
    Unsettled = true;
    RaiseShortWrite(written);
  }
}

// Each read returns once the line has been quiet for the read interval after a byte, so a reply
// that is complete has had its silence too.
void TCASCL5000_RS::Receive(std::string& reply, cl5000::ReplyKind kind) {
  reply.clear();
  const uint64_t deadline = Now() + ReplyTimeOutMs;
  while (reply.size() < Buf.size()) {
    const int32_t n = Device->Read(Buf.data(), static_cast<int32_t>(Buf.size() - reply.size()));
    if (n <= 0) break;
    reply.append(Buf.data(), static_cast<size_t>(n));
    if (const size_t end = cl5000::ReplyEnd(kind, reply); end != 0) {
      // Bytes after the reply are none of its own.
      if (end < reply.size()) Unsettled = true;
      reply.resize(end);
      return;
    }
    if (Now() >= deadline) break;
  }
  Unsettled = true;
}

// A late reply to the failed attempt must not answer the next one.
void TCASCL5000_RS::Renew(bool anotherAttempt) {
  Unsettled = true;
  TCASCL5000::Renew(anotherAttempt);
}

void TCASCL5000_RS::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  GetStatus();
  weight = cl5000::WeightOf(LastReply);
  unitPrice = 0;
  totalPrice = 0;
}

// The scale answers a clear with progress lines while it works, none of them a reply.
void TCASCL5000_RS::ClearPLU() {
  SendClear();
  Unsettled = true;
}

void TCASCL5000_RS::GetStatus() {
  if (!StatusExchange()) RaiseDriverError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
}

}  // namespace vnkm
