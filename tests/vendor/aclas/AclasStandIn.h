#pragma once
// The stand-in of the Aclas scale SDK (AclasSDK.dll): its calls as the SDK takes them, what it
// writes down for the tests, and how a test steers it. Every export and the progress routine use
// the Windows system calling convention on the 32-bit build.
//
// VNKM_ACLAS_RECORD: the file each call is written to. VNKM_ACLAS_DEVICES: the addresses (a.b.c.d,
// separated by commas) whose scale answers a look-up. VNKM_ACLAS_COPIES: the folder where a file
// task leaves a copy of its file, named <handle>.txt. VNKM_ACLAS_INIT "fail": the SDK does not
// start. VNKM_ACLAS_START "fail": no task starts. VNKM_ACLAS_TASK_ERROR: the error number of every
// task. VNKM_ACLAS_PROGRESS: "" a task reports its end while it is waited for; "none" it never
// does; "late" it does so only at the start of the next task's wait, and never for itself.
// VNKM_ACLAS_REMOVE: a file name that a file task removes from the folder of its own file, as
// something else on the machine might before the driver sends it.

#include <cstdint>

#include "platform/Library.h"

namespace vnkm::standin::aclas {

inline constexpr const char* kRecordVariable = "VNKM_ACLAS_RECORD";
inline constexpr const char* kDevicesVariable = "VNKM_ACLAS_DEVICES";
inline constexpr const char* kCopiesVariable = "VNKM_ACLAS_COPIES";
inline constexpr const char* kInitVariable = "VNKM_ACLAS_INIT";
inline constexpr const char* kStartVariable = "VNKM_ACLAS_START";
inline constexpr const char* kTaskErrorVariable = "VNKM_ACLAS_TASK_ERROR";
inline constexpr const char* kProgressVariable = "VNKM_ACLAS_PROGRESS";
inline constexpr const char* kRemoveVariable = "VNKM_ACLAS_REMOVE";

// The status of a task still running; anything else is its end.
inline constexpr uint32_t kRunning = 1;
inline constexpr uint32_t kDone = 0;
// What the device block holds for a scale found: d0, d1 (the address), d2.
inline constexpr uint32_t kFoundD0 = 0x5A;
inline constexpr uint32_t kFoundD2 = 0x0D;

// status, done so far, total, the user value given with the task.
using ProgressFn = void(VNKM_STDCALL*)(uint32_t status, uint32_t done, uint32_t total, uint32_t user);

}  // namespace vnkm::standin::aclas
