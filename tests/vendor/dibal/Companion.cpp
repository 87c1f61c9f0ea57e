// The stand-ins of iconv.dll and commL.dll, which the DIBAL library comes with: nothing but their
// presence, written down when they load and unload (STANDIN_NAME says which).

#include <string>

#include "platform/Environment.h"
#include "vendor/StandInRecord.h"
#include "vendor/dibal/DibalStandIn.h"

namespace {

void Note(const std::string& line) {
  vnkm::standin::AppendLine(vnkm::platform::GetEnvironmentVar(vnkm::standin::dibal::kRecordVariable), line);
}

struct Presence {
  Presence() { Note(std::string("load ") + STANDIN_NAME); }
  ~Presence() { Note(std::string("unload ") + STANDIN_NAME); }
} presence;

}  // namespace

extern "C" int VNKM_STDCALL StandInVersion() { return 1; }
