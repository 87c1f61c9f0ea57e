/*
 * Sends goods records and the clock to the scale through the vendor library. Goods, single or in a
 * batch, go through Send, which turns the records into library items, probes the address over TCP
 * and makes one library call; the clock follows the same path with a register in place of items.
 * An answer other than "OK", in either case of letters, is raised as a failed send.
 * SetScaleAddress supplies the host and port, and Connect must have loaded the library before a
 * write.
 */
#include "drivers/dibal/vnScale_DIBAL_TCP.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "comm/CUCommLines.h"
#include "comm/SocketClient.h"
#include "core/vnError.h"
#include "drivers/DriverConvUtils.h"
#include "drivers/DriverRange.h"
#include "platform/CodePage.h"
#include "support/KdrLog.h"

namespace vnkm {
namespace {

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

[[noreturn]] void SendFailed() { throw Exception(Ru("Ошибка отправки данных")); }

bool IsOk(const char* answer) {
  // The tests stop at the first mismatch, so a null, empty or one-letter answer is not read past
  // its end. "ok" passes, "OK1" does not.
  return answer && (answer[0] == 'O' || answer[0] == 'o') && (answer[1] == 'K' || answer[1] == 'k') &&
         answer[2] == '\0';
}

// The library reads each text up to its first NUL: what a record holds past one never goes, and
// the cut comes before the width, so that LongText's ESC still follows.
std::string Text(const std::string& s, size_t width) { return s.substr(0, std::min(s.find('\0'), width)); }

std::string TwoDigits(int32_t value) {
  // 7 gives "07"; values of two or more digits stay as they are, so callers limit the range first.
  std::string s = std::to_string(value);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

TDIBAL_TCP::TDIBAL_TCP(TVN80* owner)
    : TVNScale(owner, "TDIBAL_TCP"), Wrapper_(std::make_unique<TDibalDLLWrapper>()) {}

TDIBAL_TCP::~TDIBAL_TCP() {
  Wrapper_.reset();
  if (Socket && Socket->Connected()) Socket->Close();
  Socket.reset();
}

std::unique_ptr<TVNScale> TDIBAL_TCP::Create(TVN80* owner) { return std::make_unique<TDIBAL_TCP>(owner); }

void TDIBAL_TCP::SetLibraryFolder(const std::string& folder) {
  Wrapper_.reset();
  // The new wrapper has nothing loaded, so a fresh Connect is needed before the next write.
  Enabled = false;
  Wrapper_ = std::make_unique<TDibalDLLWrapper>(folder);
}

// --- records ---

std::string TDIBAL_TCP::ShelfLifeText(int32_t shelfLife) {
  if (shelfLife >= 0 && shelfLife <= 999) return std::to_string(shelfLife);
  if (shelfLife < 10100 || shelfLife > 311299) RaiseError(err::BadShelfLife);
  // The date itself is left to the library to judge.
  const std::string d = PadLeftFill(std::to_string(shelfLife), 6, '0');
  // The padding restores a day's leading zero that the number cannot hold: 50124 becomes "050124",
  // then "05/01/24".
  return d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4, 2);
}

void TDIBAL_TCP::BuildItem(const TVNCustomWareRec& rec, TDibalItem2& item, ItemTexts& texts) {
  // The 32-bit field at 92 takes the price's integer part: one beyond it is refused, not wrapped.
  if (!(std::isfinite(rec.Price) && rec.Price > -2147483649.0 && rec.Price < 2147483648.0)) {
    // The bounds are open and one beyond the 32-bit limits because the fraction is cut off later:
    // 2147483647.9 still fits, 2147483648 does not.
    RaiseError(err::BadPrice);
  }
  CheckField(rec.PLU, 0, kMaxPLU, err::PluOutOfRange);
  // 1 is outside 0..0, so this check cannot pass: it is a way to raise IllegalValue for a tare
  // that is infinite or not a number.
  if (!std::isfinite(rec.Tare)) CheckField(1, 0, 0, err::IllegalValue);
  texts.ShelfLife1 = ShelfLifeText(rec.ShelfLife);
  texts.ShelfLife2 = texts.ShelfLife1;
  texts.Name1 = Text(rec.Name1, kNameChars);
  texts.Name2 = Text(rec.Name2, kNameChars);
  texts.Empty.clear();
  // The terminator is added after the cut, so a full text of 1023 characters goes out as 1024 with
  // ESC last.
  texts.LongText = Text(rec.LongText, kLongTextChars) + '\x1B';

  // Pointers are taken only now, when the texts have their final values: assigning to a string
  // afterwards could move its characters and leave the item pointing at freed memory.
  std::memset(&item, 0, sizeof item);
  item.Tag = 'A';
  item.ItemCode = rec.ItemCode;
  item.PLU = rec.PLU;
  item.Price = rec.Price;
  item.Name1 = texts.Name1.c_str();
  item.Name2 = texts.Name2.c_str();
  // Any package type other than 0 is sent as 1.
  item.Packed = rec.PackageType == 0 ? 0 : 1;
  item.GroupCode = rec.GroupCode;
  item.Price2 = rec.Price;
  item.ShelfLife1 = texts.ShelfLife1.c_str();
  item.ShelfLife2 = texts.ShelfLife2.c_str();
  item.Tare = rec.Tare;
  item.Empty = texts.Empty.c_str();
  // Truncates towards zero, so 12.99 gives 12; the range check above keeps the cast defined.
  item.PriceInt = static_cast<int32_t>(std::trunc(rec.Price));
  item.LongText = texts.LongText.c_str();
}

// For 5 March 2024, 14:07 the register starts "Z0002403051407" and the other 114 characters stay
// '0'.
TDibalRegister TDIBAL_TCP::ClockRegister(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute) {
  CheckField(day, 1, 31, err::IllegalValue);
  CheckField(month, 1, 12, err::IllegalValue);
  CheckField(year, 0, 9999, err::IllegalValue);
  CheckField(hour, 0, 23, err::IllegalValue);
  CheckField(minute, 0, 59, err::IllegalValue);
  TDibalRegister reg;
  FillDibalRegister(reg);
  PutDibalStr(reg, 1, "Z0");
  PutDibalStr(reg, 3, "00");
  PutDibalStr(reg, 5, TwoDigits(year % 100) + TwoDigits(month) + TwoDigits(day));
  PutDibalStr(reg, 11, TwoDigits(hour) + TwoDigits(minute));
  return reg;
}

// --- the probe and the sends ---

TClientSocket& TDIBAL_TCP::Client() {
  if (!Socket) Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
  return *Socket;
}

void TDIBAL_TCP::Probe() {
  TClientSocket& socket = Client();
  // Starts from a closed socket whatever an earlier probe left, so the host and port set next are
  // the ones connected to.
  socket.Close();
  socket.SetHost(IP);
  socket.SetPort(Port);
  TCPConnect(socket, ProbeTimeoutMs);
  socket.Close();
}

void TDIBAL_TCP::Send(const std::vector<TVNCustomWareRec>& recs, const char* logLine) {
  // Every record is checked before the scale is even probed; the texts live until the call is over.
  std::vector<TDibalItem2> items(recs.size());
  // Sized once and never grown: a short string may keep its characters inside the object, so
  // moving the elements would break the pointers BuildItem stores.
  std::vector<ItemTexts> texts(recs.size());
  // One bad record throws here, and then nothing of the batch is sent.
  for (size_t i = 0; i < recs.size(); ++i) BuildItem(recs[i], items[i], texts[i]);
  Probe();
  TDibalSendParams params;
  MakeDibalParams(params, IP, Port, 0);
  LogWrite(false, true, Ru(logLine));
  std::string answer;
  Wrapper_->ItemsSend(&params, 1, items.data(), static_cast<int32_t>(items.size()), 0, 0, answer);
  // Logged before the check, so the text of a refusal reaches the log, which the exception does
  // not carry.
  LogWrite(false, true, Ru("Результат: ") + answer);
  if (!IsOk(answer.c_str())) SendFailed();
}

void TDIBAL_TCP::WriteClock() {
  // Built before the probe, so a bad date or time fails without touching the network. The local
  // must stay alive until RegistersSend returns, as the library gets a pointer into it.
  TDibalRegister reg = ClockRegister(Day, Month, Year, Hour, Minute);
  Probe();
  TDibalSendParams params;
  MakeDibalParams(params, IP, Port, 0);
  LogWrite(false, true, "Write Dibal Register Z0:\"" + DibalRegisterToStr(reg) + "\"");
  const char* registers[1] = {reg.c_str()};
  if (!IsOk(Wrapper_->RegistersSend(&params, 1, registers, 1, 0, 0))) SendFailed();
}

// --- operations ---

void TDIBAL_TCP::GetScaleAddress(std::string& s) {
  s = !IP.empty() && Port != 0 ? IP + ":" + std::to_string(Port) : std::string();
}

void TDIBAL_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  if (colon == std::string::npos) throw Exception(Ru("Некорректный адрес подключения"));
  const size_t end = s.find(':', colon + 1);
  // Text after a second colon is ignored: "host:3001:7" gives port 3001.
  const std::string portText = s.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
  // A port beyond 16 bits would reach another port.
  const auto port = CheckField(StrToInt(portText), 0, 0xFFFF, err::IllegalValue);
  // Assigned only after the port has passed, so a rejected address leaves the earlier host and
  // port in use.
  IP = s.substr(0, colon);
  Port = static_cast<uint16_t>(port);
  if (Socket) Socket->Close();
  // While connected, the new address is tried at once instead of at the next write.
  if (Enabled) Probe();
}

void TDIBAL_TCP::WriteWare(TVNCustomWare& ware) {
  // During a batch the record just joins the list; its values are not checked until WriteWareList
  // builds the items.
  if (Adding) {
    Wares.Add(ware.Rec());
    return;
  }
  Send({ware.Rec()}, "Запись одиночного товара");
}

int32_t TDIBAL_TCP::WriteWareList() {
  std::vector<TVNCustomWareRec> recs(static_cast<size_t>(Wares.Count()));
  for (int32_t i = 0; i < Wares.Count(); ++i) Wares.Get(i, recs[static_cast<size_t>(i)]);
  Send(recs, "Запись товаров группой");
  return 0;
}

void TDIBAL_TCP::GetDeviceMetrics(int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                                  std::u16string&) {
  RaiseNotSupported();
}

// Loads the library but does not contact the scale, so GetConnected can be true with the scale
// switched off.
void TDIBAL_TCP::Connect() {
  Wrapper_->Load();
  Enabled = true;
}

void TDIBAL_TCP::Disconnect() {
  Enabled = false;
  Wrapper_->Unload();
}

// The register holds date and time together, so SetDate and SetTime each write both, and an hour
// out of range also stops a date from being set.
void TDIBAL_TCP::SetDate() { WriteClock(); }

void TDIBAL_TCP::SetTime() { WriteClock(); }

void TDIBAL_TCP::GetStatus() { Probe(); }

}  // namespace vnkm
