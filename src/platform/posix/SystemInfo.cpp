/*
 * Describes the Linux host to its callers: kernel release, first processor, memory and decimal
 * separator. The facts come from uname, sysinfo, getrlimit and the /proc files, whose lines the
 * small parsers at the top cut into trimmed keys, values and numbers. Memory figures are pieced
 * together from several of these sources, so they are clamped to agree with each other. Nothing is
 * kept between calls; each query reads the system anew.
 */
#include "platform/SystemInfo.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/posix/PosixText.h"

namespace vnkm::platform {
namespace {

std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Reads a decimal number at pos; false when there is none. Too many digits saturate.
bool ParseNumber(std::string_view text, size_t& pos, uint32_t& value) {
  size_t start = pos;
  uint64_t v = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    v = v * 10 + static_cast<unsigned>(text[pos] - '0');
    // Clamping after each digit keeps the next v * 10 + 9 well inside 64 bits. The loop still
    // consumes the remaining digits, so pos ends after the whole number: "4294967296" yields
    // 4294967295.
    if (v > UINT32_MAX) v = UINT32_MAX;
    ++pos;
  }
  value = static_cast<uint32_t>(v);
  return pos > start;
}

// "key<blanks/tabs>: value" lines, as /proc/cpuinfo and /proc/self/status write them.
bool SplitField(const std::string& line, std::string& key, std::string& value) {
  // Only the first colon divides, so a value may hold colons itself. A line without one leaves key
  // and value untouched.
  size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  key = Trim(std::string_view(line).substr(0, colon));
  value = Trim(std::string_view(line).substr(colon + 1));
  return true;
}

// The size a "kB" field of a /proc file names, in bytes; 0 when missing.
uint64_t ProcKilobytes(const char* file, const std::string& wanted) {
  std::ifstream in(file);
  std::string line, key, value;
  while (std::getline(in, line)) {
    if (SplitField(line, key, value) && key == wanted) {
      uint64_t kb = std::strtoull(value.c_str(), nullptr, 10);
      // A count that would overflow when shifted saturates; otherwise 2048 kB becomes 2097152
      // bytes.
      return kb > (UINT64_MAX >> 10) ? UINT64_MAX : kb << 10;
    }
  }
  return 0;
}

// The top of the user address space: the highest mapping rounded up to a power of two.
uint64_t UserAddressSpace() {
  std::ifstream in("/proc/self/maps");
  uint64_t top = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("[vsyscall]") != std::string::npos) continue;  // a kernel page shown to users
    size_t dash = line.find('-');
    if (dash == std::string::npos) continue;
    uint64_t end = std::strtoull(line.c_str() + dash + 1, nullptr, 16);
    if (end > top) top = end;
  }
  // With no mapping read, assume 47 bits for a 64-bit process and 4 GiB for a 32-bit one.
  if (top == 0) return sizeof(void*) == 8 ? (uint64_t{1} << 47) : (uint64_t{1} << 32);
  // A highest end of 0x7ffc12345000 gives 0x800000000000, which is 2^47. The bound at 2^63 stops
  // the shifting before size could drop to 0 and loop forever.
  uint64_t size = 1;
  while (size < top && size < (uint64_t{1} << 63)) size <<= 1;
  return size;
}

}  // namespace

OSVersion GetOSVersion() {
  OSVersion version;
  version.platform = "Linux ";
  utsname names{};
  if (uname(&names) != 0) return version;
  // "6.1.0-18-amd64": the three numbers, then the rest of the release and the kernel's build text.
  std::string_view release(names.release);
  size_t pos = 0;
  uint32_t* parts[] = {&version.major, &version.minor, &version.build};
  for (size_t i = 0; i < 3; ++i) {
    // "6.1.0-18-amd64" stores 6, 1 and 0 and stops at the dash. "6.1-rc2" ends after the second
    // number and leaves build at its default.
    if (!ParseNumber(release, pos, *parts[i])) break;
    if (i < 2 && pos < release.size() && release[pos] == '.') {
      ++pos;
    } else {
      break;
    }
  }
  while (pos < release.size() && (release[pos] == '-' || release[pos] == '.' || release[pos] == '+')) ++pos;
  std::string rest = Trim(release.substr(pos));
  std::string build = Trim(names.version);
  // Joins "18-amd64" and the build text with a blank, which is left out when either part is empty.
  version.servicePack = posix::FromNative(rest.empty() ? build : build.empty() ? rest : rest + " " + build);
  return version;
}

CpuDescription GetCpuDescription() {
  CpuDescription cpu;
  std::ifstream in("/proc/cpuinfo");
  if (!in) return cpu;
  cpu.found = true;
  cpu.nt = true;
  std::string family, model, stepping;
  std::string line, key, value;
  // The first processor's block is enough: it ends at the first empty line.
  while (std::getline(in, line) && !Trim(line).empty()) {
    if (!SplitField(line, key, value)) continue;
    if (key == "model name") {
      cpu.processorName = posix::FromNative(value);
    } else if (key == "cpu MHz") {
      double mhz = std::strtod(value.c_str(), nullptr);
      // 2399.998 is stored as 2400. The bounds keep the result within 32 bits and drop text that
      // parses to 0.
      if (std::isfinite(mhz) && mhz > 0 && mhz < 1e7) cpu.mhz = static_cast<uint32_t>(std::lround(mhz));
    } else if (key == "vendor_id") {
      cpu.vendorIdentifier = posix::FromNative(value);
    } else if (key == "cpu family") {
      family = value;
    } else if (key == "model") {
      model = value;
    } else if (key == "stepping") {
      stepping = value;
    }
  }
  // A processor block without "cpu family" gets no identifier, instead of one with gaps.
  if (!family.empty()) {
    cpu.identifier = posix::FromNative("Family " + family + " Model " + model + " Stepping " + stepping);
  }
  return cpu;
}

bool GetMemoryStatus(MemoryStatus& status) {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  status.totalPhys = uint64_t{info.totalram} * unit;
  // What Windows calls available holds the reclaimable cache too.
  uint64_t available = ProcKilobytes("/proc/meminfo", "MemAvailable");
  status.availPhys = available ? available : (uint64_t{info.freeram} + info.bufferram) * unit;
  // The two figures are read separately, so the available one is held to the total.
  if (status.availPhys > status.totalPhys) status.availPhys = status.totalPhys;
  status.totalPageFile = status.totalPhys + uint64_t{info.totalswap} * unit;
  status.availPageFile = status.availPhys + uint64_t{info.freeswap} * unit;

  rlimit limit{};
  uint64_t space = UserAddressSpace();
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < space) {
    space = limit.rlim_cur;
  }
  uint64_t used = ProcKilobytes("/proc/self/status", "VmSize");
  status.totalVirtual = space;
  // VmSize can exceed a limit lowered after the memory was mapped; the unsigned difference would
  // then wrap, so 0 is given.
  status.availVirtual = used < space ? space - used : 0;
  return true;
}

std::string UserDecimalSeparator() { return "."; }

}  // namespace vnkm::platform
