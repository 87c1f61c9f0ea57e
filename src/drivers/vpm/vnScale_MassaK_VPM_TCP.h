#pragma once
// The МАССА-К ВПМ driver over Ethernet (model 16): a UDP presence poll, then one TCP connection
// for the operation (or for a whole batch of single records between BeginAdd and EndAdd).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/vnScale.h"
#include "core/vnWaresKM.h"
#include "drivers/vpm/unt_CU_MASSAK_VPM.h"

namespace vnkm {

class TClientSocket;
class TWinSocketStream;
class TUdpSocket;

class TMASSAK_VPM_TCP : public TVNScale {
 public:
  static constexpr uint16_t kDefaultPort = 5001;

  explicit TMASSAK_VPM_TCP(TVN80* owner);
  ~TMASSAK_VPM_TCP() override;
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  int32_t WriteWareList() override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  void ClearPLU() override;
  bool GetConnected() override;
  void Connect() override;
  void Disconnect() override;
  void GetStatus() override;
  void BeginReport() override;
  void EndReport() override;
  void BeginAdd() override;
  void EndAdd() override;
  void ClearOutput() override;

  // The stream's wait for each read and write, and the wait for the poll's answer.
  uint32_t StreamTimeOutMs = 10000;
  uint32_t PollTimeOutMs = 1000;

 private:
  TClientSocket& Client();
  TUdpSocket& Udp();
  void OpenTCP();
  void CloseTCP();
  void UdpOpen();
  void UdpClose();
  void UdpPoll();
  void CheckStatus();
  void SendBuf(const std::string& frame);
  void RecvBuf(uint8_t* buf, int32_t count);
  // One reply frame into Buf: its body length, 0 when its check is wrong.
  size_t ReceiveReply();
  // Bytes a scale sent late on a kept connection never answer the next request.
  void DiscardStale();
  // The poll, the connection and the status, then body, then the connection closed (also after a
  // failure). Inside a batch the batch's connection is used and left open.
  void InConnection(const std::function<void()>& body);
  // A failed attempt's late reply could answer the next one on the same connection.
  void Reconnect();
  void WriteWareDirect(const TVNCustomWareRec& rec);
  void ReadPLUFile();

  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
  std::unique_ptr<TUdpSocket> UdpSocket;
  TVNWaresKM Cache;
  TVPMFile VPMFile;
  bool KeepConnection = false;
  bool Enabled = false;
  // The connection is out of step with the scale (a reply refused half-way): not used again.
  bool Broken = false;
  // A body of the largest length with its check.
  std::array<uint8_t, vpm::kReplyBuffer + 2> Buf{};
};

}  // namespace vnkm
