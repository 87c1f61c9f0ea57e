/*
 * Turns goods records into the bytes of frames and back, without touching a line. For writing,
 * VPMWareRecord checks and lays out one record, which goes out alone through VPMWareFrame or
 * joined with others through TVPMFile; both end in VPMFrame. For reading, ParseFilePacket opens
 * each reply and DecodeFile splits the joined data into records, leaving the names to
 * VPMParseText. Numbers are little-endian. VPMWareRecord and DecodeFile hold the same record
 * layout as separate offsets, so a change in one needs the same change in the other.
 */
#include "drivers/vpm/unt_CU_MASSAK_VPM.h"

#include <array>
#include <limits>

#include "core/vnError.h"
#include "drivers/DriverRange.h"

namespace vnkm {
namespace {

constexpr uint16_t kPoly = 0x1021;
constexpr size_t kNameLimit = 255;
constexpr uint32_t kMinutesPerDay = 1440;

// Entry v is what eight polynomial steps leave of the byte v placed at the top of the register;
// entry 1 is 0x1021 and entry 0 is 0. Built once, on first use.
const std::array<uint16_t, 256>& CrcTable() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
      uint16_t reg = 0;
      uint16_t data = static_cast<uint16_t>(v << 8);
      for (int step = 0; step < 8; ++step) {
        reg = ((reg ^ data) & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ kPoly) : static_cast<uint16_t>(reg << 1);
        data = static_cast<uint16_t>(data << 1);
      }
      t[v] = reg;
    }
    return t;
  }();
  return table;
}

void PutWord(std::string& s, uint16_t w) {
  s.push_back(static_cast<char>(w & 0xFF));
  s.push_back(static_cast<char>(w >> 8));
}

void PutLong(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t ReadLong(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 | static_cast<uint32_t>(p[at + 2]) << 16 |
         static_cast<uint32_t>(p[at + 3]) << 24;
}

// The length goes in one byte, so the text is cut to 255 before its size is taken; a longer one
// would wrap the length and misplace all that follows.
void PutLine(std::string& s, uint8_t font, const std::string& text) {
  const std::string cut = text.substr(0, kNameLimit);
  s.push_back(static_cast<char>(font));
  s.push_back(static_cast<char>(cut.size()));
  s += cut;
}

}  // namespace

namespace vpm {

// Checks no bounds: the caller must know that at + 1 lies inside p.
uint16_t ReadWord(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}

FilePacket ParseFilePacket(std::span<const uint8_t> body) {
  if (body.size() < kPacketReplyHead) RaiseError(err::ReceiveError);
  FilePacket packet;
  packet.fileCode = body[1];
  packet.total = ReadWord(body, 2);
  packet.number = ReadWord(body, 4);
  const uint16_t size = ReadWord(body, 6);
  // The subtraction cannot wrap, since a body shorter than the head was refused above.
  if (size > body.size() - kPacketReplyHead || size > kPacketSize) RaiseError(err::ReceiveError);
  packet.data = body.subspan(kPacketReplyHead, size);
  return packet;
}

bool IsPresenceReply(std::span<const uint8_t> datagram) {
  if (datagram.size() < kPresenceSize || datagram[5] != kPresenceReply) return false;
  // The check covers the 27 bytes from the code at 5 up to 31 and is stored in 32 and 33. Bytes
  // beyond 34 are ignored.
  return VPMCRC16(datagram.subspan(5, 27)) == ReadWord(datagram, 32);
}

std::vector<TVNCustomWareRec> DecodeFile(std::span<const uint8_t> data) {
  std::vector<TVNCustomWareRec> result;
  size_t p = 0;
  while (data.size() - p >= 2) {
    if (data.size() - p < kRecordHead + 1) RaiseError(err::ReceiveError);
    const uint16_t r = ReadWord(data, p + 4);
    // r counts what follows the length field: 37 more head bytes, the text and the closing sum
    // byte, so 38 means no text. With r = 60 the text is 22 bytes long and the next record starts
    // 66 bytes on. This test also keeps p within the data, so data.size() - p never wraps.
    if (r < kRecordOverhead || data.size() - p - 6 < r) RaiseError(err::ReceiveError);
    TVNCustomWareRec rec;
    rec.PLU = static_cast<int32_t>(ReadLong(data, p));
    rec.PackageType = ReadWord(data, p + 6);
    // Price travels in hundredths and tare in thousandths: 1250 is a price of 12.5 and a tare of
    // 1.25.
    rec.Price = static_cast<int32_t>(ReadLong(data, p + 11)) / 100.0;
    rec.Tare = static_cast<int32_t>(ReadLong(data, p + 15)) / 1000.0;
    rec.ItemCode = static_cast<int32_t>(ReadLong(data, p + 19));
    // Stored in minutes; a part of a day is dropped, so 2000 minutes give 1 day.
    rec.ShelfLife = static_cast<int32_t>(ReadLong(data, p + 29) / kMinutesPerDay);
    // All four characters are taken, so blanks added as padding when the record was written come
    // back with the text.
    rec.ExtraText.assign(reinterpret_cast<const char*>(data.data() + p + 35), 4);
    VPMParseText(data.subspan(p + kRecordHead, r - kRecordOverhead), rec.Name1, rec.Name2, rec.LabelFont);
    rec.GroupCode = ReadWord(data, p + 39);
    result.push_back(std::move(rec));
    p += static_cast<size_t>(r) + 6;
  }
  return result;
}

}  // namespace vpm

std::string VPMWordToStr(uint16_t w) {
  std::string s;
  PutWord(s, w);
  return s;
}

uint16_t VPMCRC16(std::span<const uint8_t> body, uint16_t init) {
  const auto& table = CrcTable();
  uint16_t crc = init;
  // The byte is XORed in after the look-up and does not take part in the table index. From 0, a
  // one-byte body is therefore its own check: 0x80 gives 0x0080.
  for (uint8_t b : body) crc = static_cast<uint16_t>(((crc << 8) & 0xFFFF) ^ table[crc >> 8] ^ b);
  return crc;
}

// The length counts the body alone. The status request is thus F8 55 CE, 01 00, 80, 80 00.
std::string VPMFrame(const std::string& body) {
  std::string frame(reinterpret_cast<const char*>(vpm::kHeader), 3);
  PutWord(frame, static_cast<uint16_t>(body.size()));
  frame += body;
  PutWord(frame, VPMCRC16(vpm::Span(body)));
  return frame;
}

void VPMStatusFrame(std::string& frame) { frame = VPMFrame(std::string(1, static_cast<char>(vpm::kStatus))); }

// The size is given because the literal holds zero bytes, at which a plain C string would end.
void VPMClearFrame(std::string& frame) { frame = VPMFrame(std::string("\x81\x01\x00\x00\x00", 5)); }

void VPMFileRequestFrame(uint16_t packetNo, std::string& frame) {
  std::string body("\x85\x01\x00\x00", 4);
  PutWord(body, packetNo);
  frame = VPMFrame(body);
}

void VPMPresenceFrame(std::string& frame) { frame = VPMFrame(std::string(1, '\0')); }

void VPMWareRecord(const TVNCustomWareRec& rec, std::string& record) {
  const auto plu = static_cast<uint32_t>(CheckField(rec.PLU, 0, std::numeric_limits<int32_t>::max(), err::PluOutOfRange));
  const auto price = static_cast<int32_t>(
      RoundToField(rec.Price, 100, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), err::BadPrice));
  const auto tare = static_cast<int32_t>(RoundToField(rec.Tare, 1000, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max(), err::IllegalValue));
  // The limit is the most days whose minutes fit 32 bits, 4294967295 / 1440 = 2982616, so the
  // multiplication below cannot wrap.
  const auto shelf = static_cast<uint32_t>(
      CheckField(rec.ShelfLife, 0, std::numeric_limits<uint32_t>::max() / kMinutesPerDay, err::BadShelfLife));
  const auto group = static_cast<uint16_t>(CheckField(rec.GroupCode, 0, 0xFFFF, err::IllegalValue));
  const auto font = static_cast<uint8_t>(CheckField(rec.LabelFont, 0, 0xFF, err::IllegalValue));

  std::string text;
  PutLine(text, font, rec.Name1);
  // Without a second name the 0C mark is left out too, which is how VPMParseText knows there is
  // none.
  if (!rec.Name2.empty()) {
    text.push_back('\x0C');
    PutLine(text, font, rec.Name2);
  }
  text += std::string("\x0D\x00\x00\x0D\x00\x00\x0D", 7);

  std::string r;
  PutLong(r, plu);
  // With the single name Milk the text block is 2 + 4 + 7 = 13 bytes, the length field 51 and the
  // whole record 57.
  PutWord(r, static_cast<uint16_t>(text.size() + vpm::kRecordOverhead));
  PutWord(r, rec.PackageType == 1 ? 2 : 0);
  r += std::string("\x01\x01\x00", 3);
  PutLong(r, static_cast<uint32_t>(price));
  PutLong(r, static_cast<uint32_t>(tare));
  PutLong(r, static_cast<uint32_t>(rec.ItemCode));
  r.append(6, '\0');
  PutLong(r, shelf * kMinutesPerDay);
  r.append(2, '\0');
  // Padding before the cut gives exactly four characters: AB becomes AB and two blanks, and an
  // empty text four blanks.
  r += (rec.ExtraText.substr(0, 4) + "    ").substr(0, 4);
  PutWord(r, group);
  r.append(2, '\0');
  r += text;
  uint8_t sum = 0;
  // The sum, modulo 256, starts at offset 5, the high byte of the length field, and runs to the
  // end of the text.
  for (size_t i = 5; i < r.size(); ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(r[i]));
  r.push_back(static_cast<char>(sum));
  record = std::move(r);
}

void VPMWareFrame(const TVNCustomWareRec& rec, std::string& frame) {
  std::string record;
  VPMWareRecord(rec, record);
  std::string body("\x82\x65\x00\x00\x00\x00", 6);
  PutWord(body, static_cast<uint16_t>(record.size()));
  frame = VPMFrame(body + record);
}

void VPMParseText(std::span<const uint8_t> text, std::string& name1, std::string& name2, int32_t& font) {
  name1.clear();
  name2.clear();
  // The font reported when the block is too short to hold a line.
  font = 1;
  if (text.size() < 3) return;
  font = text[0];
  const size_t len1 = text[1];
  const size_t end1 = std::min(text.size(), 2 + len1);
  name1.assign(reinterpret_cast<const char*>(text.data()) + 2, end1 - 2);
  // Taken from the declared length, not the clamped one: a first name that claims more than the
  // block holds puts the mark past the end, and no second name is looked for. For Milk the mark is
  // at 6, the second font at 7, its length at 8 and its text from 9.
  const size_t mark = 2 + len1;
  if (mark >= text.size() || text[mark] != 0x0C) return;
  if (mark + 2 >= text.size()) return;
  const size_t len2 = text[mark + 2];
  const size_t from = mark + 3;
  const size_t end2 = std::min(text.size(), from + len2);
  name2.assign(reinterpret_cast<const char*>(text.data()) + from, end2 - from);
}

void TVPMFile::AddWare(const TVNCustomWareRec& rec) {
  std::string record;
  VPMWareRecord(rec, record);
  // Reached only when the record was accepted, so a refused one leaves the file as it was.
  FData += record;
}

int32_t TVPMFile::PacketCount() const {
  // Rounds up: 1024 bytes make one packet, 1025 two, and an empty file none.
  return static_cast<int32_t>((FData.size() + vpm::kPacketSize - 1) / vpm::kPacketSize);
}

void TVPMFile::GetPacket(int32_t n, std::string& frame) const {
  const int32_t total = PacketCount();
  if (n < 1 || n > total) return;
  // Cut by size alone, so a record may run over from one packet into the next; the last packet may
  // be shorter.
  const std::string data = FData.substr(static_cast<size_t>(n - 1) * vpm::kPacketSize, vpm::kPacketSize);
  std::string body("\x82\x01", 2);
  PutWord(body, static_cast<uint16_t>(total));
  PutWord(body, static_cast<uint16_t>(n));
  PutWord(body, static_cast<uint16_t>(data.size()));
  frame = VPMFrame(body + data);
}

}  // namespace vnkm
