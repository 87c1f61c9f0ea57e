// The stand-in AclasSDK.dll.

#include "vendor/aclas/AclasStandIn.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/Environment.h"
#include "vendor/StandInRecord.h"

namespace {

using namespace vnkm::standin;
using namespace vnkm::standin::aclas;

// Nothing is kept here between calls, so a test can change the behaviour from one call to the
// next.
std::string Env(const char* name) { return vnkm::platform::GetEnvironmentVar(name); }
void Note(const std::string& line) { AppendLine(Env(kRecordVariable), line); }

// A static object: its constructor and destructor run as the library is loaded and unloaded, which
// puts both moments in the record.
struct Presence {
  Presence() { Note("load AclasSDK"); }
  ~Presence() { Note("unload AclasSDK"); }
} presence;

// Stays in the map after its wait, until finalize, so that a later wait can still report it.
struct Task {
  ProgressFn progress = nullptr;
  uint32_t user = 0;
};

std::mutex mutex;
std::map<int32_t, Task> tasks;
// Starts at 1, so that 0 in lastHandle matches no task. Finalize leaves it alone, so handles are
// not reused while the library stays loaded.
int32_t nextHandle = 1;
int32_t lastHandle = 0;  // the task before the one now waited for
int32_t lastError = 0;

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// The first number goes into the highest byte: parts 1, 2, 3 and 4 make 0x01020304.
bool Declared(uint32_t address) {
  std::stringstream list(Env(kDevicesVariable));
  for (std::string item; std::getline(list, item, ',');) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Catches text after the fourth number: sscanf then returns 5 and the item is passed over.
    char tail = 0;
    if (std::sscanf(item.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 &&
        ((a << 24) | (b << 16) | (c << 8) | d) == address) {
      return true;
    }
  }
  return false;
}

// A refused start returns -1 and uses up no handle. A null file means that the task takes none, so
// the record says neither "found" nor "missing".
int32_t Start(const std::string& what, ProgressFn progress, uint32_t user, const char* file) {
  if (Env(kStartVariable) == "fail") {
    Note(what + " handle=-1");
    return -1;
  }
  // Held to the end, so the lines of started tasks enter the record in handle order.
  std::lock_guard<std::mutex> lock(mutex);
  const int32_t handle = nextHandle++;
  tasks[handle] = Task{progress, user};
  std::string line = what + " user=" + std::to_string(user) + " handle=" + std::to_string(handle);
  if (file) {
    // The file as the task found it: a copy for the test, or "missing".
    std::string bytes;
    // Kept apart from the bytes because an empty file still counts as found.
    bool found = false;
    if (std::FILE* f = std::fopen(file, "rb")) {
      found = true;
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
      std::fclose(f);
    }
    const std::string copies = Env(kCopiesVariable);
    if (found && !copies.empty()) {
      if (std::FILE* f = std::fopen((copies + "/" + std::to_string(handle) + ".txt").c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    }
    line += found ? " found" : " missing";
    const std::string remove = Env(kRemoveVariable);
    if (!remove.empty()) {
      // The name to remove is taken relative to the task file's folder, with either kind of slash;
      // without one it is relative to the current directory.
      std::string folder = file;
      const size_t cut = folder.find_last_of("/\\");
      folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
      if (std::remove((folder + remove).c_str()) == 0) line += " removed";
    }
  }
  Note(line);
  const std::string error = Env(kTaskErrorVariable);
  lastError = error.empty() ? 0 : std::atoi(error.c_str());
  return handle;
}

void Report(const Task& task, uint32_t status) {
  if (task.progress) task.progress(status, status == kRunning ? 0 : 1, 1, task.user);
}

}  // namespace

extern "C" {

int32_t VNKM_STDCALL AclasSDK_Initialize(void* reserved) {
  const bool ok = Env(kInitVariable) != "fail";
  Note(std::string("init ") + (reserved ? "pointer" : "null") + (ok ? " ready" : " failed"));
  return ok ? 1 : 0;
}

void VNKM_STDCALL AclasSDK_Finalize() {
  Note("finalize");
  std::lock_guard<std::mutex> lock(mutex);
  tasks.clear();
  lastHandle = 0;
}

int32_t VNKM_STDCALL AclasSDK_GetDeviceInfo(void* info, uint32_t address, int32_t a3, int32_t a4) {
  const bool found = Declared(address);
  Note("lookup " + Hex8(address) + " a3=" + std::to_string(a3) + " a4=" + std::to_string(a4) +
       (found ? " found" : " none"));
  if (!info || !found) return 0;
  // All 64 words are copied out, so the caller's buffer must hold 256 bytes. Words after the first
  // three are zero.
  uint32_t block[64] = {};
  block[0] = kFoundD0;
  block[1] = address;
  block[2] = kFoundD2;
  std::memcpy(info, block, sizeof block);
  return 1;
}

int32_t VNKM_STDCALL AclasSDK_ExecTask(uint32_t d1, uint32_t d2, uint32_t d0, int32_t task, int32_t data,
                                       const char* names, ProgressFn progress, uint32_t user) {
  return Start("exec task=" + std::to_string(task) + " data=" + std::to_string(data) + " d=" + Hex8(d1) + "," +
                   Hex8(d2) + "," + Hex8(d0) + " names" + TextHex(names),
               progress, user, nullptr);
}

int32_t VNKM_STDCALL AclasSDK_ExecTaskA(uint32_t d1, uint32_t d2, uint32_t d0, int32_t task, int32_t data,
                                        const char* file, ProgressFn progress, uint32_t user) {
  // A null file is passed on as "", which cannot be opened, so the line ends in "missing" while
  // the file's text is still recorded as "-".
  return Start("execA task=" + std::to_string(task) + " data=" + std::to_string(data) + " d=" + Hex8(d1) + "," +
                   Hex8(d2) + "," + Hex8(d0) + " file" + TextHex(file),
               progress, user, file ? file : "");
}

// Does not block for any work: the callbacks run on the calling thread before it returns.
int32_t VNKM_STDCALL AclasSDK_WaitForTask(int32_t handle) {
  Note("wait " + std::to_string(handle));
  const std::string mode = Env(kProgressVariable);
  // Copied under the lock and called after it is released, since a callback that entered the
  // library again would deadlock on this mutex.
  Task own, late;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tasks.find(handle);
    if (it != tasks.end()) own = it->second;
    auto before = tasks.find(lastHandle);
    if (before != tasks.end() && lastHandle != handle) late = before->second;
    if (handle > 0) lastHandle = handle;
  }
  if (handle < 0) return 0;
  // With tasks 1 and 2 waited for in turn, the first wait reports nothing and the second reports
  // task 1 as done, never task 2.
  if (mode == "late") {
    Report(late, kDone);
    return 0;
  }
  Report(own, kRunning);
  // "none" leaves the task at its running report; an empty or other mode completes it.
  if (mode != "none") Report(own, kDone);
  return 0;
}

int32_t VNKM_STDCALL AclasSDK_GetLastTaskError() {
  Note("error " + std::to_string(lastError));
  return lastError;
}

}  // extern "C"
