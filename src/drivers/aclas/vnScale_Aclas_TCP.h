#pragma once
// The ОВЕК KM5X over Ethernet (model 23), through the Aclas scale SDK (AclasSDK.dll, loaded from
// the driver module's own folder when the device is switched on). The SDK finds the scale by its
// IPv4 address and runs tasks: send a file of goods records or of texts, delete all records of a
// kind. WriteWare collects goods; EndAdd writes the two tab-separated files into a private folder,
// sends them and removes them.
//
// The SDK's exports and its progress routine use the Windows system calling convention (stdcall)
// on the 32-bit build, as Windows SDK headers declare them (WINAPI/CALLBACK).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/vnScale.h"
#include "core/vnWaresKM.h"
#include "drivers/VendorLibrary.h"

namespace vnkm {

class TAclas_UDP : public TVNScale {
 public:
  static constexpr int32_t kModelIndex = 23;
  static constexpr int32_t kTaskSendFile = 0;
  static constexpr int32_t kTaskDeleteAll = 3;
  static constexpr int32_t kDataPLU = 0;
  static constexpr int32_t kDataText = 12;

  using TProgress = void(VNKM_STDCALL*)(uint32_t status, uint32_t done, uint32_t total, uint32_t user);

  explicit TAclas_UDP(TVN80* owner);
  ~TAclas_UDP() override;
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  // Four decimal numbers 0..255 separated by dots (one trailing dot allowed) as a × 2^24 + b ×
  // 2^16 + c × 2^8 + d; anything else none.
  static std::optional<uint32_t> IPToAddr(const std::string& ip);
  // A field as the tab-separated files carry it: TAB, CR and LF as blanks.
  static std::string FieldText(const std::string& text);
  // Up to 15 significant digits, shortest form, with the given decimal separator; not finite:
  // error (price 2028, tare 6).
  static std::string NumberText(double value, int errorNumber, const std::string& separator);
  static std::string PLUHeader();
  static std::string MsgHeader();
  // One line of plu.txt, without its CR LF; the numbers with the user's regional decimal
  // separator, as the SDK reads them.
  static std::string FormatPLULine(const TVNCustomWareRec& rec, const std::string& separator);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void WriteWare(TVNCustomWare& ware) override;
  void ClearPLU() override;
  bool GetConnected() override { return Enabled; }
  void Connect() override;
  void Disconnect() override;
  void GetStatus() override;
  void BeginAdd() override;
  void EndAdd() override;

  const TVNWaresRecKM& Batch() const { return Batch_; }
  // How long a file task may take to report its end; tests lower it.
  uint32_t TaskDeadlineMs = 120000;
  // Where the SDK is looked for: the module's own folder unless a test names another.
  void SetLibraryFolder(const std::string& folder) { folder_ = folder; }

 private:
  void LoadSdk();
  void InitSDK();
  void SendFile(const std::string& fileName, int32_t dataKind);
  void CheckTask(int32_t handle);
  void Finalize();

  TVNWaresRecKM Batch_;
  std::string IP;
  bool Enabled = false;
  std::array<uint32_t, 64> Info{};
  std::string folder_;
  TVendorLibrary sdk_;
  int32_t(VNKM_STDCALL* Initialize_)(void*) = nullptr;
  void(VNKM_STDCALL* Finalize_)() = nullptr;
  int32_t(VNKM_STDCALL* GetDeviceInfo_)(void*, uint32_t, int32_t, int32_t) = nullptr;
  int32_t(VNKM_STDCALL* ExecTask_)(uint32_t, uint32_t, uint32_t, int32_t, int32_t, const char*, TProgress,
                                    uint32_t) = nullptr;
  int32_t(VNKM_STDCALL* ExecTaskA_)(uint32_t, uint32_t, uint32_t, int32_t, int32_t, const char*, TProgress,
                                     uint32_t) = nullptr;
  int32_t(VNKM_STDCALL* WaitForTask_)(int32_t) = nullptr;
  int32_t(VNKM_STDCALL* GetLastTaskError_)() = nullptr;
};

}  // namespace vnkm
