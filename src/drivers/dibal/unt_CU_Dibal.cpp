/*
 * Wraps the vendor's scale library: loads its DLLs, resolves their entry points and forwards calls
 * to them, and prepares the parameter record and the fixed-length register those calls take. Load
 * has to succeed before either send method, since both throw while their function pointer is null.
 * The wrapper owns the three modules and unloads them when destroyed. The records only borrow
 * their texts, so the caller keeps those alive through the call.
 */
#include "drivers/dibal/unt_CU_Dibal.h"

#include <cstring>

#include "platform/CodePage.h"

namespace vnkm {
namespace {

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

// Static storage: MakeDibalParams hands out bare pointers to these texts, and they must outlive
// its return.
const char kModel[] = "500RANGE";
const char kKind[] = "ALPHANUMERIC";
const char kOne[] = "1";
const char kEmpty[] = "";

}  // namespace

EDibalDllNotLoaded::EDibalDllNotLoaded(const std::string& path)
    : EDibalDLLException(Ru("Ошибка при загрузке библиотеки ") + path) {}

EDibalFunctionNotFound::EDibalFunctionNotFound(const std::string& name)
    : EDibalDLLException(Ru("Функция ") + name + Ru(" не загружена")) {}

void MakeDibalParams(TDibalSendParams& params, const std::string& ip, uint16_t port, int32_t reserved) {
  // Also zeroes Reserved8, which no line below sets.
  std::memset(&params, 0, sizeof params);
  params.Reserved0 = reserved;
  params.IP = ip.c_str();
  params.Port = port;
  params.Model = kModel;
  params.Kind = kKind;
  params.One = kOne;
  params.Flag = 1;
  params.Empty = kEmpty;
}

void FillDibalRegister(TDibalRegister& reg) { reg.assign(kDibalRegisterLength, '0'); }

void PutDibalStr(TDibalRegister& reg, size_t position, const std::string& s) {
  // A shorter register is padded with '0' and a longer one cut, so the replace below can count on
  // exactly 128 characters.
  if (reg.size() != kDibalRegisterLength) reg.resize(kDibalRegisterLength, '0');
  if (position < 1 || position > kDibalRegisterLength) return;
  const size_t from = position - 1;
  // Removes as many characters as it inserts, so the length holds: "ABCD" at position 127 has room
  // for two and writes just "AB".
  reg.replace(from, std::min(s.size(), kDibalRegisterLength - from), s, 0, kDibalRegisterLength - from);
}

std::string DibalRegisterToStr(const TDibalRegister& reg) { return reg.substr(0, kDibalRegisterLength); }

TDibalDLLWrapper::TDibalDLLWrapper(std::string folder)
    : folder_(folder.empty() ? TVendorLibrary::ModuleFolder() : std::move(folder)) {}

TDibalDLLWrapper::~TDibalDLLWrapper() { Unload(); }

void TDibalDLLWrapper::Load() {
  Unload();
  try {
    // Dibalscop.dll comes last so that the two libraries it depends on are already in the process
    // when it is mapped.
    for (auto [library, name] : {std::pair{&iconv_, "iconv.dll"}, std::pair{&commL_, "commL.dll"},
                                 std::pair{&dibal_, "Dibalscop.dll"}}) {
      if (!library->Load(folder_, name)) throw EDibalDllNotLoaded(library->Path());
    }
    // Throws on a missing name, so code after the five lookups can rely on each pointer; this is
    // why Loaded() need test just one of them.
    auto entry = [this](const char* name) {
      void* address = dibal_.Symbol(name);
      if (!address) throw EDibalFunctionNotFound(name);
      return address;
    };
    DataSend_ = entry("DataSend");
    ItemsSend2_ = reinterpret_cast<TItemsSend2>(entry("ItemsSend2"));
    RegistersSend_ = reinterpret_cast<TRegistersSend>(entry("RegistersSend"));
    ReadRegister_ = entry("ReadRegister");
    CancelReadRegister_ = entry("CancelReadRegister");
  } catch (...) {
    // Half a library is no use, and one without its entry points must not stay mapped.
    Unload();
    throw;
  }
}

void TDibalDLLWrapper::Unload() {
  // Pointers are cleared before the modules go, so a later send throws instead of jumping into
  // unmapped code.
  DataSend_ = nullptr;
  ItemsSend2_ = nullptr;
  RegistersSend_ = nullptr;
  ReadRegister_ = nullptr;
  CancelReadRegister_ = nullptr;
  dibal_.Free();
  commL_.Free();
  iconv_.Free();
}

void TDibalDLLWrapper::ItemsSend(TDibalSendParams* params, int32_t mode, TDibalItem2* items, int32_t count,
                                 int32_t a5, int32_t a6, std::string& answer) {
  if (!ItemsSend2_) throw EDibalFunctionNotFound("ItemsSend2");
  const char* text = ItemsSend2_(params, mode, items, count, a5, a6);
  // Copied into the caller's string; the "Err" put in for a null answer fails a check for "OK"
  // like a real refusal.
  answer = text ? std::string(text) : std::string("Err");
}

const char* TDibalDLLWrapper::RegistersSend(TDibalSendParams* params, int32_t mode, const char* const* registers,
                                            int32_t count, int32_t a5, int32_t a6) {
  if (!RegistersSend_) throw EDibalFunctionNotFound("RegistersSend");
  return RegistersSend_(params, mode, registers, count, a5, a6);
}

}  // namespace vnkm
