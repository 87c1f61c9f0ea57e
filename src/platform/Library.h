#pragma once
// Libraries loaded at run time. Only by full path: a bare name or a relative path would let the
// search order (the program's folder, the current folder, PATH) pick a library someone planted.

#include <string>

// The calling convention of the Windows system interfaces (the callee cleans the stack), which
// closed vendor libraries export; the 64-bit build has one convention only.
#if defined(_WIN32) && !defined(_WIN64)
#define VNKM_STDCALL __stdcall
#else
#define VNKM_STDCALL
#endif

namespace vnkm::platform {

using LibraryHandle = void*;

// A path that names a file without any search: "/..." on posix, "X:\..." or "\\server\..." on
// Windows.
bool IsFullPath(const std::string& path);
// The library at that full path, or null with the reason in error (a path that is not full is
// refused without a look at the disk).
LibraryHandle LoadLibraryAt(const std::string& path, std::string& error);
// The address of an exported name; null when the library has none.
void* LibrarySymbol(LibraryHandle library, const char* name);
void FreeLibraryHandle(LibraryHandle library);

}  // namespace vnkm::platform
