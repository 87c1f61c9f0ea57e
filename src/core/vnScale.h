#pragma once
// The base of every scale driver: thirty operations in a fixed order with their default
// behaviour, the fields through which the driver object hands over the host's settings, and the
// socket routines the network drivers share.

#include <cstdint>
#include <memory>
#include <string>

#include "core/vnWaresKM.h"

namespace vnkm {

class TCommDeviceBase;
class TLines;
class TClientSocket;
class TWinSocketStream;
class TVNCustomMessage;
class TVNCustomWare;
// The automation object that owns the driver object; drivers only pass it on.
class TVN80;

// Days since 30.12.1899, the fraction the time of day, as the host's dates travel.
using TDateTime = double;

class TVNScale {
 public:
  // The class name goes into the "Create" and "Destroy" log lines: a constructor cannot ask the
  // derived class for it.
  TVNScale(TVN80* owner, const char* className);
  virtual ~TVNScale();
  TVNScale(const TVNScale&) = delete;
  TVNScale& operator=(const TVNScale&) = delete;

  virtual void GetScaleAddress(std::string& s);
  virtual void SetScaleAddress(const std::string& s);
  // Connects a blocking client whose host and port are set: error 1 with the reason on failure.
  virtual void TCPConnect(TClientSocket& socket, int32_t timeoutMs);
  virtual void ReadWeight(double& weight, double& unitPrice, double& totalPrice);
  virtual void ReadWare(TVNCustomWare& ware);
  virtual void WriteWare(TVNCustomWare& ware);
  virtual void WriteSpecialOffer();
  virtual void WriteMessage(TVNCustomMessage& message);
  virtual int32_t WriteWareList();
  virtual void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                                int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion,
                                int32_t& codePage, int32_t& build, std::u16string& description);
  virtual void ReadGrandTotal(double& weight, double& totalPrice, int32_t& salesQuantity);
  virtual void ClearAllTotal();
  virtual void ClearPLUTotal();
  virtual void InitTransmission();
  virtual void ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity);
  virtual void ClearPLU();
  virtual bool GetConnected();
  virtual void Connect();
  virtual void Disconnect();
  virtual void SetDate();
  virtual void SetTime();
  virtual void GetStatus();
  virtual void BeginReport();
  virtual void EndReport();
  virtual void BeginAdd();
  virtual void EndAdd();
  virtual void ClearOutput();
  virtual TDateTime SpecialOfferStart();
  virtual TDateTime SpecialOfferStop();

  void SetDay(int32_t value) { Day = value; }
  void SetMonth(int32_t value) { Month = value; }
  void SetYear(int32_t value) { Year = value; }
  void SetHour(int32_t value) { Hour = value; }
  void SetMinute(int32_t value) { Minute = value; }
  void SetSecond(int32_t value) { Second = value; }
  void GetSpecialOfferName(std::string& s) const { s = SpecialOfferName; }
  void SetSpecialOfferName(const std::string& s) { SpecialOfferName = s; }

  // Exactly count bytes over the stream, in at most five rounds, reconnecting through the
  // driver's own Disconnect and Connect when the connection drops: errors 2012 and 2011.
  void ProtectedRead(TWinSocketStream& stream, uint8_t* buffer, int32_t count);
  void ProtectedWrite(TWinSocketStream& stream, const uint8_t* buffer, int32_t count);

  const std::string& ClassName() const { return className_; }

  // How long ProtectedRead waits for data in each of its rounds; tests lower it.
  uint32_t ReadWaitMs = 1000;

  // Set by the driver object right after construction; not owned. Network drivers make their
  // sockets over Lines when they first need them.
  TCommDeviceBase* Device = nullptr;
  TLines* Lines;
  int32_t DeviceNumber = 0;
  std::string ScaleAddress;
  std::string SpecialOfferName;
  bool ClearScale = false;
  int32_t Day = 0, Month = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
  struct OfferTime {
    int32_t Day = 0, Month = 0, Year = 0, Hour = 0, Minute = 0;
  };
  OfferTime OfferStart;
  OfferTime OfferStop;
  int32_t FirstRecord = 0, LastRecord = 0;
  bool WaresLoaded = false;
  bool Adding = false;
  bool InReport = false;
  TVNWaresRecKM Wares;
  TVN80* Owner;

 private:
  std::string className_;
};

// The driver classes of the model table: each makes a new driver for its owner.
using TVNScaleClass = std::unique_ptr<TVNScale> (*)(TVN80* owner);

}  // namespace vnkm
