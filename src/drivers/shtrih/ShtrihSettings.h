#pragma once
// What every driver of the Штрих-Принт scales reads the same way: the access password that begins
// the data of their commands, and the network address of a scale on UDP.

#include <cstddef>
#include <string>

namespace vnkm::shtrih {

inline constexpr size_t kPasswordSize = 4;
// The setting the password comes from, and the password when it is not set.
inline constexpr const char* kPasswordVariable = "OvekShtrihPassword";
inline constexpr const char* kDefaultPassword = "7251";
// The four bytes of the password: the variable's four digits, or the default when it is empty.
// Any other value is error 6, so that no command goes out with a password nobody chose.
std::string AccessPassword();

// The scales' UDP port, for an address that names none.
inline constexpr const char* kDefaultUdpPort = "1111";
// "host:port": the text before the first colon and the text after it; without a colon the whole
// text is the host, at the default port.
void SplitAddress(const std::string& address, std::string& host, std::string& port);

}  // namespace vnkm::shtrih
