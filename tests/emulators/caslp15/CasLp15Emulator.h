#pragma once
// A CAS-LP v.1.5 scale on a serial line: it answers the handshake, keeps its PLU memory and its
// messages, and reports a weight with prices and its device metrics, as the scale does.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class CasLp15Emulator : public Emulator {
 public:
  static constexpr size_t kRecordSize = 72;
  static constexpr size_t kLineSize = 50;
  static constexpr int kLines = 8;
  using Record = std::array<uint8_t, kRecordSize>;
  using Message = std::array<std::string, kLines>;

  using Emulator::Emulator;
  // The serving thread ends before this class is gone: it calls ServeOne.
  ~CasLp15Emulator() override { Stop(); }

  // The record stored for a PLU, as it arrived.
  std::optional<Record> Plu(uint16_t plu) const;
  void SetPlu(uint16_t plu, const Record& record);
  std::optional<Message> MessageText(uint16_t number) const;
  // What the scale holds, PLU by PLU and message by message, decoded, in UTF-8.
  std::string Describe() const;
  // Grams, and prices in hundredths, as the scale shows them.
  void SetWeight(int32_t grams, int32_t unitPrice, int32_t totalPrice);
  // The 33 bytes of the metrics reply.
  void SetMetrics(const std::string& bytes);

  // The bytes the scale answers at each step.
  uint8_t WriteAck = 0x01;
  uint8_t WriteEnd = 0x10;
  uint8_t MessageEnd = 0x10;

 protected:
  void ServeOne() override;

 private:
  void Write();
  void Read();
  void Weight();
  void WriteMessage();
  void Metrics();

  std::map<uint16_t, Record> plu_;
  std::map<uint16_t, Message> messages_;
  int32_t grams_ = 0, unitPrice_ = 0, totalPrice_ = 0;
  std::string metrics_ = std::string(33, '\0');
};

}  // namespace vnkm::emu
