#pragma once
// The first-generation Штрих-Принт scale on the serial line (model 10): STX, LEN, the command and
// its data, an XOR check byte. The scale takes a frame with ACK (NAK asks for it again, once) and
// then sends its reply frame; a reply that does not read is refused with NAK and asked for again
// with ENQ, three reads in all.

#include <cstdint>
#include <memory>
#include <span>

#include "drivers/shtrih/vnScale_ShtrihPrint1.h"

namespace vnkm {

class TShtrihPrint_RS : public TShtrihPrint1 {
 public:
  static constexpr int kSendRounds = 2;
  static constexpr int kReads = 3;
  static constexpr int kStatusRounds = 3;
  static constexpr uint32_t kStatusTimeoutMs = 2000;
  static constexpr int32_t kDiscardSize = 302;

  explicit TShtrihPrint_RS(TVN80* owner);
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  // The exclusive-or of the bytes.
  static uint8_t XorBytes(std::span<const uint8_t> buf);

  void GetStatus() override;

 protected:
  void SendFrame(size_t n) override;
  uint8_t ReceiveFrame() override;
  void Drain(bool unfinished) override;
  int32_t ModelIndex() const override { return 10; }

 private:
  void SendControlByte(uint8_t b, bool raiseOnError);
  // Reads and drops what comes until the line is quiet for the read time-out (bounded).
  void Settle();
};

}  // namespace vnkm
