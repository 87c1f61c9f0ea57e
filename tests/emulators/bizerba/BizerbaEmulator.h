#pragma once
// A BIZERBA BC II on Ethernet: tagged text over TCP, one connection after another. A request is
// a run of fields, each ended by ESC (1B): the record type ("PLST  ", "ATST  ", "TEST  "), the
// command ("S00" store, "L00" clear, "H00" fetch), tagged fields (a four-letter tag and its value
// at once) and the end, a field "BLK ". The scale keeps its PLU memory and its messages, answers
// the fetch of the PLU memory with every record in PLU order, and refuses what it cannot take.
//
// Every reply ends with its QUIT field: "ELEV" level ESC "ETEX" text ESC "QUIT" code ESC, with
// level 0, an empty text and code 0 for success. The records of the fetch come before the
// closing reply, each "PLST  " ESC, its fields in the order of a write, and "BLK 0" ESC; the
// text of PLTE goes back with every "@" as "@40" and each byte below 0x20 as "@" and two hex digits
// ("@0A" between the names); ECO1 goes back without the format digit it was written with.
//
// Requests, with their reply points for faults (request.point):
//   "PLST  " "S00" "WALO0" PLU fields   store a PLU record     write.reply, write.quit
//   "ATST  " "S00" "WALO0" ATNU ATTE    store a message        message.reply, message.quit
//   "PLST  " "L00"                      clear the PLU memory   clear.reply, clear.quit
//   "PLST  " "H00"                      fetch every record     report.record (a record up to its
//                                       end), report.end (its "BLK 0" ESC), report.reply, report.quit
//   "TEST  " "H00"                      status                 status.reply, status.quit
//   anything else                                              unknown.reply, unknown.quit
// A reply goes out in one piece; a gap at its quit point splits it there. A withheld report.end
// leaves that record without its end and the fetch goes on; a withheld quit is a reply without
// QUIT; a withheld report.quit is a fetch that never ends. The fetch goes out in pieces of
// kSegment bytes, cut wherever they fall (SetSegments). DropAt also takes request.head: the line
// goes once the record type and command are in.
//
// Refusals (QUIT, ELEV, ETEX): 1 30 "Unknown record type"; 2 30 "Unknown command"; 3 20
// "Unknown field <tag>"; 4 20 "Duplicate field <tag>"; 5 20 "Missing field <tag>"; 6 20 "Invalid
// value in <tag>"; 7 20 "Memory full"; 8 30 "Request too long". A refused request changes nothing.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class BizerbaEmulator : public Emulator {
 public:
  static constexpr char kEsc = '\x1B';
  // A request the scale takes in at most, in bytes.
  static constexpr size_t kMaxRequest = 16384;
  // The pieces a fetch goes out in: an Ethernet segment's data.
  static constexpr size_t kSegment = 1460;
  // The scale's ranges: PNUM 1..999999, GPR1 and ESPR 0..999999 (hundredths), TARA 0..99999
  // (grams), HBA1 0..999, ALT1 and ATNU 0..99999999, KLAR 0..99. ECO1 is "0" and twelve digits.
  // PLTE holds at most two lines of kTextLine bytes each as they travel; ATTE at most twelve lines
  // of kMessageLine characters.
  static constexpr size_t kTextLine = 100;
  static constexpr size_t kMessageLines = 12;
  static constexpr size_t kMessageLine = 50;

  enum Code { kUnknownType = 1, kUnknownCommand, kUnknownField, kDuplicateField, kMissingField,
              kInvalidValue, kMemoryFull, kTooLong };

  // A PLU record as the scale holds it: only the fields it was given.
  struct Record {
    uint32_t plu = 0;
    std::optional<uint32_t> price{}, specialPrice{}, tare{}, shelfLife{}, message{}, packageType{};
    std::optional<std::string> code{};  // ECO1 as the scale answers it: twelve digits
    std::optional<std::string> text{};  // PLTE in UTF-8, "@" and LF as themselves
    bool operator==(const Record&) const = default;
  };

  struct ErrorReply {
    int32_t code = 0;
    int32_t level = 0;
    std::string text;  // UTF-8
  };

  // The record as the scale answers it in a fetch, from "PLST  " ESC up to the ESC of its last
  // field (its "BLK 0" ESC goes separately), and back; Decode refuses what the scale never sends.
  static std::string Encode(const Record& record);
  static std::optional<Record> Decode(const std::string& bytes);
  // The scale's text form: "@" as "@40", bytes below 0x20 as "@" and two hex digits; and back
  // (any "@" and two hex digits below 80 is read as that byte).
  static std::string EscapeText(const std::string& text);
  static std::string UnescapeText(const std::string& text);
  // A reply as the scale sends it.
  static std::string EncodeReply(const ErrorReply& reply);

  explicit BizerbaEmulator(std::unique_ptr<Link> link);
  ~BizerbaEmulator() override;

  std::optional<Record> Plu(uint32_t plu) const;
  // The record's bytes as the scale answers them (see Encode).
  std::optional<std::string> RawPlu(uint32_t plu) const;
  void SetPlu(const Record& record);
  // A fetch sends these bytes for plu, whatever they hold, then "BLK 0" ESC.
  void SetRawPlu(uint32_t plu, const std::string& bytes);
  size_t PluCount() const;
  // A message's lines in UTF-8, and its ATTE value as it came.
  std::optional<std::vector<std::string>> MessageLines(uint32_t number) const;
  std::optional<std::string> RawMessage(uint32_t number) const;
  size_t MessageCount() const;

  // How many PLU records and messages the memory holds; a new one beyond is "Memory full".
  void SetCapacity(size_t records, size_t messages);
  // The next request of this name ("write", ..., or "any") gets this reply instead of success.
  // At levels 20 and 30 the scale has not done it; at others it has.
  void AddError(const std::string& request, const ErrorReply& reply);
  // A fetch goes out in pieces of size bytes (kSegment at first), cut wherever they fall, with
  // pauseMs after each; 0: each record, its end and the closing reply as they are made.
  void SetSegments(size_t size, uint32_t pauseMs);
  // A fetch that never ends: the records over and over, pauseMs after each, and no closing reply
  // until the driver goes. An empty memory sends nothing. nullopt: a fetch that ends.
  void SetEndlessReport(std::optional<uint32_t> pauseMs);

  // What the scale holds, as text (UTF-8).
  std::string Describe() const;

 protected:
  void ServeOne() override;

 private:
  class SegmentLink;
  BizerbaEmulator(SegmentLink* link, int);

  enum class Taken { None, Whole, TooLong };
  // The fields of the next request up to its end, and the name of the request.
  Taken ReadRequest(std::vector<std::string>& fields, std::string& name);
  Taken TooLong();
  // The reply to a request (its error, or success): true when it went out whole.
  bool Answer(const std::string& request, const ErrorReply& reply);
  // An error queued for the request, if any.
  std::optional<ErrorReply> QueuedError(const std::string& request);
  void WriteRecord(const std::vector<std::string>& fields);
  void WriteMessage(const std::vector<std::string>& fields);
  void Clear(const std::vector<std::string>& fields);
  void Report(const std::vector<std::string>& fields);
  void Status(const std::vector<std::string>& fields);

  SegmentLink* segments_;
  std::string pending_;  // bytes of the connection not yet taken into a request
  int connection_ = 0;
  std::map<uint32_t, std::string> plu_;
  struct Message {
    std::vector<std::string> lines;
    std::string raw;
  };
  std::map<uint32_t, Message> messages_;
  size_t recordCapacity_ = 100000;
  size_t messageCapacity_ = 10000;
  std::deque<std::pair<std::string, ErrorReply>> errors_;
  size_t segmentSize_ = kSegment;
  uint32_t segmentPauseMs_ = 0;
  std::optional<uint32_t> endless_;
};

}  // namespace vnkm::emu
