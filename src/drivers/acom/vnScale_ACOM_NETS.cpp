#include "drivers/acom/vnScale_ACOM_NETS.h"

#include <algorithm>
#include <span>

#include "comm/CUComm.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "platform/Clock.h"

namespace vnkm {
namespace {

constexpr int kHandshakeTries = 3;
constexpr int kWriteAttempts = 3;
constexpr int kReadAttempts = 3;
// Enough to take in the rest of any reply; a line that never goes quiet does not hold the
// recovery back for longer.
constexpr int kSettleRounds = 16;
constexpr uint32_t kAckPauseMs = 30;
constexpr uint32_t kReadPauseMs = 100;
constexpr uint32_t kRecoveryPauseMs = 2000;
constexpr int32_t kModelIndex = 7;

void Pause(uint32_t ms) { platform::Clock().Sleep(ms); }

bool Is(const EDriverError& e, int number) { return e.ErrorCode() == DriverErrorCode(number); }

}  // namespace

TACOM_RS::TACOM_RS(TVN80* owner) : TVNScale(owner, "TACOM_RS") {}

std::unique_ptr<TVNScale> TACOM_RS::Create(TVN80* owner) { return std::make_unique<TACOM_RS>(owner); }

void TACOM_RS::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  GetStatus();
  TVNScale::ReadWeight(weight, unitPrice, totalPrice);
}

// The scale shows no messages; the host's message is taken without a word to it.
void TACOM_RS::WriteMessage(TVNCustomMessage& message) {}

void TACOM_RS::GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                                int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage,
                                int32_t& build, std::u16string& description) {
  RaiseNotSupported();
}

// Each try starts on an emptied line, so that nothing an earlier exchange left answers its ENQ.
// Only output that did not go is dropped: the EOT that closed the last exchange, or the last try,
// may still be on its way, and the scale is owed it.
void TACOM_RS::Handshake() {
  Device->SetReadTimeOut(ReadTimeOutMs);
  for (int attempt = 0; attempt < kHandshakeTries; ++attempt) {
    Device->PurgeIn();
    if (OutputStuck) {
      Device->PurgeOut();
      OutputStuck = false;
    }
    TxByte = acom::kEnq;
    try {
      Write(&TxByte, 1);
      Device->ReadExact(&RxByte, 1);
    } catch (const EDriverError&) {
      TxByte = acom::kEot;
      Write(&TxByte, 1);
      continue;
    }
    if (RxByte == acom::kAck) return;
  }
  RaiseError(err::NoConnection);
}

void TACOM_RS::Write(const uint8_t* buf, int32_t count) {
  try {
    Device->WriteExact(buf, count);
  } catch (const Exception&) {
    OutputStuck = true;
    throw;
  }
}

void TACOM_RS::Send(const std::string& frame) {
  std::copy(frame.begin(), frame.end(), TxBuf.begin());
  Write(TxBuf.data(), static_cast<int32_t>(frame.size()));
}

void TACOM_RS::SendByte(uint8_t b) {
  TxBuf[0] = b;
  Write(TxBuf.data(), 1);
}

void TACOM_RS::Answer() {
  Device->ReadExact(RxBuf.data(), 1);
  if (RxBuf[0] == acom::kAck) return;
  if (RxBuf[0] == acom::kOutOfRange) RaiseError(err::PluOutOfRange);
  RaiseError(err::Unknown);
}

template <class Body>
void TACOM_RS::WithClosingEot(Body body) {
  try {
    body();
  } catch (const Exception&) {
    // The exchange's own failure is the one that counts.
    try {
      SendByte(acom::kEot);
    } catch (const Exception&) {
    }
    throw;
  }
  SendByte(acom::kEot);
}

void TACOM_RS::WritePLU(const std::string& frame) {
  Handshake();
  WithClosingEot([&] {
    Send(frame);
    Answer();
  });
}

void TACOM_RS::WriteWare(TVNCustomWare& ware) {
  const std::string frame = acom::SerialWriteFrame(ware.Rec());
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    try {
      WritePLU(frame);
      return;
    } catch (const Exception&) {
      // Whatever it was, a refusal included, the next attempt starts at once.
    }
  }
  RaiseDriverError(ErrorText(err::UnknownHardwareError) + "(10)", DriverErrorCode(err::UnknownHardwareError));
}

bool TACOM_RS::ReadPLU(TVNCustomWare& ware, const std::string& request) {
  Handshake();
  Send(request);
  Device->ReadExact(RxBuf.data(), 1);
  if (RxBuf[0] == acom::kEot) RaiseError(err::BadPlu);
  ReplyBroken = true;
  Device->ReadExact(RxBuf.data() + 1, 5);
  const int32_t n = acom::PayloadLength(std::span(RxBuf).subspan(3, 3), acom::kSerialMaxPayload);
  Device->ReadExact(RxBuf.data(), n + static_cast<int32_t>(acom::kSerialTrailer));
  const acom::RecordFields fields = acom::DecodeSerialReply(std::span(RxBuf).first(static_cast<size_t>(n)));
  ReplyBroken = false;
  Pause(kAckPauseMs);
  SendByte(acom::kAck);
  Device->ReadExact(&RxByte, 1);
  acom::ApplyRecord(fields, ware, true);
  ware.SetModel(ModelNumber(kModelIndex));
  Pause(kReadPauseMs);
  return true;
}

void TACOM_RS::Settle() {
  Device->SetReadTimeOut(ReadTimeOutMs);
  for (int round = 0; round < kSettleRounds; ++round) {
    if (Device->Read(RxBuf.data(), static_cast<int32_t>(RxBuf.size())) <= 0) return;
  }
}

void TACOM_RS::ReadWare(TVNCustomWare& ware) {
  const std::string request = acom::SerialReadRequest(ware.GetPLU());
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    ReplyBroken = false;
    try {
      ReadPLU(ware, request);
      return;
    } catch (const EDriverError& e) {
      if (Is(e, err::BadPlu)) throw;
    } catch (const Exception&) {
      // A reply that does not read: as any other failed attempt.
    }
    // The recovery; its own failure ends the read.
    Pause(kRecoveryPauseMs);
    if (ReplyBroken) Settle();
    Handshake();
    SendByte(acom::kEot);
  }
  RaiseError(err::NoConnection);
}

void TACOM_RS::ClearPLU() {
  const std::string frame = acom::SerialClearFrame();
  Handshake();
  WithClosingEot([&] {
    Send(frame);
    Answer();
  });
}

void TACOM_RS::GetStatus() {
  Handshake();
  TxByte = acom::kEot;
  Write(&TxByte, 1);
}

}  // namespace vnkm
