/*
 * Turns the facts that the platform layer reports about the system, the processor, the memory and
 * the module into single text lines. Nothing is kept between calls, and facts that cannot be had
 * give an empty text or zeros instead of an exception raised here.
 */
#include "support/KdrUtils.h"

#include "platform/File.h"
#include "platform/SystemInfo.h"

namespace vnkm {
namespace {

// Cuts blanks and control characters at both ends. The unsigned comparison keeps Windows-1251
// letters, which a signed char would hold as negative numbers and so lose as blanks.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

// Whole mebibytes with the rest dropped: 1572864 bytes give "1".
std::string Mib(uint64_t bytes) { return std::to_string(bytes >> 20); }

}  // namespace

std::string GetOSVersionString() {
  platform::OSVersion v = platform::GetOSVersion();
  // The blank before the service pack stays at the end when that text is empty.
  return v.platform + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.build) + " " + v.servicePack;
}

std::string GetCPUString() {
  platform::CpuDescription cpu = platform::GetCpuDescription();
  if (!cpu.found) return std::string();
  // The clock rate is shown only in this form; the other names the processor by vendor and
  // identifier.
  if (cpu.nt) return Trim(cpu.processorName) + " (" + std::to_string(cpu.mhz) + " MHz)";
  return Trim(cpu.vendorIdentifier) + " " + Trim(cpu.identifier);
}

std::string GetMemoryInfoString() {
  platform::MemoryStatus m;
  platform::GetMemoryStatus(m);  // zeros when the system does not tell
  return "Phys = " + Mib(m.totalPhys) + " / " + Mib(m.availPhys) + ", " + "PageFile = " +
         Mib(m.totalPageFile) + " / " + Mib(m.availPageFile) + ", " + "Virtual = " +
         Mib(m.totalVirtual) + " / " + Mib(m.availVirtual);
}

std::string GetModuleVersion(platform::ModuleHandle module) {
  platform::FileVersion v;
  if (!platform::ModuleFileVersion(module, v)) return std::string();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release) +
         "." + std::to_string(v.build);
}

std::string GetModulePath() {
  return platform::ExtractFilePath(platform::ModuleFileName(platform::ThisModule()));
}

}  // namespace vnkm
