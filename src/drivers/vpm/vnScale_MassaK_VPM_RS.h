#pragma once
// The МАССА-К ВПМ driver on the serial line (model 15): single records, the whole goods file,
// reading the goods file back into a cache, clearing and the status.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/vnScale.h"
#include "core/vnWaresKM.h"
#include "drivers/vpm/unt_CU_MASSAK_VPM.h"

namespace vnkm {

class TMASSAK_VPM_RS : public TVNScale {
 public:
  explicit TMASSAK_VPM_RS(TVN80* owner);
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  int32_t WriteWareList() override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  void ClearPLU() override;
  void GetStatus() override;
  void BeginReport() override;
  void EndReport() override;

  // How long each read of a reply waits.
  uint32_t ReplyTimeOutMs = 1000;

 private:
  // One reply frame into Buf: its body length, 0 when it is cut short or its check is wrong.
  size_t ReceiveReply();
  // Reads up to count bytes, as many reads as the bytes keep coming.
  int32_t ReadUpTo(uint8_t* buf, int32_t count);
  void Send(const std::string& frame, int errorNumber);
  void WriteWareDirect(const TVNCustomWareRec& rec);
  void ReadPLUFile();
  // A reply of a failed attempt may still be on its way: the next attempt waits for the line to go
  // quiet first, so that the late reply never answers it.
  void Settle();

  TVNWaresKM Cache;
  TVPMFile VPMFile;
  std::array<uint8_t, vpm::kReplyBuffer> Buf{};
};

}  // namespace vnkm
