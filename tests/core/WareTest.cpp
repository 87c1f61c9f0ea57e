/*
 * Exercises the goods object and the message object purely in memory. Values go in through setters
 * or through the record that Rec() returns by reference, and come back through getters or a
 * comparison of whole records; both routes reach the same storage, so one assignment can prepare a
 * state for a method to change. Text limits count bytes, and Ru gives one byte per Cyrillic
 * letter, so bytes and characters agree here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/LogFixture.h"
#include "core/WarePrint.h"
#include "core/vnWare.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::ExpectIllegal;
using test::Ru;

TEST(GoodsObject, NewObjectIsAllZero) {
  TVNCustomWare ware;
  EXPECT_EQ(ware.Rec(), TVNCustomWareRec{});
  EXPECT_EQ(ware.GetMessageNumber(), 0);
  EXPECT_EQ(ware.GetLabelFont(), 0);
  EXPECT_EQ(ware.GetName1(), "");
  EXPECT_FALSE(ware.GetDeletePLU());
}

TEST(GoodsObject, ClearEmptiesWhatAReadFillsAndKeepsTheRest) {
  TVNCustomWare ware;
  TVNCustomWareRec& r = ware.Rec();
  // The list is positional: a field added or moved in the record shifts the values after it. No
  // value equals its field's default, so a cleared field shows.
  r = {7, 100, 1, 2, 3, 4, 5, 1.5, 2.5, "a", "b", 6, true, 8, "c", 9, "long", 3.5, -1, -1, 11};
  ware.Clear();
  // Starts from zeros and names only the survivors; the prices, tare, names, codes and long text
  // of the read must be gone.
  TVNCustomWareRec expected;
  expected.Model = 7;
  expected.PLU = 100;
  expected.MessageNumber = 1;
  expected.LabelFont = 5;
  expected.BarcodeType = 9;
  expected.SpecialOfferPrice = 3.5;
  expected.OptionFlag1 = -1;
  expected.OptionFlag2 = -1;
  expected.KeyPrefix = 11;
  EXPECT_EQ(ware.Rec(), expected);
}

TEST(GoodsObject, SettersStoreAndCutShortStrings) {
  TVNCustomWare ware;
  ware.SetPLU(40000);
  ware.SetPackageType(2);
  ware.SetShelfLife(311299);
  // No range check here: a negative group code is stored as given.
  ware.SetGroupCode(-5);
  ware.SetMessageNumber(16);
  ware.SetTare(0.125);
  ware.SetPrice(9999.99);
  ware.SetItemCode(999999);
  ware.SetLabelFont(3);
  ware.SetDeletePLU(true);
  ware.SetBarcodeType(13);
  ware.SetExtraCode(42);
  ware.SetSpecialOfferPrice(1.25);
  ware.SetKeyPrefix(20);
  EXPECT_EQ(ware.GetPLU(), 40000);
  EXPECT_EQ(ware.GetPackageType(), 2);
  EXPECT_EQ(ware.GetShelfLife(), 311299);
  EXPECT_EQ(ware.GetGroupCode(), -5);
  EXPECT_EQ(ware.GetMessageNumber(), 16);
  // Exact comparison of doubles holds because the value is stored without scaling or rounding.
  EXPECT_EQ(ware.GetTare(), 0.125);
  EXPECT_EQ(ware.GetPrice(), 9999.99);
  EXPECT_EQ(ware.GetItemCode(), 999999);
  EXPECT_EQ(ware.GetLabelFont(), 3);
  EXPECT_TRUE(ware.GetDeletePLU());
  EXPECT_EQ(ware.GetBarcodeType(), 13);
  EXPECT_EQ(ware.GetExtraCode(), 42);
  EXPECT_EQ(ware.GetSpecialOfferPrice(), 1.25);
  EXPECT_EQ(ware.GetKeyPrefix(), 20);

  const std::string name = Ru("Сыр");
  std::string long300;
  for (int i = 0; i < 100; ++i) long300 += name;
  // 100 copies of three letters make 300 bytes; the cut at 255 keeps 85 whole copies.
  ware.SetName1(long300);
  ware.SetName2(name);
  ware.SetExtraText(long300 + "x");
  EXPECT_EQ(ware.GetName1(), long300.substr(0, 255));
  EXPECT_EQ(ware.GetName2(), name);
  EXPECT_EQ(ware.GetExtraText(), long300.substr(0, 255));
  // Exactly 255 bytes is the longest name kept whole.
  ware.SetName1(std::string(255, 'a'));
  EXPECT_EQ(ware.GetName1().size(), 255u);

  // LongText and the option flags come only with a whole record.
  ware.Rec().LongText = long300;
  ware.Rec().OptionFlag1 = -1;
  // All 300 bytes return, since writing to the record bypasses the setters' cut.
  EXPECT_EQ(ware.GetLongText(), long300);
  EXPECT_EQ(ware.GetOptionFlag1(), -1);
  EXPECT_EQ(ware.GetOptionFlag2(), 0);
}

TEST(GoodsObject, GetModelIsTheLowByte) {
  TVNCustomWare ware;
  // 256 + 14 is 270, stored whole but reported as 14; -1 has all bits set, so its low byte is
  // 0xFF.
  const struct {
    int32_t model;
    uint8_t low;
  } cases[] = {{0, 0}, {23, 23}, {0x1FF, 0xFF}, {-1, 0xFF}, {256 + 14, 14}};
  for (const auto& c : cases) {
    ware.SetModel(c.model);
    EXPECT_EQ(ware.GetModel(), c.low) << c.model;
    EXPECT_EQ(ware.Rec().Model, c.model);
  }
}

TEST(MessageObject, TwelveLinesOfFiftyCharacters) {
  TVNCustomMessage message;
  EXPECT_EQ(message.Number, 0);
  EXPECT_EQ(message.Font, 0);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(message.GetLine(i), "") << i;

  const std::string sixty = Ru("Свежая выпечка каждый день! Свежая выпечка каждый день!!!!!");
  ASSERT_EQ(sixty.size(), 59u);
  // The added character makes 60, of which the first 50 stay.
  message.SetLine(1, sixty + "?");
  message.SetLine(12, Ru("Акция"));
  EXPECT_EQ(message.GetLine(1), sixty.substr(0, 50));
  EXPECT_EQ(message.GetLine(12), Ru("Акция"));
  EXPECT_EQ(message.GetLine(2), "");
  message.SetLine(12, "");
  EXPECT_EQ(message.GetLine(12), "");
}

TEST(MessageObject, LineOutsideOneToTwelveIsRefused) {
  TVNCustomMessage message;
  message.SetLine(1, "kept");
  // 0 and 13 are the nearest misses. The range check has to precede any index arithmetic, because
  // INT32_MIN - 1 overflows.
  for (int32_t index : {0, 13, -1, 100, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(index);
    ExpectIllegal([&] { message.SetLine(index, "lost"); });
    ExpectIllegal([&] { message.GetLine(index); });
  }
  EXPECT_EQ(message.GetLine(1), "kept");
  for (int i = 2; i <= 12; ++i) EXPECT_EQ(message.GetLine(i), "");
}

}  // namespace
}  // namespace vnkm
