// Both first-generation Штрих-Принт drivers over lines in memory, on injected time: every failure
// with its number, text and time, the commands each sends, the retries; stale and late replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/CUCommDevTCPClient.h"
#include "drivers/shtrih/Shtrih1TestSupport.h"
#include "emulators/Emulator.h"

namespace vnkm {
namespace {

using namespace shtrih1test;
using emu::Hex;

// The receive failure of a datagram that did not come within the time-out.
const std::string kNoDatagram = "@timeout";

struct FaultCase {
  const char* what;
  int32_t model;
  const char* operation;  // "weight", "status", "read", "write", "delete", "message", "clear"
  std::vector<std::string> frames, enqs;
  int error;
  std::string text;      // UTF-8, the whole message
  uint64_t ms;           // the time the failure takes, on the injected clock
  std::string commands;  // the commands that went out, in order
  uint8_t scripted = 0;  // the command whose frames the script answers (0: all)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class Shtrih1Faults : public Shtrih1Memory, public testing::WithParamInterface<FaultCase> {};

std::vector<FaultCase> Cases() {
  const std::string R = "\x58", W = "\x57", M = "\xD2", C = "\xD0";
  const std::string weightReply = SerialFrame(H("39 00") + GoodData(0x39));
  const std::string badCheck = weightReply.substr(0, weightReply.size() - 1) + B(weightReply.back() ^ 1);
  const std::string held = H("0B A8 C0 05 01 88 13");
  const std::string length = Unknown("Некорректная длина сообщения от устройства");
  const std::string badData = Unknown("Некорректные данные от устройства");
  auto n = [](int count, const std::string& s) { return std::vector<std::string>(static_cast<size_t>(count), s); };
  std::vector<std::string> busy = n(TShtrihPrint1::kClearPolls, ACK + SerialFrame(H("12 00 00 00 01")));
  return {
      // A reply taken whole but too short leaves nothing on the line: the tries follow at once; a try
      // that failed with its reply perhaps still coming lets the line go quiet first.
      // --- serial: the frame's handshake ---
      {"serial: no ACK to the frame", kSerial, "read", {kSilent}, {}, err::NoConnection, "Нет связи", 1000, R},
      {"serial: NAK to both sends fails the try; three tries, the line let settle between", kSerial, "read",
       n(6, NAK), {}, err::UnknownHardwareError, Unknown("Сообщение не передано"), 2 * 1000, Times(6, R)},
      {"serial: another byte for the ACK", kSerial, "read", n(3, "\x07"), {}, err::UnknownHardwareError,
       Unknown("Некорректное сообщение от устройства: 07"), 2 * 1000, Times(3, R)},
      // --- serial: the reply, three reads ---
      {"serial: a wrong check byte, every read", kSerial, "read", {ACK + badCheck}, n(2, ACK + badCheck),
       err::ReceiveError, "Ошибка при получении данных", 0, R},
      {"serial: ENQ answered with NAK", kSerial, "read", {ACK + badCheck}, {NAK}, err::IllegalValue,
       "Недопустимое значение", 0, R},
      {"serial: no reply after the ACK, nor to the ENQ", kSerial, "read", {ACK}, {kSilent}, err::NoConnection,
       "Нет связи", 2 * 1000, R},
      {"serial: LEN beyond the bytes that come, nor to the ENQ", kSerial, "read", {ACK + H("02 FF 58 00 01 02")},
       {kSilent}, err::NoConnection, "Нет связи", 2 * 1000, R},
      {"serial: a reply that is not a frame, three tries of three reads", kSerial, "read", n(3, ACK + H("07 00")),
       n(6, ACK + H("07 00")), err::UnknownHardwareError, Unknown("Некорректное сообщение от устройства: 07"),
       2 * 1000, Times(3, R)},
      {"serial: the reply of another command", kSerial, "read", n(3, ACK + weightReply), {}, err::UnknownHardwareError,
       Unknown("Некорректное сообщение от устройства: 39"), 2 * 1000, Times(3, R)},
      {"serial: LEN 0", kSerial, "write", n(3, ACK + H("02 00 00")), {}, err::UnknownHardwareError, length, 0,
       Times(3, W)},
      {"serial: a read reply shorter than the record", kSerial, "read", n(3, ACK + SerialFrame(H("58 00 01 02"))), {},
       err::UnknownHardwareError, length, 0, Times(3, R)},
      {"serial: a capacity reply without its number", kSerial, "read", n(3, ACK + SerialFrame(H("D0 00 A0"))), {},
       err::UnknownHardwareError, length, 0, Times(3, C), 0xD0},
      // --- serial: the weight, after the status ---
      {"serial weight: a reply shorter than its layout", kSerial, "weight", {ACK + SerialFrame(H("39 00 E8 03 10 27"))},
       {}, err::UnknownHardwareError, length, 0, "\x39"},
      {"serial weight: a short reply with its error", kSerial, "weight", {ACK + SerialFrame(H("39 98"))}, {},
       err::UnstableWeight, "Вес нестабилен(Вес не фиксирован)", 0, "\x39"},
      {"serial weight: the status ACK three times", kSerial, "weight", {}, n(3, ACK), err::ScaleNotReady,
       "Весы не готовы к обмену информацией", 3 * 2000, ""},
      {"serial weight: no status answer", kSerial, "weight", {}, {kSilent}, err::NoConnection, "Нет связи", 2000, ""},
      {"serial weight: another status byte", kSerial, "weight", {}, {"\x07"}, err::UnknownHardwareError,
       Unknown("Некорректное сообщение от устройства: 07"), 0, ""},
      {"serial status: ACK three times", kSerial, "status", {}, n(3, ACK), err::ScaleNotReady,
       "Весы не готовы к обмену информацией", 3 * 2000, ""},
      {"serial status: no answer", kSerial, "status", {}, {kSilent}, err::NoConnection, "Нет связи", 2000, ""},
      // --- serial: device errors, never tried again ---
      {"serial: a price the scale refuses", kSerial, "write", {ACK + SerialFrame(H("57 83"))}, {}, err::BadPrice,
       "Неверная Цена(Неверная цена товара)", 0, W},
      {"serial: an unlisted device error", kSerial, "write", {ACK + SerialFrame(H("57 07"))}, {},
       err::UnknownHardwareError, "Неизвестная ошибка оборудования", 0, W},
      {"serial: PLU not in the table", kSerial, "read", {ACK + SerialFrame(H("58 8B"))}, {}, err::BadPlu,
       "Неверный номер PLU(Таблица товаров пуста)", 0, R},
      {"serial: a delete refused", kSerial, "delete", {ACK + SerialFrame(H("54 01"))}, {}, err::PrinterError,
       "Ошибка печатающего устройства(Нет бумаги)", 0, "\x54"},
      // --- serial: messages ---
      {"serial message: no lines", kSerial, "message", {ACK + SerialFrame(H("D2 00 00"))}, {}, err::NotSupported,
       "Не поддерживается в данной версии оборудования", 0, M},
      {"serial message: a count reply without its count", kSerial, "message", n(3, ACK + SerialFrame(H("D2 00"))), {},
       err::UnknownHardwareError, length, 0, Times(3, M)},
      {"serial message: a line refused", kSerial, "message", {ACK + SerialFrame(H("52 87"))}, {}, err::BadMessageNumber,
       "", 0, "\xD2\x52", 0x52},
      // --- serial: the clear ---
      {"serial clear: the scale reports the clear failed", kSerial, "clear", {ACK + SerialFrame(H("12 00 00 00 08"))},
       {}, err::UnknownHardwareError, Unknown("Ошибка очистки базы"), 0, "\x18\x12", 0x12},
      {"serial clear: still busy after every poll", kSerial, "clear", busy, {}, err::UnknownHardwareError,
       Unknown("Истек тайм-аут очистки базы"), (TShtrihPrint1::kClearPolls - 1) * 100ull,
       "\x18" + Times(TShtrihPrint1::kClearPolls, "\x12"), 0x12},
      {"serial clear: a poll reply without its status", kSerial, "clear", {ACK + SerialFrame(H("12 00 00"))}, {},
       err::UnknownHardwareError, length, 0, "\x18\x12", 0x12},
      {"serial clear: refused", kSerial, "clear", {ACK + SerialFrame(H("18 0A"))}, {}, err::UnknownHardwareError, "", 0,
       "\x18"},
      // --- UDP ---
      {"UDP: no reply, three tries", kUdp, "read", n(3, kSilent), {}, err::UnknownHardwareError, kNoDatagram,
       3 * 2000, Times(3, R)},
      {"UDP: a size that is not LEN + 2, acknowledged with NAK", kUdp, "write", n(3, H("03 05 57 00 00 00")), {},
       err::UnknownHardwareError, badData, 0, Times(3, W)},
      {"UDP: one byte, shorter than the header", kUdp, "read", n(3, STX), {}, err::UnknownHardwareError, badData, 0,
       Times(3, R)},
      {"UDP: another start byte", kUdp, "read", n(3, H("07 02 58 00")), {}, err::UnknownHardwareError,
       Unknown("Некорректное сообщение от устройства: 07"), 0, Times(3, R)},
      {"UDP: the reply of another command", kUdp, "read", n(3, Datagram(H("39 00") + GoodData(0x39))), {},
       err::UnknownHardwareError, Unknown("Некорректное сообщение от устройства: 39"), 0, Times(3, R)},
      {"UDP: LEN 1", kUdp, "write", n(3, H("02 01 57")), {}, err::UnknownHardwareError, length, 0, Times(3, W)},
      {"UDP: a price the scale refuses", kUdp, "write", {Datagram(H("57 83"))}, {}, err::BadPrice,
       "Неверная Цена(Неверная цена товара)", 0, W},
      {"UDP weight: a reply shorter than its layout", kUdp, "weight", {Datagram(H("39 00 E8 03"))}, {},
       err::UnknownHardwareError, length, 0, "\x39"},
      {"UDP weight: no status answer", kUdp, "weight", {}, {kSilent}, err::NoConnection, "Нет связи", 2000, ""},
      {"UDP weight: held by another host", kUdp, "weight", {}, {held}, err::UnknownHardwareError,
       Unknown("Идет обмен с хостом по адресу: 192.168.1.5:5000"), 0, ""},
      {"UDP weight: a held answer too short for its address", kUdp, "weight", {}, {held.substr(0, 5)},
       err::UnknownHardwareError, badData, 0, ""},
      {"UDP weight: NAK to the status", kUdp, "weight", {}, {NAK}, err::UnknownHardwareError,
       Unknown("Получено сообщение \"NAK\""), 0, ""},
      {"UDP status: no answer", kUdp, "status", {}, {kSilent}, err::NoConnection, "Нет связи", 2000, ""},
      {"UDP clear: still busy after every poll", kUdp, "clear", n(TShtrihPrint1::kClearPolls, Datagram(H("12 00 00 00 01"))),
       {}, err::UnknownHardwareError, Unknown("Истек тайм-аут очистки базы"), (TShtrihPrint1::kClearPolls - 1) * 100ull,
       "\x18" + Times(TShtrihPrint1::kClearPolls, "\x12"), 0x12},
  };
}

TEST_P(Shtrih1Faults, FailsWithItsNumberTextAndTime) {
  const FaultCase& c = GetParam();
  Start(c.model);
  if (c.scripted != 0xD0) KnowCapacity();
  scale_->frames.assign(c.frames.begin(), c.frames.end());
  scale_->scripted = c.scripted;
  scale_->enqs.assign(c.enqs.begin(), c.enqs.end());
  std::string text = Ru(c.text.c_str());
  if (c.text == kNoDatagram) {
    text = Ru(Unknown(" Не получено сообщение от весов. ").c_str());
    text.insert(text.size() - 1, SocketErrorText(10060));
  }
  const uint64_t start = Now();
  ExpectError(c.error, text, [&] {
    const std::string op = c.operation;
    if (op == "weight") obj_->ReadWeight();
    if (op == "status") obj_->GetStatus();
    if (op == "read") {
      Goods().PLU = 1;
      obj_->ReadWare();
    }
    if (op == "write" || op == "delete") {
      Goods() = Cheese();
      Goods().DeletePLU = op == "delete";
      obj_->WriteWare();
    }
    if (op == "message") {
      obj_->GetMessage().Number = 1;
      obj_->WriteMessage();
    }
    if (op == "clear") obj_->ClearPLU();
  });
  EXPECT_EQ(Now() - start, c.ms);
  EXPECT_EQ(Hex(scale_->Commands()), Hex(c.commands));
}

INSTANTIATE_TEST_SUITE_P(Shtrih1, Shtrih1Faults, testing::ValuesIn(Cases()));

}  // namespace
}  // namespace vnkm
