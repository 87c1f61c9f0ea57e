#include "emulators/EmuLink.h"

namespace vnkm::emu {

// A Windows process cannot make a pseudo-terminal: under Wine the native emulator program (or the
// broker) serves the port.
std::unique_ptr<Link> MakePtyLink(const std::string&) { return nullptr; }

}  // namespace vnkm::emu
