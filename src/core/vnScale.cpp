#include "core/vnScale.h"

#include <exception>

#include "comm/CUComm.h"
#include "comm/CUCommLines.h"
#include "comm/SocketClient.h"
#include "core/vnError.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

constexpr uint32_t kPollMs = 10;
constexpr int kConnectAttempts = 10;
constexpr uint32_t kAttemptPauseMs = 1000;
// A first attempt that alone took longer than this is not worth nine more.
constexpr uint64_t kAttemptsWindowMs = 60000;
constexpr int kTransferRounds = 5;
// The read interval time-out of the serial line once connected.
constexpr uint32_t kReadIntervalMs = 50;

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

uint64_t ElapsedSince(uint64_t start) {
  uint64_t now = platform::Clock().Ticks();
  return now >= start ? now - start : 0;
}

// Polls every 10 ms until the condition holds; fails with the text once timeoutMs have passed.
template <class Condition>
void WaitFor(Condition condition, int32_t timeoutMs, const std::string& failure) {
  const uint64_t limit = timeoutMs > 0 ? static_cast<uint64_t>(timeoutMs) : 0;
  const uint64_t start = platform::Clock().Ticks();
  while (!condition()) {
    if (ElapsedSince(start) >= limit) throw Exception(failure);
    platform::Clock().Sleep(kPollMs);
  }
}

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The host's parts as the class library's date-time: whole days since 30.12.1899, the time of day
// as the fraction (before that day the fraction counts the other way, as the library keeps it).
bool TryEncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                       TDateTime& result) {
  static constexpr int32_t kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                                {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59) {
    return false;
  }
  const auto& days = kMonthDays[IsLeapYear(year) ? 1 : 0];
  if (day < 1 || day > days[month - 1]) return false;
  int32_t dayOfYear = day;
  for (int32_t m = 1; m < month; ++m) dayOfYear += days[m - 1];
  const int32_t y = year - 1;
  constexpr int32_t kDaysTo1899 = 693594;
  const double date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - kDaysTo1899);
  const double time = (hour * 60.0 + minute) / (24.0 * 60.0);
  result = date < 0 ? date - time : date + time;
  return true;
}

TDateTime OfferDateTime(TVNScale::OfferTime& offer, const TVNScale& scale) {
  offer.Day = scale.Day;
  offer.Month = scale.Month;
  offer.Year = scale.Year;
  offer.Hour = scale.Hour;
  offer.Minute = scale.Minute;
  TDateTime result = 0;
  if (!TryEncodeDateTime(offer.Year, offer.Month, offer.Day, offer.Hour, offer.Minute, result)) {
    // The parts as the host set them, in one fixed form whatever the locale: day.month.year
    // hour:minute in plain decimal ("0.0.0 0:0" when none is set).
    const std::string text = std::to_string(offer.Day) + "." + std::to_string(offer.Month) + "." +
                             std::to_string(offer.Year) + " " + std::to_string(offer.Hour) + ":" +
                             std::to_string(offer.Minute);
    throw Exception("'" + text + "' is not a valid date and time");
  }
  return result;
}

}  // namespace

TVNScale::TVNScale(TVN80* owner, const char* className)
    : Lines(&SystemLines()), Owner(owner), className_(className ? className : "") {
  LogWrite(true, true, "Create " + className_);
}

TVNScale::~TVNScale() { LogWrite(true, true, "Destroy " + className_); }

void TVNScale::GetScaleAddress(std::string& s) { s = ScaleAddress; }

void TVNScale::SetScaleAddress(const std::string& s) { ScaleAddress = s; }

void TVNScale::TCPConnect(TClientSocket& socket, int32_t timeoutMs) {
  LogWrite(false, true, "TCPConnect " + socket.Host() + ":" + std::to_string(socket.Port()));
  try {
    if (socket.Connected()) {
      Disconnect();
      WaitFor([&] { return !socket.Connected(); }, timeoutMs, Ru(" Невозможно закрыть соединение "));
    }
    LogWriteLevel(Ru("Открываем соединение..."), 1);
    const uint64_t start = platform::Clock().Ticks();
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
      try {
        // An error handler that swallows the failure makes Open answer false without raising:
        // that ends the attempts too, and the wait below reports the connection that did not open.
        socket.Open();
        break;
      } catch (const std::exception&) {
        LogWriteLevel(Ru("Ошибка установки соединения!"), 1);
        if ((attempt >= 2 && ElapsedSince(start) > kAttemptsWindowMs) || attempt == kConnectAttempts) throw;
        platform::Clock().Sleep(kAttemptPauseMs);
      }
    }
    LogWriteLevel(Ru("Ждём открытия соединения..."), 1);
    WaitFor([&] { return socket.Connected(); }, timeoutMs, Ru("Не открыто соединение"));
    LogWriteLevel(Ru("Соединение установлено."), 1);
  } catch (const std::exception& e) {
    RaiseError(err::NoConnection, e.what());
  }
}

void TVNScale::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  weight = 0;
  unitPrice = 0;
  totalPrice = 0;
}

void TVNScale::ReadWare(TVNCustomWare& ware) { RaiseNotSupported(); }

void TVNScale::WriteWare(TVNCustomWare& ware) { RaiseNotSupported(); }

void TVNScale::WriteSpecialOffer() { RaiseNotSupported(); }

void TVNScale::WriteMessage(TVNCustomMessage& message) { RaiseNotSupported(); }

int32_t TVNScale::WriteWareList() { return 0; }

void TVNScale::GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                                int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion,
                                int32_t& codePage, int32_t& build, std::u16string& description) {
  RaiseNotSupported();
}

void TVNScale::ReadGrandTotal(double& weight, double& totalPrice, int32_t& salesQuantity) { RaiseNotSupported(); }

void TVNScale::ClearAllTotal() { RaiseNotSupported(); }

void TVNScale::ClearPLUTotal() { RaiseNotSupported(); }

void TVNScale::InitTransmission() {}

// Totals are a feature many scales lack: the caller keeps the values it had.
void TVNScale::ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) {}

void TVNScale::ClearPLU() { RaiseNotSupported(); }

bool TVNScale::GetConnected() { return Device->GetDeviceEnabled(); }

void TVNScale::Connect() {
  Device->Open(false);
  Device->SetReadIntervalTimeout(kReadIntervalMs);
}

void TVNScale::Disconnect() { Device->Close(); }

void TVNScale::SetDate() { RaiseNotSupported(); }

void TVNScale::SetTime() { RaiseNotSupported(); }

void TVNScale::GetStatus() { RaiseNotSupported(); }

void TVNScale::BeginReport() { InReport = true; }

void TVNScale::EndReport() { InReport = false; }

void TVNScale::BeginAdd() {
  Adding = true;
  Wares.Clear();
}

// A failed send leaves the batch and the flag as they were, so that the host can try again.
void TVNScale::EndAdd() {
  if (Wares.Count() > 0) WriteWareList();
  Adding = false;
}

void TVNScale::ClearOutput() {}

TDateTime TVNScale::SpecialOfferStart() { return OfferDateTime(OfferStart, *this); }

TDateTime TVNScale::SpecialOfferStop() { return OfferDateTime(OfferStop, *this); }

// A connection re-opened in the middle of a transfer belongs to a new exchange: the bytes of the
// old one are neither read on it nor sent over it, and the transfer fails.
void TVNScale::ProtectedRead(TWinSocketStream& stream, uint8_t* buffer, int32_t count) {
  int32_t received = 0;
  bool reopened = false;
  for (int round = 0; received < count && round < kTransferRounds && !reopened; ++round) {
    if (received > 0) LogWriteLevel("Read incomplete. Retry...", 1);
    try {
      if (stream.WaitForData(ReadWaitMs)) received += stream.Read(buffer + received, count - received);
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
      reopened = true;
    }
    if (reopened) {
      Disconnect();
      Connect();
    }
  }
  if (received < count) {
    LogWriteLevel("Error: read " + std::to_string(received) + " of " + std::to_string(count), 1);
    RaiseError(err::ReceiveError);
  }
}

void TVNScale::ProtectedWrite(TWinSocketStream& stream, const uint8_t* buffer, int32_t count) {
  int32_t written = 0;
  bool reopened = false;
  for (int round = 0; written < count && round < kTransferRounds && !reopened; ++round) {
    if (written > 0) LogWriteLevel("Write incomplete. Retry...", 1);
    try {
      written += stream.Write(buffer + written, count - written);
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) throw;
      reopened = true;
    }
    if (reopened) {
      LogWriteLevel("ProtectedWrite. Error 64. Reopening socket...", 1);
      Disconnect();
      Connect();
    }
  }
  if (written < count) {
    LogWriteLevel("Error: written " + std::to_string(written) + " of " + std::to_string(count), 1);
    RaiseError(err::TransmitError);
  }
}

}  // namespace vnkm
