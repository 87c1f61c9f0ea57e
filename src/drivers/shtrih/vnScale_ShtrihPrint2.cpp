/*
 * Turns the weight, goods, message, totals, clock and clearing operations of a Штрих-Принт scale
 * into commands that ExecCommand runs. Each command except the poll carries the access password
 * before its own data, which WithPassword puts there. Answers arrive in local arrays and are
 * decoded after the command returns. Between the start and end of adding, goods records collect in
 * Wares, and WriteWareList sends them in packets between two LoadMode commands. The clearing
 * operations start the work with one command and then poll until the scale reports the end, a
 * failure or the time runs out.
 */
#include "drivers/shtrih/vnScale_ShtrihPrint2.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverRange.h"
#include "drivers/shtrih/ShtrihErrors.h"
#include "drivers/shtrih/ShtrihPluRecord.h"
#include "drivers/shtrih/ShtrihSettings.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

constexpr uint8_t kUnstable = 0x98, kCostOverflow = 0x99;
constexpr size_t kWeightAnswer = 11, kCapacityAnswer = 2, kLinesAnswer = 1, kTotalAnswer = 10, kPollAnswer = 3;
constexpr size_t kLineSize = 50;
constexpr int kMaxMessageLines = 12;
constexpr uint8_t kGoodsBusy = 0x01, kGoodsFailed = 0x08, kTotalsBusy = 0x02, kTotalsFailed = 0x10;

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

// There is no bounds check here: the caller must hold at least at + bytes bytes.
uint32_t Little(std::span<const uint8_t> b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A value outside 0..255 is refused rather than cut to its low bits, which would send 256 as 0.
uint8_t OneByte(int32_t value) { return static_cast<uint8_t>(CheckField(value, 0, 0xFF, err::IllegalValue)); }

}  // namespace

uint8_t TShtrihPrint2::ShtrihLRC(std::span<const uint8_t> buf) {
  uint8_t x = 0;
  // The first byte is left out of the sum: for 02 05 39 01 the result is 05 ^ 39 ^ 01 = 3D. An
  // empty or one-byte buffer gives 0.
  for (size_t i = 1; i < buf.size(); ++i) x ^= buf[i];
  return x;
}

std::string TShtrihPrint2::FormatHostAddress(std::span<const uint8_t> r) {
  char text[32];
  // Needs at least 7 bytes in r. The address bytes are swapped within each pair, so b a d c from
  // r[1] on prints as a.b.c.d; the port follows low byte first, 57 04 being 1111. The longest text
  // takes 21 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", r[2], r[1], r[4], r[3], Little(r, 5, 2));
  return text;
}

void TShtrihPrint2::RaiseDeviceError(uint8_t command, uint8_t code, std::span<const uint8_t> data, int otherNumber,
                                     const char* otherSuffix) {
  const std::string text = shtrih::ShtrihErrorText(code);
  // A refused batch packet names the record it stopped at; without those bytes there is no PLU to name.
  if (command == kBatch && data.size() >= 2) {
    // The first two data bytes are the PLU, low byte first: 2C 01 names PLU 300.
    RaiseDriverErrorFmt(DriverErrorCode(err::UnknownHardwareError), Ru("Ответ устройства: %s, PLU: %d").c_str(),
                        text.c_str(), static_cast<int>(Little(data, 0, 2)));
  }
  // For a batch refused without a PLU, the number and suffix given by the caller are replaced; for
  // other commands they are used as passed.
  if (command == kBatch) otherNumber = err::UnknownHardwareError, otherSuffix = ".";
  RaiseDriverError(Ru("Ответ устройства: ") + text + otherSuffix, DriverErrorCode(otherNumber));
}

std::vector<uint8_t> TShtrihPrint2::WithPassword(std::span<const uint8_t> rest) {
  const std::string password = shtrih::AccessPassword();
  std::vector<uint8_t> data(password.begin(), password.end());
  data.insert(data.end(), rest.begin(), rest.end());
  return data;
}

std::string TShtrihPrint2::PasswordOf(uint8_t cmd, std::span<const uint8_t> data) {
  // The poll is the one command sent without a password, so its data must not be taken for one;
  // data shorter than four bytes cannot hold one either.
  if (cmd == kPoll || data.size() < shtrih::kPasswordSize) return {};
  return std::string(data.begin(), data.begin() + shtrih::kPasswordSize);
}

void TShtrihPrint2::SendByte(uint8_t b) { Write(&b, 1); }

void TShtrihPrint2::Execute(uint8_t cmd, std::span<const uint8_t> data) { ExecCommand(cmd, data, {}, {}); }

void TShtrihPrint2::ExecuteWithAnswer(uint8_t cmd, std::span<const uint8_t> data, std::span<uint8_t> answer) {
  ExecCommand(cmd, data, answer, {});
}

int32_t TShtrihPrint2::GetPLUCapacity() {
  // A capacity of 0 is not kept as known: the next call asks the scale again. Any other value is
  // asked for once and reused.
  if (PLUCapacity == 0) {
    std::array<uint8_t, kCapacityAnswer> answer{};
    ExecuteWithAnswer(kCapacity, WithPassword(), answer);
    PLUCapacity = static_cast<int32_t>(Little(answer, 0, 2));
  }
  return PLUCapacity;
}

void TShtrihPrint2::CheckCapacity(int32_t plu) {
  if (plu > GetPLUCapacity()) RaiseError(err::PluOutOfRange);
}

void TShtrihPrint2::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  // Weighing is the only operation that hands ExecCommand a list of tolerated codes; the others
  // pass an empty one.
  static constexpr uint8_t kTolerated[] = {kUnstable, kCostOverflow};
  std::array<uint8_t, kWeightAnswer> answer{};
  ExecCommand(kWeight, WithPassword(), answer, kTolerated);
  // Only the weight is signed: 9C FF is -100 and gives -0.1, while the two prices are read as
  // unsigned hundredths.
  weight = static_cast<int16_t>(Little(answer, 0, 2)) / 1000.0;
  unitPrice = Little(answer, 2, 4) / 100.0;
  totalPrice = Little(answer, 6, 4) / 100.0;
}

void TShtrihPrint2::ReadWare(TVNCustomWare& ware) {
  const uint16_t plu = shtrih::CheckPlu(ware.GetPLU());
  CheckCapacity(plu);
  std::vector<uint8_t> rest;
  PutLittle(rest, plu, 2);
  std::array<uint8_t, shtrih::kAnswerSize> answer{};
  ExecuteWithAnswer(kRead, WithPassword(rest), answer);
  // The ware is filled only after the command has returned, so an error raised by the exchange
  // leaves it unchanged.
  shtrih::DecodeAnswer(answer, ware);
  ware.SetModel(ModelNumber(ModelIndex()));
}

void TShtrihPrint2::DeletePLU(uint16_t plu) {
  std::vector<uint8_t> rest;
  PutLittle(rest, plu, 2);
  Execute(kDelete, WithPassword(rest));
}

// A deletion goes at once, also inside a batch, and is not held to the capacity.
void TShtrihPrint2::WriteWare(TVNCustomWare& ware) {
  const TVNCustomWareRec& rec = ware.Rec();
  if (rec.DeletePLU) {
    // Only the PLU is checked here. The other fields are not encoded, so a bad price or name does
    // not stand in the way of a deletion.
    DeletePLU(shtrih::CheckPlu(rec.PLU));
    return;
  }
  // Encoded even when the record is only queued: a field out of range is then reported for this
  // ware at once, not later from the middle of a batch. The PLU is also known to be in range
  // before it is compared with the capacity.
  const shtrih::Record record = shtrih::EncodeRecord(rec);
  CheckCapacity(rec.PLU);
  if (Adding) {
    Wares.Add(rec);
    return;
  }
  Execute(kWrite, WithPassword(record));
}

void TShtrihPrint2::LoadMode(bool begin) {
  const uint8_t mode = begin ? 1 : 0;
  Execute(kMode, WithPassword(std::span(&mode, 1)));
}

// The end of the loading goes whatever happened before it; the first failure is the one reported.
int32_t TShtrihPrint2::WriteWareList() {
  std::exception_ptr first;
  // A failure leaves the loop at once, so later packets are not sent. With no records queued, the
  // two mode commands still go out but no packet does.
  try {
    LoadMode(true);
    const int32_t count = Wares.Count();
    std::vector<uint8_t> packet;
    TVNCustomWareRec rec;
    for (int32_t i = 0; i < count; ++i) {
      // The first byte of a packet is held for the record count, known only when the packet is
      // closed.
      if (i % kMaxRecordsPerPacket == 0) packet.assign(1, 0);
      Wares.Get(i, rec);
      const shtrih::Record record = shtrih::EncodeRecord(rec);
      packet.insert(packet.end(), record.begin(), record.end());
      // A packet closes when it is full or the list ends. With a maximum of 3, seven records would
      // go as packets of 3, 3 and 1: the last has i = 6, and 6 % 3 + 1 = 1.
      if (i % kMaxRecordsPerPacket == kMaxRecordsPerPacket - 1 || i == count - 1) {
        packet[0] = static_cast<uint8_t>(i % kMaxRecordsPerPacket + 1);
        Execute(kBatch, WithPassword(packet));
      }
    }
  } catch (const Exception&) {
    first = std::current_exception();
  }
  try {
    LoadMode(false);
  } catch (const Exception&) {
    // When the loading has already failed, an error from ending it is dropped so that it does not
    // hide the first one.
    if (!first) throw;
  }
  if (first) std::rethrow_exception(first);
  return 0;
}

int TShtrihPrint2::GetMessageLineCount() {
  std::array<uint8_t, kLinesAnswer> answer{};
  ExecuteWithAnswer(kLines, WithPassword(), answer);
  return answer[0];
}

void TShtrihPrint2::WriteMessage(TVNCustomMessage& message) {
  const auto number = static_cast<uint16_t>(CheckField(message.Number, 0, 0xFFFF, err::BadMessageNumber));
  const int n = GetMessageLineCount();
  if (n == 0) {
    RaiseDriverError(Ru("В оборудовании отключена возможность использования сообщений или не поддерживается в "
                        "данной версии оборудования!"),
                     DriverErrorCode(err::NotSupported));
  }
  // Each line is a command of its own, so a failure part way leaves the earlier lines already
  // sent. Lines beyond the scale's count, or beyond 12, are not sent.
  for (int i = 1; i <= std::min(n, kMaxMessageLines); ++i) {
    std::vector<uint8_t> rest;
    PutLittle(rest, number, 2);
    rest.push_back(static_cast<uint8_t>(i));
    std::string line = message.GetLine(i).substr(0, kLineSize);
    // A shorter line is filled with blanks, so the data is always 53 bytes before the password:
    // number, line and 50 characters.
    line.resize(kLineSize, ' ');
    rest.insert(rest.end(), line.begin(), line.end());
    Execute(kMessage, WithPassword(rest));
  }
}

void TShtrihPrint2::ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) {
  std::vector<uint8_t> rest;
  PutLittle(rest, shtrih::CheckPlu(plu), 2);
  std::array<uint8_t, kTotalAnswer> answer{};
  ExecuteWithAnswer(kTotal, WithPassword(rest), answer);
  // The sum comes before the weight in the answer, unlike in the weight reply: 10 27 00 00 here is
  // 10000, which gives 100.00.
  totalPrice = Little(answer, 0, 4) / 100.0;
  weight = Little(answer, 4, 4) / 1000.0;
  salesQuantity = static_cast<int32_t>(Little(answer, 8, 2));
}

void TShtrihPrint2::ClearPLU() {
  Execute(kClearPlu, WithPassword());
  // The command only starts the clearing; the goods bits of the status tell when it is over.
  // ClearAllTotal waits on the totals bits in the same way.
  WaitClearDone(kGoodsBusy, kGoodsFailed);
}

void TShtrihPrint2::ClearAllTotal() {
  Execute(kClearAll, WithPassword());
  WaitClearDone(kTotalsBusy, kTotalsFailed);
}

// On the tick count: a change of the wall clock neither cuts the wait short nor stretches it.
void TShtrihPrint2::WaitClearDone(uint8_t busyMask, uint8_t errorMask) {
  platform::IClock& clock = platform::Clock();
  const uint64_t deadline = clock.Ticks() + kClearTimeoutMs;
  for (;;) {
    std::array<uint8_t, kPollAnswer> answer{};
    ExecCommand(kPoll, {}, answer, {});
    const uint8_t status = answer[2];
    // The error bit is tested first, so a status with both bits set is a failure and not a reason
    // to wait.
    if (status & errorMask) RaiseDriverError(Ru("Ошибка очистки базы."), DriverErrorCode(err::DriverSpecific));
    if ((status & busyMask) == 0) return;
    // The deadline is looked at only after a poll that still says busy, so there is at least one
    // poll, and a clearing found finished late still counts as done.
    if (clock.Ticks() >= deadline) {
      RaiseDriverError(Ru("Истек тайм-аут очистки базы."), DriverErrorCode(err::DriverSpecific));
    }
    clock.Sleep(kPollPauseMs);
  }
}

void TShtrihPrint2::SetDate() {
  const uint8_t day = OneByte(Day), month = OneByte(Month);
  // Only the last two digits are sent: 2024 goes as 24 and 2005 as 5. The check comes before the
  // remainder, so a negative year is refused.
  const auto year = static_cast<uint8_t>(CheckField(Year, 0, 0x7FFFFFFF, err::IllegalValue) % 100);
  const uint8_t rest[] = {day, month, year};
  Execute(kDate, WithPassword(rest));
}

void TShtrihPrint2::SetTime() {
  // All three values are checked before the command is built, so one that does not fit a byte
  // means nothing is sent.
  const uint8_t rest[] = {OneByte(Hour), OneByte(Minute), OneByte(Second)};
  Execute(kTime, WithPassword(rest));
}

}  // namespace vnkm
