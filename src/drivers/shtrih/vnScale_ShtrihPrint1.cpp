/*
 * Carries out the operations of the first-generation label scales as exchanges of one command and
 * one reply. An operation checks its input and then works inside Guard: Command fills Frame, has
 * the transport send it and receive the reply, and a decoder checks and reads the result. Command
 * and reply share Frame, so the span that Command returns must be used before the next command
 * goes out. Unsettled carries the news of an unfinished exchange to the next command, which passes
 * it to Drain.
 */
#include "drivers/shtrih/vnScale_ShtrihPrint1.h"

#include <algorithm>
#include <cstdio>

#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverRange.h"
#include "drivers/shtrih/ShtrihPluRecord.h"
#include "drivers/shtrih/ShtrihPrint1Tables.h"
#include "drivers/shtrih/ShtrihSettings.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

constexpr uint8_t kGoodsBusy = 0x01, kGoodsFailed = 0x08;

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

// Bytes past the end count as zero, so callers check the length first to keep a short reply from
// passing as real zeros.
uint32_t Little(std::span<const uint8_t> b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    const size_t k = at + static_cast<size_t>(i);
    v = v << 8 | (k < b.size() ? b[k] : 0);
  }
  return v;
}

void PutLittle(uint8_t* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void TShtrihPrint1::Fail(const std::string& text) { throw Exception(text); }

void TShtrihPrint1::FailByte(const char* utf8Text, uint8_t b) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%.2X", b);
  Fail(Ru(utf8Text) + hex);
}

void TShtrihPrint1::FailLength() { Fail(Ru("Некорректная длина сообщения от устройства")); }

void TShtrihPrint1::RaiseUnknown(const std::string& text) {
  RaiseDriverError(ErrorText(err::UnknownHardwareError) + " \"" + text + "\"",
                   DriverErrorCode(err::UnknownHardwareError));
}

void TShtrihPrint1::CheckReply(std::span<const uint8_t> reply, size_t minLen) {
  // The error byte is looked at before the length: a refusal may come without data, and the
  // scale's own error says more than a length failure.
  if (reply.size() >= 2) shtrih1::RaiseDeviceError(reply[1]);
  if (reply.size() < minLen) FailLength();
}

void TShtrihPrint1::DecodeWeight(std::span<const uint8_t> reply, double& weight, double& unitPrice,
                                 double& totalPrice) {
  // CheckReply raises for any reply this short, so the ten data bytes read below are present.
  if (reply.size() < kWeightLen) CheckReply(reply, kWeightLen);
  const auto data = reply.subspan(2);
  // The cast makes the 16 bits signed: 9C FF is 0xFF9C, which is -100 and gives -0.1.
  weight = static_cast<int16_t>(Little(data, 0, 2)) / 1000.0;
  unitPrice = Little(data, 2, 4) / 100.0;
  totalPrice = Little(data, 6, 4) / 100.0;
}

int32_t TShtrihPrint1::DecodeCapacity(std::span<const uint8_t> reply) {
  CheckReply(reply, kCapacityLen);
  return static_cast<int32_t>(Little(reply, 2, 2));
}

void TShtrihPrint1::DecodeWare(std::span<const uint8_t> reply, TVNCustomWare& ware) {
  CheckReply(reply, kReadLen);
  const auto answer = reply.subspan(2, shtrih::kAnswerSize);
  shtrih::DecodeAnswer(answer, ware);
  // DecodeAnswer has just stored the price as unsigned. Read again as signed, FF FF FF FF gives
  // -0.01 instead of 42949672.95.
  ware.Rec().Price = static_cast<int32_t>(Little(answer, 60, 4)) / 100.0;
}

int TShtrihPrint1::DecodeLineCount(std::span<const uint8_t> reply) {
  CheckReply(reply, kLinesLen);
  return reply[2];
}

uint8_t TShtrihPrint1::DecodeStatus(std::span<const uint8_t> reply) {
  CheckReply(reply, kPollLen);
  return reply[4];
}

std::span<const uint8_t> TShtrihPrint1::Command(uint8_t cmd, std::span<const uint8_t> rest, bool password) {
  Drain(Unsettled);
  Frame[2] = cmd;
  size_t n = 1;
  if (password) {
    n += shtrih1::GetPassword(Frame.data() + 3);
    Secret.assign(Frame.begin() + 3, Frame.begin() + 3 + static_cast<ptrdiff_t>(shtrih::kPasswordSize));
  }
  // n counts the command byte and the password, so the data starts at Frame[7], or at Frame[3]
  // when no password is sent.
  std::copy(rest.begin(), rest.end(), Frame.begin() + 2 + static_cast<ptrdiff_t>(n));
  n += rest.size();
  // Set before sending and cleared only after the echo matches, so a failure anywhere between
  // makes the next command drain a late reply as well.
  Unsettled = true;
  SendFrame(n);
  const uint8_t len = ReceiveFrame();
  // A reply to another command is a late one: the one due may still come.
  if (len >= 1 && Frame[2] != cmd) FailByte("Некорректное сообщение от устройства: ", Frame[2]);
  Unsettled = false;
  // A reply of length 0 has no echo to compare and gets this far; the minimum length in CheckReply
  // is what stops it.
  return std::span<const uint8_t>(Frame).subspan(2, len);
}

int32_t TShtrihPrint1::GetPLUCapacity() {
  if (PLUCapacity == 0) PLUCapacity = DecodeCapacity(Command(kCapacity));
  return PLUCapacity;
}

void TShtrihPrint1::CheckCapacity(int32_t plu) {
  if (plu > GetPLUCapacity()) RaiseError(err::PluOutOfRange);
}

void TShtrihPrint1::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  Guard(1, [&] {
    GetStatus();
    DecodeWeight(Command(kWeight), weight, unitPrice, totalPrice);
  });
}

void TShtrihPrint1::ReadWare(TVNCustomWare& ware) {
  const uint16_t plu = shtrih::CheckPlu(ware.GetPLU());
  uint8_t rest[2];
  PutLittle(rest, plu, 2);
  Guard(kTries, [&] {
    // The capacity may need an exchange of its own, so it is asked inside Guard, where a failed
    // one is tried again.
    CheckCapacity(plu);
    DecodeWare(Command(kRead, rest), ware);
    ware.SetModel(ModelNumber(ModelIndex()));
  });
}

// Every record goes at once, also between BeginAdd and EndAdd: this scale takes no batch.
void TShtrihPrint1::WriteWare(TVNCustomWare& ware) {
  const TVNCustomWareRec& rec = ware.Rec();
  const uint16_t plu = shtrih::CheckPlu(rec.PLU);
  if (rec.DeletePLU) {
    uint8_t rest[2];
    PutLittle(rest, plu, 2);
    Guard(kTries, [&] {
      // The scale holds no such PLU: there is nothing to delete.
      if (plu > GetPLUCapacity()) return;
      CheckReply(Command(kDelete, rest), kAckLen);
    });
    return;
  }
  // Encoded before Guard, so a field out of range raises before anything is sent for this record.
  const shtrih::Record record = shtrih::EncodeRecord(rec);
  Guard(kTries, [&] {
    CheckCapacity(plu);
    CheckReply(Command(kWrite, record), kAckLen);
  });
}

void TShtrihPrint1::WriteMessage(TVNCustomMessage& message) {
  const auto number = static_cast<uint16_t>(CheckField(message.Number, 0, 0xFFFF, err::BadMessageNumber));
  Guard(kTries, [&] {
    const int count = std::min(DecodeLineCount(Command(kLines)), kMaxMessageLines);
    if (count == 0) RaiseError(err::NotSupported);
    for (int i = 1; i <= count; ++i) {
      uint8_t rest[3 + kLineSize];
      PutLittle(rest, number, 2);
      rest[2] = static_cast<uint8_t>(i);
      std::string line = message.GetLine(i).substr(0, kLineSize);
      line.resize(kLineSize, ' ');
      std::copy(line.begin(), line.end(), rest + 3);
      CheckReply(Command(kMessage, rest), kAckLen);
    }
  });
}

void TShtrihPrint1::ClearPLU() {
  // One try only: a failure in any of the polls must not start the clearing over again.
  Guard(1, [&] {
    CheckReply(Command(kClearPlu), kAckLen);
    platform::IClock& clock = platform::Clock();
    for (int poll = 1; poll <= kClearPolls; ++poll) {
      const uint8_t status = DecodeStatus(Command(kPoll, {}, false));
      // Failure is tested before busy, so a status of 0x09, with both bits set, ends the wait as
      // an error.
      if (status & kGoodsFailed) RaiseUnknown(Ru("Ошибка очистки базы"));
      if ((status & kGoodsBusy) == 0) return;
      // There is no pause after the last poll: 1000 polls make 999 pauses of 100 ms, about 100
      // seconds besides the exchanges.
      if (poll < kClearPolls) clock.Sleep(kPollPauseMs);
    }
    // Still busy: the goods base may not be empty, which is not a success.
    Fail(Ru("Истек тайм-аут очистки базы"));
  });
}

}  // namespace vnkm
