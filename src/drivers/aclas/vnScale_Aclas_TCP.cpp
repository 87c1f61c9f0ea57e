/*
 * Drives a label scale through tasks of a vendor DLL that is bound at run time. Connect loads the
 * library, resolves its entry points and fills Info with the device words that later task calls
 * pass back; Disconnect undoes all of it. A goods batch runs BeginAdd, WriteWare per record, then
 * EndAdd, which formats two text files and sends them in turn. The end of a task arrives through a
 * free callback function, so a token registry shared by the driver objects links each report to
 * the SendFile call that waits for it.
 */
#include "drivers/aclas/vnScale_Aclas_TCP.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverRange.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/Messages.h"
#include "platform/SystemInfo.h"

namespace vnkm {
namespace {

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

constexpr uint32_t kPollMs = 100;
const char kTab = '\x09';
const char kCrLf[] = "\r\n";

// Each file task waits for its own end: the SDK hands its progress routine the value given with
// the task, so neither another object's task nor a late report of an earlier one ends the wait.
class TaskWaits {
 public:
  // Token 0 is not handed out, because ClearPLU passes 0 for tasks nobody waits on. When the
  // counter wraps from 4294967295 to 0, the second step takes 1 instead.
  uint32_t Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t token = next_++;
    if (token == 0) token = next_++;
    done_[token] = false;
    return token;
  }
  void Close(uint32_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.erase(token);
  }
  // Status 1 leaves the wait open; any other value ends it. The lookup uses find, since operator[]
  // would create an entry for a token that is already closed.
  void Report(uint32_t token, uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = done_.find(token);
    if (it != done_.end() && status != 1) it->second = true;
  }
  bool Done(uint32_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = done_.find(token);
    return it != done_.end() && it->second;
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, bool> done_;
  uint32_t next_ = 1;
};

// The callback gets no object pointer, so the registry has to be reachable without one. A
// function-local static is built once, on first use, even if several threads arrive together.
TaskWaits& Waits() {
  static TaskWaits waits;
  return waits;
}

void VNKM_STDCALL AclasTaskProgress(uint32_t status, uint32_t, uint32_t, uint32_t user) {
  Waits().Report(user, status);
}

// The token is registered before the task starts, so a report that comes while the start call is
// still running finds its entry. The destructor withdraws it on exceptions too, after which late
// reports are dropped.
struct TaskWait {
  uint32_t token = Waits().Open();
  ~TaskWait() { Waits().Close(token); }
};

// The cast matters where char is signed: Cyrillic letters in CP1251 lie above 0x7F and would
// otherwise be negative and count as blank.
bool IsBlankOrControl(char c) { return static_cast<uint8_t>(c) <= ' '; }

// The files of one batch, in a folder of their own, gone again when the batch is over.
class BatchFiles {
 public:
  // File names are appended to folder_ as it is, so it must end with a separator. If this throws,
  // the destructor does not run, and there is no folder to remove.
  BatchFiles() {
    folder_ = platform::MakePrivateFolder("vnkm-aclas-");
    if (folder_.empty()) throw Exception(Ru("Не удалось создать папку для файлов"));
  }
  // Only these two names are deleted. A further file written by a batch must be added here, or the
  // folder is not empty when its removal is tried.
  ~BatchFiles() {
    platform::RemoveFile(folder_ + "plu.txt");
    platform::RemoveFile(folder_ + "msg.txt");
    platform::RemoveEmptyFolder(folder_);
  }
  // A short write counts as a failure like a failed open, so the SDK is not given a truncated
  // file.
  std::string Write(const char* name, const std::string& text) {
    const std::string path = folder_ + name;
    platform::File f;
    if (!f.Open(path, platform::Disposition::CreateNew, platform::AccessWrite, 0) ||
        f.Write(text.data(), static_cast<uint32_t>(text.size())) != static_cast<int64_t>(text.size())) {
      RaiseLastOSError(platform::LastErrorCode());
    }
    return path;
  }

 private:
  std::string folder_;
};

}  // namespace

TAclas_UDP::TAclas_UDP(TVN80* owner) : TVNScale(owner, "TAclas_UDP") {}

TAclas_UDP::~TAclas_UDP() {
  Batch_.Clear();
  Disconnect();
}

std::unique_ptr<TVNScale> TAclas_UDP::Create(TVN80* owner) { return std::make_unique<TAclas_UDP>(owner); }

// --- texts ---

std::optional<uint32_t> TAclas_UDP::IPToAddr(const std::string& ip) {
  std::string text = ip;
  // One dot is dropped: "1.2.3.4." passes, while "1.2.3.4.." still ends in an empty part and is
  // refused.
  if (!text.empty() && text.back() == '.') text.pop_back();
  uint32_t value = 0;
  int parts = 0;
  size_t at = 0;
  for (;;) {
    const size_t dot = text.find('.', at);
    const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    // At most three digits keep n at 999 or below, so it cannot overflow before the 255 check. An
    // empty address fails here as well.
    if (part.empty() || part.size() > 3) return std::nullopt;
    uint32_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n > 255 || ++parts > 4) return std::nullopt;
    value = (value << 8) | n;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

std::string TAclas_UDP::FieldText(const std::string& text) {
  std::string out = text;
  // A TAB inside a name would shift the columns after it, and a line break would start a false
  // record.
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string TAclas_UDP::NumberText(double value, int errorNumber, const std::string& separator) {
  // The value 1 lies outside the range 0..0, so this call serves only to raise errorNumber.
  if (!std::isfinite(value)) CheckField(1, 0, 0, errorNumber);
  char text[64];
  // to_chars ignores the locale and writes a point, which is then swapped: 12.5 with a comma
  // separator gives "12,5". From 1e15 upward the text takes exponent form.
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  std::string out(text, result.ptr);
  const size_t dot = out.find('.');
  if (dot != std::string::npos) out.replace(dot, 1, separator);
  return out;
}

std::string TAclas_UDP::PLUHeader() {
  // The column order must match the order of the add calls in FormatPLULine: fifteen names here,
  // the PLU and fourteen added fields there.
  return "ID\tItemCode\tPrice\tName1\tName2\tGroupID\tText1ID\tTareValue\tValidDate\tFreshnessDate\tBarcodeType1\t"
         "PackageType\tFlag1\tFlag2\tUnitID";
}

std::string TAclas_UDP::MsgHeader() { return "PLUID\tValue"; }

std::string TAclas_UDP::FormatPLULine(const TVNCustomWareRec& r, const std::string& separator) {
  // Both numbers are converted before the line is begun; if neither is finite, the price error is
  // the one raised.
  const std::string price = NumberText(r.Price, err::BadPrice, separator);
  const std::string tare = NumberText(r.Tare, err::IllegalValue, separator);
  std::string line = std::to_string(r.PLU);
  auto add = [&](const std::string& field) {
    line += kTab;
    line += field;
  };
  add(std::to_string(r.ItemCode));
  add(price);
  add(FieldText(r.Name1));
  add(FieldText(r.Name2));
  add(std::to_string(r.GroupCode));
  add(std::to_string(r.MessageNumber));
  add(tare);
  // The shelf life fills two columns, ValidDate and FreshnessDate.
  add(std::to_string(r.ShelfLife));
  add(std::to_string(r.ShelfLife));
  add(std::to_string(r.BarcodeType));
  add(std::to_string(r.PackageType));
  // The flag is inverted: a nonzero OptionFlag2 is written as 0.
  add(r.OptionFlag2 != 0 ? "0" : "1");
  add("40");
  add(r.PackageType == 0 ? "4" : "10");
  return line;
}

// --- the SDK ---

void TAclas_UDP::LoadSdk() {
  if (sdk_.Loaded()) return;
  const std::string folder = folder_.empty() ? TVendorLibrary::ModuleFolder() : folder_;
  if (!sdk_.Load(folder, "AclasSDK.dll")) throw Exception(Ru("Ошибка при загрузке библиотеки ") + sdk_.Path());
  // A missing export unloads the library before throwing, so the next LoadSdk does not return
  // early on a half-bound one.
  auto entry = [this](const char* name) {
    void* address = sdk_.Symbol(name);
    if (!address) {
      sdk_.Free();
      throw Exception(Ru("Функция ") + name + Ru(" не загружена"));
    }
    return address;
  };
  void* init = entry("AclasSDK_Initialize");
  void* fin = entry("AclasSDK_Finalize");
  void* info = entry("AclasSDK_GetDeviceInfo");
  void* exec = entry("AclasSDK_ExecTask");
  void* execA = entry("AclasSDK_ExecTaskA");
  void* wait = entry("AclasSDK_WaitForTask");
  void* error = entry("AclasSDK_GetLastTaskError");
  // The members are set only once all seven exports are found, so they are either all bound or all
  // null.
  Initialize_ = reinterpret_cast<decltype(Initialize_)>(init);
  Finalize_ = reinterpret_cast<decltype(Finalize_)>(fin);
  GetDeviceInfo_ = reinterpret_cast<decltype(GetDeviceInfo_)>(info);
  ExecTask_ = reinterpret_cast<decltype(ExecTask_)>(exec);
  ExecTaskA_ = reinterpret_cast<decltype(ExecTaskA_)>(execA);
  WaitForTask_ = reinterpret_cast<decltype(WaitForTask_)>(wait);
  GetLastTaskError_ = reinterpret_cast<decltype(GetLastTaskError_)>(error);
}

void TAclas_UDP::Finalize() {
  // The pointer is null until LoadSdk succeeds and again after Disconnect, which may run in either
  // state.
  if (Finalize_) Finalize_();
}

void TAclas_UDP::InitSDK() {
  LoadSdk();
  // No null check is needed: LoadSdk has either bound the pointers or thrown.
  Finalize_();
  if (!Initialize_(nullptr)) throw Exception(Ru("Ошибка при инициализации SDK."));
  // An address that is not one is no scale to look for.
  const auto address = IPToAddr(IP);
  if (!address) RaiseError(err::NoConnection);
  // The block starts as zeros, so a query that fills in nothing leaves word 0 at zero and ends as
  // no connection.
  std::array<uint32_t, 64> block{};
  GetDeviceInfo_(block.data(), *address, 0, 0);
  Info = block;
  if (Info[0] == 0) RaiseError(err::NoConnection);
}

// A handle of -1 is tested first, as there is then no task whose error could be asked for. Another
// failure keeps the SDK's code in the message but carries the no-connection number.
void TAclas_UDP::CheckTask(int32_t handle) {
  if (handle == -1) RaiseError(err::NoConnection);
  const int32_t code = GetLastTaskError_();
  if (code != 0) RaiseDriverError(Ru("Код ошибки: ") + std::to_string(code), DriverErrorCode(err::NoConnection));
}

void TAclas_UDP::SendFile(const std::string& fileName, int32_t dataKind) {
  if (!Enabled || !ExecTaskA_) RaiseError(err::NoConnection);
  // A file that is gone is not a batch sent.
  if (!platform::FileExists(fileName)) RaiseError(err::TransmitError);
  TaskWait wait;
  // The device words go in the order 1, 2, 0, the same as in ClearPLU.
  const int32_t handle = ExecTaskA_(Info[1], Info[2], Info[0], kTaskSendFile, dataKind, fileName.c_str(),
                                    &AclasTaskProgress, wait.token);
  WaitForTask_(handle);
  CheckTask(handle);
  // The deadline counts from here, after WaitForTask_ has returned, so time spent inside that call
  // is not included.
  const uint64_t start = platform::Clock().Ticks();
  while (!Waits().Done(wait.token)) {
    // The SDK may report through the thread's window messages.
    platform::ProcessPendingMessages();
    // Handling the messages may just have delivered the report; checking again avoids a needless
    // sleep or a false timeout.
    if (Waits().Done(wait.token)) break;
    const uint64_t now = platform::Clock().Ticks();
    if (now - start >= TaskDeadlineMs) RaiseError(err::ScaleNotReady);
    platform::Clock().Sleep(kPollMs);
  }
}

// --- operations ---

void TAclas_UDP::GetScaleAddress(std::string& s) { s = IP; }

void TAclas_UDP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  IP = colon == std::string::npos ? std::string() : s.substr(0, colon);
  // A device that is on must reconnect, because Info still describes the old address. If Connect
  // throws, the device stays off.
  if (Enabled) {
    Disconnect();
    Connect();
  }
}

void TAclas_UDP::WriteWare(TVNCustomWare& ware) {
  const std::string& name = ware.Rec().Name1;
  size_t from = 0, to = name.size();
  while (from < to && IsBlankOrControl(name[from])) ++from;
  while (to > from && IsBlankOrControl(name[to - 1])) --to;
  // Goods with a blank first name are skipped without an error. The trimming serves this test
  // only; the record is stored unchanged.
  if (from == to) return;
  Batch_.Add(ware.Rec());
}

void TAclas_UDP::ClearPLU() {
  if (!ExecTask_) RaiseError(err::NoConnection);
  // Goods are deleted before texts, and an error on the goods leaves the texts in place.
  for (int32_t kind : {kDataPLU, kDataText}) {
    // Its own end is not waited for: a report of it that comes later belongs to no one.
    const int32_t handle = ExecTask_(Info[1], Info[2], Info[0], kTaskDeleteAll, kind, "*", &AclasTaskProgress, 0);
    WaitForTask_(handle);
    CheckTask(handle);
  }
}

void TAclas_UDP::Connect() {
  if (Enabled) Disconnect();
  try {
    InitSDK();
  } catch (...) {
    // A failed start leaves nothing of the SDK behind.
    Disconnect();
    throw;
  }
  // Set last, so SendFile refuses to work until the whole start has succeeded.
  Enabled = true;
}

void TAclas_UDP::Disconnect() {
  Enabled = false;
  // Finalize_ lives in the library, so it must run before the pointers are cleared and the library
  // is freed.
  Finalize();
  // Switched off, the SDK goes too: nothing of it stays mapped while the device is off.
  Initialize_ = nullptr;
  Finalize_ = nullptr;
  GetDeviceInfo_ = nullptr;
  ExecTask_ = nullptr;
  ExecTaskA_ = nullptr;
  WaitForTask_ = nullptr;
  GetLastTaskError_ = nullptr;
  sdk_.Free();
}

// The check is a full reconnect that leaves the device on. Whatever the cause of a failure, the
// caller sees ScaleNotReady.
void TAclas_UDP::GetStatus() {
  try {
    Connect();
  } catch (const std::exception&) {
    Disconnect();
    RaiseError(err::ScaleNotReady);
  }
}

void TAclas_UDP::BeginAdd() { Batch_.Clear(); }

void TAclas_UDP::EndAdd() {
  // An empty batch sends nothing. The batch is not cleared after sending, so a second EndAdd
  // without BeginAdd would send it again.
  if (Batch_.Count() == 0) return;
  std::string plu = PLUHeader() + kCrLf;
  std::string msg = MsgHeader() + kCrLf;
  const std::string separator = platform::UserDecimalSeparator();
  TVNCustomWareRec rec;
  for (int32_t i = 0; i < Batch_.Count(); ++i) {
    Batch_.Get(i, rec);
    plu += FormatPLULine(rec, separator) + kCrLf;
    // Without long texts msg.txt holds only its header, and it is still sent.
    if (!rec.LongText.empty()) msg += std::to_string(rec.PLU) + kTab + FieldText(rec.LongText) + kCrLf;
  }
  // Must outlive both sends, because the SDK is given paths, not contents.
  BatchFiles files;
  const std::string pluFile = files.Write("plu.txt", plu);
  const std::string msgFile = files.Write("msg.txt", msg);
  SendFile(pluFile, kDataPLU);
  SendFile(msgFile, kDataText);
}

}  // namespace vnkm
