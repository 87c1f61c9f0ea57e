#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "common/LogFixture.h"
#include "core/WarePrint.h"
#include "core/vnWare.h"
#include "support/Exceptions.h"

// The largest single allocation since the last reset: shows that a length claimed by the host is
// checked before memory is taken for it.
namespace {
std::atomic<size_t> g_largestAllocation{0};
}

void* operator new(size_t size) {
  size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace vnkm {

namespace {

using test::Ru;

const std::string kReadError = "Stream read error";
const std::string kPropertyValue = "Invalid property value";

// "05 00 FF" -> bytes.
TBytes Hex(const char* text) {
  TBytes out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TBytes Raw(const std::string& s) { return TBytes(s.begin(), s.end()); }

// How f fails: the message of a plain exception, the code and message of a driver error, or
// "<none>".
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOleSysError& e) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X ", static_cast<uint32_t>(e.ErrorCode()));
    return code + e.Message();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<none>";
}

const std::string kIllegal = "0x80041006 " + Ru("Недопустимое значение");

TBytes Encode(const TVNCustomWareRec& rec) {
  TBytes bytes;
  WareRecToBytes(rec, bytes);
  return bytes;
}

TVNCustomWareRec Decode(const TBytes& bytes) {
  TVNCustomWareRec rec;
  BytesToWareRec(bytes, rec);
  return rec;
}

// The 21 values in stream order.
enum Field {
  fModel, fPLU, fPackageType, fShelfLife, fGroupCode, fMessageNumber, fItemCode, fTare, fPrice,
  fName1, fName2, fLabelFont, fDeletePLU, fExtraCode, fExtraText, fBarcodeType, fLongText,
  fSpecialOfferPrice, fOptionFlag1, fOptionFlag2, fKeyPrefix, kFieldCount
};

// Each value of a new, empty record.
std::vector<TBytes> EmptyFields() {
  const TBytes zero = Hex("02 00"), noFloat = Hex("05 00 00 00 00 00 00 00 00 00 00"),
               noText = Hex("06 00"), no = Hex("08");
  return {zero, zero, zero, zero, zero, zero, zero, noFloat, noFloat, noText, noText,
          zero, no, zero, noText, zero, noText, noFloat, no, no, zero};
}

// An empty record's stream with some values replaced.
TBytes Stream(std::initializer_list<std::pair<Field, TBytes>> changes) {
  std::vector<TBytes> fields = EmptyFields();
  for (const auto& [field, bytes] : changes) fields[field] = bytes;
  TBytes out;
  for (const TBytes& f : fields) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// The empty record's values that come before the field.
TBytes Before(Field field) {
  const std::vector<TBytes> fields = EmptyFields();
  TBytes out;
  for (int i = 0; i < field; ++i) out.insert(out.end(), fields[i].begin(), fields[i].end());
  return out;
}

// The encoding of one value, in a record whose other values are all empty.
TBytes EncodedField(const TVNCustomWareRec& rec, Field field) {
  const TBytes all = Encode(rec);
  const std::vector<TBytes> empty = EmptyFields();
  size_t start = 0;
  for (int i = 0; i < field; ++i) start += empty[i].size();
  size_t after = 0;
  for (int i = field + 1; i < kFieldCount; ++i) after += empty[i].size();
  if (all.size() < start + after) return {};
  return TBytes(all.begin() + static_cast<ptrdiff_t>(start), all.end() - static_cast<ptrdiff_t>(after));
}

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// A record with every field set and every kind of value, and its stream written out by hand.
TVNCustomWareRec Filled() {
  TVNCustomWareRec r;
  r.Model = 5;
  r.PLU = 40000;
  r.PackageType = 1;
  r.ShelfLife = 200;
  r.GroupCode = -1;
  r.MessageNumber = -300;
  r.ItemCode = 123456;
  r.Tare = 0.5;
  r.Price = 1.0;
  r.Name1 = "abc";
  r.LabelFont = 5;
  r.DeletePLU = true;
  r.ExtraCode = -70000;
  r.ExtraText = Ru("Я");
  r.BarcodeType = 13;
  r.LongText = "x";
  r.SpecialOfferPrice = -2.5;
  r.OptionFlag1 = -1;
  r.KeyPrefix = 300;
  return r;
}

const TBytes kFilled = Hex(
    "02 05"                              // Model 5
    " 04 40 9C 00 00"                    // PLU 40000
    " 02 01"                             // PackageType 1
    " 03 C8 00"                          // ShelfLife 200
    " 02 FF"                             // GroupCode -1
    " 03 D4 FE"                          // MessageNumber -300
    " 04 40 E2 01 00"                    // ItemCode 123456
    " 05 00 00 00 00 00 00 00 80 FE 3F"  // Tare 0.5
    " 05 00 00 00 00 00 00 00 80 FF 3F"  // Price 1
    " 06 03 61 62 63"                    // Name1 abc
    " 06 00"                             // Name2 empty
    " 02 05"                             // LabelFont 5
    " 09"                                // DeletePLU true
    " 04 90 EE FE FF"                    // ExtraCode -70000
    " 14 02 00 00 00 D0 AF"              // ExtraText Я in UTF-8
    " 02 0D"                             // BarcodeType 13
    " 06 01 78"                          // LongText x
    " 05 00 00 00 00 00 00 00 A0 00 C0"  // SpecialOfferPrice -2.5
    " 09 08"                             // OptionFlag1 true, OptionFlag2 false
    " 03 2C 01");                        // KeyPrefix 300

TEST(WareRecFormat, EmptyRecordIsItsSixtySixBytes) {
  const TBytes expected = Hex(
      "02 00 02 00 02 00 02 00 02 00 02 00 02 00"  // Model .. ItemCode
      " 05 00 00 00 00 00 00 00 00 00 00"           // Tare
      " 05 00 00 00 00 00 00 00 00 00 00"           // Price
      " 06 00 06 00"                                // Name1, Name2
      " 02 00 08 02 00 06 00 02 00 06 00"           // LabelFont .. LongText
      " 05 00 00 00 00 00 00 00 00 00 00"           // SpecialOfferPrice
      " 08 08 02 00");                              // option flags, KeyPrefix
  ASSERT_EQ(expected.size(), 66u);
  EXPECT_EQ(Encode(TVNCustomWareRec{}), expected);
  EXPECT_EQ(Stream({}), expected);
  // A goods object after Clear differs only in its one-byte defaults.
  TVNCustomWare ware;
  ware.Clear();
  EXPECT_EQ(Encode(ware.Rec()), Stream({{fMessageNumber, Hex("02 01")}, {fLabelFont, Hex("02 05")}}));
}

TEST(WareRecFormat, FilledRecordBothWays) {
  EXPECT_EQ(Encode(Filled()), kFilled);
  EXPECT_EQ(Decode(kFilled), Filled());
}

TEST(WareRecFormat, IntegerWidths) {
  const struct {
    int32_t value;
    const char* bytes;
  } cases[] = {
      {0, "02 00"},           {100, "02 64"},          {-1, "02 FF"},
      {127, "02 7F"},         {-128, "02 80"},         {128, "03 80 00"},
      {-129, "03 7F FF"},     {200, "03 C8 00"},       {32767, "03 FF 7F"},
      {-32768, "03 00 80"},   {32768, "04 00 80 00 00"}, {-32769, "04 FF 7F FF FF"},
      {40000, "04 40 9C 00 00"}, {INT32_MAX, "04 FF FF FF 7F"}, {INT32_MIN, "04 00 00 00 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TVNCustomWareRec rec;
    rec.PLU = c.value;
    EXPECT_EQ(EncodedField(rec, fPLU), Hex(c.bytes));
    EXPECT_EQ(Decode(Stream({{fPLU, Hex(c.bytes)}})).PLU, c.value);
  }
  // The reader sign-extends each width, whatever width the host chose.
  for (const char* minusOne : {"02 FF", "03 FF FF", "04 FF FF FF FF"}) {
    EXPECT_EQ(Decode(Stream({{fKeyPrefix, Hex(minusOne)}})).KeyPrefix, -1) << minusOne;
  }
  EXPECT_EQ(Decode(Stream({{fItemCode, Hex("03 05 00")}})).ItemCode, 5);
  // Tags that are no integer.
  for (const char* other : {"05 00 00 00 00 00 00 00 00 00 00", "06 00", "13 00 00 00 00 00 00 00 00", "08", "00"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(Failure([&] { Decode(Stream({{fGroupCode, Hex(other)}})); }), kPropertyValue);
  }
}

TEST(WareRecFormat, FloatsAsEightyBitExtended) {
  const struct {
    double value;
    const char* bytes;  // significand, then sign and exponent
  } cases[] = {
      {0.0, "00 00 00 00 00 00 00 00 00 00"},
      {-0.0, "00 00 00 00 00 00 00 00 00 80"},
      {1.0, "00 00 00 00 00 00 00 80 FF 3F"},
      {0.5, "00 00 00 00 00 00 00 80 FE 3F"},
      {-2.5, "00 00 00 00 00 00 00 A0 00 C0"},
      {0.1, "00 D0 CC CC CC CC CC CC FB 3F"},
      {1e6, "00 00 00 00 00 00 24 F4 12 40"},
      {DBL_MAX, "00 F8 FF FF FF FF FF FF FE 43"},
      {DBL_MIN, "00 00 00 00 00 00 00 80 01 3C"},
      {std::bit_cast<double>(uint64_t{1}), "00 00 00 00 00 00 00 80 CD 3B"},  // smallest subnormal
      {std::bit_cast<double>(uint64_t{3}), "00 00 00 00 00 00 00 C0 CE 3B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const TBytes value = Cat({Hex("05"), Hex(c.bytes)});
    TVNCustomWareRec rec;
    rec.Price = c.value;
    EXPECT_EQ(EncodedField(rec, fPrice), value);
    EXPECT_EQ(Bits(Decode(Stream({{fPrice, value}})).Price), Bits(c.value));
  }
  TVNCustomWareRec rec;
  rec.Tare = 0.1;
  rec.SpecialOfferPrice = 1e6;
  EXPECT_EQ(EncodedField(rec, fTare), Hex("05 00 D0 CC CC CC CC CC CC FB 3F"));
  EXPECT_EQ(EncodedField(rec, fSpecialOfferPrice), Hex("05 00 00 00 00 00 00 24 F4 12 40"));
}

TEST(WareRecFormat, ExtendedRoundsToNearestDoubleTiesToEven) {
  const struct {
    const char* bytes;
    uint64_t bits;
  } cases[] = {
      {"CD CC CC CC CC CC CC CC FB 3F", 0x3FB999999999999Au},  // 0.1 with all 64 bits
      {"00 04 00 00 00 00 00 80 FF 3F", 0x3FF0000000000000u},  // tie, even stays
      {"00 0C 00 00 00 00 00 80 FF 3F", 0x3FF0000000000002u},  // tie, odd goes up
      {"01 04 00 00 00 00 00 80 FF 3F", 0x3FF0000000000001u},  // above half
      {"FF FB FF FF FF FF FF FF FE 43", 0x7FEFFFFFFFFFFFFFu},  // just under the overflow
      {"00 F8 FF FF FF FF FF FF 00 3C", 0x0010000000000000u},  // subnormal carries into normal
      {"00 00 00 00 00 00 00 C0 CC 3B", 0x0000000000000001u},  // 1.5 * 2^-1075
      {"00 00 00 00 00 00 00 80 CC 3B", 0x0000000000000000u},  // 2^-1075: tie to even zero
      {"00 00 00 00 00 00 00 80 01 00", 0x0000000000000000u},  // far below: zero
      {"00 00 00 00 00 00 00 80 01 80", 0x8000000000000000u},  // and negative zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Bits(Decode(Stream({{fTare, Cat({Hex("05"), Hex(c.bytes)})}})).Tare), c.bits);
  }
}

TEST(WareRecFormat, FloatThatNoDoubleHoldsIsRefused) {
  const char* cases[] = {
      "00 00 00 00 00 00 00 C0 FF 7F",  // NaN
      "00 00 00 00 00 00 00 80 FF 7F",  // infinity
      "00 00 00 00 00 00 00 80 FF FF",  // minus infinity
      "00 00 00 00 00 00 00 00 FF 7F",  // pseudo-infinity
      "00 00 00 00 00 00 00 80 FF 43",  // 2^1024
      "00 FC FF FF FF FF FF FF FE 43",  // rounds up past the largest double
      "FF FF FF FF FF FF FF FF FE 7F",  // the largest extended
      "00 00 00 00 00 00 00 40 FF 3F",  // unnormal: no integer bit
  };
  const TVNCustomWareRec before = Filled();
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    TVNCustomWareRec rec = before;
    EXPECT_EQ(Failure([&] { BytesToWareRec(Stream({{fSpecialOfferPrice, Cat({Hex("05"), Hex(bytes)})}}), rec); }),
              kPropertyValue);
    EXPECT_EQ(rec, before);
  }
  // Nor is a double that is not finite ever written.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    for (double TVNCustomWareRec::*field :
         {&TVNCustomWareRec::Tare, &TVNCustomWareRec::Price, &TVNCustomWareRec::SpecialOfferPrice}) {
      TVNCustomWareRec rec;
      rec.*field = bad;
      TBytes bytes = Hex("AA");
      EXPECT_EQ(Failure([&] { WareRecToBytes(rec, bytes); }), kIllegal);
      EXPECT_EQ(bytes, Hex("AA"));
    }
  }
}

TEST(WareRecFormat, FloatGivenAsInteger) {
  const struct {
    const char* bytes;
    double value;
  } cases[] = {
      {"02 02", 2.0},
      {"02 FE", -2.0},
      {"03 10 27", 10000.0},
      {"04 A0 86 01 00", 100000.0},
      {"13 05 00 00 00 00 00 00 00", 5.0},
      {"13 01 00 00 00 00 00 20 00", 9007199254740992.0},  // 2^53 + 1: tie to even
      {"13 03 00 00 00 00 00 20 00", 9007199254740996.0},  // 2^53 + 3: tie to even, upwards
      {"13 00 00 00 00 00 00 00 80", -9223372036854775808.0},
      {"13 FF FF FF FF FF FF FF FF", -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Decode(Stream({{fTare, Hex(c.bytes)}})).Tare, c.value);
  }
  for (const char* other : {"06 00", "08", "09", "14 00 00 00 00", "00"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(Failure([&] { Decode(Stream({{fPrice, Hex(other)}})); }), kPropertyValue);
  }
}

TEST(WareRecFormat, TextsWritten) {
  const std::string latin300(300, 'z');
  const struct {
    std::string text;
    TBytes bytes;
  } cases[] = {
      {"", Hex("06 00")},
      {"abc", Hex("06 03 61 62 63")},
      {std::string(255, 'q'), Cat({Hex("06 FF"), TBytes(255, 'q')})},
      {std::string(256, 'q'), Cat({Hex("0C 00 01 00 00"), TBytes(256, 'q')})},
      {latin300, Cat({Hex("0C 2C 01 00 00"), Raw(latin300)})},
      // Anything beyond 7-bit ASCII goes as UTF-8, two bytes per Cyrillic letter.
      {Ru("Мёд"), Hex("14 06 00 00 00 D0 9C D1 91 D0 B4")},
      {Ru("a№"), Hex("14 04 00 00 00 61 E2 84 96")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    TVNCustomWareRec rec;
    rec.LongText = c.text;
    EXPECT_EQ(EncodedField(rec, fLongText), c.bytes);
    EXPECT_EQ(Decode(Stream({{fLongText, c.bytes}})).LongText, c.text);
  }
  // Each text field in its place; a short-string field never carries more than 255 characters.
  const struct {
    Field field;
    std::string TVNCustomWareRec::*member;
    std::string text;
    TBytes bytes;
  } fields[] = {
      {fName1, &TVNCustomWareRec::Name1, "N1", Hex("06 02 4E 31")},
      {fName2, &TVNCustomWareRec::Name2, Ru("Я"), Hex("14 02 00 00 00 D0 AF")},
      {fExtraText, &TVNCustomWareRec::ExtraText, "E", Hex("06 01 45")},
      {fName1, &TVNCustomWareRec::Name1, latin300, Cat({Hex("06 FF"), TBytes(255, 'z')})},
      {fName2, &TVNCustomWareRec::Name2, latin300, Cat({Hex("06 FF"), TBytes(255, 'z')})},
      {fExtraText, &TVNCustomWareRec::ExtraText, latin300, Cat({Hex("06 FF"), TBytes(255, 'z')})},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    TVNCustomWareRec rec;
    rec.*f.member = f.text;
    EXPECT_EQ(EncodedField(rec, f.field), f.bytes);
  }
}

TEST(WareRecFormat, TextsRead) {
  const std::string honey = Ru("Мёд");
  const struct {
    const char* name;
    TBytes bytes;
    std::string text;
  } cases[] = {
      {"short", Hex("06 03 61 62 63"), "abc"},
      {"short, bytes as they stand", Cat({Hex("06 03"), Raw(honey)}), honey},
      {"long", Cat({Hex("0C 03 00 00 00"), Raw(honey)}), honey},
      {"UTF-8", Hex("14 06 00 00 00 D0 9C D1 91 D0 B4"), honey},
      {"UTF-16", Hex("12 03 00 00 00 1C 04 51 04 34 04"), honey},
      {"empty UTF-16", Hex("12 00 00 00 00"), ""},
      // What 1251 cannot hold becomes its replacement character.
      {"UTF-8 outside 1251", Hex("14 05 00 00 00 61 E6 97 A5 62"), "a?b"},
      {"UTF-16 outside 1251", Hex("12 02 00 00 00 E5 65 21 00"), "?!"},
      {"UTF-16 surrogate pair", Hex("12 02 00 00 00 3D D8 00 DE"), "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(Stream({{fName2, c.bytes}})).Name2, c.text);
  }
  // The short-string fields are cut to 255 characters after conversion; LongText is not.
  const std::string cyrillic300(300, '\xC6');  // Ж
  TBytes utf8;
  for (int i = 0; i < 300; ++i) utf8.insert(utf8.end(), {0xD0, 0x96});
  const TBytes asUtf8 = Cat({Hex("14 58 02 00 00"), utf8});
  const TVNCustomWareRec read =
      Decode(Stream({{fName1, asUtf8}, {fName2, asUtf8}, {fExtraText, asUtf8}, {fLongText, asUtf8}}));
  EXPECT_EQ(read.Name1, cyrillic300.substr(0, 255));
  EXPECT_EQ(read.Name2, cyrillic300.substr(0, 255));
  EXPECT_EQ(read.ExtraText, cyrillic300.substr(0, 255));
  EXPECT_EQ(read.LongText, cyrillic300);
  // Tags that are no text.
  for (const char* other : {"02 00", "05 00 00 00 00 00 00 00 00 00 00", "08", "09", "07 00", "00"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(Failure([&] { Decode(Stream({{fExtraText, Hex(other)}})); }), kPropertyValue);
  }
}

TEST(WareRecFormat, Booleans) {
  TVNCustomWareRec rec;
  rec.DeletePLU = true;
  EXPECT_EQ(EncodedField(rec, fDeletePLU), Hex("09"));
  for (int16_t flag : {int16_t{-1}, int16_t{1}, int16_t{0x100}}) {
    rec.OptionFlag1 = flag;
    rec.OptionFlag2 = flag;
    EXPECT_EQ(EncodedField(rec, fOptionFlag1), Hex("09")) << flag;
    EXPECT_EQ(EncodedField(rec, fOptionFlag2), Hex("09")) << flag;
  }
  // One byte each: 0x09 is true, any other byte false; the flags are stored as -1 and 0.
  const struct {
    const char* bytes;
    bool value;
  } cases[] = {{"09", true}, {"08", false}, {"00", false}, {"02", false}, {"FF", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const TVNCustomWareRec read =
        Decode(Stream({{fDeletePLU, Hex(c.bytes)}, {fOptionFlag1, Hex(c.bytes)}, {fOptionFlag2, Hex(c.bytes)}}));
    EXPECT_EQ(read.DeletePLU, c.value);
    EXPECT_EQ(read.OptionFlag1, c.value ? -1 : 0);
    EXPECT_EQ(read.OptionFlag2, c.value ? -1 : 0);
  }
}

TEST(WareRecFormat, EveryFieldRoundTrips) {
  TVNCustomWareRec rec;
  rec.Model = 23;
  rec.PLU = 999999;
  rec.PackageType = -7;
  rec.ShelfLife = 311299;
  rec.GroupCode = 65535;
  rec.MessageNumber = 99999999;
  rec.ItemCode = INT32_MIN;
  rec.Tare = 5.998;
  rec.Price = 159999.99;
  rec.Name1 = Ru("Колбаса «Докторская» в/с");
  rec.Name2 = Ru("Ёлочка №5, 1 кг");
  rec.LabelFont = 3;
  rec.DeletePLU = true;
  rec.ExtraCode = INT32_MAX;
  rec.ExtraText = Ru("Хранить при t от +2 до +6 °C");
  rec.BarcodeType = 128;
  for (int i = 0; i < 3; ++i) {
    for (int b = 0; b < 256; ++b) rec.LongText.push_back(static_cast<char>(b));  // every 1251 byte
  }
  rec.SpecialOfferPrice = 1234.5678;
  rec.OptionFlag1 = -1;
  rec.OptionFlag2 = 0;
  rec.KeyPrefix = -32769;

  // Decoding overwrites every field of the target, Model and PLU included.
  TVNCustomWareRec target = Filled();
  BytesToWareRec(Encode(rec), target);
  EXPECT_EQ(target, rec);

  // A flag of any other non-zero value comes back as -1.
  rec.OptionFlag2 = 7;
  EXPECT_EQ(Decode(Encode(rec)).OptionFlag2, -1);
  // Bytes after the 21st value are ignored.
  EXPECT_EQ(Decode(Cat({kFilled, Hex("02 01 FF")})), Filled());
}

TEST(WareRecFormat, EveryShortenedStreamFailsAndChangesNothing) {
  // One stream with every kind of value: both integer widths, floats, each text tag, Booleans.
  const TBytes good = Stream({
      {fPLU, Hex("04 40 9C 00 00")},
      {fShelfLife, Hex("03 C8 00")},
      {fTare, Hex("02 02")},
      {fPrice, Hex("13 05 00 00 00 00 00 00 00")},
      {fName1, Hex("14 02 00 00 00 D0 AF")},
      {fName2, Hex("12 01 00 00 00 2F 04")},
      {fDeletePLU, Hex("09")},
      {fExtraText, Hex("0C 02 00 00 00 41 42")},
      {fLongText, Hex("06 01 78")},
      {fSpecialOfferPrice, Hex("05 00 00 00 00 00 00 00 80 FF 3F")},
      {fOptionFlag1, Hex("09")},
      {fKeyPrefix, Hex("04 00 00 00 80")},
  });
  ASSERT_EQ(Decode(good).KeyPrefix, INT32_MIN);
  const TVNCustomWareRec before = Filled();
  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    TVNCustomWareRec rec = before;
    EXPECT_EQ(Failure([&] { BytesToWareRec(TBytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)), rec); }),
              kReadError);
    EXPECT_EQ(rec, before);
  }
}

TEST(WareRecFormat, HugeClaimedLengthFailsWithoutTakingTheMemory) {
  const char* cases[] = {
      "06 FF 61 62",              // a short string of 255 with two bytes left
      "0C FF FF FF 7F 61",        // 2 GiB
      "0C FF FF FF FF",           // a negative count read as 4 GiB
      "14 00 00 00 80 61",
      "14 FF FF FF FF",
      "12 FF FF FF 7F 61 00",     // 16-bit units: twice the count would wrap 32 bits
      "12 00 00 00 80",
      "12 02 00 00 00 61 00 62",  // one unit and a half
  };
  const TVNCustomWareRec before = Filled();
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Everything before LongText is good; its value is the last that arrives.
    const TBytes stream = Cat({Before(fLongText), Hex(text)});
    TVNCustomWareRec rec = before;
    g_largestAllocation = 0;
    EXPECT_EQ(Failure([&] { BytesToWareRec(stream, rec); }), kReadError);
    EXPECT_LT(g_largestAllocation.load(), size_t{64 * 1024});
    EXPECT_EQ(rec, before);
  }
}

// A byte-array VARIANT that is freed at the end.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { EXPECT_EQ(VariantClear(&v), S_OK); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

TEST(WareRecVariant, ByteArrayBothWays) {
  Var v;
  WareRecToVariant(Filled(), v.v);
  ASSERT_EQ(v.v.vt, VT_ARRAY | VT_UI1);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(v.v.parray, 1, &lower);
  SafeArrayGetUBound(v.v.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, static_cast<LONG>(kFilled.size()) - 1);
  TBytes bytes;
  VariantToBytes(bytes, v.v, VariantByteCount(v.v));
  EXPECT_EQ(bytes, kFilled);

  TVNCustomWareRec rec;
  VariantToWareRec(v.v, rec);
  EXPECT_EQ(rec, Filled());

  // A put of something else leaves the record as it was.
  Var empty;
  EXPECT_EQ(Failure([&] { VariantToWareRec(empty.v, rec); }), kReadError);
  Var text;
  text.v.vt = VT_BSTR;
  text.v.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u"02 05"));
  EXPECT_EQ(Failure([&] { VariantToWareRec(text.v, rec); }), Ru("Недопустимый формат данных"));
  Var shortened;
  BytesToVariant(kFilled, shortened.v, static_cast<int>(kFilled.size()) - 1);
  EXPECT_EQ(Failure([&] { VariantToWareRec(shortened.v, rec); }), kReadError);
  EXPECT_EQ(rec, Filled());

  // A get with a value no stream can carry keeps the old VARIANT.
  rec.Price = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Failure([&] { WareRecToVariant(rec, v.v); }), kIllegal);
  EXPECT_EQ(VariantByteCount(v.v), static_cast<int>(kFilled.size()));
}

}  // namespace
}  // namespace vnkm
