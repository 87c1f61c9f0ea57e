#pragma once
// A CAS-LP v.1.6/v.2.0 scale, the same on a serial line and on TCP: it answers the selection of
// its device number, keeps its PLU memory with each PLU's totals, the grand totals, its messages
// and its clock, reports a weight with prices, and refuses what a scale refuses.
//
// Reply points for faults: "echo", "ready" (of every request), "ack" and "reply" of the requests
// "weight", "read", "write", "message", "total", "clearall", "clearplu", "date", "time".

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class CasLp16Emulator : public Emulator {
 public:
  static constexpr size_t kBodySize = 79;
  static constexpr size_t kLineSize = 50;
  static constexpr int kLines = 8;
  using Body = std::array<uint8_t, kBodySize>;
  using Message = std::array<std::string, kLines>;
  struct Totals {
    uint32_t price = 0;  // hundredths
    uint32_t grams = 0;
    uint32_t count = 0;  // 24 bits
  };
  // Six digits as they arrived: tens and units of three values.
  using Clock = std::array<uint8_t, 6>;

  explicit CasLp16Emulator(std::unique_ptr<Link> link);
  ~CasLp16Emulator() override;

  // The device number the scale answers to.
  void SetAddress(uint8_t address);

  std::optional<Body> Plu(uint16_t plu) const;
  void SetPlu(uint16_t plu, const Body& body);
  Totals PluTotals(uint16_t plu) const;
  void SetPluTotals(uint16_t plu, const Totals& totals);
  Totals GrandTotals() const;
  void SetGrandTotals(const Totals& totals);
  std::optional<Message> MessageText(uint16_t number) const;
  std::optional<Clock> Date() const;
  std::optional<Clock> Time() const;
  // Grams with the sign, and prices in hundredths, as the scale shows them.
  void SetWeight(int32_t grams, int32_t unitPrice, int32_t totalPrice);

  // The acknowledgement a command gets from now on instead of 0xAA.
  void SetAck(uint8_t command, uint8_t ack);
  // A PLU that the read, write and clear commands refuse.
  void RefusePlu(uint16_t plu);

  // At a reply point of a request: the first keep bytes of the reply go out, then the connection
  // breaks and the request is abandoned. On TCP the scale then waits for the next connection.
  void DropAt(const std::string& request, const std::string& point, size_t keep = 0);

 protected:
  void ServeOne() override;

 private:
  class DropLink;
  CasLp16Emulator(DropLink* link, int);

  // Reply, or the drop armed for this point.
  bool Answer(const std::string& request, const std::string& point, const std::string& bytes);
  bool Ack(const std::string& request, uint8_t command, bool refused = false);
  void Weight();
  void Read();
  void Write();
  void WriteMessage();
  void GrandTotal();
  void ClearAll();
  void ClearPluTotal();
  void SetClock(uint8_t command);

  DropLink* drop_;
  uint8_t address_ = 1;
  std::map<uint16_t, Body> plu_;
  std::map<uint16_t, Totals> totals_;
  Totals grand_;
  std::map<uint16_t, Message> messages_;
  std::optional<Clock> date_, time_;
  int32_t grams_ = 0, unitPrice_ = 0, totalPrice_ = 0;
  std::map<uint8_t, uint8_t> acks_;
  std::set<uint16_t> refused_;
  struct Drop {
    std::string request, point;
    size_t keep;
  };
  std::optional<Drop> dropAt_;
};

}  // namespace vnkm::emu
