/*
 * Turns a Goods record into one flat byte array and back, each value opened by a tag byte that
 * tells its type and, for texts, followed by a length. No field names are stored, so the order of
 * calls in EncodeGoods is the format, and DecodeGoods has to repeat it exactly. Encoding appends
 * to a single vector. Decoding moves a Reader over the bytes; its first failure sticks, so
 * DecodeGoods reads straight through and asks once at the end.
 */
#include "host/WareRec.h"

#include <cmath>
#include <cstring>

namespace vnkm::host {
namespace {

// kFalse and kTrue are complete values with nothing behind them; the other tags are followed by a
// payload.
enum : uint8_t {
  kInt8 = 0x02, kInt16 = 0x03, kInt32 = 0x04, kExtended = 0x05, kString = 0x06,
  kFalse = 0x08, kTrue = 0x09, kLString = 0x0C, kUtf8 = 0x14,
};

// Low byte first: 0x1234 with count 2 appends 34 12. Bits above count bytes are dropped, so the
// caller picks a count that holds the value.
void Little(std::vector<uint8_t>& out, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Takes the narrowest form that fits: 127 becomes 02 7F, 128 becomes 03 80 00, and 40000 needs the
// four-byte form. Negative values keep their two's complement bits, so -1 is 02 FF.
void Integer(std::vector<uint8_t>& out, int32_t v) {
  if (v >= -128 && v <= 127) {
    out.push_back(kInt8);
    Little(out, static_cast<uint32_t>(v), 1);
  } else if (v >= -32768 && v <= 32767) {
    out.push_back(kInt16);
    Little(out, static_cast<uint32_t>(v), 2);
  } else {
    out.push_back(kInt32);
    Little(out, static_cast<uint32_t>(v), 4);
  }
}

// The 80-bit extended format holds every double exactly.
void Float(std::vector<uint8_t>& out, double v) {
  out.push_back(kExtended);
  uint64_t significand = 0;
  uint16_t exponent = 0;
  if (v != 0) {
    int e = 0;
    // Scaling m by 2^64 sets the top bit of the significand, which this format stores explicitly.
    // For 1.0, m is 0.5 and e is 1, giving 2^63 and the exponent 16383.
    double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
    significand = static_cast<uint64_t>(std::ldexp(m, 64));
    exponent = static_cast<uint16_t>(e - 1 + 16383);
  }
  Little(out, significand, 8);
  Little(out, exponent | (std::signbit(v) ? 0x8000u : 0u), 2);
}

// The length counts bytes, not characters. One non-ASCII byte selects the UTF-8 tag even for a
// short text.
void Text(std::vector<uint8_t>& out, const std::string& utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (!ascii) {
    out.push_back(kUtf8);
    Little(out, utf8.size(), 4);
  } else if (utf8.size() <= 255) {
    out.push_back(kString);
    out.push_back(static_cast<uint8_t>(utf8.size()));
  } else {
    out.push_back(kLString);
    Little(out, utf8.size(), 4);
  }
  out.insert(out.end(), utf8.begin(), utf8.end());
}

// A cursor over bytes it does not own; the vector must outlive it. After a failure the reads yield
// zeros and empty texts.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : b_(bytes) {}
  bool Failed() const { return !why_.empty(); }
  const std::string& Why() const { return why_; }

  int32_t Integer() {
    switch (Tag()) {
      // The cast to the narrow signed type restores the sign: FF is taken as 255 and becomes -1.
      case kInt8: return static_cast<int8_t>(Take(1));
      case kInt16: return static_cast<int16_t>(Take(2));
      case kInt32: return static_cast<int32_t>(Take(4));
      default: return Fail("an integer");
    }
  }
  double Float() {
    if (Tag() != kExtended) return Fail("a floating value");
    uint64_t significand = Take(8);
    auto se = static_cast<uint16_t>(Take(2));
    if (significand == 0) return 0;
    // The significand is an integer with 63 fraction bits, hence the extra 63: for 1.0, 2^63 is
    // scaled by 2^-63.
    double v = std::ldexp(static_cast<double>(significand), (se & 0x7FFF) - 16383 - 63);
    return (se & 0x8000) ? -v : v;
  }
  std::string Text() {
    uint8_t tag = Tag();
    size_t n = tag == kString ? Take(1) : (tag == kLString || tag == kUtf8) ? Take(4) : Fail("a text");
    // The length is compared with what remains before slicing, so an oversized one ends as a
    // failure. An earlier reason is kept by Fail.
    if (Failed() || n > b_.size() - at_) return Fail("a whole text"), std::string();
    std::string s(b_.begin() + static_cast<long>(at_), b_.begin() + static_cast<long>(at_ + n));
    at_ += n;
    return s;
  }
  bool Boolean() { return Tag() == kTrue; }

 private:
  uint8_t Tag() { return static_cast<uint8_t>(Take(1)); }
  uint64_t Take(int count) {
    if (Failed() || b_.size() - at_ < static_cast<size_t>(count)) return Fail("more bytes");
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= static_cast<uint64_t>(b_[at_++]) << (8 * i);
    return v;
  }
  // Keeps the first reason, since later ones only follow from it. The zero lets numeric readers
  // return the call directly.
  int Fail(const char* what) {
    if (why_.empty()) why_ = std::string("expected ") + what + " at byte " + std::to_string(at_);
    return 0;
  }

  const std::vector<uint8_t>& b_;
  size_t at_ = 0;
  std::string why_;
};

}  // namespace

// A default record takes 66 bytes: 11 integers of 2, 3 floats of 11, 4 empty texts of 2 and 3
// booleans of 1.
std::vector<uint8_t> EncodeGoods(const Goods& g) {
  std::vector<uint8_t> out;
  for (int32_t v : {g.Model, g.PLU, g.PackageType, g.ShelfLife, g.GroupCode, g.MessageNumber, g.ItemCode})
    Integer(out, v);
  Float(out, g.Tare);
  Float(out, g.Price);
  Text(out, g.Name1);
  Text(out, g.Name2);
  Integer(out, g.LabelFont);
  out.push_back(g.DeletePLU ? kTrue : kFalse);
  Integer(out, g.ExtraCode);
  Text(out, g.ExtraText);
  Integer(out, g.BarcodeType);
  Text(out, g.LongText);
  Float(out, g.SpecialOfferPrice);
  out.push_back(g.OptionFlag1 ? kTrue : kFalse);
  out.push_back(g.OptionFlag2 ? kTrue : kFalse);
  Integer(out, g.KeyPrefix);
  return out;
}

bool DecodeGoods(const std::vector<uint8_t>& bytes, Goods& goods, std::string& why) {
  Reader r(bytes);
  // Filled apart from the caller's record, which stays unchanged when decoding fails.
  Goods g;
  for (int32_t* v : {&g.Model, &g.PLU, &g.PackageType, &g.ShelfLife, &g.GroupCode, &g.MessageNumber, &g.ItemCode})
    *v = r.Integer();
  g.Tare = r.Float();
  g.Price = r.Float();
  g.Name1 = r.Text();
  g.Name2 = r.Text();
  g.LabelFont = r.Integer();
  g.DeletePLU = r.Boolean();
  g.ExtraCode = r.Integer();
  g.ExtraText = r.Text();
  g.BarcodeType = r.Integer();
  g.LongText = r.Text();
  g.SpecialOfferPrice = r.Float();
  g.OptionFlag1 = r.Boolean();
  g.OptionFlag2 = r.Boolean();
  g.KeyPrefix = r.Integer();
  if (r.Failed()) {
    why = r.Why();
    return false;
  }
  goods = g;
  return true;
}

}  // namespace vnkm::host
