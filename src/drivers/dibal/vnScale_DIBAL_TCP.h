#pragma once
// The DIBAL 500 RANGE over Ethernet (model 20), through DIBAL's own library: the driver fills the
// library's records and checks its answer; the library talks to the scale. Before every send a TCP
// connection to the scale's address is opened and closed, to prove the scale is there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/vnScale.h"
#include "drivers/dibal/unt_CU_Dibal.h"

namespace vnkm {

class TDIBAL_TCP : public TVNScale {
 public:
  static constexpr int32_t kModelIndex = 20;
  static constexpr size_t kNameChars = 20;
  static constexpr size_t kLongTextChars = 1023;
  static constexpr int32_t kMaxPLU = 999;

  // The texts one item points to, owned for the length of the call.
  struct ItemTexts {
    std::string Name1, Name2, ShelfLife1, ShelfLife2, Empty, LongText;
  };

  explicit TDIBAL_TCP(TVN80* owner);
  ~TDIBAL_TCP() override;

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  // The item of a goods record, pointing into texts (which must not move afterwards). Values that
  // do not fit the record are refused: PLU 2022, price 2028, shelf life 2024, tare 6.
  static void BuildItem(const TVNCustomWareRec& rec, TDibalItem2& item, ItemTexts& texts);
  // Days 0..999 as they stand; DDMMYY (10100..311299) as DD/MM/YY; anything else error 2024.
  static std::string ShelfLifeText(int32_t shelfLife);
  // "Z0", "00", YYMMDD, hhmm and "0" to 128 characters; a part that does not fit two digits is
  // error 6.
  static TDibalRegister ClockRegister(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void WriteWare(TVNCustomWare& ware) override;
  int32_t WriteWareList() override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  bool GetConnected() override { return Enabled; }
  void Connect() override;
  void Disconnect() override;
  void SetDate() override;
  void SetTime() override;
  void GetStatus() override;

  // The probe's wait; tests lower it.
  int32_t ProbeTimeoutMs = 10000;
  TDibalDLLWrapper& Wrapper() { return *Wrapper_; }
  // Where the libraries are looked for: the module's own folder unless a test names another.
  void SetLibraryFolder(const std::string& folder);

 private:
  TClientSocket& Client();
  void Probe();
  void Send(const std::vector<TVNCustomWareRec>& recs, const char* logLine);
  void WriteClock();

  std::unique_ptr<TClientSocket> Socket;
  std::string IP;
  uint16_t Port = 0;
  bool Enabled = false;
  std::unique_ptr<TDibalDLLWrapper> Wrapper_;
};

}  // namespace vnkm
