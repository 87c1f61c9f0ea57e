/*
 * Drives the far end of a serial port through a broker process, reached by TCP at the address
 * given in an environment variable. Each peer has its own connection, and the port exists as long
 * as that connection does. Every operation but the unplugging is a text command sent by Ask, which
 * waits for one answer line, so commands and answers stay in step. Payload bytes travel as hex
 * digits, which keeps a newline in the data from ending a line early. OPEN must come first on each
 * connection, and Connect sends it.
 */
#include "common/SerialPeer.h"

// Plain Windows Sockets to the native broker on loopback.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/LineParity.h"
#include "platform/Environment.h"

namespace vnkm::test {
namespace {

constexpr char kBrokerVariable[] = "VNKM_SERIAL_BROKER";

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a plain char of 0x80 or above could be negative and index before
  // the table. 0x1F becomes "1F".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& text) {
  // Clearing bit 0x20 turns a lower-case letter into upper case, so 'f' and 'F' both give 15. The
  // text must be hex digits; a single digit left at the end is ignored.
  auto value = [](char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes += static_cast<char>(value(text[i]) * 16 + value(text[i + 1]));
  return bytes;
}

}  // namespace

struct SerialPeer::Impl {
  SOCKET socket = INVALID_SOCKET;
  bool started = false;
  bool ready = false;
  std::string error;
  // Bytes received beyond the last answer line, kept for the next Ask.
  std::string pending;
  int comNumber = 0;

  // A connection of its own to the broker, which makes the port for it.
  bool Connect(const std::string& address) {
    size_t colon = address.rfind(':');
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::atoi(address.c_str() + colon + 1)));
    // inet_pton resolves no names, so the part before the colon has to be a dotted IPv4 address.
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
    if (socket == INVALID_SOCKET || connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      error = "cannot reach the broker at " + address + ": " + std::to_string(WSAGetLastError());
      return false;
    }
    BOOL one = TRUE;
    // Commands are short and each waits for its answer, so they should leave at once and not be
    // held back to be joined with later data.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    std::string answer;
    return Ask("OPEN " + std::to_string(comNumber), 0, answer);
  }

  // One command, one answer line; the answer's text after "OK" (empty) or nothing on failure.
  bool Ask(const std::string& command, uint32_t waitMs, std::string& answer) {
    if (socket == INVALID_SOCKET) return false;
    std::string line = command + "\n";
    if (send(socket, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size())) {
      error = "broker send failed: " + std::to_string(WSAGetLastError());
      return false;
    }
    DWORD timeout = waitMs + 5000;  // the broker itself waits at most waitMs
    // The limit applies to each recv, so an answer that arrives in pieces can take longer in all.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    size_t eol;
    while ((eol = pending.find('\n')) == std::string::npos) {
      char buffer[4096];
      int n = recv(socket, buffer, sizeof buffer, 0);
      // 0 means that the broker closed the connection, a negative result an error or a time-out;
      // either way no full line will come.
      if (n <= 0) {
        error = "broker recv failed: " + std::to_string(WSAGetLastError());
        return false;
      }
      pending.append(buffer, static_cast<size_t>(n));
    }
    std::string reply = pending.substr(0, eol);
    pending.erase(0, eol + 1);
    if (reply.compare(0, 2, "OK") != 0) {
      error = "broker: " + reply;
      return false;
    }
    // Skips "OK" and the blank: "OK 4142" gives "4142", and a bare "OK" gives an empty answer.
    answer = reply.size() > 3 ? reply.substr(3) : std::string();
    return true;
  }
};

SerialPeer::SerialPeer(int comNumber) : impl_(std::make_unique<Impl>()) {
  std::string address = platform::GetEnvironmentVar(kBrokerVariable);
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    impl_->error = std::string(kBrokerVariable) + " is not set: run the test through wine-test.sh";
    return;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    impl_->error = "WSAStartup failed";
    return;
  }
  // Set only after WSAStartup succeeded, because the destructor must match each success with one
  // WSACleanup.
  impl_->started = true;
  impl_->comNumber = comNumber;
  impl_->ready = impl_->Connect(address);
}

SerialPeer::~SerialPeer() {
  // Closing the connection removes the port.
  if (impl_->socket != INVALID_SOCKET) closesocket(impl_->socket);
  // Comes after closesocket, which still needs Winsock to be started.
  if (impl_->started) WSACleanup();
}

bool SerialPeer::Ready() const { return impl_->ready; }

const std::string& SerialPeer::Error() const { return impl_->error; }

bool SerialPeer::Send(const std::string& bytes) {
  std::string answer;
  // The 2000 ms only lengthen the wait for the answer, to 7000 ms in Ask; they are not sent to the
  // broker.
  return impl_->Ask("SEND " + Hex(bytes), 2000, answer);
}

std::string SerialPeer::Receive(size_t count, uint32_t timeoutMs) {
  // The broker answers at most this many a time; it waits out its time only for a short answer.
  constexpr size_t kMostPerAsk = 65536;
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < count) {
    // A count of 100000 is asked for as 65536 and then 34464. A full piece leads to the next
    // request with the time that is left.
    size_t want = std::min(kMostPerAsk, count - got.size());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline this is 0 and not negative, so the request still goes out and collects
    // what is already waiting.
    uint32_t leftMs = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
    std::string answer;
    if (!impl_->Ask("RECV " + std::to_string(want) + " " + std::to_string(leftMs), leftMs, answer)) break;
    std::string piece = Unhex(answer);
    got += piece;
    // A short piece means that the broker has waited its time out, so asking again would gain
    // nothing.
    if (piece.size() < want) break;
  }
  return got;
}

// The broker reads the port's framing off its pseudo-terminal as it takes the bytes: "hex letters".
std::string SerialPeer::Receive(size_t count, uint32_t timeoutMs, std::string& parity) {
  std::string answer;
  parity.clear();
  if (!impl_->Ask("RECVP " + std::to_string(count) + " " + std::to_string(timeoutMs), timeoutMs, answer)) return {};
  size_t blank = answer.find(' ');
  std::string bytes = Unhex(answer.substr(0, blank));
  if (blank != std::string::npos) parity = answer.substr(blank + 1);
  // Cuts or pads the letters to one for each byte, so callers can index both strings alike. Before
  // "::" the name lookup passes over the parameter called parity and finds the namespace.
  parity.resize(bytes.size(), parity::kUnknown);
  return bytes;
}

void SerialPeer::HangUp() {
  std::string answer;
  impl_->Ask("HANGUP", 0, answer);
}

// The broker removes a port with its connection, in its own time: this waits for the name to go.
void SerialPeer::Unplug() {
  if (impl_->socket != INVALID_SOCKET) closesocket(impl_->socket);
  // Keeps the destructor from closing the same handle twice and makes Ask refuse until Replug
  // connects again.
  impl_->socket = INVALID_SOCKET;
  impl_->ready = false;
  std::wstring name = L"\\\\.\\COM" + std::to_wstring(impl_->comNumber);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    // An access of 0 asks neither to read nor to write; the open serves only to see whether the
    // name exists.
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD error = GetLastError();
    // Only "not found" ends the wait early. Any other error, such as a denied open, may mean that
    // the name is still there, so the loop tries again until the 2 seconds are over.
    if (h == INVALID_HANDLE_VALUE && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) break;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    Sleep(10);
  }
}

// A new connection makes the port anew.
bool SerialPeer::Replug() {
  Unplug();
  // Bytes left from the old connection would be taken for the answer to the new OPEN.
  impl_->pending.clear();
  impl_->error.clear();
  impl_->ready = impl_->Connect(platform::GetEnvironmentVar(kBrokerVariable));
  return impl_->ready;
}

// Changes nothing and does not call fn; false tells the test that its check did not run.
bool SerialPeer::AsUnprivilegedUser(unsigned, const std::function<void()>&) { return false; }

}  // namespace vnkm::test
