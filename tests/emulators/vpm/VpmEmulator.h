#pragma once
// A МАССА-К ВПМ label scale: model 15 on its RS-232 line, model 16 on TCP with the UDP presence
// poll on the same port number. Both carry one frame at a time each way:
//   F8 55 CE, L (u16 little-endian), L body bytes (the code, then its data), the CRC of the body
//   (u16, low byte first: polynomial 1021, register 0, each byte entering after the table step).
//
// Requests the scale takes, and its reply points for faults (request.point):
//   80                          status   status.reply   40
//   81 01 00 00 00              clear    clear.reply    41, after every goods record has gone
//   82 65 00 00 00 00 D rec     record   record.reply   42 kept, 43 refused (so is any other 82)
//   82 01 T N D data            file     file.reply<N>  42 taken, 43 refused (the file is dropped)
//   85 01 00 00 N               read     read.reply<N>  45 01 T N D data, 46 cannot be sent
//   datagram F8 55 CE 01 00 00 00 00   poll  poll.reply  a frame of a 27-byte body: 01, 26 zeros
// Faults of the poll go to Presence(), an emulator of its own; Inject sorts a script's lines.
// Every request also has <request>.before and <request>.after: nothing goes out there unless a
// value fault puts its bytes before the reply (noise ahead of the header) or after it (stale
// bytes waiting for the next request). poll.foreign: a value fault's bytes come first as a
// datagram from another port of this machine, then the scale's own reply (or its fault).
// DropAt also takes record.data and file.data<N>, where the scale has taken the first eight body
// bytes and not the rest. On the serial line a drop is a hang-up: the scale serves no more.
//
// Where the protocol leaves the scale's side open, this scale:
//   - keeps one record per PLU, as it came; a record written again replaces it, a goods file
//     replaces the whole memory once its last packet is in, and a read gives the records in
//     ascending PLU order cut into packets of 1024 data bytes (1032-byte bodies);
//   - answers a status with its code alone, and the poll with zeros after the 01;
//   - reads from the file as it stood at the last request for packet 1 (a later packet asked for
//     first takes the memory as it stands), and answers an empty memory's packet 1 with T = 0 and
//     no data, a packet past T (or 0) with 46;
//   - forgets a goods file coming in at a clear, a refused packet or a new connection;
//   - refuses (43) a record whose D, R or check byte disagree, whose text block is not a line of
//     Name1, an optional 0C and line of Name2, then 0D 00 00 0D 00 00 0D, or whose PLU it is told
//     to refuse; a packet out of turn (not 1 and not the next of the same T, or on a connection
//     other than the file's first) or whose D is unlike its L; and a file whose last packet
//     leaves a record unfinished or bad. A packet shorter than 1024 before the last is taken;
//   - does not answer a frame with a wrong CRC, an L of 0 or over 1032, a status or clear body
//     other than its own, an unknown code, or a datagram other than the poll;
// and notes each of these in Complaints(), with bytes outside any frame, and records that it
// keeps though their bytes 8 to 10 are not 01 01 00, a field it holds zero is not, or the second
// line's font differs from the first's.
// A request whose bytes stop coming (a read of PartWaitMs brings none) is dropped unanswered.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class VpmEmulator : public Emulator {
 public:
  static constexpr size_t kPacketData = 1024;
  static constexpr size_t kMaxBody = kPacketData + 8;
  static constexpr size_t kHeadSize = 43;

  static constexpr uint8_t kStatus = 0x40, kCleared = 0x41, kWritten = 0x42, kWriteRefused = 0x43,
                           kPacket = 0x45, kNoFile = 0x46;

  // A goods record in the scale's layout.
  struct Goods {
    uint32_t plu = 0;
    uint16_t packing = 0;  // 2 for packed goods
    int32_t price = 0;     // hundredths
    int32_t tare = 0;      // grams
    int32_t itemCode = 0;
    uint32_t shelfLife = 0;         // minutes
    std::string extraText = "    ";  // four bytes
    uint16_t group = 0;
    uint8_t font = 1;
    std::string name1{}, name2{};  // at most 255 bytes each
    bool operator==(const Goods&) const = default;
  };

  // A request the scale took, in the order they came.
  struct Heard {
    std::string request;  // "status", "clear", "record", "file", "read", "poll"
    uint16_t packet = 0;  // N of a file or read packet
    int connection = 0;   // the TCP connection it came on (1 the first); 0 on the serial line or UDP
    uint8_t reply = 0;    // the code the scale meant to answer; 0 none
  };

  static uint16_t Crc(const std::string& body);
  // The whole frame around a body.
  static std::string Frame(const std::string& body);
  static std::string Le16(uint16_t value);
  static std::string Le32(uint32_t value);
  static std::string EncodeText(const Goods& goods);
  static std::string EncodeRecord(const Goods& goods);
  // A record's goods; none, with the reason, when the bytes are not one whole record.
  static std::optional<Goods> DecodeRecord(const std::string& record, std::string* why = nullptr);
  // The records of a goods file one after another; none, with the reason, when one is not whole.
  static std::optional<std::vector<std::string>> SplitFile(const std::string& data, std::string* why = nullptr);
  // The scale's answer to a poll, and the poll itself.
  static std::string PollReply();
  static std::string PollRequest();

  // On the serial line (model 15).
  explicit VpmEmulator(std::unique_ptr<Link> serial);
  // On TCP with the poll answered on udp (model 16); udp may be null: no poll is answered.
  VpmEmulator(std::unique_ptr<Link> tcp, std::unique_ptr<Link> udp);
  // Model 16 on loopback, TCP and UDP on the same port (0: a free one).
  static std::unique_ptr<VpmEmulator> OnLoopback(uint16_t port = 0);
  ~VpmEmulator() override;

  // The presence answer, an emulator of its own: faults of the poll go there, its datagrams are
  // in its Log(). Null on the serial line.
  Emulator* Presence();
  // Each fault where it applies: the poll's on the presence answer, the others here.
  void Inject(const std::vector<Fault>& faults);

  std::optional<Goods> Record(uint32_t plu) const;
  std::optional<std::string> RawRecord(uint32_t plu) const;
  std::vector<uint32_t> Plus() const;
  void SetGoods(const Goods& goods);
  // Kept as given, whatever it holds: a read gives it back so.
  void SetRawRecord(uint32_t plu, const std::string& record);
  void ClearGoods();
  // Writes of this PLU, alone or in a file, are refused with 43.
  void RefusePlu(uint32_t plu);
  // Every read is answered 46.
  void SetFileUnavailable(bool unavailable);

  std::vector<Heard> History() const;
  std::vector<std::string> Complaints() const;
  void ClearHistory();
  // What the scale holds and heard, as text.
  std::string Describe() const;

 protected:
  void ServeOne() override;

 private:
  class QuietLink;
  class Responder;
  VpmEmulator(QuietLink* link, std::unique_ptr<Link> udp);

  void Complain(const std::string& text);
  void Note(const Heard& heard);
  int Connection();
  // The reply with its before and after points; false when the request ends there.
  bool Answer(const std::string& request, const std::string& point, uint8_t code, const std::string& body);
  // Exactly count bytes on one connection, each read of PartWaitMs bringing some.
  bool Take(size_t count, std::string& bytes, int connection);
  void WriteRecord(const std::string& body);
  void WritePacket(const std::string& body);
  void ReadPacket(const std::string& body);
  void Dispatch(const std::string& body);

  QuietLink* line_;
  bool serial_;
  std::unique_ptr<Responder> presence_;
  bool presenceStarted_ = false;

  std::map<uint32_t, std::string> goods_;
  std::vector<uint32_t> refused_;
  bool fileUnavailable_ = false;
  std::vector<Heard> history_;
  std::vector<std::string> complaints_;
  // The goods file coming in, and the one going out.
  struct Incoming {
    uint16_t total = 0, next = 0;
    int connection = 0;
    std::string data;
  } incoming_;
  std::optional<std::string> outgoing_;
};

}  // namespace vnkm::emu
