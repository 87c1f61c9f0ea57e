#pragma once
// The test's own end of an emulated Штрих-Принт scale's line, in raw bytes: the serial port or a
// UDP socket, the frames of both generations, and the records the tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "emulators/Emulator.h"
#include "emulators/shtrih/ShtrihRecord.h"
#include "platform/File.h"
#include "platform/Platform.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

namespace vnkm::shtrihtest {

using emu::Hex;
using Goods = emu::ShtrihGoods;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a reply may take to come whole, and how long a line must stay quiet to count as silent.
inline constexpr uint32_t kReplyWaitMs = 1000;
inline constexpr uint32_t kQuietMs = 150;

// Bytes from hex text: "02 01 12".
inline std::string H(const std::string& hex) {
  std::istringstream in(hex);
  std::string out, pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

inline const std::string kPassword = H("37 32 35 31");  // "7251"

inline std::string Blanks(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

inline int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// PLU 4000 with its numbers at the top of their fields: item code FFFFFFFF, price 123.45, shelf
// life 999, tare 100 g, group 65535, message 7, packed; "Сыр" in Windows-1251 and a name of 28.
inline const std::string kName1 = Blanks("\xD1\xFB\xF0", 28);
inline const std::string kName2 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";
inline const std::string kRecord4000 = H("A0 0F  FF FF FF FF") + kName1 + kName2 +
                                H("39 30 00 00  E7 03  64 00  FF FF  07 00  80  20 20 20 20  00 00 00");

inline Goods Goods4000() {
  Goods g;
  g.plu = 4000;
  g.itemCode = 0xFFFFFFFF;
  g.name1 = kName1;
  g.name2 = kName2;
  g.price = 12345;
  g.shelfLife = 999;
  g.tare = 100;
  g.group = 65535;
  g.message = 7;
  g.flags = 0x80;
  return g;
}

inline uint8_t Xor(const std::string& bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

// The frame the driver sends for body (the command and its data), on each line.
inline std::string SerialFrame(const std::string& body) {
  std::string lenAndBody = std::string(1, static_cast<char>(body.size())) + body;
  return "\x02" + lenAndBody + std::string(1, static_cast<char>(Xor(lenAndBody)));
}
// Built step by step: the one-expression form trips GCC 12's restrict warning at -O3.
inline std::string Datagram(const std::string& body) {
  std::string d(1, '\x02');
  d += static_cast<char>(body.size());
  return d + body;
}

template <class Scale, int kCom>
class ShtrihRawTest : public testing::Test {
 protected:
  using Line = typename Scale::Line;

  void TearDown() override {
    port_.Close();
    client_.Close();
    scale_.reset();
  }

  void Start(Line line) {
    line_ = line;
    scale_ = std::make_unique<Scale>(line == Line::Serial ? emu::MakeSerialPeerLink(kCom) : emu::MakeUdpLink(0),
                                               line);
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
    scale_->Start();
    if (line == Line::Serial) {
      ASSERT_TRUE(port_.Open(kCom)) << platform::LastErrorCode();
      platform::SerialDcb d;
      d.BaudRate = 9600;
      d.Flags = platform::kDcbBinary;
      d.XonChar = 17;  // a DCB with equal XON and XOFF characters is refused
      d.XoffChar = 19;
      ASSERT_TRUE(port_.SetState(d));
    } else {
      ASSERT_TRUE(client_.Open("127.0.0.1", ScalePort()));
    }
  }

  uint16_t ScalePort() const {
    std::string address = scale_->Address();
    return static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  }

  // Serial.
  bool Send(const std::string& bytes) {
    uint32_t done = 0;
    return port_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done) && done == bytes.size();
  }
  std::string Receive(size_t count, uint32_t waitMs = kReplyWaitMs) {
    platform::SerialTimeouts t;
    t.ReadTotalTimeoutConstant = waitMs;
    t.WriteTotalTimeoutConstant = 500;
    if (!port_.SetTimeouts(t)) return "(no time-outs)";
    std::string bytes(count, '\0');
    uint32_t done = 0;
    port_.Read(bytes.data(), static_cast<uint32_t>(count), done);
    bytes.resize(done);
    return bytes;
  }
  // A reply frame, read by its LEN.
  std::string ReceiveFrame() {
    std::string head = Receive(2);
    if (head.size() < 2) return head;
    return head + Receive(static_cast<uint8_t>(head[1]) + 1u);
  }
  std::string Quiet() { return Hex(line_ == Line::Serial ? Receive(1, kQuietMs) : ReceiveDatagram(kQuietMs)); }

  // UDP.
  void SendDatagram(const std::string& bytes) {
    EXPECT_EQ(client_.Send(bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  }
  std::string ReceiveDatagram(uint32_t waitMs = kReplyWaitMs) {
    client_.SetReceiveTimeout(waitMs);
    std::string buffer(1024, '\0');
    int64_t n = client_.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()));
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
  }

  // One whole exchange as the driver has it, in hex: serial, the frame, the scale's 06 and its
  // reply frame, then the driver's 06; UDP, the datagram and the reply datagram.
  std::string Exchange(const std::string& bytes) {
    if (line_ == Line::Udp) {
      SendDatagram(bytes);
      return Hex(ReceiveDatagram());
    }
    if (!Send(bytes)) return "(not sent)";
    std::string got = Receive(1);
    if (got == "\x06") got += ReceiveFrame();
    Send("\x06");
    return Hex(got);
  }

  // The body of the reply to body (echo, error byte, data), its framing checked on the way.
  std::string Ask(const std::string& body) {
    if (line_ == Line::Udp) {
      SendDatagram(Datagram(body));
      std::string reply = ReceiveDatagram();
      EXPECT_GE(reply.size(), 2u);
      if (reply.size() < 2) return "(no reply)";
      EXPECT_EQ(reply[0], '\x02');
      EXPECT_EQ(static_cast<uint8_t>(reply[1]), reply.size() - 2);
      return Hex(reply.substr(2));
    }
    EXPECT_TRUE(Send(SerialFrame(body)));
    EXPECT_EQ(Hex(Receive(1)), "06");
    std::string frame = ReceiveFrame();
    Send("\x06");
    EXPECT_GE(frame.size(), 3u);
    if (frame.size() < 3) return "(no reply)";
    EXPECT_EQ(frame[0], '\x02');
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), frame.size() - 3);
    EXPECT_EQ(Xor(frame.substr(1, frame.size() - 2)), static_cast<uint8_t>(frame.back())) << Hex(frame);
    return Hex(frame.substr(2, frame.size() - 3));
  }

  // A command with the password.
  std::string Command(uint8_t command, const std::string& data = {}) {
    return Ask(std::string(1, static_cast<char>(command)) + kPassword + data);
  }

  Line line_ = Line::Serial;
  std::unique_ptr<Scale> scale_;
  platform::SerialPort port_;
  platform::UdpSocket client_;
};

}  // namespace vnkm::shtrihtest
