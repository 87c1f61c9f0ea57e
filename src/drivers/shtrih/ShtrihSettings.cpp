/*
 * Gives the Штрих-Принт drivers their access password and splits a scale's network address into
 * host and port.
 */
#include "drivers/shtrih/ShtrihSettings.h"

#include "core/vnError.h"
#include "platform/Environment.h"

namespace vnkm::shtrih {

std::string AccessPassword() {
  const std::string value = platform::GetEnvironmentVar(kPasswordVariable);
  if (value.empty()) return kDefaultPassword;
  if (value.size() != kPasswordSize || value.find_first_not_of("0123456789") != std::string::npos)
    RaiseError(err::IllegalValue, kPasswordVariable);
  return value;
}

void SplitAddress(const std::string& address, std::string& host, std::string& port) {
  const size_t colon = address.find(':');
  if (colon == std::string::npos) {
    host = address;
    port = kDefaultUdpPort;
    return;
  }
  // "scale:2000" gives "scale" and "2000"; "scale:" gives an empty port, not the default one.
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
}

}  // namespace vnkm::shtrih
