// The stand-in Dibalscop.dll. STANDIN_TAG names this build of it in every line it writes (the
// genuine one next to the module, a planted one elsewhere); STANDIN_WITHOUT_<entry> leaves an
// entry point out.

#include "vendor/dibal/DibalStandIn.h"

#include <cstring>
#include <string>

#include "platform/Environment.h"
#include "vendor/StandInRecord.h"

#ifndef STANDIN_TAG
#define STANDIN_TAG "genuine"
#endif

namespace {

using namespace vnkm::standin;
using namespace vnkm::standin::dibal;

std::string RecordPath() { return vnkm::platform::GetEnvironmentVar(kRecordVariable); }

void Note(const std::string& line) { AppendLine(RecordPath(), line); }

// Writes down its own loading and unloading, so a test sees which copy ran and in what order the
// libraries went.
struct Presence {
  // As a file-scope object it is built while the library loads, so this line is written before the
  // line of any call.
  Presence() { Note(std::string("load Dibalscop ") + STANDIN_TAG); }
  ~Presence() { Note(std::string("unload Dibalscop ") + STANDIN_TAG); }
} presence;

// The size of T decides how many bytes are written: a double fills 8, a char 1. The caller keeps
// offset plus that size inside the image.
template <class T>
void Put(uint8_t* image, size_t offset, T value) {
  std::memcpy(image + offset, &value, sizeof value);
}

// A build without ItemsSend2 and RegistersSend has no caller for this, hence maybe_unused.
[[maybe_unused]] std::string ParamsLine(const SendParams* p) {
  if (!p) return "params -";
  uint8_t image[kParamsBytes32] = {};
  // The offsets are written out by hand because pointers take 8 bytes in a 64-bit build, which
  // would shift the fields after them. The gaps at 4, 16, 20, 24 and 32 are the pointer fields and
  // stay 0.
  Put(image, 0, p->zero0);
  Put(image, 8, p->zero8);
  Put(image, 12, p->port);
  Put(image, 28, p->oneValue);
  return "params " + Hex(image, sizeof image) + " host" + TextHex(p->host) + " model" + TextHex(p->model) +
         " kind" + TextHex(p->kind) + " one" + TextHex(p->one) + " empty" + TextHex(p->empty);
}

[[maybe_unused]] std::string ItemLine(const Item2& it) {
  uint8_t image[kItemBytes32] = {};
  Put(image, 0, it.tag);
  Put(image, 4, it.itemCode);
  Put(image, 8, it.plu);
  // The offset is 16, not 12, because a double is aligned to 8 and bytes 12 to 15 are padding.
  // Copying field by field keeps padding at 0, where copying the whole record could bring in stray
  // bytes.
  Put(image, 16, it.price);
  Put(image, 32, it.packed);
  Put(image, 36, it.group);
  Put(image, 40, it.zero40);
  Put(image, 44, it.zero44);
  Put(image, 48, it.zero48);
  Put(image, 56, it.price2);
  Put(image, 72, it.tare);
  Put(image, 84, it.zero84);
  Put(image, 88, it.zero88);
  Put(image, 92, it.priceInt);
  return "item " + Hex(image, sizeof image) + " name1" + TextHex(it.name1) + " name2" + TextHex(it.name2) +
         " life1" + TextHex(it.life1) + " life2" + TextHex(it.life2) + " empty" + TextHex(it.empty) + " long" +
         TextHex(it.longText);
}

const char* Answer() {
  // The text must outlive the call: the caller reads it afterwards.
  static std::string answer;
  // One buffer serves all calls, so a text returned earlier holds only until the next answer is
  // made.
  answer = vnkm::platform::GetEnvironmentVar(kAnswerVariable);
  if (answer.empty()) answer = "OK";
  if (answer == kNoAnswer) {
    Note("answer -");
    return nullptr;
  }
  Note("answer " + Hex(answer));
  return answer.c_str();
}

// The tag shows which build took the call, for example "call DataSend genuine mode=1 count=2 a5=0
// a6=0".
std::string CallLine(const char* name, int32_t mode, int32_t count, int32_t a5, int32_t a6) {
  return std::string("call ") + name + " " + STANDIN_TAG + " mode=" + std::to_string(mode) +
         " count=" + std::to_string(count) + " a5=" + std::to_string(a5) + " a6=" + std::to_string(a6);
}

}  // namespace

extern "C" {

#ifndef STANDIN_WITHOUT_DataSend
// The data behind the two pointers is not read here; just the numbers are written down.
const char* VNKM_STDCALL DataSend(void* params, int32_t mode, void*,
                                                                          int32_t count, int32_t a5, int32_t a6) {
  Note(CallLine("DataSend", mode, count, a5, a6));
  return Answer();
}
#endif

#ifndef STANDIN_WITHOUT_ItemsSend2
const char* VNKM_STDCALL ItemsSend2(void* rawParams, int32_t mode, void* rawItems, int32_t count, int32_t a5,
                                    int32_t a6) {
  // The casts rely on the caller laying out its records as this build lays out SendParams and
  // Item2.
  const auto* params = static_cast<const SendParams*>(rawParams);
  const auto* items = static_cast<const Item2*>(rawItems);
  Note(CallLine("ItemsSend2", mode, count, a5, a6));
  Note(ParamsLine(params));
  // A null array, or a count of 0 or less, writes no item lines. The cap bounds the loop for a
  // huge count, while the call line above still shows the full number.
  for (int32_t i = 0; items && i < count && i < 100000; ++i) Note(ItemLine(items[i]));
  return Answer();
}
#endif

#ifndef STANDIN_WITHOUT_RegistersSend
const char* VNKM_STDCALL RegistersSend(void* rawParams, int32_t mode, const char* const* registers, int32_t count,
                                       int32_t a5, int32_t a6) {
  const auto* params = static_cast<const SendParams*>(rawParams);
  Note(CallLine("RegistersSend", mode, count, a5, a6));
  Note(ParamsLine(params));
  // The array holds pointers to texts, and each text gets its own line, up to 1000 of them.
  for (int32_t i = 0; registers && i < count && i < 1000; ++i) Note("register " + TextHex(registers[i]));
  return Answer();
}
#endif

#ifndef STANDIN_WITHOUT_ReadRegister
const char* VNKM_STDCALL ReadRegister(void* params, int32_t mode,
                                                                              void*, int32_t count, int32_t a5,
                                                                              int32_t a6) {
  Note(CallLine("ReadRegister", mode, count, a5, a6));
  return Answer();
}
#endif

#ifndef STANDIN_WITHOUT_CancelReadRegister
const char* VNKM_STDCALL CancelReadRegister(void* params, int32_t mode,
                                                                                    void*, int32_t count, int32_t a5,
                                                                                    int32_t a6) {
  Note(CallLine("CancelReadRegister", mode, count, a5, a6));
  return Answer();
}
#endif

}  // extern "C"
