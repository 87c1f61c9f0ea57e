#pragma once
// An ISHIDA BC-4000 on Ethernet: a TCP port (7061, the only one its driver uses) that takes one
// connection after another, and frames of text entries on it. A frame is a head of eight bytes, the
// command code (four decimal digits in two BCD bytes), two zero bytes and the frame length
// (big-endian 32-bit, head included), then its entries: the command code again, four zero bytes, the
// text length N (big-endian 16-bit) and N bytes of Windows-1251 text.
//
// The scale keeps its goods records as PLU lines of 89 fields, each field followed by a comma
// (numbers in decimal, texts in double quotes with each quote inside doubled), under the number in
// field 1, and its messages as message lines (the number, then the text), and gives a line back as it
// was kept.
//
// Requests, with their reply points for faults (request.point):
//   00 01  clear    one entry, "0,": every goods record goes          clear.result
//   10 01  write    1 to 100 entries, a PLU line each                   write.result
//   10 03  message  one entry: the number, then the text                message.result
//   20 01  read     one entry, "<PLU>,": the records of that number     read.head, read.entry
//                   and of the 99 after it (a block of 100), in order
//   any other code                                                      unknown.result
// A result is 20 bytes: a head that counts 20, the command code, eight zero bytes and the status
// (big-endian 16-bit). A read reply is a head whose byte 3 holds the status (packed BCD), then an
// entry a record; read.entry is each entry, its head and its line together.
//
// Result statuses: 0 done; 10001 a frame the scale cannot follow (zero bytes that are not zero, an
// entry's code unlike the head's, lengths that disagree, an entry count out of range, an unknown
// code); 10002 a line it cannot read (a field not well formed, a count of fields other than the
// command's, a number beyond 32 bits, a clear line other than "0,"); 10003 a record number below 1 and
// 10004 one above 99999999 (a PLU's or a message's). A write with a refused line keeps none of its
// lines and answers the status of the first one.
// Read statuses: 01 a request it cannot read, 03 a PLU below 1, 04 one above 99999999; no entries then.
// A read of a block that holds no record is status 0 with no entries.
//
// The name field and a message's text are label lines, as the scale prints them: "\xHH" (either
// case) is the byte HH, and a CR (0D) starts a line whose font is given by the byte after it (01 1,
// 03 2, 08 3, 1A 4, 0A 5, 1B 6, 0D 7, "$" 8, "%" 9, F0 10, 1D 11, F1 12, F2 13, F3 14). After a CR
// and any other byte, and before the first CR, a line has font 0 and the byte is text.
//
// Bytes that do not make a frame the scale knows are drained and answered 10001. A frame that does
// not come in whole within PartWaitMs is dropped without an answer. DropAt also takes
// <request>.frame: after the head, before the entries.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class IshidaEmulator : public Emulator {
 public:
  static constexpr uint16_t kPort = 7061;
  static constexpr size_t kPluFields = 89;
  // Records a read gives, and PLU lines a write takes.
  static constexpr size_t kBlock = 100;
  // The top PLU and message number.
  static constexpr int32_t kTopNumber = 99999999;
  static constexpr size_t kResultSize = 20;

  static constexpr uint16_t kDone = 0;
  static constexpr uint16_t kFrameRefused = 10001;
  static constexpr uint16_t kLineRefused = 10002;
  static constexpr uint16_t kNumberTooLow = 10003;
  static constexpr uint16_t kNumberTooHigh = 10004;
  static constexpr uint8_t kReadRefused = 0x01;
  static constexpr uint8_t kReadTooLow = 0x03;
  static constexpr uint8_t kReadTooHigh = 0x04;

  // A label line: font 0 when none is given.
  struct Line {
    int font = 0;
    std::string text{};
    bool operator==(const Line&) const = default;
  };
  // A goods record as the scale reads its PLU line; the other fields are kept as they came.
  struct Plu {
    int32_t plu = 0;          // field 1
    int32_t shelfLife = 0;    // 10
    int32_t group = 0;        // 25
    int32_t message = 0;      // 29
    std::vector<Line> names{};  // 50
    int32_t packageType = 0;  // 51
    int32_t price = 0;        // 52, hundredths (53 carries it again)
    int32_t tare = 0;         // 62, grams
    int32_t itemCode = 0;     // 71
    bool operator==(const Plu&) const = default;
  };
  struct Message {
    int32_t number = 0;
    std::vector<Line> lines{};
    bool operator==(const Message&) const = default;
  };
  // A frame whose head came in, in the order they came.
  struct Arrival {
    std::string request;
    std::vector<std::string> entries;  // the texts of the entries that came in
    uint16_t status = 0;  // the status the scale meant to answer (a read's status byte)
    int connection = 0;   // 1 for the first connection the scale took
    std::chrono::steady_clock::time_point firstByte{}, lastByte{};
  };

  // The two code bytes of a request ("clear", "write", "message", "read"); empty for others.
  static std::string Command(const std::string& request);
  // A request frame of the scale's layout with these entry texts.
  static std::string EncodeFrame(const std::string& request, const std::vector<std::string>& entries);
  static std::string EncodeResult(const std::string& request, uint16_t status);
  // A read reply: the head with the status, an entry a line.
  static std::string EncodeReadReply(uint8_t status, const std::vector<std::string>& lines);

  // The fields of a line, field 1 first, texts without their quotes; none when the line is not
  // fields each followed by a comma, each empty, a number or a quoted text.
  static std::optional<std::vector<std::string>> Fields(const std::string& line);
  // A PLU line as a driver writes it: the 89 default fields, the record's fields, names with their
  // escapes and quoted, and field 53 the price again.
  static std::string EncodePlu(const Plu& plu);
  // The record of a PLU line, or none, with the status the scale answers for it.
  static std::optional<Plu> DecodePlu(const std::string& line, uint16_t* status = nullptr);
  static std::string EncodeMessage(const Message& message);
  static std::optional<Message> DecodeMessage(const std::string& line, uint16_t* status = nullptr);
  // The escape that puts a label line in a font: "\x0D" and the font's code, the marker alone for a
  // font outside 0..14 (0 writes 1's).
  static std::string Escape(int font);
  // Label lines as a text field holds them (unquoted), and back.
  static std::string EncodeLines(const std::vector<Line>& lines);
  static std::vector<Line> DecodeLines(const std::string& text);

  // A loopback listener on port (0: a free one), waiting up to waitMs while the port is held.
  static std::unique_ptr<Link> Listen(uint16_t port = kPort, uint32_t waitMs = 30000);

  explicit IshidaEmulator(std::unique_ptr<Link> link);
  ~IshidaEmulator() override;

  // The record kept under a number, decoded; none when there is none or the scale cannot read it.
  std::optional<Plu> PluRecord(int32_t plu) const;
  std::optional<std::string> RawPlu(int32_t plu) const;
  void SetPlu(const Plu& plu);
  // A line kept as given, whatever it holds: the scale gives it back so.
  void SetRawPlu(int32_t plu, const std::string& line);
  size_t PluCount() const;
  std::optional<Message> MessageText(int32_t number) const;
  std::optional<std::string> RawMessage(int32_t number) const;
  void SetMessage(const Message& message);
  size_t MessageCount() const;

  std::vector<Arrival> Arrivals() const;
  void ClearArrivals();

  // What the scale holds and the frames it took, as text (UTF-8).
  std::string Describe() const;

 protected:
  void ServeOne() override;

 private:
  // Takes what else the driver sends, for a frame the scale cannot follow.
  void Drain();
  // Does what a whole frame asks and answers it.
  void Serve(Arrival& arrival);
  void Answer(const Arrival& arrival, const std::string& point, const std::string& bytes);

  std::map<int32_t, std::string> plu_;
  std::map<int32_t, std::string> messages_;
  std::vector<Arrival> arrivals_;
};

}  // namespace vnkm::emu
