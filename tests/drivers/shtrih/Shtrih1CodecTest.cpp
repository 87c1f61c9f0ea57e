// The first-generation Штрих-Принт codec in literal bytes: the device-error table, the password,
// the frames and datagrams each operation sends, the reply decoders, and the values refused before
// anything is sent.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/VN_Type.h"
#include "drivers/shtrih/Shtrih1TestSupport.h"
#include "drivers/shtrih/ShtrihErrors.h"
#include "drivers/shtrih/ShtrihPrint1Tables.h"
#include "drivers/shtrih/ShtrihSettings.h"
#include "drivers/shtrih/vnScale_ShtrihPrint_RS.h"
#include "drivers/shtrih/vnScale_ShtrihPrint_UDP.h"
#include "emulators/Emulator.h"

namespace vnkm {
namespace {

using namespace shtrih1test;
using emu::Hex;

// The decoders take a vector of bytes while H builds a string, so this turns the hex text of a
// test into their argument.
std::vector<uint8_t> V(const std::string& hex) {
  const std::string b = H(hex);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// --- the device-error table ---

struct DeviceErrorCase {
  // The byte the scale puts second in its reply; the table below gives it in decimal, so 152 is
  // the 98h seen in the frames.
  uint8_t code;
  int error;
  // The whole expected message: the text of the error number, then the scale's own text in
  // parentheses where the scale table has one for the code.
  const char* text;  // UTF-8
};

TEST(Shtrih1Tables, DeviceErrorsRaiseTheirNumberAndTheScaleText) {
  // The first four codes are in the scale table. The other six lie in its gaps or beyond its end,
  // at 7, 21, 99, 166, 200 and 255, so they come out as the general hardware error without
  // parentheses.
  const DeviceErrorCase cases[] = {
      {1, err::PrinterError, "Ошибка печатающего устройства(Нет бумаги)"},
      {152, err::UnstableWeight, "Вес нестабилен(Вес не фиксирован)"},
      {139, err::BadPlu, "Неверный номер PLU(Таблица товаров пуста)"},
      {131, err::BadPrice, "Неверная Цена(Неверная цена товара)"},
      {7, err::UnknownHardwareError, "Неизвестная ошибка оборудования"},
      {21, err::UnknownHardwareError, "Неизвестная ошибка оборудования"},
      {99, err::UnknownHardwareError, "Неизвестная ошибка оборудования"},
      {166, err::UnknownHardwareError, "Неизвестная ошибка оборудования"},
      {200, err::UnknownHardwareError, "Неизвестная ошибка оборудования"},
      {255, err::UnknownHardwareError, "Неизвестная ошибка оборудования"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    ExpectError(c.error, Ru(c.text), [&] { shtrih1::RaiseDeviceError(c.code); });
  }
  // Code 0 means success, so the function can be called on a reply's error byte without testing it
  // first.
  EXPECT_NO_THROW(shtrih1::RaiseDeviceError(0));
}

// Every code the scale names has its text in the detail; every other code is 2099 alone.
TEST(Shtrih1Tables, EveryCodeOfTheScaleTableAndNoOther) {
  // The codes whose error is something other than IllegalValue; those are filled in by the loops
  // further down. UnknownHardwareError has a row here too, since codes such as 10 have a scale
  // text although no closer error number.
  const std::vector<std::pair<int, std::vector<int>>> rows = {
      {err::PrinterError, {1, 2, 3, 4, 5, 6, 9, 15, 16, 17, 18, 19, 20, 115}},
      {err::UnknownHardwareError, {10, 11, 12, 13, 14, 150, 151, 153, 165, 168, 169}},
      {err::BadItemCode, {130}},
      {err::BadPrice, {131}},
      {err::BadShelfLife, {132}},
      {err::BadMessageNumber, {135}},
      {err::BadPlu, {139, 140}},
      {err::UnstableWeight, {152}},
  };
  // Indexed by code, with 0 marking a code the scale table must not have. A code added to the
  // driver's table has to be entered here as well, and the total at the end raised.
  std::vector<int> expected(256, 0);
  for (int c = 100; c <= 114; ++c) expected[c] = err::IllegalValue;
  for (int c = 120; c <= 129; ++c) expected[c] = err::IllegalValue;
  for (int c : {133, 134, 136, 141, 142, 145, 146, 147, 148, 149, 161, 162, 163, 164, 167, 170})
    expected[c] = err::IllegalValue;
  for (const auto& [number, codes] : rows)
    for (int c : codes) expected[c] = number;
  int listed = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 1; code < 256; ++code) {
    SCOPED_TRACE(code);
    const auto c = static_cast<uint8_t>(code);
    // ShtrihErrorText answers an unlisted code with this fallback text, so comparing with it shows
    // whether the table holds the code. That catches an extra entry as well as one that is
    // lacking.
    const bool inScaleTable = shtrih::ShtrihErrorText(c) != Ru("Неизвестный код ошибки весов");
    EXPECT_EQ(inScaleTable, expected[code] != 0);
    listed += expected[code] != 0;
    // Codes 7 and 10 both give UnknownHardwareError; only the text in parentheses, present for 10
    // and absent for 7, tells the listed code from the unlisted one.
    const int number = expected[code] != 0 ? expected[code] : err::UnknownHardwareError;
    const std::string text =
        ErrorText(number) + (expected[code] != 0 ? "(" + shtrih::ShtrihErrorText(c) + ")" : std::string());
    ExpectError(number, text, [&] { shtrih1::RaiseDeviceError(c); });
  }
  // 15 codes from 100 to 114, 10 from 120 to 129, 16 single ones and 32 in the rows make 73.
  EXPECT_EQ(listed, 73);
}

TEST(Shtrih1Tables, PasswordComesFromItsSetting) {
  // Exactly four characters are written and no terminating zero, which is why the checks build
  // their strings from a begin and an end pointer.
  uint8_t buf[4] = {};
  {
    test::ScopedEnvironmentVar none(shtrih::kPasswordVariable, "");
    EXPECT_EQ(shtrih1::GetPassword(buf), 4u);
    EXPECT_EQ(std::string(buf, buf + 4), "7251");
  }
  {
    // The leading zero has to survive: the setting is copied as characters, and going through a
    // number would leave three digits.
    test::ScopedEnvironmentVar set(shtrih::kPasswordVariable, "0420");
    EXPECT_EQ(shtrih1::GetPassword(buf), 4u);
    EXPECT_EQ(std::string(buf, buf + 4), "0420");
  }
  // A character that is no digit, one digit too few and one too many: each is refused, not padded
  // or cut to four.
  for (const char* bad : {"12a4", "123", "12345"}) {
    test::ScopedEnvironmentVar set(shtrih::kPasswordVariable, bad);
    ExpectError(err::IllegalValue, "", [&] { shtrih1::GetPassword(buf); });
  }
}

// --- the decoders ---

TEST(Shtrih1Decoders, WeightOfAReplyLongEnoughWhateverItsErrorByte) {
  double w = 0, up = 0, tp = 0;
  // LEN 13 with 98h: used as it is.
  TShtrihPrint1::DecodeWeight(V("39 98  0C FE  10 27 00 00  FF FF FF FF  00"), w, up, tp);
  // Weight is signed 16-bit grams, low byte first: 0C FE is FE0Ch, -500 g. Both prices are
  // unsigned 32-bit hundredths: 10 27 00 00 is 10000, and four FF bytes are 4294967295, not -1.
  EXPECT_DOUBLE_EQ(w, -0.5);
  EXPECT_DOUBLE_EQ(up, 100.0);
  EXPECT_DOUBLE_EQ(tp, 42949672.95);
  // Shorter: its error byte, else the length failure.
  ExpectError(err::UnstableWeight, "", [&] { TShtrihPrint1::DecodeWeight(V("39 98 E8 03"), w, up, tp); });
  ExpectPlain(Ru("Некорректная длина сообщения от устройства"),
              [&] { TShtrihPrint1::DecodeWeight(V("39 00 E8 03 10 27 00 00 10 27 00"), w, up, tp); });
  // With one byte there is no error byte to look at, so the length has to be tested before reading
  // it.
  ExpectPlain(Ru("Некорректная длина сообщения от устройства"), [&] { TShtrihPrint1::DecodeWeight(V("39"), w, up, tp); });
}

TEST(Shtrih1Decoders, RepliesAtTheirMinimumLengths) {
  // The capacity is an unsigned 16-bit number after the echo and the error byte: A0 0F is 0FA0h,
  // 4000. A fifth byte, as in the next reply, is ignored.
  EXPECT_EQ(TShtrihPrint1::DecodeCapacity(V("D0 00 A0 0F")), 4000);
  EXPECT_EQ(TShtrihPrint1::DecodeCapacity(V("D0 00 FF FF 01")), 65535);
  EXPECT_EQ(TShtrihPrint1::DecodeLineCount(V("D2 00 0F")), 15);
  // The status is the last of the five bytes and comes back undecoded: 9 has both bit 0, clearing,
  // and bit 3, clear failed, set.
  EXPECT_EQ(TShtrihPrint1::DecodeStatus(V("12 00 00 00 09")), 9);
  const std::string length = Ru("Некорректная длина сообщения от устройства");
  ExpectPlain(length, [] { TShtrihPrint1::DecodeCapacity(V("D0 00 A0")); });
  ExpectPlain(length, [] { TShtrihPrint1::DecodeLineCount(V("D2 00")); });
  ExpectPlain(length, [] { TShtrihPrint1::DecodeStatus(V("12 00 00 00")); });
  ExpectPlain(length, [] { TShtrihPrint1::CheckReply(V("57"), 2); });
  EXPECT_NO_THROW(TShtrihPrint1::CheckReply(V("57 00"), 2));
  // Once the two bytes asked for are there, the error byte is raised as a device error: 82h is
  // 130, the scale's code for a bad item code.
  ExpectError(err::BadItemCode, "", [] { TShtrihPrint1::CheckReply(V("57 82"), 2); });
}

TEST(Shtrih1Decoders, WareWithASignedPrice) {
  // A read reply carries the record without its leading two-byte PLU, so those are cut off and the
  // caller's PLU is set in the ware beforehand.
  std::string reply = H("58 00") + CheeseRecord().substr(2);
  TVNCustomWare ware;
  ware.Rec().PLU = 1;
  TShtrihPrint1::DecodeWare(std::vector<uint8_t>(reply.begin(), reply.end()), ware);
  EXPECT_EQ(ware.Rec().ItemCode, 2000001);
  EXPECT_DOUBLE_EQ(ware.Rec().Price, 89.9);
  EXPECT_DOUBLE_EQ(ware.Rec().Tare, 0.005);
  EXPECT_EQ(ware.Rec().ShelfLife, 30);
  // The price follows the echo and error byte (2), the item code (4) and two names of 28 bytes
  // (56), hence 2 + 60. Here it is signed, so four FF bytes are -1, or -0.01, unlike the unsigned
  // prices of a weight reply.
  reply.replace(2 + 60, 4, H("FF FF FF FF"));
  TShtrihPrint1::DecodeWare(std::vector<uint8_t>(reply.begin(), reply.end()), ware);
  EXPECT_DOUBLE_EQ(ware.Rec().Price, -0.01);
  ExpectPlain(Ru("Некорректная длина сообщения от устройства"), [&] {
    TShtrihPrint1::DecodeWare(std::vector<uint8_t>(reply.begin(), reply.end() - 1), ware);
  });
}

TEST(Shtrih1Decoders, SerialCheckAndUdpDatagrams) {
  // The check byte covers LEN and the body but not the leading 02h: 01 xor 12 is 13. Run over the
  // check byte too, as on the next line, a good frame gives 0.
  EXPECT_EQ(TShtrihPrint_RS::XorBytes(V("01 12")), 0x13);
  EXPECT_EQ(TShtrihPrint_RS::XorBytes(V("05 12 00 00 00 00 17")), 0);
  // The result is LEN, here 5, after a leading 02h or 03h and only if exactly that many bytes
  // follow. The refused datagrams below have one byte too few, no LEN, or nothing at all.
  EXPECT_EQ(TShtrihPrint_UDP::CheckDatagram(V("03 05 12 00 00 00 00")), 5);
  EXPECT_EQ(TShtrihPrint_UDP::CheckDatagram(V("02 02 57 00")), 2);
  const std::string badData = Ru("Некорректные данные от устройства");
  ExpectPlain(badData, [] { TShtrihPrint_UDP::CheckDatagram(V("03 05 12 00 00 00")); });
  ExpectPlain(badData, [] { TShtrihPrint_UDP::CheckDatagram(V("02")); });
  ExpectPlain(badData, [] { TShtrihPrint_UDP::CheckDatagram({}); });
  ExpectPlain(Ru("Некорректное сообщение от устройства: 7F"), [] { TShtrihPrint_UDP::CheckDatagram(V("7F 00")); });
  // Each pair of bytes arrives swapped: A8 C0 gives 192 and then 168, and 88 13 is 1388h, port
  // 5000.
  EXPECT_EQ(TShtrihPrint_UDP::HeldAddress(V("A8 C0 05 01 88 13")), "192.168.1.5:5000");
}

// --- what goes out ---

struct SentCase {
  const char* what;
  int32_t model;
  const char* operation;
  std::string sent;  // every byte the driver wrote
};

TEST_F(Shtrih1Memory, EachOperationSendsItsFrame) {
  const std::string pw = "7251";
  // The two bytes of this PLU differ, so a swapped order would show: 0102h has to go out as 02 01.
  const std::string record = CheeseRecord(0x0102);
  auto serial = [](const std::string& body) { return SerialFrame(body); };
  // Ru yields one byte per character, so six letters and 44 blanks fill the 50 bytes of a message
  // line.
  const std::string line = Ru("Свежее") + std::string(50 - 6, ' ');
  // A serial frame ends in its check byte and the driver acknowledges the reply; UDP requests have
  // neither. The message case first asks for the line count with D2h, then sends a 52h for each
  // line, blank ones included, with lines numbered from 1.
  const SentCase cases[] = {
      {"weight: the status, then 39h", kSerial, "weight", ENQ + H("02 05 39 37 32 35 31 3D") + ACK},
      {"read of PLU 0102h", kSerial, "read", H("02 07 58 37 32 35 31 02 01 5D") + ACK},
      {"write", kSerial, "write", serial(H("57") + pw + record) + ACK},
      {"delete", kSerial, "delete", serial(H("54") + pw + H("02 01")) + ACK},
      {"message of two lines", kSerial, "message",
       serial(H("D2") + pw) + ACK + serial(H("52") + pw + H("07 00 01") + line) + ACK +
           serial(H("52") + pw + H("07 00 02") + std::string(50, ' ')) + ACK},
      {"clear and its poll, without the password", kSerial, "clear", H("02 05 18 37 32 35 31 1C") + ACK + H("02 01 12 13") + ACK},
      {"UDP weight", kUdp, "weight", ENQ + H("02 05 39 37 32 35 31")},
      {"UDP read", kUdp, "read", H("02 07 58 37 32 35 31 02 01")},
      {"UDP clear", kUdp, "clear", H("02 05 18 37 32 35 31 02 01 12")},
  };
  for (const SentCase& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.model);
    // With the capacity already known the driver has no need to ask for it, so no D0h request
    // turns up among the expected bytes.
    KnowCapacity();
    const std::string op = c.operation;
    if (op == "weight") obj_->ReadWeight();
    if (op == "read") {
      Goods().PLU = 0x0102;
      // On the serial line the scale's ACK comes before its reply; a UDP reply stands alone. The
      // record goes without its PLU, so the PLU checked afterwards is the one the caller asked
      // for.
      scale_->frames = {(udp_ ? "" : ACK) + scale_->Reply(0x58, 0, record.substr(2))};
      obj_->ReadWare();
      EXPECT_EQ(Goods().PLU, 0x0102);
      EXPECT_EQ(Goods().Model, ModelNumber(c.model));
    }
    if (op == "write" || op == "delete") {
      Goods() = Cheese(0x0102);
      // The flag picks the command: 57h with the whole record, or 54h with just the PLU, though
      // the ware is filled in either way.
      Goods().DeletePLU = op == "delete";
      obj_->WriteWare();
    }
    if (op == "message") {
      obj_->GetMessage().Number = 7;
      obj_->GetMessage().SetLine(1, Ru("Свежее"));
      obj_->WriteMessage();
    }
    if (op == "clear") obj_->ClearPLU();
    EXPECT_EQ(Hex(peer_.Written()), Hex(c.sent));
  }
}

// The worked example of the clear on both lines: status 0 ends it, a 03h reply is acknowledged.
TEST_F(Shtrih1Memory, ClearEndsOnTheFirstIdleStatus) {
  Start(kSerial);
  scale_->scripted = 0x12;
  scale_->frames = {ACK + H("02 05 12 00 00 00 00 17")};
  obj_->ClearPLU();
  // One clear and exactly one poll: the all-zero status has to stop the polling at once.
  EXPECT_EQ(scale_->Commands(), "\x18\x12");
  Start(kUdp);
  scale_->scripted = 0x12;
  scale_->frames = {H("03 05 12 00 00 00 00")};
  obj_->ClearPLU();
  EXPECT_EQ(scale_->Commands(), "\x18\x12");
  EXPECT_EQ(Hex(scale_->Controls()), Hex(ACK));
}

// --- refused before anything is sent ---

struct RefusedCase {
  const char* what;
  void (*change)(TVNCustomWareRec&);
  int error;
};

TEST_F(Shtrih1Memory, ValuesThatDoNotFitAreRefusedWithNothingSent) {
  // Upper limits are tried at the first value that does not fit: 65536 in 16 bits, 42949672.96 as
  // 4294967296 hundredths, 65.536 kg as 65536 g. A price of -0.01, which a reply may hold, is
  // refused on writing.
  const RefusedCase cases[] = {
      {"PLU -1", [](TVNCustomWareRec& r) { r.PLU = -1; }, err::PluOutOfRange},
      {"PLU 65536", [](TVNCustomWareRec& r) { r.PLU = 65536; }, err::PluOutOfRange},
      {"PLU 65536, to delete", [](TVNCustomWareRec& r) { r.PLU = 65536, r.DeletePLU = true; }, err::PluOutOfRange},
      {"price NaN", [](TVNCustomWareRec& r) { r.Price = std::numeric_limits<double>::quiet_NaN(); }, err::BadPrice},
      {"price infinite", [](TVNCustomWareRec& r) { r.Price = std::numeric_limits<double>::infinity(); }, err::BadPrice},
      {"price negative", [](TVNCustomWareRec& r) { r.Price = -0.01; }, err::BadPrice},
      {"price beyond 32 bits", [](TVNCustomWareRec& r) { r.Price = 42949672.96; }, err::BadPrice},
      {"item code negative", [](TVNCustomWareRec& r) { r.ItemCode = -1; }, err::BadItemCode},
      {"shelf life 65536", [](TVNCustomWareRec& r) { r.ShelfLife = 65536; }, err::BadShelfLife},
      {"message number 65536", [](TVNCustomWareRec& r) { r.MessageNumber = 65536; }, err::BadMessageNumber},
      {"tare NaN", [](TVNCustomWareRec& r) { r.Tare = std::numeric_limits<double>::quiet_NaN(); }, err::IllegalValue},
      {"tare 65.536 kg", [](TVNCustomWareRec& r) { r.Tare = 65.536; }, err::IllegalValue},
      {"group -1", [](TVNCustomWareRec& r) { r.GroupCode = -1; }, err::IllegalValue},
  };
  for (int32_t model : {kSerial, kUdp}) {
    for (const RefusedCase& c : cases) {
      SCOPED_TRACE(c.what);
      Start(model);
      // Each case starts from a valid record, so the changed field alone can cause the error.
      Goods() = Cheese();
      c.change(Goods());
      ExpectError(c.error, "", [&] { obj_->WriteWare(); });
      // Not even a capacity request may go out, so these checks have to run before the driver
      // first talks to the scale.
      EXPECT_EQ(peer_.Written(), "");
    }
    Start(model);
    Goods().PLU = 70000;
    ExpectError(err::PluOutOfRange, "", [&] { obj_->ReadWare(); });
    obj_->GetMessage().Number = 65536;
    ExpectError(err::BadMessageNumber, "", [&] { obj_->WriteMessage(); });
    obj_->GetMessage().Number = -1;
    ExpectError(err::BadMessageNumber, "", [&] { obj_->WriteMessage(); });
    // Covers the three calls above together: the read and both message writes are stopped by their
    // number alone.
    EXPECT_EQ(peer_.Written(), "");
  }
}

}  // namespace
}  // namespace vnkm
