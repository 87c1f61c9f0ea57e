#pragma once
// The CAS CL5000J commands, the same over Ethernet and RS-232: every exchange is one frame out and
// one reply in, with no attempts and no pauses. The two drivers give the transport (how a frame
// goes out, how a reply comes in, what happens around an operation and before each exchange).

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/vnScale.h"
#include "drivers/cl5000j/CasCl5000JCodec.h"

namespace vnkm {

class TCASCL5000J : public TVNScale {
 public:
  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  int32_t WriteWareList() override;
  // The scale keeps no totals the protocol reaches: zeros.
  void ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) override;
  void ClearPLU() override;
  void GetStatus() override;

  // Set by the status exchange of a successful Connect; prices and tares are scaled by them.
  int32_t WeightDecimals = 0;
  int32_t PriceDecimals = 0;
  // Until a Connect has read them, nothing that depends on them goes to the scale or the host.
  bool DecimalsKnown = false;
  // The body of the last status reply, also of one whose check byte was wrong.
  std::array<uint8_t, cl5000j::kStatusSize> StatusBlock{};

 protected:
  TCASCL5000J(TVN80* owner, const char* className);

  virtual void SendFrame(const uint8_t* buf, int32_t count) = 0;
  virtual void ReceiveBytes(uint8_t* buf, int32_t count) = 0;
  // Runs one operation's exchanges: on Ethernet over a connection opened for them.
  virtual void Session(const std::function<void()>& body) = 0;
  // Before every request: nothing that came earlier may be taken for its reply.
  virtual void BeforeExchange() = 0;

  // The status exchange, then the decimals of its reply kept for the writes.
  void ReadDecimals();

 private:
  cl5000j::Decimals Known() const;
  void StatusExchange();
  // Sends the frame and takes in the whole reply; its body length. The check byte and the
  // letter are checked.
  size_t Exchange(const std::string& frame, uint8_t letter, bool logCheck);
  void WritePLU(const std::string& request);
  void ReadPLU(TVNCustomWare& ware, const std::string& request);

  std::array<uint8_t, cl5000j::kBufferSize> TxBuffer{};
  std::array<uint8_t, cl5000j::kBufferSize> RxBuffer{};
};

}  // namespace vnkm
