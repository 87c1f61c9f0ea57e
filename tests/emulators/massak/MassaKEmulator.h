#pragma once
// МАССА-К scales on one RS-232 line: each has an address, and only the addressed one answers. A
// scale's receiver tells an address from data by the parity bit: an address byte comes with mark
// parity, the command and everything after it with space parity. Where the line shows the driver's
// framing (the pseudo-terminals do), a byte framed otherwise is not taken as the exchange wants it
// and is listed in Misframed(); a byte at mark parity is an address wherever it comes, as on the
// real line. Where the line shows nothing, the first byte of an exchange is its address.
//
// Each scale keeps its PLU memory (61-byte records), its message lines and a weight.
//
// Reply points for faults: "select" (the 77 answering an address, request "any"); "ack" (to the
// command byte) of the requests "weight" (command 9, also the status poll), "read" (6) and "write"
// (5, whether a record or a message line follows: the scale learns which from the request);
// "request" (to the PLU or line request), "record" (the 61 bytes of a read) and "end" (the end
// acknowledgement) of "read", "write" and "message"; "weight" (its 3 bytes) of "weight".

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class MassaKEmulator : public Emulator {
 public:
  static constexpr size_t kRecordSize = 61;
  static constexpr size_t kNameSize = 24;
  static constexpr size_t kLineSize = 48;
  static constexpr int kLines = 12;
  using Record = std::array<uint8_t, kRecordSize>;

  // A record's fields as the scale keeps them: price in hundredths, tare in grams, names as their
  // 24 OEM bytes.
  struct Goods {
    uint8_t packageType = 0;
    uint8_t group = 0;
    uint32_t itemCode = 0;  // 24 bits
    uint32_t price = 0;     // 24 bits
    uint16_t tare = 0;
    uint16_t shelfLife = 0;
    uint8_t spare = 0;  // the byte after the shelf life
    std::string name1, name2;
    bool operator==(const Goods&) const = default;
  };
  static Goods Decode(const Record& record);
  // Numbers keep their low bits; names are cut or blank-padded to 24 bytes.
  static Record Encode(const Goods& goods);

  // A byte that a scale did not take as the exchange wanted it: the parity it came with and the
  // one the scale listened for (common/LineParity.h letters: mark for an address, space for data).
  struct Misframe {
    uint8_t byte;
    char seen;
    char wanted;
  };

  // The scales on the line, by address (the low byte of the host's DeviceNumber).
  explicit MassaKEmulator(std::unique_ptr<Link> link, const std::vector<uint8_t>& addresses = {1});
  ~MassaKEmulator() override;

  // In the calls below, address names one of the line's scales; kFirst is the first one given.
  static constexpr int kFirst = -1;

  std::optional<Record> Plu(uint16_t plu, int address = kFirst) const;
  void SetPlu(uint16_t plu, const Record& record, int address = kFirst);
  size_t PluCount(int address = kFirst) const;
  // A message line (1 .. 12), its 48 bytes as they came.
  std::optional<std::string> MessageLine(uint16_t number, int line, int address = kFirst) const;
  // Grams with the sign; the reply carries the low 24 bits.
  void SetWeight(int32_t grams, int address = kFirst);
  // A scale that is not ready answers each command byte with 00.
  void SetReady(bool ready, int address = kFirst);
  // PLU numbers above the limit are refused with 00 (all are taken at first).
  void SetPluLimit(uint16_t limit, int address = kFirst);
  // The message lines a scale takes (12 at first); a request for a later line is refused with 00.
  void SetMessageLines(int lines, int address = kFirst);

  std::vector<Misframe> Misframed() const;
  // What every scale holds, decoded, in UTF-8.
  std::string Describe() const;

  // At a reply point of a request: the first keep bytes of the reply go out, then the line goes
  // away (hangUp) or the scale drops the exchange and waits for the next address.
  void DropAt(const std::string& request, const std::string& point, size_t keep, bool hangUp = true);
  // At a reply point of a request: the first at bytes of the reply, a pause of pauseMs, the rest;
  // the exchange then goes on (the script's gap ends it).
  void SplitAt(const std::string& request, const std::string& point, size_t at, uint32_t pauseMs);
  // At a reply point of a request: these bytes go out just before the reply, as if left on the line.
  void StaleAt(const std::string& request, const std::string& point, const std::string& bytes);

 protected:
  void ServeOne() override;

 private:
  struct Scale {
    std::map<uint16_t, Record> plu;
    std::map<uint16_t, std::array<std::optional<std::string>, kLines>> messages;
    int32_t grams = 0;
    bool ready = true;
    uint16_t pluLimit = 0xFFFF;
    int lines = kLines;
  };
  struct Armed {
    enum What { Drop, Split, Stale } what = Drop;
    std::string request, point;
    size_t at = 0;         // Drop's and Split's
    bool hangUp = false;   // Drop's
    uint32_t pauseMs = 0;  // Split's
    std::string bytes;     // Stale's
  };
  enum class Heard { Address, Data, Lost };

  // Under stateMutex_.
  Scale& At(int address);
  const Scale& At(int address) const;

  Heard Hear(uint8_t byte, char parity, bool wantAddress);
  // count bytes of data within PartWaitMs; an address among them starts the next exchange.
  bool Data(size_t count, std::string& bytes);
  void Arm(const Armed& armed);
  bool Answer(const std::string& request, const std::string& point, const std::string& bytes);
  bool Ack(const std::string& request, uint8_t address);
  void Serve(uint8_t address);
  void Weight(uint8_t address);
  void Read(uint8_t address);
  void Write(uint8_t address);

  std::map<uint8_t, Scale> scales_;
  uint8_t first_ = 1;
  std::vector<Misframe> misframed_;
  std::vector<Armed> armed_;
  std::optional<uint8_t> pending_;  // an address that came where data was due
};

}  // namespace vnkm::emu
