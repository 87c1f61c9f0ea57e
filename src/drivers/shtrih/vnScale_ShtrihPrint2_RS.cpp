#include "drivers/shtrih/vnScale_ShtrihPrint2_RS.h"

#include <algorithm>
#include <exception>

#include "comm/CUComm.h"
#include "core/vnError.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

// Enough to take in any reply still on its way; a line that never goes quiet does not hold the
// command back for longer.
constexpr int kSettleRounds = 16;

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

[[noreturn]] void RaiseTooLong() {
  RaiseDriverError(Ru("Размер передаваемых данных превышает максимальный размер сообщения."),
                   DriverErrorCode(err::WriteRestart));
}

bool InByteArray(std::span<const uint8_t> a, uint8_t b) { return std::find(a.begin(), a.end(), b) != a.end(); }

}  // namespace

TShtrihPrint2_RS::TShtrihPrint2_RS(TVN80* owner) : TShtrihPrint2(owner, "TShtrihPrint2_RS") {}

std::unique_ptr<TVNScale> TShtrihPrint2_RS::Create(TVN80* owner) { return std::make_unique<TShtrihPrint2_RS>(owner); }

void TShtrihPrint2_RS::SetTimeout(uint32_t ms) {
  if (Device->ReadTimeOut() != ms) Device->SetReadTimeOut(ms);
}

void TShtrihPrint2_RS::Write(const uint8_t* buf, int32_t count) { Device->WriteExact(buf, count); }

void TShtrihPrint2_RS::Discard() { Device->Read(Junk.data(), static_cast<int32_t>(Junk.size())); }

void TShtrihPrint2_RS::Settle() {
  for (int round = 0; round < kSettleRounds; ++round) {
    if (Device->Read(Junk.data(), static_cast<int32_t>(Junk.size())) <= 0) {
      Unsettled = false;
      return;
    }
  }
}

void TShtrihPrint2_RS::ExecCommand(uint8_t cmd, std::span<const uint8_t> data, std::span<uint8_t> answer,
                                   std::span<const uint8_t> tolerated) {
  // LEN holds the command byte and the data in one byte: a longer frame could not say its length.
  if (data.size() > kMaxData) RaiseTooLong();
  const std::string password = PasswordOf(cmd, data);
  if (!password.empty()) Device->DumpSecret = password;
  std::exception_ptr last;
  for (uint32_t timeout : kAttemptTimeoutsMs) {
    SetTimeout(timeout);
    // A reply given up earlier must not answer this command.
    if (Unsettled) {
      Settle();
    } else {
      Device->PurgeIn();
    }
    bool stxTaken = false;
    try {
      stxTaken = SendFrame(cmd, data);
    } catch (const Exception&) {
      Unsettled = true;
      throw;
    }
    try {
      ReceiveReply(cmd, answer, tolerated, stxTaken);
      return;
    } catch (const EDriverError&) {
      last = std::current_exception();
    }
  }
  std::rethrow_exception(last);
}

bool TShtrihPrint2_RS::SendFrame(uint8_t cmd, std::span<const uint8_t> data) {
  const size_t n = data.size();
  TxBuf[0] = kStx;
  TxBuf[1] = static_cast<uint8_t>(n + 1);
  TxBuf[2] = cmd;
  std::copy(data.begin(), data.end(), TxBuf.begin() + 3);
  TxBuf[3 + n] = ShtrihLRC(std::span(TxBuf).first(3 + n));
  std::exception_ptr last;
  for (int send = 0; send < kFrameSends; ++send) {
    try {
      Write(TxBuf.data(), static_cast<int32_t>(n + 4));
      uint8_t b = 0;
      Device->ReadExact(&b, 1);
      if (b == kAck) return false;
      // The scale took the frame and its ACK was lost on the line: this is its reply beginning.
      if (b == kStx) return true;
      if (b == kNak) {
        RaiseDriverError(Ru("Неверный формат команды, либо сообщение некорректно передано."),
                         DriverErrorCode(err::WriteRestart));
      }
      // Noise, or a late byte: the frame's own ACK may still come, and must not answer the next send.
      Settle();
      RaiseDriverErrorFmt(DriverErrorCode(err::WriteRestart), Ru("Некорректное подтверждение от весов: 0x%.2X.").c_str(),
                          b);
    } catch (const EDriverError&) {
      last = std::current_exception();
    }
  }
  std::rethrow_exception(last);
}

void TShtrihPrint2_RS::ReceiveReply(uint8_t cmd, std::span<uint8_t> answer, std::span<const uint8_t> tolerated,
                                    bool stxTaken) {
  Unsettled = true;
  uint8_t len = 0;
  for (int read = 0;; ++read) {
    std::exception_ptr failure;
    try {
      if (stxTaken) {
        RxBuf[0] = kStx;
        Device->ReadExact(RxBuf.data() + 1, 1);
        stxTaken = false;
      } else {
        Device->ReadExact(RxBuf.data(), 2);
      }
      if (RxBuf[0] != kStx) {
        RaiseDriverErrorFmt(DriverErrorCode(err::ReceiveError), Ru("Некорректный ответ от весов: 0x%.2X.").c_str(),
                            RxBuf[0]);
      }
      len = RxBuf[1];
      Device->ReadExact(RxBuf.data() + 2, len + 1);
      // The echo and the error byte at least.
      if (len < 2) RaiseError(err::ReceiveError);
      if (RxBuf[2] != cmd) {
        RaiseDriverErrorFmt(DriverErrorCode(err::UnknownHardwareError),
                            Ru("Код ответа 0x%.2X не соответствует коду запроса 0x%.2X.").c_str(), RxBuf[2], cmd);
      }
      if (ShtrihLRC(std::span(RxBuf).first(len + 2u)) != RxBuf[len + 2u]) RaiseError(err::ReceiveError);
      SendByte(kAck);
      break;
    } catch (const EDriverError&) {
      failure = std::current_exception();
    }
    Discard();
    SendByte(kNak);
    if (read == kFrameReads - 1) std::rethrow_exception(failure);
    SendByte(kEnq);
    uint8_t b = 0;
    Device->ReadExact(&b, 1);
    if (b != kAck) {
      RaiseDriverErrorFmt(DriverErrorCode(err::UnknownHardwareError),
                          Ru("Некорректный ответ на служебную команду ENQ: 0x%.2X.").c_str(), b);
    }
    SendByte(kAck);
  }
  Unsettled = false;
  const auto replyData = std::span<const uint8_t>(RxBuf).subspan(4, len - 2u);
  const uint8_t error = RxBuf[3];
  if (error != 0 && !InByteArray(tolerated, error)) RaiseDeviceError(cmd, error, replyData, err::UnknownHardwareError, ".");
  if (replyData.size() < answer.size()) RaiseError(err::ReceiveError);
  std::copy_n(replyData.begin(), answer.size(), answer.begin());
}

// Only the input is dropped: output still waiting is the ACK the scale is owed for its last reply.
void TShtrihPrint2_RS::GetStatus() {
  // The reply of a command given up may still come: it must not answer the ENQ.
  if (Unsettled) Settle();
  for (int round = 0; round < 3; ++round) {
    Device->PurgeIn();
    SendByte(kEnq);
    uint8_t b = 0;
    Device->ReadExact(&b, 1);
    if (b == kNak) return;
    if (b != kAck) {
      RaiseDriverErrorFmt(DriverErrorCode(err::UnknownHardwareError),
                          Ru("Некорректный ответ на служебную команду ENQ: 0x%.2X.").c_str(), b);
    }
    // The scale holds an answer nobody took: take it in and let it go.
    Discard();
    Device->PurgeIn();
    SendByte(kAck);
  }
  RaiseDriverError(Ru("Устройство не готово. Повторите запрос."), DriverErrorCode(err::UnknownHardwareError));
}

}  // namespace vnkm
