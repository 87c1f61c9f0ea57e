// The DIBAL 500 RANGE driver through the driver object, against the stand-in library copied into
// a folder of its own, with the reachability probe over lines in memory on a clock that moves
// only when told: the records as the library receives them (in their 32-bit layout), the batch,
// the clock, the library's answers, each failure of Connect and of the probe with its number and
// text, and what the model does not do.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/dibal/vnScale_DIBAL_TCP.h"
#include "vendor/StandInRecord.h"
#include "vendor/dibal/DibalStandIn.h"

namespace vnkm {
namespace {

using test::MemoryPeer;
using test::Ru;
using Lines = std::vector<std::vector<std::string>>;

// The trailing slash lets callers append a build folder and file directly, as in
// "genuine/iconv.dll".
const std::string kStandIns = std::string(VNKM_DIBAL_STANDINS) + "/";

// Fails on an empty read before anything is written. The ASSERT leaves only this function, so a
// caller carries on with the failure recorded.
void Copy(const std::string& from, const std::string& to) {
  const std::string bytes = test::ReadFileBytes(from);
  ASSERT_FALSE(bytes.empty()) << from;
  test::WriteFileBytes(to, bytes);
}

// Passes only if the call throws an EDriverError whose code is 0x80041000 plus the number: error 3
// must arrive as 0x80041003. An empty text skips the text check. Any other exception type escapes
// to gtest and fails the test there.
void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    // Both sides are compared unsigned because these codes have the top bit set and would be
    // negative as signed 32-bit values.
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!text.empty()) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

// For failures that carry a text but no driver number. The EDriverError handler stands first so
// that a numbered error counts as a failure even when its text would match.
void ExpectPlain(const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where \"" << text << "\" was due";
  } catch (const EDriverError& e) {
    ADD_FAILURE() << "driver error " << e.Message();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

// The little-endian bytes of a value, as literal text for comparisons.
template <class T>
std::string Bytes(T value) {
  // Copies the value's own memory, so T must be a plain number: int32_t 12 gives 0C 00 00 00, and
  // a double gives 8 bytes.
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

class DibalDriver : public test::ProcessLogTest {
 protected:
  // The base class goes first because folder_ is used right after it. The record variable is set
  // before any library can load. The driver is left switched off, so a test can still change the
  // library folder, and setting the address here makes no connection.
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    record_ = folder_.File("record.txt");
    recordVar_ = std::make_unique<test::ScopedEnvironmentVar>(standin::dibal::kRecordVariable, record_);
    libs_ = std::make_unique<test::TempFolder>();
    for (const char* name : {"iconv.dll", "commL.dll", "Dibalscop.dll"}) Copy(kStandIns + "genuine/" + name, libs_->File(name));
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(20);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress("192.168.1.20:3001");
    ASSERT_NE(Driver(), nullptr);
    Driver()->SetLibraryFolder(libs_->Path());
  }

  // The order matters: destroying the object unloads the libraries, which still write their unload
  // lines and still occupy their files. Only after that may the record variable and the library
  // folder go.
  void TearDown() override {
    obj_.reset();
    answerVar_.reset();
    recordVar_.reset();
    libs_.reset();
    test::ProcessLogTest::TearDown();
  }

  // Loads the libraries, so load failures surface from this call; it does not probe the scale.
  void SwitchOn() { obj_->SetEnabled(-1); }
  void Answer(const std::string& text) {
    // The old variable must be gone before the new one is made. A plain assignment would construct
    // the new one first and run the old one's destructor after it, over the fresh value.
    answerVar_.reset();
    answerVar_ = std::make_unique<test::ScopedEnvironmentVar>(standin::dibal::kAnswerVariable, text);
  }

  // Null if the model chosen gave another driver type, which SetUp rules out. The object owns the
  // driver, so the pointer is good only while obj_ lives.
  TDIBAL_TCP* Driver() { return dynamic_cast<TDIBAL_TCP*>(&obj_->GetScale()); }
  // A reference to the object's own record, the one WriteWare sends. It keeps its values between
  // writes, so a test may change one field and write again.
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  // The library's lines, without those of loading and unloading.
  Lines Calls() {
    Lines out;
    // The file is read afresh on each call. The first field of a line tells its kind, such as
    // "call", "item", "register" or "load".
    for (auto& l : standin::ReadLines(record_)) {
      if (l[0] != "load" && l[0] != "unload") out.push_back(l);
    }
    return out;
  }
  Lines Presence() {
    Lines out;
    for (auto& l : standin::ReadLines(record_)) {
      if (l[0] == "load" || l[0] == "unload") out.push_back(l);
    }
    return out;
  }
  // Empties the record, so that Calls, Items and Presence afterwards show only what follows.
  void Forget() { test::WriteFileBytes(record_, ""); }
  // The item lines of the calls so far.
  Lines Items() {
    Lines out;
    for (auto& l : Calls()) {
      if (l[0] == "item") out.push_back(l);
    }
    return out;
  }
  // The second field of an item line holds the fixed part of the record in hex. Tests pick fields
  // from it by byte offset: PLU at 8, price at 16, package type at 32, the price's integer part at
  // 92.
  static std::string Image(const std::vector<std::string>& itemLine) { return standin::Unhex(itemLine[1]); }

  // A record the driver accepts as it stands, so a test that alters one field knows that field
  // caused the outcome.
  static TVNCustomWareRec Cheese() {
    TVNCustomWareRec r;
    r.PLU = 12;
    r.ItemCode = 2000012;
    r.Price = 12.99;
    r.Tare = 0.25;
    r.ShelfLife = 30;
    r.GroupCode = 7;
    r.PackageType = 0;
    r.Name1 = Ru("Сыр российский");
    r.Name2 = "45%";
    r.LongText = "Keep cold";
    return r;
  }

  // Declared before lines_, which is built on it, and destroyed after it. obj_ comes last in the
  // class because it uses lines_.
  MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::string record_;
  std::unique_ptr<test::ScopedEnvironmentVar> recordVar_, answerVar_;
  std::unique_ptr<test::TempFolder> libs_;
  std::unique_ptr<TVNObj> obj_;
};

// Checks the whole layout byte by byte. The later tests look only at single fields and rely on the
// offsets fixed here.
TEST_F(DibalDriver, ASingleWriteGivesTheLibraryTheRecordAsItLaysItOut) {
  SwitchOn();
  Goods() = Cheese();
  obj_->WriteWare();

  Lines calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"call", "ItemsSend2", "genuine", "mode=1", "count=1", "a5=0", "a6=0"}));
  // The parameters: zeros, the host, port 3001 zero-extended, the three texts, 1, an empty text.
  EXPECT_EQ(standin::Unhex(calls[1][1]), std::string(12, '\0') + Bytes<uint32_t>(3001) + std::string(12, '\0') +
                                             Bytes<int32_t>(1) + std::string(4, '\0'));
  EXPECT_EQ(standin::TextValue(calls[1], "host"), "192.168.1.20");
  EXPECT_EQ(standin::TextValue(calls[1], "model"), "500RANGE");
  EXPECT_EQ(standin::TextValue(calls[1], "kind"), "ALPHANUMERIC");
  EXPECT_EQ(standin::TextValue(calls[1], "one"), "1");
  EXPECT_EQ(standin::Value(calls[1], "empty"), "");
  EXPECT_EQ(calls[1].back(), "empty=");

  // By offset: "A" at 0, item code at 4, PLU at 8, price at 16, package type at 32, group at 36,
  // the price again at 56, tare at 72, and at 92 the price cut to an integer. That last 12 comes
  // from 12.99, not from the PLU, which is also 12. The explicit length 4 keeps the NULs after
  // "A".
  const std::string want = std::string("A\0\0\0", 4) + Bytes<int32_t>(2000012) + Bytes<int32_t>(12) +
                           std::string(4, '\0') + Bytes(12.99) + std::string(8, '\0') + Bytes<int32_t>(0) +
                           Bytes<int32_t>(7) + std::string(16, '\0') + Bytes(12.99) + std::string(8, '\0') +
                           Bytes(0.25) + std::string(12, '\0') + Bytes<int32_t>(12) + std::string(8, '\0');
  ASSERT_EQ(want.size(), 104u);
  EXPECT_EQ(Image(calls[2]), want);
  EXPECT_EQ(standin::TextValue(calls[2], "name1"), Ru("Сыр российский"));
  EXPECT_EQ(standin::TextValue(calls[2], "name2"), "45%");
  EXPECT_EQ(standin::TextValue(calls[2], "life1"), "30");
  EXPECT_EQ(standin::TextValue(calls[2], "life2"), "30");
  EXPECT_EQ(calls[2][6], "empty=");
  EXPECT_EQ(standin::TextValue(calls[2], "long"), "Keep cold\x1B");

  const std::string log = LogContent();
  EXPECT_EQ(test::CountLinesEndingWith(log, Ru("Запись одиночного товара")), 1);
  EXPECT_EQ(test::CountLinesEndingWith(log, Ru("Результат: OK")), 1);
  // The probe opened and closed one connection to the scale's address before the call.
  EXPECT_EQ(peer_.Connects(), 1);
}

// Each case changes one field of a good record and looks only at the part of the item that the
// field ends up in.
TEST_F(DibalDriver, FieldsAtTheirLimitsAndTheTextsTheyBecome) {
  SwitchOn();
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> set;
    std::function<void(const std::vector<std::string>&)> check;
  };
  const std::string name25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  // ShelfLife has two readings. From 0 to 999 it is a number of days, passed as digits; from 10100
  // to 311299 it is a date as day, month and year, so 10125 is read as 010125 and becomes
  // 01/01/25. Either text goes into both life fields. PackageType 1 and 2 both arrive as 1.
  const Case cases[] = {
      {"PLU 999, the highest that fits", [](auto& r) { r.PLU = 999; },
       [](auto& l) { EXPECT_EQ(Image(l).substr(8, 4), Bytes<int32_t>(999)); }},
      {"days 0", [](auto& r) { r.ShelfLife = 0; }, [](auto& l) { EXPECT_EQ(standin::TextValue(l, "life1"), "0"); }},
      {"days 999", [](auto& r) { r.ShelfLife = 999; },
       [](auto& l) { EXPECT_EQ(standin::TextValue(l, "life2"), "999"); }},
      {"31 December 99", [](auto& r) { r.ShelfLife = 311299; },
       [](auto& l) { EXPECT_EQ(standin::TextValue(l, "life1"), "31/12/99"); }},
      {"1 January 25 gets its leading zero", [](auto& r) { r.ShelfLife = 10125; },
       [](auto& l) { EXPECT_EQ(standin::TextValue(l, "life2"), "01/01/25"); }},
      {"the lowest date, unchecked", [](auto& r) { r.ShelfLife = 10100; },
       [](auto& l) { EXPECT_EQ(standin::TextValue(l, "life1"), "01/01/00"); }},
      {"Name1 of 25 characters goes as its first 20", [&](auto& r) { r.Name1 = name25; r.Name2 = name25; },
       [&](auto& l) {
         // The 20 characters kept end at T. Both names have the same limit.
         EXPECT_EQ(standin::TextValue(l, "name1"), name25.substr(0, 20));
         EXPECT_EQ(standin::TextValue(l, "name2"), name25.substr(0, 20));
       }},
      {"an empty LongText is ESC alone", [](auto& r) { r.LongText.clear(); },
       [](auto& l) { EXPECT_EQ(standin::TextValue(l, "long"), "\x1B"); }},
      {"LongText cut to 1023 characters, then ESC", [](auto& r) { r.LongText = std::string(1500, 'x'); },
       [](auto& l) { EXPECT_EQ(standin::TextValue(l, "long"), std::string(1023, 'x') + "\x1B"); }},
      {"a text ends at a NUL in it, and LongText's ESC still follows",
       [](auto& r) {
         // The length is given so that the string really contains the NUL; from the bare literal
         // it would stop at "AB".
         r.Name1 = std::string("AB\0CD", 5);
         r.LongText = std::string("xy\0z", 4);
       },
       [](auto& l) {
         EXPECT_EQ(standin::TextValue(l, "name1"), "AB");
         EXPECT_EQ(standin::TextValue(l, "long"), "xy\x1B");
       }},
      {"PackageType 1", [](auto& r) { r.PackageType = 1; },
       [](auto& l) { EXPECT_EQ(Image(l).substr(32, 4), Bytes<int32_t>(1)); }},
      {"PackageType 2", [](auto& r) { r.PackageType = 2; },
       [](auto& l) { EXPECT_EQ(Image(l).substr(32, 4), Bytes<int32_t>(1)); }},
      {"a negative price truncates towards zero", [](auto& r) { r.Price = -3.7; },
       [](auto& l) { EXPECT_EQ(Image(l).substr(92, 4), Bytes<int32_t>(-3)); }},
      {"the largest integer part", [](auto& r) { r.Price = 2147483647.9; },
       [](auto& l) {
         // The double keeps its fraction while the integer field gets 2147483647, the largest
         // value 32 bits hold. The next whole number is refused in the test below.
         EXPECT_EQ(Image(l).substr(16, 8), Bytes(2147483647.9));
         EXPECT_EQ(Image(l).substr(92, 4), Bytes<int32_t>(2147483647));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record and the goods are both reset, so each case sees exactly one item and no change
    // left over from the case before.
    Forget();
    Goods() = Cheese();
    c.set(Goods());
    obj_->WriteWare();
    Lines items = Items();
    ASSERT_EQ(items.size(), 1u);
    c.check(items[0]);
  }
}

// Covers the first values outside the limits accepted above. The checks come before the probe, so
// a refused record causes neither a connection nor a library call.
TEST_F(DibalDriver, ValuesThatDoNotFitAreRefusedWithNothingPassedToTheLibrary) {
  SwitchOn();
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> set;
    int error;
  };
  // NaN compares false with everything, so a range comparison alone can let it through; infinity
  // is caught as too large.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The price limits are those of a signed 32-bit integer: 2147483648.0 is 2 to the 31st, one past
  // the top. A bad tare reports IllegalValue, while the other fields have errors of their own.
  const Case cases[] = {
      {"PLU 1000", [](auto& r) { r.PLU = 1000; }, err::PluOutOfRange},
      {"PLU 1500 would go as another PLU", [](auto& r) { r.PLU = 1500; }, err::PluOutOfRange},
      {"a negative PLU", [](auto& r) { r.PLU = -1; }, err::PluOutOfRange},
      {"shelf life 1000", [](auto& r) { r.ShelfLife = 1000; }, err::BadShelfLife},
      {"shelf life 10099", [](auto& r) { r.ShelfLife = 10099; }, err::BadShelfLife},
      {"shelf life 311300", [](auto& r) { r.ShelfLife = 311300; }, err::BadShelfLife},
      {"shelf life 400000", [](auto& r) { r.ShelfLife = 400000; }, err::BadShelfLife},
      {"shelf life -1", [](auto& r) { r.ShelfLife = -1; }, err::BadShelfLife},
      {"a price whose integer part passes 32 bits", [](auto& r) { r.Price = 2147483648.0; }, err::BadPrice},
      {"a price below the 32-bit range", [](auto& r) { r.Price = -2147483649.0; }, err::BadPrice},
      {"a price that is not a number", [=](auto& r) { r.Price = nan; }, err::BadPrice},
      {"an infinite price", [=](auto& r) { r.Price = inf; }, err::BadPrice},
      {"a tare that is not a number", [=](auto& r) { r.Tare = nan; }, err::IllegalValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = Cheese();
    c.set(Goods());
    ExpectError(c.error, "", [&] { obj_->WriteWare(); });
  }
  // Nor in a batch: the bad record stops it before the probe.
  obj_->BeginAdd();
  // Inside a batch WriteWare only collects and does not throw for the bad second record. The error
  // comes from EndAdd, and the good first record is not sent either.
  Goods() = Cheese();
  obj_->WriteWare();
  Goods().ShelfLife = 1000;
  obj_->WriteWare();
  ExpectError(err::BadShelfLife, "", [&] { obj_->EndAdd(); });
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(peer_.Connects(), 0);
}

TEST_F(DibalDriver, ABatchGoesAsOneCallWithEveryItemInOrder) {
  SwitchOn();
  obj_->BeginAdd();
  // The PLUs are out of numerical order, so sorting them on the way would show.
  for (int plu : {3, 1, 2}) {
    Goods() = Cheese();
    Goods().PLU = plu;
    obj_->WriteWare();
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(peer_.Connects(), 0);
  // A status and the clock inside the batch go at once and leave it whole.
  obj_->GetStatus();
  obj_->SetDay(1);
  obj_->SetMonth(2);
  obj_->SetDate();
  // SetDate did reach the library, but as a register, so no item may have gone yet. Forget then
  // clears that call, and calls[0] below is the batch.
  EXPECT_EQ(Items().size(), 0u);
  Forget();
  obj_->EndAdd();
  Lines calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0][3], "mode=1");
  EXPECT_EQ(calls[0][4], "count=3");
  Lines items = Items();
  ASSERT_EQ(items.size(), 3u);
  // Expects PLU 3 at index 0, then 1 and 2, where the index equals the PLU.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Image(items[i]).substr(8, 4), Bytes<int32_t>(i == 0 ? 3 : int32_t(i)));
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), Ru("Запись товаров группой")), 1);
  // One probe each for GetStatus, SetDate and EndAdd. The three items share a single probe.
  EXPECT_EQ(peer_.Connects(), 3);
}

TEST_F(DibalDriver, TheLibrarysAnswerDecides) {
  SwitchOn();
  const std::string failed = Ru("Ошибка отправки данных");
  // Letter case does not matter, so "ok" is a success. Otherwise the whole text must match: a
  // trailing blank or extra letters make it a failure.
  Answer("ok");
  Goods() = Cheese();
  obj_->WriteWare();
  for (const char* answer : {"<null>", "Timeout", "OK ", "OKAY", "O"}) {
    SCOPED_TRACE(answer);
    Answer(answer);
    // A refusal by the library is a plain exception with a fixed text, whatever the library
    // answered, and not a numbered driver error.
    ExpectPlain(failed, [&] { obj_->WriteWare(); });
  }
  // A batch the library refused stays, and goes whole once it accepts.
  Answer("refused");
  obj_->BeginAdd();
  // Goods still holds the cheese with PLU 12, so the batch consists of PLU 12 and 13.
  obj_->WriteWare();
  Goods().PLU = 13;
  obj_->WriteWare();
  ExpectPlain(failed, [&] { obj_->EndAdd(); });
  Forget();
  Answer("OK");
  // No BeginAdd precedes this: the items kept from the refused attempt are sent as they are.
  obj_->EndAdd();
  EXPECT_EQ(Items().size(), 2u);
  // A refusal does not switch the driver off.
  EXPECT_TRUE(obj_->GetEnabled());
  // Six writes were refused, yet only one log line ends in exactly this text.
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), Ru("Результат: Err")), 1);
}

TEST_F(DibalDriver, TheClockGoesAsOneRegister) {
  SwitchOn();
  obj_->SetDay(5);
  obj_->SetMonth(3);
  obj_->SetYear(2026);
  obj_->SetHour(9);
  obj_->SetMinute(7);
  obj_->SetSecond(59);
  // After "Z000" come year, month and day as 260305, then hour and minute as 0907, padded with
  // zeros to 128 characters. The year goes as its last two digits, and the 59 seconds appear
  // nowhere.
  const std::string reg = "Z000260305" "0907" + std::string(114, '0');
  // SetDate and SetTime each send the complete register, so both must give the same result.
  for (auto op : {&TVNObj::SetDate, &TVNObj::SetTime}) {
    Forget();
    (obj_.get()->*op)();
    Lines calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"call", "RegistersSend", "genuine", "mode=1", "count=1", "a5=0", "a6=0"}));
    EXPECT_EQ(standin::TextValue(calls[1], "host"), "192.168.1.20");
    EXPECT_EQ(calls[2], (std::vector<std::string>{"register", standin::TextHex(reg.c_str())}));
  }
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "Write Dibal Register Z0:\"" + reg + "\""), 2);

  Answer("<null>");
  ExpectPlain(Ru("Ошибка отправки данных"), [&] { obj_->SetDate(); });
  Answer("OK");
  // Parts that do not fit two digits, and a year the register cannot hold.
  for (auto set : std::vector<std::function<void()>>{[&] { obj_->SetMonth(13); }, [&] { obj_->SetDay(0); },
                                                      [&] { obj_->SetHour(24); }, [&] { obj_->SetMinute(60); },
                                                      [&] { obj_->SetYear(-1); }}) {
    Forget();
    set();
    // The setters accept the bad value; it is refused only when the register is to be sent, before
    // the library is called.
    test::ExpectIllegal([&] { obj_->SetTime(); });
    EXPECT_TRUE(Calls().empty());
    // Every part a case may have spoilt is made good again, so the next case has just one bad
    // part.
    obj_->SetDay(5);
    obj_->SetMonth(3);
    obj_->SetYear(2026);
    obj_->SetHour(9);
    obj_->SetMinute(7);
  }
}

TEST_F(DibalDriver, AScaleThatCannotBeReachedIsErrorOneWithNothingPassedToTheLibrary) {
  SwitchOn();
  // Refuses every connection until it is set back to 0 below.
  peer_.RefuseConnects = -1;
  Goods() = Cheese();
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"WriteWare", [&] { obj_->WriteWare(); }},
      {"SetDate", [&] { obj_->SetDate(); }},
      {"GetStatus", [&] { obj_->GetStatus(); }},
      {"SetScaleAddress", [&] { obj_->SetScaleAddress("192.168.1.21:3001"); }},
      {"EndAdd", [&] {
         // The batch fails at EndAdd but keeps its item, which the end of the test sends.
         obj_->BeginAdd();
         obj_->WriteWare();
         obj_->EndAdd();
       }},
  };
  // Valid parts, so that SetDate fails at the probe and not at its own range check.
  obj_->SetDay(1);
  obj_->SetMonth(1);
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    const uint64_t start = clock_.Ticks();
    try {
      op();
      ADD_FAILURE() << "succeeded";
    } catch (const EDriverError& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
      // A match at position 0 means the message starts with this text. What follows the bracket is
      // left open.
      EXPECT_EQ(e.Message().rfind(Ru("Нет связи ("), 0), 0u) << e.Message();
    }
    // Ten attempts a second apart, not more.
    EXPECT_LE(clock_.Ticks() - start, 12000u);
  }
  EXPECT_TRUE(Calls().empty());
  peer_.RefuseConnects = 0;
  obj_->GetStatus();
  obj_->EndAdd();
  // Only the batch's item arrives. The single WriteWare that failed earlier left nothing behind to
  // be sent.
  EXPECT_EQ(Items().size(), 1u);
}

// Each of the first cases supplies one more file than the last, so the failure moves along the
// load order. The rest supply all three files but a library lacking one function, which must be
// named.
TEST_F(DibalDriver, EachConnectFailureIsErrorThreeWithTheLibrarysText) {
  struct Case {
    std::vector<std::string> files;  // what lies in the folder, from which build
    std::string detail;              // the text in brackets, after the folder for a file
    // True when a file failed to load and the text gives its full path, false when a function was
    // not found and the text gives only its name.
    bool path;
  };
  const std::vector<Case> cases = {
      {{}, "iconv.dll", true},
      {{"genuine/iconv.dll"}, "commL.dll", true},
      {{"genuine/iconv.dll", "genuine/commL.dll"}, "Dibalscop.dll", true},
      {{"genuine/iconv.dll", "genuine/commL.dll", "without-DataSend/Dibalscop.dll"}, "DataSend", false},
      {{"genuine/iconv.dll", "genuine/commL.dll", "without-ItemsSend2/Dibalscop.dll"}, "ItemsSend2", false},
      {{"genuine/iconv.dll", "genuine/commL.dll", "without-RegistersSend/Dibalscop.dll"}, "RegistersSend", false},
      {{"genuine/iconv.dll", "genuine/commL.dll", "without-ReadRegister/Dibalscop.dll"}, "ReadRegister", false},
      {{"genuine/iconv.dll", "genuine/commL.dll", "without-CancelReadRegister/Dibalscop.dll"}, "CancelReadRegister",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    test::TempFolder libs;
    // Drops the build folder from the name: "without-DataSend/Dibalscop.dll" is stored as
    // "Dibalscop.dll", the name the driver looks for.
    for (const auto& f : c.files) Copy(kStandIns + f, libs.File(f.substr(f.find('/') + 1)));
    Driver()->SetLibraryFolder(libs.Path());
    Forget();
    const std::string text = c.path ? Ru("Ошибка при загрузке библиотеки ") + libs.Path() + c.detail
                                    : Ru("Функция ") + c.detail + Ru(" не загружена");
    ExpectError(err::PortUnavailable, ErrorText(err::PortUnavailable) + " (" + text + ")",
                [&] { obj_->SetEnabled(-1); });
    EXPECT_FALSE(obj_->GetEnabled());
    // After a failed switch-on the driver stays off, so the write is refused for that reason and
    // not with the load error again.
    ExpectError(err::DeviceNotEnabled, "", [&] { obj_->WriteWare(); });
    // Whatever loaded is gone again, the library without its entry point too.
    Lines presence = Presence();
    size_t loads = 0, unloads = 0;
    // The conditional picks one of the two counters, and the increment applies to it.
    for (const auto& l : presence) (l[0] == "load" ? loads : unloads)++;
    EXPECT_EQ(loads, c.files.size());
    EXPECT_EQ(unloads, c.files.size());
  }
  // Switching on never got as far as a connection in any case.
  EXPECT_EQ(peer_.Connects(), 0);
}

TEST_F(DibalDriver, TheLibrariesLoadInOrderAndDibalscopGoesBeforeWhatItNeeds) {
  SwitchOn();
  EXPECT_TRUE(obj_->GetEnabled());
  obj_->SetEnabled(0);
  EXPECT_FALSE(obj_->GetEnabled());
  // Unloading runs in exactly the reverse of the loading order.
  EXPECT_EQ(Presence(), (Lines{{"load", "iconv"}, {"load", "commL"}, {"load", "Dibalscop", "genuine"},
                               {"unload", "Dibalscop", "genuine"}, {"unload", "commL"}, {"unload", "iconv"}}));
  ExpectError(err::DeviceNotEnabled, "", [&] { obj_->GetStatus(); });
  // On again, and the driver's end unloads them too.
  Forget();
  SwitchOn();
  obj_.reset();
  // Three loads and three unloads, the latter caused by destroying the object without switching it
  // off.
  EXPECT_EQ(Presence().size(), 6u);
  EXPECT_EQ(Presence().back(), (std::vector<std::string>{"unload", "iconv"}));
}

TEST_F(DibalDriver, TheAddress) {
  {
    TVNObj fresh(nullptr, nullptr, &lines_);
    fresh.SetModel(20);
    fresh.SetPortNumber(99);
    // Filled beforehand, so the check shows that the call really clears the text when no address
    // is set.
    std::string s = "x";
    fresh.GetScaleAddress(s);
    EXPECT_EQ(s, "");
  }
  std::string s;
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.1.20:3001");
  // A port beyond 16 bits is refused, not taken as its low bits.
  test::ExpectIllegal([&] { obj_->SetScaleAddress("192.168.1.20:68537"); });
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.1.20:3001");
  SwitchOn();
  // Set on a switched-on driver, an address is probed at once; the write then goes there.
  obj_->SetScaleAddress("10.1.2.3:65535");
  EXPECT_EQ(peer_.Connects(), 1);
  Goods() = Cheese();
  obj_->WriteWare();
  Lines calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(standin::TextValue(calls[1], "host"), "10.1.2.3");
  // The port sits at offset 12 of the parameters. 65535 must arrive as FF FF 00 00, not
  // sign-extended to -1.
  EXPECT_EQ(standin::Unhex(calls[1][1]).substr(12, 4), Bytes<uint32_t>(65535));
  // An address without a port is refused with a plain text and no driver number when the driver
  // itself is asked.
  ExpectPlain(Ru("Некорректный адрес подключения"), [&] { Driver()->SetScaleAddress("10.1.2.3"); });
}

TEST_F(DibalDriver, WhatTheModelDoesNotDoIsErrorTwelveWithNothingPassed) {
  SwitchOn();
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"ReadWare", [&] { obj_->ReadWare(); }},
      {"WriteMessage", [&] { obj_->WriteMessage(); }},
      {"WriteSpecialOffer", [&] { obj_->WriteSpecialOffer(); }},
      {"ReadGrandTotal", [&] { obj_->ReadGrandTotal(); }},
      {"ClearAllTotal", [&] { obj_->ClearAllTotal(); }},
      {"ClearPLUTotal", [&] { obj_->ClearPLUTotal(); }},
      {"ClearPLU", [&] { obj_->ClearPLU(); }},
      {"GetDeviceMetrics", [&] {
         // Left unset because the call throws and the values are never read.
         int32_t a, b, c, d, e, f, g, h;
         std::u16string text;
         obj_->GetDeviceMetrics(a, b, c, d, e, f, g, h, text);
       }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    ExpectError(err::NotSupported, ErrorText(err::NotSupported), op);
  }
  // These three, unlike the ones above, return without an error, but they too reach neither the
  // library nor the scale.
  obj_->ReadWeight();
  obj_->InitTransmission();
  obj_->ClearOutput();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(peer_.Connects(), 0);
}

}  // namespace
}  // namespace vnkm
