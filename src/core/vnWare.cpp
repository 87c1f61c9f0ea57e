/*
 * Keeps goods records and message lines in memory and turns a goods record into a tagged byte
 * stream and back. Writer puts a one-byte tag before the little-endian data of a value, and Reader
 * checks the tag and the bytes left before it takes that data. Floating-point values travel as
 * 80-bit extended, converted with integer arithmetic. The stream holds no field names, so
 * WareRecToBytes and BytesToWareRec must go through the fields in the same order. The two VARIANT
 * functions wrap them for the host.
 */
#include "core/vnWare.h"

#include <bit>
#include <limits>

#include "platform/CodePage.h"
#include "support/Exceptions.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

// Value tags of the class library's component streams.
enum Tag : uint8_t {
  // The three integer tags are followed by 1, 2 or 4 bytes in two's complement, lowest byte first.
  vaInt8 = 0x02,
  vaInt16 = 0x03,
  vaInt32 = 0x04,
  vaExtended = 0x05,
  // A single length byte follows, so this form ends at 255 bytes; vaLString and vaUTF8String have
  // a four-byte length instead.
  vaString = 0x06,
  // The two boolean tags are the value themselves; no data follows them.
  vaFalse = 0x08,
  vaTrue = 0x09,
  vaLString = 0x0C,
  // The length that follows counts UTF-16 units, not bytes. Reader accepts this form, but Writer
  // does not produce it.
  vaWString = 0x12,
  // Accepted by Reader::Float only; Reader::Integer refuses it, as its result has 32 bits.
  vaInt64 = 0x13,
  vaUTF8String = 0x14,
};

// The class library's own texts, which hosts may already look for.
[[noreturn]] void ThrowReadError() { throw Exception("Stream read error"); }
[[noreturn]] void ThrowPropertyValue() { throw Exception("Invalid property value"); }
[[noreturn]] void ThrowIllegal() { RaiseIllegalValue(CommonErrorText(err::IllegalValue)); }

// Counts bytes. Windows-1251 has one byte per character, so a cut never splits one.
std::string CutTo(const std::string& s, size_t length) { return s.size() > length ? s.substr(0, length) : s; }

// ---- 80-bit extended <-> double, by bits, so that both builds give the same numbers ----

constexpr int kExtendedBias = 16383;
// The exponents are stored with these biases added: 1.0 has exponent 1023 as a double and 16383 as
// an extended.
constexpr int kDoubleBias = 1023;

// Stands for significand * 2^(exponent - 16383 - 63) with the sign applied. The value 1.5 has
// exponent 16383 and significand 0xC000000000000000.
struct Extended {
  bool negative;
  uint16_t exponent;  // 15 bits
  uint64_t significand;  // explicit integer bit at 63
};

// Widening is exact and needs no rounding: the 52 fraction bits fit into the 63 below the integer
// bit, and each finite double exponent fits into 15 bits.
Extended DoubleToExtended(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) ThrowIllegal();  // NaN and infinity have no place in a goods record
  if (exponent == 0) {
    // Zero has no leading bit to normalise and is returned at once, with its sign kept.
    if (fraction == 0) return {negative, 0, 0};
    // A subnormal double is a normal extended: value = fraction * 2^-1074.
    const int top = 63 - std::countl_zero(fraction);
    // The highest set bit moves up to bit 63. For the smallest subnormal, fraction 1, top is 0,
    // the exponent is 0 - 1074 + 16383 = 15309 and the significand is 2^63.
    return {negative, static_cast<uint16_t>(top - 1074 + kExtendedBias), fraction << (63 - top)};
  }
  // The leading 1 that a double only implies is written out at bit 63. For 2.5 the exponent goes
  // from 1024 to 16384, and the fraction 2^50 becomes 2^61, which gives 0xA000000000000000.
  return {negative, static_cast<uint16_t>(exponent - kDoubleBias + kExtendedBias),
          (uint64_t{1} << 63) | (fraction << 11)};
}

// Rounds (-1)^negative * significand * 2^(power - 63) to the nearest double, ties to even.
double RoundToDouble(bool negative, int power, uint64_t significand) {
  // The sign is set aside and joined in at the end, so that rounding sees only the magnitude and
  // treats both signs alike.
  const uint64_t sign = negative ? uint64_t{1} << 63 : 0;
  if (significand == 0) return std::bit_cast<double>(sign);
  // Moves the leading bit to 63 and lowers the power to match, so the value stays the same:
  // significand 1 with power 63 becomes 2^63 with power 0. The count is only useful here because
  // zero has already returned.
  const int shift = std::countl_zero(significand);
  significand <<= shift;
  power -= shift;
  // Bits dropped below the double's last place: 11 for a normal result, more below 2^-1022.
  const int drop = power >= 1 - kDoubleBias ? 11 : 11 + (1 - kDoubleBias - power);
  // Three cases, because shifting a 64-bit value by 64 or more is undefined in C++.
  uint64_t kept;
  bool up;
  if (drop > 64) {
    kept = 0;
    up = false;  // below half the smallest subnormal
  } else if (drop == 64) {
    kept = 0;
    // Here power is -1075, so a bare leading bit is 2^-1075, exactly half the smallest subnormal.
    // Anything above it rounds up to that subnormal.
    up = significand > (uint64_t{1} << 63);  // exactly half rounds to the even zero
  } else {
    kept = significand >> drop;
    const uint64_t rest = significand & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    // For the integer 2^53 + 1 the 11 dropped bits are 1024, exactly half, and kept is even, so
    // the result is 2^53. For 2^53 + 3 the rest is again half but kept is odd, so it goes up to
    // 2^53 + 4.
    up = rest > half || (rest == half && (kept & 1) != 0);
  }
  if (up) ++kept;
  uint64_t bits;
  if (drop > 11) {
    // Subnormal; a carry into bit 52 makes the smallest normal, as the layout has it.
    bits = kept;
  } else {
    // Rounding up a significand of all ones carries into bit 53; halving it and raising the power
    // restores the 53-bit form without loss.
    if (kept == uint64_t{1} << 53) {
      kept >>= 1;
      ++power;
    }
    // Tested after the carry, which can itself lift the power from 1023 to 1024.
    if (power > kDoubleBias) ThrowPropertyValue();  // beyond the largest double
    // The mask removes the leading bit, which a double does not store. For 1.0 the power is 0 and
    // only 1023 in the exponent field remains.
    bits = (static_cast<uint64_t>(power + kDoubleBias) << 52) | (kept & ((uint64_t{1} << 52) - 1));
  }
  return std::bit_cast<double>(sign | bits);
}

double ExtendedToDouble(const Extended& x) {
  // NaN, infinity and their pseudo forms.
  if (x.exponent == 0x7FFF) ThrowPropertyValue();
  const bool integerBit = (x.significand >> 63) != 0;
  // An unnormal (no integer bit under a non-zero exponent) is an invalid operand to the x87.
  if (x.exponent != 0 && !integerBit) ThrowPropertyValue();
  // Stored exponent 0 has the scale of exponent 1. The power is then -16382, far below the range
  // of a double, so such values come out as zero with their sign.
  const int power = (x.exponent == 0 ? 1 : x.exponent) - kExtendedBias;
  return RoundToDouble(x.negative, power, x.significand);
}

double Int64ToDouble(int64_t value) {
  const bool negative = value < 0;
  // Negated as unsigned, because the magnitude of the smallest int64_t, 2^63, does not fit the
  // signed type.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Power 63 cancels the 2^-63 of the scale, so the magnitude counts as a whole number.
  return RoundToDouble(negative, 63, magnitude);
}

// ---- writer ----

class Writer {
 public:
  // Appends to the caller's buffer through a reference, so that buffer must outlive the writer.
  explicit Writer(TBytes& out) : out_(out) {}

  // Picks the shortest form that holds the value: 127 takes two bytes with its tag, 128 takes
  // three and 40000 takes five.
  void Integer(int32_t value) {
    if (value >= -128 && value <= 127) {
      out_.push_back(vaInt8);
      // The cast keeps the two's complement pattern and the low byte of it is written, so -1
      // becomes 02 FF.
      Bytes(static_cast<uint32_t>(value), 1);
    } else if (value >= -32768 && value <= 32767) {
      out_.push_back(vaInt16);
      Bytes(static_cast<uint32_t>(value), 2);
    } else {
      out_.push_back(vaInt32);
      Bytes(static_cast<uint32_t>(value), 4);
    }
  }

  void Float(double value) {
    // Converted before the tag is written, so a refused NaN or infinity leaves no lone tag in the
    // buffer.
    const Extended x = DoubleToExtended(value);
    out_.push_back(vaExtended);
    Bytes64(x.significand, 8);
    // Sign and exponent share the last two of the ten bytes. The value 1.0 is written as the tag
    // 05, seven bytes 00, then 80 FF 3F.
    Bytes(static_cast<uint32_t>(x.exponent) | (x.negative ? 0x8000u : 0u), 2);
  }

  void Text(const std::string& text) {
    const std::string utf8 = platform::Cp1251ToUtf8(text);
    // Plain ASCII is the same in both encodings, so a difference means the text has other
    // characters and must be marked as UTF-8.
    if (utf8 != text) {
      out_.push_back(vaUTF8String);
      // The length is that of the converted text. Cyrillic letters take two bytes each in UTF-8,
      // so even a name of 255 characters can need more than one length byte.
      Length(utf8.size());
      Append(utf8);
    } else if (text.size() <= 255) {
      out_.push_back(vaString);
      out_.push_back(static_cast<uint8_t>(text.size()));
      Append(text);
    } else {
      out_.push_back(vaLString);
      Length(text.size());
      Append(text);
    }
  }

  void Boolean(bool value) { out_.push_back(value ? vaTrue : vaFalse); }

 private:
  void Bytes(uint32_t value, int count) { Bytes64(value, count); }
  void Bytes64(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void Length(size_t length) {
    // The length field is a signed 32-bit count.
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) ThrowIllegal();
    Bytes(static_cast<uint32_t>(length), 4);
  }
  void Append(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }

  TBytes& out_;
};

// ---- reader ----

class Reader {
 public:
  // Reads the caller's bytes in place, so they must outlive the reader.
  explicit Reader(const TBytes& in) : in_(in) {}

  int32_t Integer() {
    switch (ReadByte()) {
      // The cast to the signed type of the same width restores the sign: byte FF gives -1, not
      // 255.
      case vaInt8: return static_cast<int8_t>(ReadByte());
      case vaInt16: return static_cast<int16_t>(Little(2));
      case vaInt32: return static_cast<int32_t>(Little(4));
      default: ThrowPropertyValue();
    }
  }

  // Takes the integer tags as well, so a whole price may arrive as an integer.
  double Float() {
    switch (ReadByte()) {
      case vaExtended: {
        Extended x;
        x.significand = Little(8);
        // The top bit is the sign and the other 15 are the exponent: 0xBFFF means negative with
        // exponent 16383.
        const auto top = static_cast<uint16_t>(Little(2));
        x.negative = (top & 0x8000) != 0;
        x.exponent = top & 0x7FFF;
        return ExtendedToDouble(x);
      }
      case vaInt8: return static_cast<int8_t>(ReadByte());
      case vaInt16: return static_cast<int16_t>(Little(2));
      case vaInt32: return static_cast<int32_t>(Little(4));
      // A 64-bit integer can have more bits than the 53 of a double, so it goes through the same
      // rounding as an extended.
      case vaInt64: return Int64ToDouble(static_cast<int64_t>(Little(8)));
      default: ThrowPropertyValue();
    }
  }

  std::string Text() {
    switch (ReadByte()) {
      // Both plain string forms are taken byte for byte as Windows-1251; only the UTF-8 and UTF-16
      // forms are converted.
      case vaString: return Take(ReadByte());
      case vaLString: return Take(Little(4));
      case vaUTF8String: return platform::Utf8ToCp1251(Take(Little(4)));
      case vaWString: {
        const uint64_t units = Little(4);
        // Keeps a large count from reserving memory for text that is not there. With 5 bytes left
        // at most 2 units pass.
        if (units > Left() / 2) ThrowReadError();
        std::u16string text(static_cast<size_t>(units), u'\0');
        for (char16_t& c : text) c = static_cast<char16_t>(Little(2));
        return platform::Utf16ToCp1251(text);
      }
      default: ThrowPropertyValue();
    }
  }

  // Any tag other than vaTrue reads as false, and one byte is used up either way.
  bool Boolean() { return ReadByte() == vaTrue; }

 private:
  // Cannot wrap below zero, because pos_ moves forward only after Need has found enough bytes.
  size_t Left() const { return in_.size() - pos_; }
  void Need(uint64_t count) const {
    if (count > Left()) ThrowReadError();
  }
  uint8_t ReadByte() {
    Need(1);
    return in_[pos_++];
  }
  uint64_t Little(int count) {
    Need(static_cast<uint64_t>(count));
    uint64_t value = 0;
    // The first byte goes into the lowest eight bits, the reverse of Writer::Bytes64. The result
    // has 64 bits, so count may be at most 8.
    for (int i = 0; i < count; ++i) value |= static_cast<uint64_t>(in_[pos_++]) << (8 * i);
    return value;
  }
  // A count from the host is held against what is left before anything is allocated.
  std::string Take(uint64_t count) {
    Need(count);
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), static_cast<size_t>(count));
    pos_ += static_cast<size_t>(count);
    return s;
  }

  const TBytes& in_;
  size_t pos_ = 0;
};

}  // namespace

// ---- goods object ----

void TVNCustomWare::SetPLU(int32_t value) { rec_.PLU = value; }
void TVNCustomWare::SetPackageType(int32_t value) { rec_.PackageType = value; }
void TVNCustomWare::SetShelfLife(int32_t value) { rec_.ShelfLife = value; }
void TVNCustomWare::SetGroupCode(int32_t value) { rec_.GroupCode = value; }
void TVNCustomWare::SetMessageNumber(int32_t value) { rec_.MessageNumber = value; }
void TVNCustomWare::SetTare(double value) { rec_.Tare = value; }
void TVNCustomWare::SetPrice(double value) { rec_.Price = value; }
// Cut on the way in, so the stored name is never longer than what WareRecToBytes will write.
void TVNCustomWare::SetName1(const std::string& value) { rec_.Name1 = CutTo(value, kShortStringLength); }
void TVNCustomWare::SetName2(const std::string& value) { rec_.Name2 = CutTo(value, kShortStringLength); }
void TVNCustomWare::SetItemCode(int32_t value) { rec_.ItemCode = value; }
void TVNCustomWare::SetLabelFont(int32_t value) { rec_.LabelFont = value; }
void TVNCustomWare::SetDeletePLU(bool value) { rec_.DeletePLU = value; }
void TVNCustomWare::SetBarcodeType(int32_t value) { rec_.BarcodeType = value; }
int32_t TVNCustomWare::GetPLU() const { return rec_.PLU; }
int32_t TVNCustomWare::GetPackageType() const { return rec_.PackageType; }
int32_t TVNCustomWare::GetShelfLife() const { return rec_.ShelfLife; }
int32_t TVNCustomWare::GetGroupCode() const { return rec_.GroupCode; }
int32_t TVNCustomWare::GetMessageNumber() const { return rec_.MessageNumber; }
double TVNCustomWare::GetTare() const { return rec_.Tare; }
double TVNCustomWare::GetPrice() const { return rec_.Price; }
std::string TVNCustomWare::GetName1() const { return rec_.Name1; }
std::string TVNCustomWare::GetName2() const { return rec_.Name2; }
int32_t TVNCustomWare::GetItemCode() const { return rec_.ItemCode; }
int32_t TVNCustomWare::GetLabelFont() const { return rec_.LabelFont; }
bool TVNCustomWare::GetDeletePLU() const { return rec_.DeletePLU; }
int32_t TVNCustomWare::GetBarcodeType() const { return rec_.BarcodeType; }
int32_t TVNCustomWare::GetExtraCode() const { return rec_.ExtraCode; }
void TVNCustomWare::SetExtraCode(int32_t value) { rec_.ExtraCode = value; }
std::string TVNCustomWare::GetExtraText() const { return rec_.ExtraText; }
void TVNCustomWare::SetExtraText(const std::string& value) { rec_.ExtraText = CutTo(value, kShortStringLength); }
std::string TVNCustomWare::GetLongText() const { return rec_.LongText; }
void TVNCustomWare::SetModel(int32_t value) { rec_.Model = value; }

// Gives only the low byte of the stored number: after SetModel(300) this returns 44, while the
// stream still carries 300.
uint8_t TVNCustomWare::GetModel() const { return static_cast<uint8_t>(rec_.Model & 0xFF); }

// Resets the goods data to its defaults, which are 1 for the message number and 5 for the label
// font. PLU, Model, BarcodeType, SpecialOfferPrice, the option flags and KeyPrefix keep their
// values.
void TVNCustomWare::Clear() {
  rec_.PackageType = 0;
  rec_.ShelfLife = 0;
  rec_.GroupCode = 0;
  rec_.MessageNumber = 1;
  rec_.ItemCode = 0;
  rec_.Tare = 0;
  rec_.Price = 0;
  rec_.Name1.clear();
  rec_.Name2.clear();
  rec_.LabelFont = 5;
  rec_.DeletePLU = false;
  rec_.ExtraCode = 0;
  rec_.ExtraText.clear();
  rec_.LongText.clear();
}

double TVNCustomWare::GetSpecialOfferPrice() const { return rec_.SpecialOfferPrice; }
void TVNCustomWare::SetSpecialOfferPrice(double value) { rec_.SpecialOfferPrice = value; }
int16_t TVNCustomWare::GetOptionFlag1() const { return rec_.OptionFlag1; }
int16_t TVNCustomWare::GetOptionFlag2() const { return rec_.OptionFlag2; }
int32_t TVNCustomWare::GetKeyPrefix() const { return rec_.KeyPrefix; }
void TVNCustomWare::SetKeyPrefix(int32_t value) { rec_.KeyPrefix = value; }

// ---- message object ----

namespace {
// The host's index arrives unchecked; a line outside 1..12 is refused rather than dropped.
size_t LineSlot(int32_t index) {
  if (index < 1 || index > kMessageLineCount) ThrowIllegal();
  // The host counts lines from 1 and the array from 0.
  return static_cast<size_t>(index - 1);
}
}  // namespace

void TVNCustomMessage::SetLine(int32_t index, const std::string& s) {
  lines_[LineSlot(index)] = CutTo(s, kMessageLineLength);
}

std::string TVNCustomMessage::GetLine(int32_t index) const { return lines_[LineSlot(index)]; }

// ---- WareRec ----

void WareRecToBytes(const TVNCustomWareRec& rec, TBytes& bytes) {
  // Built in a local buffer and moved out at the end, so a refused value, such as a NaN tare,
  // leaves the caller's bytes as they were.
  TBytes out;
  Writer w(out);
  // The order of these calls is the format. A field inserted in the middle would make readers of
  // the present layout take each later value for the wrong field.
  w.Integer(rec.Model);
  w.Integer(rec.PLU);
  w.Integer(rec.PackageType);
  w.Integer(rec.ShelfLife);
  w.Integer(rec.GroupCode);
  w.Integer(rec.MessageNumber);
  w.Integer(rec.ItemCode);
  w.Float(rec.Tare);
  w.Float(rec.Price);
  // Short strings never carry more than their 255 characters.
  w.Text(CutTo(rec.Name1, kShortStringLength));
  w.Text(CutTo(rec.Name2, kShortStringLength));
  w.Integer(rec.LabelFont);
  w.Boolean(rec.DeletePLU);
  w.Integer(rec.ExtraCode);
  w.Text(CutTo(rec.ExtraText, kShortStringLength));
  w.Integer(rec.BarcodeType);
  // Not cut, unlike the short strings; Writer::Text moves to a four-byte length when it needs one.
  w.Text(rec.LongText);
  w.Float(rec.SpecialOfferPrice);
  // Only zero or non-zero survives: a flag of 5 is written as true and comes back as -1.
  w.Boolean(rec.OptionFlag1 != 0);
  w.Boolean(rec.OptionFlag2 != 0);
  w.Integer(rec.KeyPrefix);
  bytes = std::move(out);
}

void BytesToWareRec(const TBytes& bytes, TVNCustomWareRec& rec) {
  Reader r(bytes);
  // Filled first and moved into rec only after the last field, so an error on the way leaves the
  // caller's record unchanged.
  TVNCustomWareRec read;
  read.Model = r.Integer();
  read.PLU = r.Integer();
  read.PackageType = r.Integer();
  read.ShelfLife = r.Integer();
  read.GroupCode = r.Integer();
  read.MessageNumber = r.Integer();
  read.ItemCode = r.Integer();
  read.Tare = r.Float();
  read.Price = r.Float();
  // The stream may carry a longer text under a four-byte length, so the limit is applied again
  // here.
  read.Name1 = CutTo(r.Text(), kShortStringLength);
  read.Name2 = CutTo(r.Text(), kShortStringLength);
  read.LabelFont = r.Integer();
  read.DeletePLU = r.Boolean();
  read.ExtraCode = r.Integer();
  read.ExtraText = CutTo(r.Text(), kShortStringLength);
  read.BarcodeType = r.Integer();
  read.LongText = r.Text();
  read.SpecialOfferPrice = r.Float();
  // -1 is the value of true in a VARIANT_BOOL, with all bits set.
  read.OptionFlag1 = r.Boolean() ? -1 : 0;
  read.OptionFlag2 = r.Boolean() ? -1 : 0;
  read.KeyPrefix = r.Integer();
  rec = std::move(read);
}

void WareRecToVariant(const TVNCustomWareRec& rec, VARIANT& v) {
  TBytes bytes;
  WareRecToBytes(rec, bytes);
  // The byte count is passed on as an int, so a larger size is refused before the cast could
  // change it.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) ThrowIllegal();
  BytesToVariant(bytes, v, static_cast<int>(bytes.size()));
}

void VariantToWareRec(const VARIANT& v, TVNCustomWareRec& rec) {
  // The size is taken from the variant first, because VariantToBytes needs to be told how many
  // bytes to copy.
  const int count = VariantByteCount(v);
  TBytes bytes;
  VariantToBytes(bytes, v, count);
  BytesToWareRec(bytes, rec);
}

}  // namespace vnkm
