#pragma once
// The second-generation Штрих-Принт scale on the serial line (model 21): STX, LEN, the command,
// its data and an XOR check byte; the scale acknowledges the frame (ACK, or NAK for a bad one) and
// then sends its reply frame, which the driver acknowledges in turn. A reply that does not read is
// asked for again with ENQ, once; a command has three attempts with growing time-outs.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "drivers/shtrih/vnScale_ShtrihPrint2.h"

namespace vnkm {

class TShtrihPrint2_RS : public TShtrihPrint2 {
 public:
  static constexpr uint32_t kAttemptTimeoutsMs[] = {500, 1000, 2000};
  static constexpr int kFrameSends = 3;
  static constexpr int kFrameReads = 2;
  static constexpr int32_t kDiscardSize = 512;

  explicit TShtrihPrint2_RS(TVN80* owner);
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void GetStatus() override;

 protected:
  void SetTimeout(uint32_t ms) override;
  void Write(const uint8_t* buf, int32_t count) override;
  void ExecCommand(uint8_t cmd, std::span<const uint8_t> data, std::span<uint8_t> answer,
                   std::span<const uint8_t> tolerated) override;
  int32_t ModelIndex() const override { return 21; }

 private:
  // The frame goes until the scale takes it; true when the scale's ACK was lost and its reply
  // has begun (the STX is read).
  bool SendFrame(uint8_t cmd, std::span<const uint8_t> data);
  void ReceiveReply(uint8_t cmd, std::span<uint8_t> answer, std::span<const uint8_t> tolerated, bool stxTaken);
  // Reads and drops what comes until the line is quiet for the read time-out (bounded).
  void Settle();
  void Discard();

  std::array<uint8_t, 3 + kMaxData + 1> TxBuf{};
  // STX and LEN, then at most 255 bytes and the check byte.
  std::array<uint8_t, 2 + 255 + 1> RxBuf{};
  std::array<uint8_t, kDiscardSize> Junk{};
  // An attempt failed with its reply possibly still on the way: the next one starts on a quiet line.
  bool Unsettled = false;
};

}  // namespace vnkm
