#include "drivers/cl5000j/vnScale_CASCL5000J_RS.h"

#include <string>

#include "comm/CUComm.h"
#include "core/vnError.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

constexpr uint32_t kReadIntervalMs = 100;
// A write that never ends would hold the host for good: the longest frame takes well under this
// at the slowest rate the model allows.
constexpr uint32_t kWriteTimeOutMs = 10000;

[[noreturn]] void RaiseShort(int32_t count, const char* what) {
  RaiseDriverError(std::to_string(count) + platform::Utf8ToCp1251(what), DriverErrorCode(err::ScaleNotReady));
}

}  // namespace

TCASCL5000J_RS::TCASCL5000J_RS(TVN80* owner) : TCASCL5000J(owner, "TCASCL5000J_RS") {}

std::unique_ptr<TVNScale> TCASCL5000J_RS::Create(TVN80* owner) { return std::make_unique<TCASCL5000J_RS>(owner); }

// A status exchange that fails leaves the port open.
void TCASCL5000J_RS::Connect() {
  Device->Open(false);
  Device->SetReadIntervalTimeout(kReadIntervalMs);
  Device->SetWriteTimeOut(kWriteTimeOutMs);
  Device->SetReadTimeOut(ReadTimeOutMs);
  ReadDecimals();
}

void TCASCL5000J_RS::SendFrame(const uint8_t* buf, int32_t count) {
  const int32_t written = Device->Write(buf, count);
  if (written < count) RaiseShort(written < 0 ? 0 : written, " байт записано");
}

void TCASCL5000J_RS::ReceiveBytes(uint8_t* buf, int32_t count) {
  const int32_t read = Device->Read(buf, count);
  if (read < count) RaiseShort(read < 0 ? 0 : read, " байт прочитано");
}

// Whatever came after an earlier reply, or too late for it, is not this request's reply.
void TCASCL5000J_RS::BeforeExchange() { Device->PurgeInOut(); }

}  // namespace vnkm
