#pragma once
// The driver object behind one automation object: it checks the host's settings against the
// model table and the port rules, owns the serial device, the current driver and the goods and
// message objects, and forwards every action to the driver.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/VN_Type.h"
#include "core/vnScale.h"

namespace vnkm {

class TCommDeviceBase;
class TLines;

using TScaleClasses = std::array<TVNScaleClass, kModelCount>;
// The driver class of each model row: the drivers' factory holds the table, so the core knows no
// driver.
const TScaleClasses& ScaleClasses();

class TVNObj {
 public:
  // classes: the driver classes to use, the factory's when null; lines: what the device and the
  // drivers' sockets are made of, the system's when null.
  explicit TVNObj(TVN80* owner, const TScaleClasses* classes = nullptr, TLines* lines = nullptr);
  ~TVNObj();
  TVNObj(const TVNObj&) = delete;
  TVNObj& operator=(const TVNObj&) = delete;

  int32_t GetModel() const;
  void SetModel(int32_t value);
  int32_t GetPortNumber() const { return portNumber_; }
  void SetPortNumber(int32_t value);
  int32_t GetBaudRate();
  void SetBaudRate(int32_t value);
  int32_t DeviceNumber() const { return deviceNumber_; }
  void SetDeviceNumber(int32_t value);
  // -1 when the device is on, else 0.
  int16_t GetEnabled();
  void SetEnabled(int16_t value);
  // The model's display name (Windows-1251).
  std::string GetDeviceDescription() const;
  double GetWeight() const { return weight_; }
  double GetUnitPrice() const { return unitPrice_; }
  double GetTotalPrice() const { return totalPrice_; }
  int32_t GetSalesQuantity() const { return salesQuantity_; }
  void GetScaleAddress(std::string& s);
  void SetScaleAddress(const std::string& s);
  void SetDay(int32_t value);
  void SetMonth(int32_t value);
  void SetYear(int32_t value);
  void SetHour(int32_t value);
  void SetMinute(int32_t value);
  void SetSecond(int32_t value);
  int32_t GetFirstRecord();
  void SetFirstRecord(int32_t value);
  int32_t GetLastRecord();
  void SetLastRecord(int32_t value);
  bool GetClearScale();
  void SetClearScale(bool value);
  void GetSpecialOfferName(std::string& s);
  void SetSpecialOfferName(const std::string& s);
  TVNCustomWare& GetWare();
  TVNCustomMessage& GetMessage();

  // Actions: each but the two special-offer ones needs the device switched on (error 11).
  void ReadWeight();
  void ReadWare();
  void WriteWare();
  void WriteMessage();
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description);
  void ReadGrandTotal();
  void ClearAllTotal();
  void ClearPLUTotal();
  void InitTransmission();
  void ClearPLU();
  void SetDate();
  void SetTime();
  void GetStatus();
  void BeginReport();
  void EndReport();
  void BeginAdd();
  void EndAdd();
  void ClearOutput();
  void WriteSpecialOffer();
  int32_t SpecialOfferStart();
  int32_t SpecialOfferStop();

  // Created on first use.
  TCommDeviceBase& GetDevice();
  TVNScale& GetScale();

  // The address rules of SetScaleAddress.
  static bool IsAddressText(const std::string& s);
  static bool HasAddressPort(const std::string& s);

 private:
  void CreateScale();
  void CheckEnabled();
  // An action without arguments: checked, then the driver's own.
  void Forward(void (TVNScale::*action)());

  const TScaleClasses& classes_;
  TLines& lines_;
  uint8_t modelIndex_ = 0;
  double weight_ = 0;
  double unitPrice_ = 0;
  double totalPrice_ = 0;
  std::unique_ptr<TCommDeviceBase> device_;
  std::unique_ptr<TVNScale> scale_;
  std::unique_ptr<TVNCustomWare> ware_;
  std::unique_ptr<TVNCustomMessage> message_;
  int32_t deviceNumber_ = 1;
  int32_t portNumber_ = 0;
  int32_t salesQuantity_ = 0;
  TVN80* owner_;
};

}  // namespace vnkm
