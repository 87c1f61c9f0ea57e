#pragma once
// The DIBAL scale library (Dibalscop.dll, with iconv.dll and commL.dll, which it needs): loading
// it from the driver module's own folder, its five entry points, the records its calls take, and
// the clock register.

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/VendorLibrary.h"
#include "platform/Library.h"
#include "support/Exceptions.h"

namespace vnkm {

class EDibalDLLException : public Exception {
 public:
  using Exception::Exception;
};
// "Ошибка при загрузке библиотеки <full path>".
class EDibalDllNotLoaded : public EDibalDLLException {
 public:
  explicit EDibalDllNotLoaded(const std::string& path);
};
// "Функция <name> не загружена".
class EDibalFunctionNotFound : public EDibalDLLException {
 public:
  explicit EDibalFunctionNotFound(const std::string& name);
};

// The connection parameters of both calls. In a 32-bit process: 36 bytes, as the library takes
// them; a 64-bit build has wider pointers.
struct TDibalSendParams {
  int32_t Reserved0;
  const char* IP;
  int32_t Reserved8;
  uint32_t Port;
  const char* Model;  // "500RANGE"
  const char* Kind;   // "ALPHANUMERIC"
  const char* One;    // "1"
  int32_t Flag;       // 1
  const char* Empty;
};

// One goods record of ItemsSend2: 104 bytes in a 32-bit process; bytes not listed are 0.
struct TDibalItem2 {
  char Tag;  // 'A'
  int32_t ItemCode;
  int32_t PLU;
  double Price;
  const char* Name1;
  const char* Name2;
  int32_t Packed;
  int32_t GroupCode;
  int32_t Reserved40;
  int32_t Reserved44;
  int32_t Reserved48;
  double Price2;
  const char* ShelfLife1;
  const char* ShelfLife2;
  double Tare;
  const char* Empty;
  int32_t Reserved84;
  int32_t Reserved88;
  int32_t PriceInt;
  const char* LongText;
};

namespace dibal_layout {
constexpr bool k32 = sizeof(void*) == 4;
static_assert(!k32 || sizeof(TDibalSendParams) == 36);
static_assert(!k32 || (offsetof(TDibalSendParams, IP) == 4 && offsetof(TDibalSendParams, Port) == 12 &&
                       offsetof(TDibalSendParams, Model) == 16 && offsetof(TDibalSendParams, Kind) == 20 &&
                       offsetof(TDibalSendParams, One) == 24 && offsetof(TDibalSendParams, Flag) == 28 &&
                       offsetof(TDibalSendParams, Empty) == 32));
static_assert(!k32 || sizeof(TDibalItem2) == 104);
static_assert(!k32 || (offsetof(TDibalItem2, ItemCode) == 4 && offsetof(TDibalItem2, PLU) == 8 &&
                       offsetof(TDibalItem2, Price) == 16 && offsetof(TDibalItem2, Name1) == 24 &&
                       offsetof(TDibalItem2, Name2) == 28 && offsetof(TDibalItem2, Packed) == 32 &&
                       offsetof(TDibalItem2, GroupCode) == 36 && offsetof(TDibalItem2, Reserved40) == 40 &&
                       offsetof(TDibalItem2, Reserved48) == 48 && offsetof(TDibalItem2, Price2) == 56 &&
                       offsetof(TDibalItem2, ShelfLife1) == 64 && offsetof(TDibalItem2, ShelfLife2) == 68 &&
                       offsetof(TDibalItem2, Tare) == 72 && offsetof(TDibalItem2, Empty) == 80 &&
                       offsetof(TDibalItem2, Reserved84) == 84 && offsetof(TDibalItem2, PriceInt) == 92 &&
                       offsetof(TDibalItem2, LongText) == 96));
}  // namespace dibal_layout

// Clears the record and fills it; the host text must live as long as the call.
void MakeDibalParams(TDibalSendParams& params, const std::string& ip, uint16_t port, int32_t reserved);

// The clock register: 128 characters.
constexpr size_t kDibalRegisterLength = 128;
using TDibalRegister = std::string;
void FillDibalRegister(TDibalRegister& reg);
// S from the 1-based position on; the register never grows past its 128 characters.
void PutDibalStr(TDibalRegister& reg, size_t position, const std::string& s);
std::string DibalRegisterToStr(const TDibalRegister& reg);

class TDibalDLLWrapper {
 public:
  // The library's C interface takes its records as untyped pointers.
  using TItemsSend2 = const char*(VNKM_STDCALL*)(void*, int32_t, void*, int32_t, int32_t, int32_t);
  using TRegistersSend = const char*(VNKM_STDCALL*)(void*, int32_t, const char* const*, int32_t, int32_t, int32_t);

  // folder: where the three libraries are, with a trailing separator; the driver module's own
  // folder when empty.
  explicit TDibalDLLWrapper(std::string folder = {});
  ~TDibalDLLWrapper();
  TDibalDLLWrapper(const TDibalDLLWrapper&) = delete;
  TDibalDLLWrapper& operator=(const TDibalDLLWrapper&) = delete;

  // iconv.dll, commL.dll, Dibalscop.dll in that order, each by full path, then the five entry
  // points. A failure leaves nothing loaded.
  void Load();
  // Dibalscop.dll first, then the two libraries it depends on.
  void Unload();
  bool Loaded() const { return ItemsSend2_ != nullptr; }
  const std::string& Folder() const { return folder_; }

  // The library's answer, or "Err" when it gave no text.
  void ItemsSend(TDibalSendParams* params, int32_t mode, TDibalItem2* items, int32_t count, int32_t a5, int32_t a6,
                 std::string& answer);
  // The library's answer text as it came (null when none).
  const char* RegistersSend(TDibalSendParams* params, int32_t mode, const char* const* registers, int32_t count,
                            int32_t a5, int32_t a6);

 private:
  std::string folder_;
  TVendorLibrary dibal_;
  TVendorLibrary commL_;
  TVendorLibrary iconv_;
  void* DataSend_ = nullptr;
  TItemsSend2 ItemsSend2_ = nullptr;
  TRegistersSend RegistersSend_ = nullptr;
  void* ReadRegister_ = nullptr;
  void* CancelReadRegister_ = nullptr;
};

}  // namespace vnkm
