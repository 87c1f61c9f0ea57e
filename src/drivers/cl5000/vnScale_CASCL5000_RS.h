#pragma once
// The CL5000 driver over the driver object's serial device (model 13). A reply ends when the line
// has been quiet for the read interval after it; what else the scale sends (the progress of a
// clear, the rest of a broken reply) is taken off the line before the next request.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/cl5000/vnScale_CASCL5000.h"

namespace vnkm {

class TCASCL5000_RS : public TCASCL5000 {
 public:
  explicit TCASCL5000_RS(TVN80* owner);

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ClearPLU() override;
  void GetStatus() override;

  // The read time-out every request sets (how long the line must be quiet for a reply to be
  // missing), the longest a reply may take, and the longest the line is waited for to go quiet
  // before a request.
  uint32_t ReadTimeOutMs = 1000;
  uint32_t ReplyTimeOutMs = 5000;
  uint32_t SettleLimitMs = 60000;

 protected:
  void Receive(std::string& reply, cl5000::ReplyKind kind) override;
  void Send(const std::string& request) override;
  void Renew(bool anotherAttempt) override;
  int32_t ModelRow() const override { return 13; }

 private:
  // Reads until the line has been quiet for a whole read time-out.
  void Settle();

  // Something may still be coming that no request asked for: a clear's progress, the rest of a
  // reply that did not read, a late reply to a failed attempt.
  bool Unsettled = false;
  std::array<char, cl5000::kReplyCapacity> Buf{};
};

}  // namespace vnkm
