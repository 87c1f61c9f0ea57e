/*
 * Carries the shared CAS-LP dialogue over a serial device: BeginSelect empties both directions and
 * sets the read time-out, after which the bytes of a request pass through SendBuf and RecvBuf in
 * exact counts.
 */
#include "drivers/caslp16/vnScale_CASLP16_RS.h"

#include "comm/CUComm.h"
#include "core/vnError.h"

namespace vnkm {

TCASLP16_RS::TCASLP16_RS(TVN80* owner) : TCASLP16(owner, "TCASLP16_RS") {}

std::unique_ptr<TVNScale> TCASLP16_RS::Create(TVN80* owner) { return std::make_unique<TCASLP16_RS>(owner); }

void TCASLP16_RS::GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                                   int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion,
                                   int32_t& codePage, int32_t& build, std::u16string& description) {
  RaiseNotSupported();
}

// Whatever a request abandoned earlier left on the line goes before the next one starts.
void TCASLP16_RS::BeginSelect() {
  Device->PurgeIn();
  Device->PurgeOut();
  // Set anew at each selection, so a change to ReadTimeOutMs takes effect with the next request.
  Device->SetReadTimeOut(ReadTimeOutMs);
}

void TCASLP16_RS::SendBuf(const uint8_t* buf, int32_t count) { Device->WriteExact(buf, count); }

void TCASLP16_RS::RecvBuf(uint8_t* buf, int32_t count) { Device->ReadExact(buf, count); }

int TCASLP16_RS::ClearAllRefusedError() const { return err::ScaleNotReady; }

}  // namespace vnkm
