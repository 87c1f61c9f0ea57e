// The BIZERBA BC II texts byte for byte: the requests with their fields, the ECO1 code, the text
// form of names and messages, the reply check with its levels, and the records of the fetch. In
// the texts here '|' stands for ESC.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/LogFixture.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/bizerba/vnScale_BIZERBA_TCP.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using Driver = TBIZERBA_TCP;
using test::Ru;

// Works on its own copy, so literals can be passed directly. Each '|' becomes ESC without
// exception, so a case cannot carry a real bar.
std::string E(std::string text) {
  for (auto& c : text)
    if (c == '|') c = '\x1B';
  return text;
}
// The reverse of E, applied to what the driver builds so that a failed comparison prints readable
// text.
std::string S(std::string bytes) {
  for (auto& c : bytes)
    if (c == '\x1B') c = '|';
  return bytes;
}

// The numbers are chosen so that each field of the request can be told apart: price 1.5 goes out
// as 150, tare 0.02 as 20, and item 345 with group 0 and package 1 becomes the code 0020034500000.
// Tests change one field of this record and expect the rest to stay as it is.
TVNCustomWareRec Milk() {
  TVNCustomWareRec r;
  r.PLU = 12;
  r.Price = 1.5;
  r.Tare = 0.02;
  r.ShelfLife = 3;
  r.GroupCode = 0;
  r.PackageType = 1;
  r.ItemCode = 345;
  r.MessageNumber = 2;
  r.Name1 = "MILK";
  return r;
}

// The code is compared as unsigned because 0x80041000 plus the number has the top bit set. An
// empty text means that only the number is checked. An exception of another type is not caught
// here and fails the test by itself.
void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!text.empty()) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

class BizerbaCodec : public test::ProcessLogTest {};

// Several tags end in a digit that belongs to the tag: GPR1150 is GPR1 with 150, HBA13 is HBA1
// with 3, and ALT12 is ALT1 with 2. The price is sent twice, under GPR1 and ESPR.
TEST_F(BizerbaCodec, TheWorkedExampleAndTheOtherRequests) {
  EXPECT_EQ(S(Driver::EncodePLU(Milk())),
            "PLST  |S00|WALO0|PNUM12|GPR1150|ESPR150|TARA20|HBA13|ECO10020034500000|ALT12|KLAR1|PLTEMILK|BLK |");
  EXPECT_EQ(S(Driver::ClearRequest()), "PLST  |L00|BLK |");
  EXPECT_EQ(S(Driver::ReadRequest()), "PLST  |H00|BLK |");
  EXPECT_EQ(S(Driver::StatusRequest()), "TEST  |H00|BLK |");
  TVNCustomWareRec r = Milk();
  r.Name2 = "2%";
  r.Price = 0.125;  // halves to the even neighbour
  // Both values give exact halves in binary, 12.5 and 62.5, so the expected 12 and 62 depend on
  // the rounding rule alone. Rounding halves up would send 13 and 63.
  r.Tare = 0.0625;
  EXPECT_EQ(S(Driver::EncodePLU(r)),
            "PLST  |S00|WALO0|PNUM12|GPR112|ESPR12|TARA62|HBA13|ECO10020034500000|ALT12|KLAR1|PLTEMILK\n2%|BLK |");
}

// The code is three digits of prefix, five of item and five zeros. A group other than 0 is the
// prefix itself, so group 7 with item 12345 gives 007 12345 00000. With group 0 the package type
// picks it: 0 gives 001, 1 gives 002 and 2 gives 000.
TEST_F(BizerbaCodec, Eco1PrefixesAndTheCodeLeftOut) {
  struct Case {
    int32_t item, group, package;
    const char* code;
  } cases[] = {
      {345, 0, 1, "0020034500000"},  {12345, 7, 0, "0071234500000"}, {0, 0, 0, "0010000000000"},
      {99999, 99, 5, "0999999900000"}, {1, 0, 2, "0000000100000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Driver::Eco1(c.item, c.group, c.package), c.code) << c.item;
  TVNCustomWareRec r = Milk();
  // Six digits do not fit the five places of the item, so the whole ECO1 field is dropped while
  // the other fields go out unchanged. The write is not refused.
  r.ItemCode = 123456;
  EXPECT_EQ(S(Driver::EncodePLU(r)),
            "PLST  |S00|WALO0|PNUM12|GPR1150|ESPR150|TARA20|HBA13|ALT12|KLAR1|PLTEMILK|BLK |");
}

// Names are held in Windows-1251 and sent in UTF-8, and the limit of 100 counts the bytes sent. A
// letter is never halved, but an escape may be: 98 letters and "@40" make 101 bytes, and the last
// digit is lost.
TEST_F(BizerbaCodec, TextFormEscapesCleansAndCutsOnACharacterBoundary) {
  EXPECT_EQ(Driver::TextForm("a@b\tc\rd"), "a@40b c d");
  EXPECT_EQ(Driver::TextForm(Ru("Молоко")), "Молоко");
  std::string cyr;
  // One byte each in Windows-1251 but two in UTF-8, so 60 letters make 120 bytes and 50 of them
  // fill the 100 exactly.
  for (int i = 0; i < 60; ++i) cyr += Ru("Ж");
  const std::string sent = Driver::NameForm(cyr);
  EXPECT_EQ(sent.size(), 100u);
  EXPECT_EQ(sent, platform::Cp1251ToUtf8(cyr.substr(0, 50)));
  // 99 ASCII bytes and a two-byte letter: the letter does not fit and goes whole.
  const std::string odd = std::string(99, 'a') + Ru("Ж");
  EXPECT_EQ(Driver::NameForm(odd), std::string(99, 'a'));
  // The escape counts in the width.
  EXPECT_EQ(Driver::NameForm(std::string(98, 'a') + "@"), std::string(98, 'a') + "@4");
}

TEST_F(BizerbaCodec, MessageLinesJoinedWithoutAnEnd) {
  TVNCustomMessage m;
  m.Number = 7;
  EXPECT_EQ(S(Driver::EncodeMessage(m)), "ATST  |S00|WALO0|ATNU7|ATTE" + std::string(11, '\n') + "|BLK |");
  m.SetLine(1, "A@B");
  m.SetLine(3, Ru("Хлеб\t1"));
  m.SetLine(12, "Z");
  EXPECT_EQ(S(Driver::EncodeMessage(m)),
            "ATST  |S00|WALO0|ATNU7|ATTEA@40B\n\nХлеб 1" + std::string(9, '\n') + "Z|BLK |");
}

// Decisions 1 and 2: nothing that does not fit its field reaches a request.
TEST_F(BizerbaCodec, ValuesThatDoNotFitAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, which is why NaN and infinity
    // are handed in as arguments.
    void (*change)(TVNCustomWareRec&, double, double);
    int error;
  } cases[] = {
      {"PLU 0", [](TVNCustomWareRec& r, double, double) { r.PLU = 0; }, err::PluOutOfRange},
      {"PLU -1", [](TVNCustomWareRec& r, double, double) { r.PLU = -1; }, err::PluOutOfRange},
      {"price NaN", [](TVNCustomWareRec& r, double n, double) { r.Price = n; }, err::BadPrice},
      {"price inf", [](TVNCustomWareRec& r, double, double i) { r.Price = i; }, err::BadPrice},
      {"price negative", [](TVNCustomWareRec& r, double, double) { r.Price = -0.01; }, err::BadPrice},
      {"price beyond 32 bits", [](TVNCustomWareRec& r, double, double) { r.Price = 21474836.48; }, err::BadPrice},
      {"tare NaN", [](TVNCustomWareRec& r, double n, double) { r.Tare = n; }, err::IllegalValue},
      {"tare negative", [](TVNCustomWareRec& r, double, double) { r.Tare = -0.001; }, err::IllegalValue},
      {"shelf life -1", [](TVNCustomWareRec& r, double, double) { r.ShelfLife = -1; }, err::BadShelfLife},
      {"item -1", [](TVNCustomWareRec& r, double, double) { r.ItemCode = -1; }, err::BadItemCode},
      {"group 100", [](TVNCustomWareRec& r, double, double) { r.GroupCode = 100; }, err::IllegalValue},
      {"group -1", [](TVNCustomWareRec& r, double, double) { r.GroupCode = -1; }, err::IllegalValue},
      {"message -1", [](TVNCustomWareRec& r, double, double) { r.MessageNumber = -1; }, err::BadMessageNumber},
      {"package -1", [](TVNCustomWareRec& r, double, double) { r.PackageType = -1; }, err::IllegalValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh valid record for each case, so the one changed field is the only possible cause of
    // the error.
    TVNCustomWareRec r = Milk();
    c.change(r, nan, inf);
    ExpectError(c.error, "", [&] { Driver::EncodePLU(r); });
  }
  // The largest values that still pass. The price 21474836.47 becomes 2147483647 hundredths, the
  // top of a signed 32-bit number; one hundredth more is refused above.
  TVNCustomWareRec top = Milk();
  top.PLU = std::numeric_limits<int32_t>::max();
  top.Price = 21474836.47;
  top.GroupCode = 99;
  EXPECT_NE(Driver::EncodePLU(top).find(E("PNUM2147483647|GPR12147483647|")), std::string::npos);
  TVNCustomMessage m;
  m.Number = -1;
  ExpectError(err::BadMessageNumber, "", [&] { Driver::EncodeMessage(m); });
}

// A reply is a failure only when QUIT holds a number other than 0; the level then picks the word
// before the text. The order of the fields does not matter, and the first ETEX counts, so "ELEV30"
// is reported as text and "foo" is ignored. Level 40 is outside the four known levels and passes
// as success.
TEST_F(BizerbaCodec, ReplyCheckLevelsAndTagsOnlyAtTheStartOfAField) {
  struct Case {
    const char* reply;
    const char* text;  // nullptr: success
  } cases[] = {
      {"ELEV20|ETEXPaper end|QUIT3|", "Error: Paper end"},
      {"QUIT3|ELEV20|ETEXPaper end|", "Error: Paper end"},
      {"ELEV0|ETEXNote|QUIT1|", "Message: Note"},
      {"ELEV10|ETEXLow|QUIT1|", "Warning: Low"},
      {"ELEV30|ETEXДверь|QUIT8|", "Fatal Error: Дверь"},
      {"ELEV40|ETEXPaper end|QUIT3|", nullptr},
      {"ELEV0|ETEX|QUIT0|", nullptr},
      {"ELEV20|ETEXx|", nullptr},  // no QUIT at all
      {"ELEV20|ETEXx|QUITx|", nullptr},
      {"ELEVxx|ETEXx|QUIT3|", "Message: "},  // the level does not read: 0 stays, and no text
      // Tags inside another field's value are not fields.
      {"ELEV20|ETEXQUIT5|QUIT0|", nullptr},
      {"ETEXELEV30|ELEV20|ETEXfoo|QUIT2|", "Error: ELEV30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::string reply = E(c.reply);
    if (c.text) {
      // The reply stays in UTF-8 as the scale sends it, while the error text comes out in
      // Windows-1251, so only the expected text is converted.
      ExpectError(err::UnknownHardwareError, Ru(c.text), [&] { Driver::CheckReply(reply); });
    } else {
      EXPECT_NO_THROW(Driver::CheckReply(reply));
    }
  }
  // The result is the offset just past the ESC that closes the QUIT field, and 0 means the reply
  // is not complete yet. In the last case "ETEXa|" and "QUIT0|" take six bytes each, which gives
  // 12 and leaves "rest" outside.
  EXPECT_EQ(Driver::ReplyEnd(E("ETEXQUIT0|")), 0u);
  EXPECT_EQ(Driver::ReplyEnd(E("ETEXa|QUIT0")), 0u);
  EXPECT_EQ(Driver::ReplyEnd(E("ETEXa|QUIT0|rest")), 12u);
}

// The fetched code has a prefix of two digits, not the three that are sent: 02 00345 00000 reads
// as group 2 and item 345. The prefix is taken as the group as it stands, so a record written with
// group 0 and package 1 comes back with group 2.
TEST_F(BizerbaCodec, RecordsOfTheFetch) {
  TVNCustomWare w;
  Driver::DecodeRecord(E("PLST  |PNUM12|GPR1150|ESPR150|TARA20|HBA13|ECO1020034500000|ALT12|KLAR1|PLTEMILK|BLK 0|"), w);
  EXPECT_EQ(w.GetPLU(), 12);
  EXPECT_DOUBLE_EQ(w.GetPrice(), 1.5);
  EXPECT_DOUBLE_EQ(w.GetTare(), 0.02);
  EXPECT_EQ(w.GetShelfLife(), 3);
  EXPECT_EQ(w.GetGroupCode(), 2);
  EXPECT_EQ(w.GetItemCode(), 345);
  EXPECT_EQ(w.GetMessageNumber(), 2);
  EXPECT_EQ(w.GetPackageType(), 1);
  EXPECT_EQ(w.GetName1(), "MILK");
  EXPECT_EQ(w.GetName2(), "");
  // No ECO1 (an item code of six digits goes without it): the codes read 0. Empty values too.
  TVNCustomWare n;
  Driver::DecodeRecord(E("PLST  |PNUM7|GPR1|PLTEÄ|BLK 0|"), n);
  EXPECT_EQ(n.GetPLU(), 7);
  EXPECT_EQ(n.GetItemCode(), 0);
  EXPECT_EQ(n.GetGroupCode(), 0);
  EXPECT_EQ(n.GetName1(), "?");  // no such letter in Windows-1251
  // A name holding "PNUM" is no field.
  TVNCustomWare t;
  Driver::DecodeRecord(E("PLST  |PLTEPNUM99|PNUM5|BLK 0|"), t);
  EXPECT_EQ(t.GetPLU(), 5);
  EXPECT_EQ(t.GetName1(), "PNUM99");
  // A stray letter, a sign, a number beyond 32 bits and a broken item code must each end the
  // decoding with an exception, not leave a partial number in the record.
  for (const char* bad : {"PLST  |PNUM1x|BLK 0|", "PLST  |PNUM-1|BLK 0|", "PLST  |PNUM99999999999|BLK 0|",
                          "PLST  |PNUM1|ECO10x|BLK 0|"}) {
    SCOPED_TRACE(bad);
    TVNCustomWare b;
    EXPECT_THROW(Driver::DecodeRecord(E(bad), b), Exception);
  }
}

// The split is made at the first "@0A" of the raw text and "@40" is turned back afterwards. In the
// other order "x@400Ay" would first become "x@0Ay" and then be split in two. A second "@0A" stays
// in the second name as text, and an escape cut short, such as "@4", is kept.
TEST_F(BizerbaCodec, NamesSplitBeforeTheirEscapesTurnBack) {
  struct Case {
    const char* plte;
    const char* name1;
    const char* name2;
  } cases[] = {
      {"ABC@0ADEF", "ABC", "DEF"},
      {"A@40B", "A@B", ""},
      {"x@400Ay", "x@0Ay", ""},  // the text "@0A" in a name
      {"a@40@0Ab@40", "a@", "b@"},
      {"@0A", "", ""},
      {"a@0Ab@0Ac", "a", "b@0Ac"},
      {"Сыр@0Aлот", "Сыр", "лот"},
      {"a@4", "a@4", ""},
  };
  for (const auto& c : cases) {
    std::string n1, n2;
    Driver::DecodeNames(c.plte, n1, n2);
    EXPECT_EQ(n1, Ru(c.name1)) << c.plte;
    EXPECT_EQ(n2, Ru(c.name2)) << c.plte;
  }
}

}  // namespace
}  // namespace vnkm
