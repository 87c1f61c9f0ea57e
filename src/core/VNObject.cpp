/*
 * Checks the host's settings and applies them to one serial device and one driver, both made on
 * first use. modelIndex_ selects the driver class, the port types accepted and the goods object's
 * model number; a model change replaces the driver but keeps the device. Except for starting and
 * stopping a special offer, the actions pass CheckEnabled first, which also makes sure that scale_
 * exists. Readings land in the weight, price and quantity fields, where the getters find them
 * until a later reading overwrites them.
 */
#include "core/VNObject.h"

#include <algorithm>

#include "comm/CUComm.h"
#include "comm/CUCommLines.h"
#include "comm/CUCommTypes.h"
#include "core/vnError.h"
#include "core/vnWare.h"

namespace vnkm {
namespace {

constexpr size_t kMaxAddressLength = 21;
constexpr int32_t kTcpServerPort = 101;
constexpr int32_t kTcpClientPort = 99;

[[noreturn]] void RaiseIllegal() { RaiseIllegalValue(ErrorText(err::IllegalValue)); }

}  // namespace

// Both references are kept, not copied, so a table or lines object passed in must outlive this
// object.
TVNObj::TVNObj(TVN80* owner, const TScaleClasses* classes, TLines* lines)
    : classes_(classes ? *classes : ScaleClasses()), lines_(lines ? *lines : SystemLines()), owner_(owner) {}

TVNObj::~TVNObj() {
  // The device outlives the driver that refers to it.
  scale_.reset();
  device_.reset();
  ware_.reset();
  message_.reset();
}

TCommDeviceBase& TVNObj::GetDevice() {
  if (!device_) {
    device_ = lines_.MakeSerialDevice();
    device_->SetBaudRate(6);  // 9600 bit/s
    device_->SetDataBits(4);  // 8 bits
    device_->SetStopBits(0);
    device_->SetParity(0);
  }
  return *device_;
}

TVNScale& TVNObj::GetScale() {
  if (!scale_) CreateScale();
  return *scale_;
}

void TVNObj::CreateScale() {
  scale_.reset();
  // The new driver stays local until its device, lines and number are set, so scale_ never holds a
  // half-prepared one. If this throws, scale_ is empty and the next GetScale tries again.
  std::unique_ptr<TVNScale> scale = classes_[modelIndex_](owner_);
  TCommDeviceBase& device = GetDevice();
  device.SetParity(ModelParity(modelIndex_, device.Parity()));
  scale->Device = &device;
  scale->Lines = &lines_;
  scale->DeviceNumber = deviceNumber_;
  scale_ = std::move(scale);
}

TVNCustomWare& TVNObj::GetWare() {
  // A goods object made late takes the current model here; one that already exists is updated by
  // SetModel.
  if (!ware_) {
    ware_ = std::make_unique<TVNCustomWare>();
    ware_->SetModel(ModelNumber(modelIndex_));
  }
  return *ware_;
}

TVNCustomMessage& TVNObj::GetMessage() {
  if (!message_) message_ = std::make_unique<TVNCustomMessage>();
  return *message_;
}

int32_t TVNObj::GetModel() const { return ModelNumber(modelIndex_); }

void TVNObj::SetModel(int32_t value) {
  int32_t index = ModelIndex(value);
  if (index == modelIndex_) return;
  // The state and the address must be read, and the device switched off, while the old driver is
  // still there: CreateScale destroys it.
  bool wasOn = GetEnabled() != 0;
  std::string address;
  GetScale().GetScaleAddress(address);
  SetEnabled(0);
  modelIndex_ = static_cast<uint8_t>(index);
  CreateScale();
  try {
    SetScaleAddress(address);
  } catch (const std::exception&) {
    // The new driver keeps the address only when it passes the rules and the driver takes it.
  }
  GetWare().SetModel(ModelNumber(modelIndex_));
  // Unlike in SetPortNumber, a failure to switch back on reaches the caller, with the new model
  // already in place.
  SetEnabled(wasOn ? -1 : 0);
}

void TVNObj::SetPortNumber(int32_t value) {
  if (value == portNumber_) return;
  // The server port is kept as the client port: after setting 101, GetPortNumber answers 99.
  if (value == kTcpServerPort) value = kTcpClientPort;
  TPortType kind = GetPortType(value);
  // Checked before the device is switched off, so a refused port changes nothing.
  if (!ModelAcceptsPortType(modelIndex_, kind)) RaiseIllegal();
  bool wasOn = GetEnabled() != 0;
  SetEnabled(0);
  // Only a COM number goes to the serial device; for the other kinds just portNumber_ changes. It
  // is stored afterwards, so an exception from the device leaves the old number.
  if (kind == ptCOM) GetDevice().SetPortNumber(value);
  portNumber_ = value;
  try {
    SetEnabled(wasOn ? -1 : 0);
  } catch (const std::exception&) {
    // A device that cannot be switched back on stays off.
  }
}

// The host works with baud codes and the device with an index, so both accessors convert.
int32_t TVNObj::GetBaudRate() { return IndexToBaudCode(GetScale().Device->BaudRate()); }

void TVNObj::SetBaudRate(int32_t value) {
  TVNScale& scale = GetScale();
  scale.Device->SetBaudRate(BaudCodeToIndex(value));
}

void TVNObj::SetDeviceNumber(int32_t value) {
  if (value == deviceNumber_) return;
  if (value < 0 || value > 98) RaiseIllegal();
  deviceNumber_ = value;
  // The present driver gets the number at once; later ones receive it from deviceNumber_ in
  // CreateScale.
  GetScale().DeviceNumber = value;
}

int16_t TVNObj::GetEnabled() { return GetScale().GetConnected() ? -1 : 0; }

void TVNObj::SetEnabled(int16_t value) {
  TVNScale& scale = GetScale();
  bool on = scale.GetConnected();
  // Any value but 0 means on, and asking for the present state does not touch the driver.
  if (on == (value != 0)) return;
  try {
    if (value != 0) {
      scale.Connect();
    } else {
      scale.Disconnect();
    }
  } catch (const EDriverError&) {
    // A driver's own error keeps its code; other standard exceptions become PortUnavailable with
    // their text.
    throw;
  } catch (const std::exception& e) {
    RaiseError(err::PortUnavailable, e.what());
  }
}

std::string TVNObj::GetDeviceDescription() const { return ModelInfo(ModelNumber(modelIndex_)).Name; }

void TVNObj::GetScaleAddress(std::string& s) { GetScale().GetScaleAddress(s); }

bool TVNObj::IsAddressText(const std::string& s) {
  int separators = 0;
  for (char c : s) {
    if (c == '.' || c == ':') {
      ++separators;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return separators == 4;
}

bool TVNObj::HasAddressPort(const std::string& s) {
  size_t colon = s.find(':');
  return colon != std::string::npos && colon + 1 < s.size();
}

void TVNObj::SetScaleAddress(const std::string& s) {
  TVNScale& scale = GetScale();
  std::string current;
  scale.GetScaleAddress(current);
  // Comes before the rules, so setting back the text the driver already holds raises nothing, even
  // if that text would fail them.
  if (s == current) return;
  if (s.size() > kMaxAddressLength || !IsAddressText(s) || !HasAddressPort(s)) RaiseIllegal();
  scale.SetScaleAddress(s);
}

// These settings live in the driver and can be set while the device is off. SetModel carries only
// the address over, so after a model change they are those of the new driver.
void TVNObj::SetDay(int32_t value) { GetScale().SetDay(value); }
void TVNObj::SetMonth(int32_t value) { GetScale().SetMonth(value); }
void TVNObj::SetYear(int32_t value) { GetScale().SetYear(value); }
void TVNObj::SetHour(int32_t value) { GetScale().SetHour(value); }
void TVNObj::SetMinute(int32_t value) { GetScale().SetMinute(value); }
void TVNObj::SetSecond(int32_t value) { GetScale().SetSecond(value); }
int32_t TVNObj::GetFirstRecord() { return GetScale().FirstRecord; }
void TVNObj::SetFirstRecord(int32_t value) { GetScale().FirstRecord = value; }
int32_t TVNObj::GetLastRecord() { return GetScale().LastRecord; }
void TVNObj::SetLastRecord(int32_t value) { GetScale().LastRecord = value; }
bool TVNObj::GetClearScale() { return GetScale().ClearScale; }
void TVNObj::SetClearScale(bool value) { GetScale().ClearScale = value; }
void TVNObj::GetSpecialOfferName(std::string& s) { GetScale().GetSpecialOfferName(s); }
void TVNObj::SetSpecialOfferName(const std::string& s) { GetScale().SetSpecialOfferName(s); }

void TVNObj::CheckEnabled() {
  if (!GetScale().GetConnected()) RaiseError(err::DeviceNotEnabled);
}

void TVNObj::ReadWeight() {
  CheckEnabled();
  scale_->ReadWeight(weight_, unitPrice_, totalPrice_);
}

void TVNObj::ReadWare() {
  CheckEnabled();
  TVNCustomWare& ware = GetWare();
  ware.Clear();
  scale_->ReadWare(ware);
  // The PLU is taken from ware after the goods have been read, so the totals are asked for the
  // article ware then holds. unitPrice_ keeps its earlier value.
  scale_->ReadPLUTotal(ware.GetPLU(), weight_, totalPrice_, salesQuantity_);
}

void TVNObj::WriteWare() {
  CheckEnabled();
  scale_->WriteWare(GetWare());
}

void TVNObj::WriteMessage() {
  CheckEnabled();
  scale_->WriteMessage(GetMessage());
}

void TVNObj::GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                              int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage,
                              int32_t& build, std::u16string& description) {
  // A device that is off gives the not-enabled error first, even for a model that lacks this
  // action.
  CheckEnabled();
  // Only the second row's driver answers; every other model says it cannot.
  if (modelIndex_ != 1) RaiseNotSupported();
  scale_->GetDeviceMetrics(protocolVersion, deviceType, deviceModel, deviceMode, majorVersion, minorVersion,
                           codePage, build, description);
}

void TVNObj::ReadGrandTotal() {
  CheckEnabled();
  // Overwrites the fields that ReadWare fills as well, so the host must fetch those results before
  // calling this.
  scale_->ReadGrandTotal(weight_, totalPrice_, salesQuantity_);
}

void TVNObj::Forward(void (TVNScale::*action)()) {
  // Must come first: it raises when the device is off and creates the driver that the next line
  // dereferences.
  CheckEnabled();
  (scale_.get()->*action)();
}

void TVNObj::ClearAllTotal() { Forward(&TVNScale::ClearAllTotal); }
void TVNObj::ClearPLUTotal() { Forward(&TVNScale::ClearPLUTotal); }
void TVNObj::InitTransmission() { Forward(&TVNScale::InitTransmission); }
void TVNObj::ClearPLU() { Forward(&TVNScale::ClearPLU); }
void TVNObj::SetDate() { Forward(&TVNScale::SetDate); }
void TVNObj::SetTime() { Forward(&TVNScale::SetTime); }
void TVNObj::GetStatus() { Forward(&TVNScale::GetStatus); }
void TVNObj::BeginReport() { Forward(&TVNScale::BeginReport); }
void TVNObj::EndReport() { Forward(&TVNScale::EndReport); }
void TVNObj::BeginAdd() { Forward(&TVNScale::BeginAdd); }
void TVNObj::EndAdd() { Forward(&TVNScale::EndAdd); }
void TVNObj::ClearOutput() { Forward(&TVNScale::ClearOutput); }
void TVNObj::WriteSpecialOffer() { Forward(&TVNScale::WriteSpecialOffer); }

int32_t TVNObj::SpecialOfferStart() {
  // Runs without CheckEnabled, so the driver is called even when switched off. The result is 0
  // whenever the driver returns; only an exception can report a failure.
  GetScale().SpecialOfferStart();
  return 0;
}

int32_t TVNObj::SpecialOfferStop() {
  GetScale().SpecialOfferStop();
  return 0;
}

}  // namespace vnkm
