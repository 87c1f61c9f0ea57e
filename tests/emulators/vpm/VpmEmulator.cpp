/*
 * Plays a scale on a serial or TCP line, with an optional UDP side that answers a presence poll on
 * its own thread. ServeOne finds a frame, checks its CRC and gives the body to Dispatch, which
 * picks a handler by the first byte; the handlers change the state, log the request and send the
 * reply through Answer. Goods are kept as raw record bytes by PLU. A file sent in packets gathers
 * in incoming_, and one being read is cut from the snapshot outgoing_, dropped when goods change.
 * Both threads and the callers share this state under stateMutex_.
 */
#include "emulators/vpm/VpmEmulator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

const std::string kHeader = "\xF8\x55\xCE";
// The length is given because of the zero bytes inside. DecodeRecord wants exactly these bytes
// after the last line of text.
const std::string kTextEnd("\x0D\x00\x00\x0D\x00\x00\x0D", 7);
// Stands between the two lines of a record's text; without a second line, the closing bytes follow
// the first at once.
constexpr char kSecondLine = 0x0C;
constexpr size_t kPollBody = 27;

// The casts stop bytes from 80 up being sign-extended. The callers make sure that both bytes
// exist.
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

uint32_t U32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(U16(s, at)) | static_cast<uint32_t>(U16(s, at + 2)) << 16;
}

// Entry v is what eight shift steps leave of v, with 1021 as the polynomial. For v = 1 the set bit
// reaches the top at the last step, so table[1] is 1021.
std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned reg = 0, data = v << 8;
    for (int i = 0; i < 8; ++i) {
      reg = ((reg ^ data) & 0x8000) ? ((reg << 1) ^ 0x1021) : (reg << 1);
      data <<= 1;
      reg &= 0xFFFF, data &= 0xFFFF;
    }
    table[v] = static_cast<uint16_t>(reg);
  }
  return table;
}

std::string Shown(const std::string& text) { return platform::Cp1251ToUtf8(text); }

// What a whole record holds that the scale reads past: empty when it is as the layout has it.
std::string Oddities(const std::string& r) {
  // Expects a record that DecodeRecord has taken, which is what keeps the offsets below within it.
  // What it finds is reported but does not refuse the record.
  std::string odd;
  if (r.substr(8, 3) != std::string("\x01\x01\x00", 3)) odd += " bytes 8 to 10 are " + Hex(r.substr(8, 3)) + ";";
  // The three runs that EncodeRecord fills with zeros: bytes 23 to 28, 33 to 34 and 41 to 42.
  for (auto [at, size] : {std::pair<size_t, size_t>{23, 6}, {33, 2}, {41, 2}})
    if (r.substr(at, size) != std::string(size, '\0'))
      odd += " bytes " + std::to_string(at) + " to " + std::to_string(at + size - 1) + " are " + Hex(r.substr(at, size)) + ";";
  constexpr size_t text = VpmEmulator::kHeadSize;
  // The first byte after the first line: its font, its length byte and the name are skipped. It is
  // 0C when a second line follows, and that line's font comes next.
  size_t second = text + 2 + static_cast<uint8_t>(r[text + 1]);
  if (r[second] == kSecondLine && r[second + 1] != r[text])
    odd += " the second line's font is " + Hex(r.substr(second + 1, 1)) + ";";
  if (odd.empty()) return odd;
  // Takes off the last semicolon.
  odd.pop_back();
  return "PLU " + std::to_string(U32(r, 0)) + " kept, though" + odd;
}

}  // namespace

// The scale's end of its line: sends nothing for no bytes (an empty datagram would be one), gives a
// datagram whole, and on the presence answer can send from another port instead.
class VpmEmulator::QuietLink : public Link {
 public:
  QuietLink(std::unique_ptr<Link> inner, bool datagrams) : inner_(std::move(inner)), datagrams_(datagrams) {}
  // An error set by Fail makes the line not ready even when the inner link is, and Error() then
  // gives that error first.
  bool Ready() const override { return inner_->Ready() && error_.empty(); }
  std::string Error() const override { return error_.empty() ? inner_->Error() : error_; }
  // The scale cannot serve: its other line is not there.
  void Fail(const std::string& error) { error_ = error; }
  std::string Receive(size_t count, uint32_t timeoutMs) override { return inner_->Receive(count, timeoutMs); }
  std::string ReceiveFramed(size_t count, uint32_t timeoutMs, std::string& parity) override {
    return inner_->ReceiveFramed(count, timeoutMs, parity);
  }
  std::string ReceiveSome(size_t count, uint32_t timeoutMs) override {
    return datagrams_ ? inner_->Receive(count, timeoutMs) : inner_->ReceiveSome(count, timeoutMs);
  }
  bool Send(const std::string& bytes) override {
    // Sending nothing counts as success, which lets Answer and the presence thread name points in
    // a reply where normally no bytes go out.
    if (bytes.empty()) return true;
    return foreign ? inner_->SendForeign(bytes) : inner_->Send(bytes);
  }
  void HangUp() override { inner_->HangUp(); }
  std::string Address() const override { return inner_->Address(); }
  int Connections() const override { return inner_->Connections(); }
  bool SendForeign(const std::string& bytes) override { return inner_->SendForeign(bytes); }

  // While set, Send goes through SendForeign. Responder sets it for one Reply and clears it before
  // the real answer.
  bool foreign = false;  // the serving thread's alone

 private:
  std::unique_ptr<Link> inner_;
  bool datagrams_;
  std::string error_;
};

// The answer to the presence poll, on its own thread so that a poll never waits behind the TCP side.
class VpmEmulator::Responder : public Emulator {
 public:
  Responder(VpmEmulator& scale, std::unique_ptr<Link> udp) : Responder(scale, new QuietLink(std::move(udp), true)) {}
  // The thread runs this class's ServeOne and uses scale_, so it must end while the object is
  // still whole.
  ~Responder() override { Stop(); }

 protected:
  void ServeOne() override {
    std::string datagram;
    // Room for the largest UDP datagram, so that none is cut.
    if (!ExpectSome(65536, datagram, IdleWaitMs)) return;
    // The whole datagram must equal the poll, CRC included. Anything else is logged with reply 0
    // and gets no answer.
    if (datagram != PollRequest()) {
      scale_.Complain("a datagram that is not the poll: " + Hex(datagram));
      scale_.Note({"poll", 0, 0, 0});
      return;
    }
    // Noted before the answer goes out, so whoever has the answer finds the poll in History().
    scale_.Note({"poll", 0, 0, 0x01});
    link_->foreign = true;
    Reply("poll", "foreign", {});
    link_->foreign = false;
    if (Reply("poll", "reply", PollReply())) RequestDone();
  }

 private:
  // The base class takes ownership of the link; link_ is a second, non-owning pointer to it, kept
  // to reach the foreign flag.
  Responder(VpmEmulator& scale, QuietLink* link) : Emulator(std::unique_ptr<Link>(link)), scale_(scale), link_(link) {}
  VpmEmulator& scale_;
  QuietLink* link_;
};

// The byte enters at the low end of the register, not the high end as in CRC-16/XMODEM. A body of
// 01 gives 0001 and 01 02 gives 0102; the polynomial first acts when a set bit is shifted out of
// the top.
uint16_t VpmEmulator::Crc(const std::string& body) {
  // Built once on first use. The language makes that initialization thread-safe, which matters as
  // both serving threads come here.
  static const std::array<uint16_t, 256> table = MakeTable();
  unsigned crc = 0;
  for (unsigned char b : body) crc = (((crc << 8) & 0xFFFF) ^ table[crc >> 8] ^ b) & 0xFFFF;
  return static_cast<uint16_t>(crc);
}

std::string VpmEmulator::Le16(uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string VpmEmulator::Le32(uint32_t value) {
  return Le16(static_cast<uint16_t>(value & 0xFFFF)) + Le16(static_cast<uint16_t>(value >> 16));
}

// The length and the CRC cover the body alone. The poll, a body of one zero byte, becomes F8 55 CE
// 01 00 00 00 00.
std::string VpmEmulator::Frame(const std::string& body) {
  return kHeader + Le16(static_cast<uint16_t>(body.size())) + body + Le16(Crc(body));
}

std::string VpmEmulator::PollRequest() { return Frame(std::string(1, '\0')); }

std::string VpmEmulator::PollReply() {
  std::string body(kPollBody, '\0');
  body[0] = 0x01;
  return Frame(body);
}

std::string VpmEmulator::EncodeText(const Goods& g) {
  auto line = [&](const std::string& name) {
    // The length field is one byte, so a name is cut at 255 bytes.
    std::string n = name.substr(0, 255);
    return std::string(1, static_cast<char>(g.font)) + static_cast<char>(n.size()) + n;
  };
  std::string text = line(g.name1);
  // An empty second name writes no 0C at all. Both lines carry the same font.
  if (!g.name2.empty()) text += kSecondLine + line(g.name2);
  return text + kTextEnd;
}

// The head is 43 bytes, the text follows, and one check byte ends the record.
std::string VpmEmulator::EncodeRecord(const Goods& g) {
  std::string text = EncodeText(g);
  std::string extra = g.extraText.substr(0, 4);
  extra.resize(4, ' ');
  // R counts what follows its own two bytes, the check byte included: 43 + text + 1 - 6 = text +
  // 38. The name "AB" alone makes a text of 11 bytes, so R is 49 and the record 55 bytes.
  std::string r = Le32(g.plu) + Le16(static_cast<uint16_t>(text.size() + 38)) + Le16(g.packing) +
                  std::string("\x01\x01\x00", 3) + Le32(static_cast<uint32_t>(g.price)) +
                  Le32(static_cast<uint32_t>(g.tare)) + Le32(static_cast<uint32_t>(g.itemCode)) +
                  std::string(6, '\0') + Le32(g.shelfLife) + std::string(2, '\0') + extra + Le16(g.group) +
                  std::string(2, '\0') + text;
  unsigned sum = 0;
  // The sum starts at byte 5, the high byte of R, and not at the record's start. DecodeRecord must
  // begin at the same place.
  for (size_t i = 5; i < r.size(); ++i) sum += static_cast<uint8_t>(r[i]);
  return r + static_cast<char>(sum & 0xFF);
}

// why may be null, and is written only on a refusal. The size, R and the check byte are tested
// before any field is read.
std::optional<VpmEmulator::Goods> VpmEmulator::DecodeRecord(const std::string& r, std::string* why) {
  auto refuse = [&](const std::string& reason) -> std::optional<Goods> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (r.size() < kHeadSize + 1) return refuse("a record of " + std::to_string(r.size()) + " bytes, shorter than its head");
  size_t announced = U16(r, 4);
  if (announced + 6 != r.size())
    return refuse("R is " + std::to_string(announced) + " in a record of " + std::to_string(r.size()) + " bytes");
  unsigned sum = 0;
  // Stops short of the last byte, which is the check byte itself.
  for (size_t i = 5; i + 1 < r.size(); ++i) sum += static_cast<uint8_t>(r[i]);
  if (static_cast<uint8_t>(r.back()) != (sum & 0xFF))
    return refuse("check byte " + Hex(r.substr(r.size() - 1)) + ", the bytes add up to " +
                  Hex(std::string(1, static_cast<char>(sum & 0xFF))));
  std::string text = r.substr(kHeadSize, r.size() - kHeadSize - 1);
  Goods g;
  g.plu = U32(r, 0);
  g.packing = U16(r, 6);
  g.price = static_cast<int32_t>(U32(r, 11));
  g.tare = static_cast<int32_t>(U32(r, 15));
  g.itemCode = static_cast<int32_t>(U32(r, 19));
  g.shelfLife = U32(r, 29);
  g.extraText = r.substr(35, 4);
  g.group = U16(r, 39);
  // font, length, name; then perhaps 0C and the second line; then the closing fields.
  auto line = [&](size_t at, std::string& name) -> size_t {
    // Returns the place after the line, or npos when the text ends too early. This first test
    // covers the font and length bytes, the next one the name.
    if (at + 2 > text.size()) return std::string::npos;
    size_t length = static_cast<uint8_t>(text[at + 1]);
    if (at + 2 + length > text.size()) return std::string::npos;
    name = text.substr(at + 2, length);
    return at + 2 + length;
  };
  size_t at = line(0, g.name1);
  if (at == std::string::npos) return refuse("the text block " + Hex(text) + " has no whole first line");
  // The first line's font is the one kept; a different one on the second line shows up in
  // Oddities.
  g.font = static_cast<uint8_t>(text[0]);
  if (at < text.size() && text[at] == kSecondLine) {
    at = line(at + 1, g.name2);
    if (at == std::string::npos) return refuse("the text block " + Hex(text) + " has no whole second line");
  }
  // at is never past the end here, so substr cannot throw. The comparison is exact: extra bytes
  // after the closing fields refuse the record.
  if (text.substr(at) != kTextEnd)
    return refuse("the text block " + Hex(text) + " does not end in 0D 00 00 0D 00 00 0D after its lines");
  return g;
}

// Walks the file by the R of each record. One bad record refuses the whole file, with its byte
// offset in why; an empty file gives an empty list.
std::optional<std::vector<std::string>> VpmEmulator::SplitFile(const std::string& data, std::string* why) {
  std::vector<std::string> records;
  for (size_t at = 0; at < data.size();) {
    std::string reason;
    // Six bytes are needed to read R at offset 4. The length below is at least 6, so the walk
    // moves forward.
    if (data.size() - at < 6) reason = "the file ends inside a record's head";
    size_t length = reason.empty() ? U16(data, at + 4) + size_t{6} : 0;
    if (reason.empty() && at + length > data.size())
      reason = "a record of " + std::to_string(length) + " bytes runs past the file's end";
    if (reason.empty()) {
      records.push_back(data.substr(at, length));
      if (DecodeRecord(records.back(), &reason)) reason.clear();
    }
    if (!reason.empty()) {
      if (why) *why = "at byte " + std::to_string(at) + " of the file: " + reason;
      return std::nullopt;
    }
    at += length;
  }
  return records;
}

VpmEmulator::VpmEmulator(std::unique_ptr<Link> serial) : VpmEmulator(new QuietLink(std::move(serial), false), nullptr) {
  // Set in the body because a constructor that delegates cannot initialize members as well.
  serial_ = true;
}

VpmEmulator::VpmEmulator(std::unique_ptr<Link> tcp, std::unique_ptr<Link> udp)
    : VpmEmulator(new QuietLink(std::move(tcp), false), std::move(udp)) {}

// The base class owns the link; line_ points to the same object so that Fail can be called on it.
// udp may be null, and then there is no presence side.
VpmEmulator::VpmEmulator(QuietLink* link, std::unique_ptr<Link> udp)
    : Emulator(std::unique_ptr<Link>(link)), line_(link), serial_(false) {
  // A UDP port that cannot be had makes the whole scale not ready. A good one gets its Responder
  // here, but its thread starts only in ServeOne.
  if (udp && !udp->Ready()) line_->Fail("the presence poll's port: " + udp->Error());
  else if (udp) presence_ = std::make_unique<Responder>(*this, std::move(udp));
}

std::unique_ptr<VpmEmulator> VpmEmulator::OnLoopback(uint16_t port) {
  // A free TCP port whose number is free for UDP too; a fixed one is taken as it is.
  for (int attempt = 0;; ++attempt) {
    auto tcp = MakeTcpLink(port);
    if (!tcp->Ready()) return std::make_unique<VpmEmulator>(std::move(tcp), nullptr);
    std::string address = tcp->Address();
    // The port is read from what follows the last colon of the TCP address.
    auto udp = MakeUdpLink(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    // Tries again only when port is 0 and UDP could not have the number, 21 times at most. After
    // that, or with a fixed port, the scale is made anyway and reports the UDP error.
    if (udp->Ready() || port != 0 || attempt == 20) return std::make_unique<VpmEmulator>(std::move(tcp), std::move(udp));
  }
}

// The serving threads read the state below: they end before it goes.
VpmEmulator::~VpmEmulator() {
  // The main thread ends first, since ServeOne uses presence_. The Responder goes next, as its
  // thread calls Note and Complain on this object.
  Stop();
  presence_.reset();
}

Emulator* VpmEmulator::Presence() { return presence_.get(); }

void VpmEmulator::Inject(const std::vector<Fault>& faults) {
  for (const auto& f : faults) {
    // The Responder is an emulator with faults of its own, so those for "poll" must go to it.
    // Without one they stay here.
    if (f.request == "poll" && presence_) presence_->AddFault(f);
    else AddFault(f);
  }
}

// RawRecord locks and copies; the decoding runs on the copy, without the lock.
std::optional<VpmEmulator::Goods> VpmEmulator::Record(uint32_t plu) const {
  auto raw = RawRecord(plu);
  if (!raw) return std::nullopt;
  return DecodeRecord(*raw);
}

std::optional<std::string> VpmEmulator::RawRecord(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = goods_.find(plu);
  if (it == goods_.end()) return std::nullopt;
  return it->second;
}

std::vector<uint32_t> VpmEmulator::Plus() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::vector<uint32_t> plus;
  for (const auto& entry : goods_) plus.push_back(entry.first);
  return plus;
}

void VpmEmulator::SetGoods(const Goods& goods) { SetRawRecord(goods.plu, EncodeRecord(goods)); }

// Stores the bytes unchecked, so a test can plant something that is no record; Record then gives
// nothing and Describe shows hex. Dropping outgoing_ makes the next read build a fresh file.
void VpmEmulator::SetRawRecord(uint32_t plu, const std::string& record) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  goods_[plu] = record;
  outgoing_.reset();
}

void VpmEmulator::ClearGoods() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  goods_.clear();
  outgoing_.reset();
}

// A listed PLU makes WriteRecord refuse its record and WritePacket refuse the whole file that
// holds it.
void VpmEmulator::RefusePlu(uint32_t plu) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  refused_.push_back(plu);
}

void VpmEmulator::SetFileUnavailable(bool unavailable) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  fileUnavailable_ = unavailable;
}

std::vector<VpmEmulator::Heard> VpmEmulator::History() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return history_;
}

std::vector<std::string> VpmEmulator::Complaints() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return complaints_;
}

void VpmEmulator::ClearHistory() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  history_.clear();
  complaints_.clear();
}

// Takes the lock itself, as Note does, so neither may be called with stateMutex_ held. Code that
// holds it adds to complaints_ or history_ directly.
void VpmEmulator::Complain(const std::string& text) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  complaints_.push_back(text);
}

void VpmEmulator::Note(const Heard& heard) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  history_.push_back(heard);
}

// The count of connections serves as the identity of the current one: a new peer changes it. A
// serial line has no such thing and stays at 0.
int VpmEmulator::Connection() { return serial_ ? 0 : Connections(); }

std::string VpmEmulator::Describe() const {
  std::map<uint32_t, std::string> goods;
  std::vector<std::string> complaints;
  {
    // Copied under the lock and formatted after it, so that requests do not wait for the text.
    std::lock_guard<std::mutex> lock(stateMutex_);
    goods = goods_;
    complaints = complaints_;
  }
  std::string out = "Goods: " + std::to_string(goods.size()) + " record(s)\n";
  char line[256];
  for (const auto& [plu, raw] : goods) {
    auto g = DecodeRecord(raw);
    if (!g) {
      out += "  PLU " + std::to_string(plu) + "  (not a record) " + Hex(raw) + "\n";
      continue;
    }
    std::snprintf(line, sizeof line, "  PLU %u  packing %u  price %d  tare %d g  item %d  shelf life %u min  group %u  font %u",
                  g->plu, static_cast<unsigned>(g->packing), g->price, g->tare, g->itemCode, g->shelfLife,
                  static_cast<unsigned>(g->group), static_cast<unsigned>(g->font));
    out += line;
    out += "  extra \"" + Shown(g->extraText) + "\"\n      \"" + Shown(g->name1) + "\"";
    if (!g->name2.empty()) out += " / \"" + Shown(g->name2) + "\"";
    out += "\n";
  }
  out += "Complaints: " + std::to_string(complaints.size()) + "\n";
  for (const auto& c : complaints) out += "  " + c + "\n";
  return out;
}

// Gathers exactly count bytes, going on as long as a wait brings something. A count of 0 succeeds
// without reading.
bool VpmEmulator::Take(size_t count, std::string& bytes, int connection) {
  bytes.clear();
  while (bytes.size() < count) {
    // Whole reads: a serial peer gives bytes one by one otherwise, too slowly for a full packet.
    std::string part;
    Expect(count - bytes.size(), part, PartWaitMs);
    // Bytes from a new connection must not complete a frame begun on the old one.
    if (part.empty() || Connection() != connection) return false;
    bytes += part;
  }
  return true;
}

void VpmEmulator::ServeOne() {
  // Started from the serving thread on its first pass, so polls are answered only once the scale
  // itself is being served. The flag keeps it to one start.
  if (presence_ && !presenceStarted_) {
    presence_->Start();
    presenceStarted_ = true;
  }
  std::string b;
  if (!Expect(1, b, IdleWaitMs)) return;
  // Bytes before a header: taken until one starts, or the line is quiet.
  std::string stray;
  while (b[0] != kHeader[0]) {
    stray += b;
    if (!Expect(1, b, 20)) break;
  }
  if (!stray.empty()) Complain("bytes outside a frame: " + Hex(stray));
  if (b.empty() || b[0] != kHeader[0]) return;
  // Taken as soon as the frame begins, and compared by each Take below.
  int connection = Connection();
  std::string rest;
  if (!Take(2, rest, connection)) return;
  // The two bytes read are used up: a header starting within them is not looked for.
  if (rest != kHeader.substr(1)) {
    Complain("F8 followed by " + Hex(rest) + ", not 55 CE");
    return;
  }
  if (!Take(2, rest, connection)) return;
  size_t length = U16(rest, 0);
  if (length == 0 || length > kMaxBody) {
    // Its body cannot be told from what follows: the scale waits for the line to go quiet.
    Complain("a frame with L = " + std::to_string(length));
    do Expect(4096, rest, PartWaitMs);
    while (!rest.empty());
    return;
  }
  std::string body, more;
  // The first eight bytes hold the packet number, so they are read alone: a fault can then drop
  // the line in the middle of a write, before its data.
  if (!Take(std::min<size_t>(length, 8), body, connection)) return;
  if (body.size() == 8 && body[0] == '\x82') {
    bool file = body[1] == '\x01';
    // File packet 3 gives the point "data3", a single record plain "data".
    std::string point = file ? "data" + std::to_string(U16(body, 4)) : "data";
    if (DropHere(file ? "file" : "record", point)) return;
  }
  if (!Take(length - body.size(), more, connection)) return;
  body += more;
  std::string crc;
  if (!Take(2, crc, connection)) return;
  // The CRC comes low byte first. A frame with a wrong one gets a complaint but no answer.
  if (U16(crc, 0) != Crc(body)) {
    Complain("a frame with CRC " + Hex(crc) + " where its body gives " + Hex(Le16(Crc(body))) + ": " + Hex(body));
    return;
  }
  Dispatch(body);
}

// A case that breaks out of the switch ends at the bottom, where the request is logged as unknown
// and left unanswered.
void VpmEmulator::Dispatch(const std::string& body) {
  int connection = Connection();
  switch (static_cast<uint8_t>(body[0])) {
    case 0x80:
      if (body.size() != 1) break;
      Note({"status", 0, connection, kStatus});
      Answer("status", "reply", kStatus, {});
      return;
    case 0x81:
      // The five bytes must match exactly; the length is given because of the zeros.
      if (body != std::string("\x81\x01\x00\x00\x00", 5)) break;
      Note({"clear", 0, connection, kCleared});
      {
        // Note has released the lock by now. A file half received goes together with the goods.
        std::lock_guard<std::mutex> lock(stateMutex_);
        goods_.clear();
        outgoing_.reset();
        incoming_ = {};
      }
      Answer("clear", "reply", kCleared, {});
      return;
    case 0x82:
      // A second byte of 01 marks a packet of a file; anything else, a body of one byte included,
      // goes to WriteRecord, which checks the rest.
      if (body.size() >= 2 && body[1] == '\x01') WritePacket(body);
      else WriteRecord(body);
      return;
    case 0x85:
      ReadPacket(body);
      return;
    default:
      break;
  }
  Note({"unknown", 0, connection, 0});
  Complain("a request the scale does not take: " + Hex(body));
}

// Must be called without stateMutex_ held, so that sending does not block the getters. When the
// reply itself fails, the "after" point is skipped and the request is not counted as done.
bool VpmEmulator::Answer(const std::string& request, const std::string& point, uint8_t code, const std::string& data) {
  Reply(request, "before", {});
  if (!Reply(request, point, Frame(static_cast<char>(code) + data))) return false;
  Reply(request, "after", {});
  RequestDone();
  return true;
}

void VpmEmulator::WriteRecord(const std::string& body) {
  // Starts as refused and turns to written only once the record is stored.
  Heard heard{"record", 0, Connection(), kWriteRefused};
  std::string why, record;
  // The size is tested first, since the bytes after it are read by index. The layout is 82 65,
  // four zero bytes, D, then D bytes of record.
  if (body.size() < 8 || body[1] != '\x65' || body.substr(2, 4) != std::string(4, '\0')) {
    why = "a write the scale cannot read: " + Hex(body.substr(0, 8));
  } else if (U16(body, 6) != body.size() - 8) {
    why = "a record write with D = " + std::to_string(U16(body, 6)) + " and " + std::to_string(body.size() - 8) +
          " bytes after it";
  } else {
    record = body.substr(8);
  }
  std::optional<Goods> goods;
  if (why.empty()) goods = DecodeRecord(record, &why);
  if (!why.empty()) Complain(why);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A PLU listed by RefusePlu is refused without a complaint, as its record is good.
    if (goods && std::find(refused_.begin(), refused_.end(), goods->plu) == refused_.end()) {
      std::string odd = Oddities(record);
      if (!odd.empty()) complaints_.push_back(odd);
      goods_[goods->plu] = record;
      outgoing_.reset();
      heard.reply = kWritten;
    }
  }
  Note(heard);
  Answer("record", "reply", heard.reply, {});
}

// The body is 82 01, the total, the packet number, D and the data. Packet 1 starts a new file
// whatever was gathered before; a later one must be the next due, with the same total and on the
// same connection.
void VpmEmulator::WritePacket(const std::string& body) {
  int connection = Connection();
  uint16_t total = body.size() >= 8 ? U16(body, 2) : 0, number = body.size() >= 8 ? U16(body, 4) : 0;
  Heard heard{"file", number, connection, kWriteRefused};
  {
  std::string why;
  // Held until the packet is logged, so that checking its turn, adding its data and replacing the
  // goods are one step for other threads.
  std::lock_guard<std::mutex> lock(stateMutex_);
  Incoming& in = incoming_;
  if (body.size() < 8) {
    why = "a packet the scale cannot read: " + Hex(body);
  } else if (U16(body, 6) != body.size() - 8) {
    why = "packet " + std::to_string(number) + " with D = " + std::to_string(U16(body, 6)) + " and " +
          std::to_string(body.size() - 8) + " bytes after it";
  } else if (number == 1 && total >= 1) {
    in = {total, 2, connection, body.substr(8)};
  } else if (number >= 2 && number == in.next && total == in.total && connection == in.connection) {
    in.data += body.substr(8);
    ++in.next;
  } else {
    // A packet sent twice ends here too: with 3 due, a second packet 2 drops all that was
    // gathered, and the file must start again from packet 1.
    why = "packet " + std::to_string(number) + " of " + std::to_string(total) + " out of turn";
    if (in.next != 0)
      why += " (packet " + std::to_string(in.next) + " of " + std::to_string(in.total) + " was due)";
  }
  // A packet before the last that is not full is reported but still taken.
  if (why.empty() && number < total && body.size() - 8 < kPacketData)
    complaints_.push_back("packet " + std::to_string(number) + " of " + std::to_string(total) + " holds " +
                          std::to_string(body.size() - 8) + " bytes");
  // A file of one packet gets here at once, as packet 1 of 1.
  if (why.empty() && number == total) {
    auto records = SplitFile(in.data, &why);
    if (records) {
      std::map<uint32_t, std::string> goods;
      bool refused = false;
      for (const auto& r : *records) {
        uint32_t plu = U32(r, 0);
        // One refused PLU turns down the whole file, and the goods stay as they were.
        refused = refused || std::find(refused_.begin(), refused_.end(), plu) != refused_.end();
        // When a PLU occurs twice in the file, the later record wins.
        goods[plu] = r;
      }
      if (!refused) {
        for (const auto& r : *records) {
          std::string odd = Oddities(r);
          if (!odd.empty()) complaints_.push_back(odd);
        }
        // The file replaces all goods: a PLU that is not in it is gone.
        goods_ = std::move(goods);
        outgoing_.reset();
        heard.reply = kWritten;
      }
    }
    in = {};
  } else if (why.empty()) {
    heard.reply = kWritten;
  }
  // Any failure drops what was gathered, so the packets that follow are out of turn until a new
  // packet 1.
  if (!why.empty()) {
    complaints_.push_back(why);
    in = {};
  }
  history_.push_back(heard);
  }
  Answer("file", "reply" + std::to_string(number), heard.reply, {});
}

// The request is 85 01 00 00 and the packet number. The reply stays kNoFile unless a packet can be
// cut.
void VpmEmulator::ReadPacket(const std::string& body) {
  uint16_t number = body.size() >= 6 ? U16(body, 4) : 0;
  Heard heard{"read", number, Connection(), kNoFile};
  std::string data;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (body.size() != 6 || body.substr(1, 3) != std::string("\x01\x00\x00", 3)) {
      complaints_.push_back("a read the scale cannot serve: " + Hex(body));
    } else if (!fileUnavailable_) {
      // Packet 1 takes a new snapshot, its records in ascending order of PLU. Later packets are
      // cut from the same one, so they fit together unless the goods change in between, which
      // drops it.
      if (number == 1 || !outgoing_) {
        outgoing_.emplace();
        for (const auto& entry : goods_) *outgoing_ += entry.second;
      }
      // Rounds up: one byte more than kPacketData makes two packets, and no goods make 0.
      size_t total = (outgoing_->size() + kPacketData - 1) / kPacketData;
      // Packet 1 is served even when there are no goods, with a total of 0 and no data. Other
      // numbers past the total get kNoFile.
      if (number >= 1 && (number <= total || number == 1)) {
        // Packet 1 starts at 0 and packet 2 at kPacketData; the last slice may be shorter.
        std::string slice = outgoing_->substr(std::min(outgoing_->size(), (number - size_t{1}) * kPacketData), kPacketData);
        data = "\x01" + Le16(static_cast<uint16_t>(total)) + Le16(number) + Le16(static_cast<uint16_t>(slice.size())) + slice;
        heard.reply = kPacket;
      }
    }
    history_.push_back(heard);
  }
  Answer("read", "reply" + std::to_string(number), heard.reply, data);
}

}  // namespace vnkm::emu
