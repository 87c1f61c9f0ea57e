// The waits the serial drivers are built with, as a host with default settings meets them: the
// serial device logs each change of its time-outs into the module's log, and a scale that stays
// silent makes the call last the driver's wait. These tests wait for real.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "common/LogFixture.h"
#include "emulators/caslp15/CasLp15Emulator.h"
#include "emulators/caslp16/CasLp16Emulator.h"
#include "e2e/HostSuite.h"
#include "host/ScaleHost.h"

namespace vnkm {
namespace {

using host::Outcome;
using std::chrono::milliseconds;

constexpr int kCom = 200;
constexpr int32_t kPort = 1000 + kCom;

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }

// How long a call took, in real time.
milliseconds Timed(const std::function<void()>& call) {
  auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// A wait of timeOut, give or take what a loaded machine adds.
testing::AssertionResult Lasted(milliseconds elapsed, milliseconds timeOut) {
  if (elapsed >= timeOut * 9 / 10 && elapsed <= timeOut + milliseconds(2000)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the call took " << elapsed.count() << " ms, the wait is " << timeOut.count()
                                     << " ms";
}

class SerialTimeOuts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  // The read time-out of the device's last "Обновление таймаутов" line in the module's log; -1
  // when there is none.
  static int LastReadTimeOut() {
    const std::string head = test::Ru("Обновление таймаутов: ");
    const std::string field = "ReadTimeOut = ";
    int value = -1;
    for (const auto& line : test::SplitLines(suite_.Log())) {
      size_t at = line.find(head);
      if (at == std::string::npos) continue;
      at = line.find(field, at);
      if (at != std::string::npos) value = std::atoi(line.c_str() + at + field.size());
    }
    return value;
  }

  static host::HostSuite suite_;
};

host::HostSuite SerialTimeOuts::suite_;

// The CAS-LP v.1.5 driver waits 3 s for each whole reply, set at the handshake.
TEST_F(SerialTimeOuts, CasLp15WaitsThreeSecondsForAReply) {
  emu::CasLp15Emulator scale(emu::MakeSerialPeerLink(kCom));
  ASSERT_TRUE(scale.Ready()) << scale.Error();
  scale.Start();
  host::ScaleHost host;
  ASSERT_TRUE(host.Open(VNKM_MODULE_PATH)) << host.Error();
  Outcome o = host.Connect(0, kPort);
  ASSERT_TRUE(o.Ok()) << o.Text();
  o = host.GetStatus();
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(LastReadTimeOut(), 3000);

  std::vector<emu::Fault> faults;
  std::string error;
  ASSERT_TRUE(emu::ParseFaults("handshake silence", faults, error)) << error;
  scale.AddFaults(faults);
  milliseconds elapsed = Timed([&] { o = host.GetStatus(); });
  EXPECT_EQ(Code(o.hr), Code(static_cast<HRESULT>(0x80041001))) << o.Text();
  EXPECT_EQ(o.description, "Нет связи");
  EXPECT_TRUE(Lasted(elapsed, milliseconds(3000)));
}

// The CAS-LP v.1.6 serial driver waits 500 ms for each read, set at the selection.
TEST_F(SerialTimeOuts, CasLp16SelectionWaitsHalfASecond) {
  emu::CasLp16Emulator scale(emu::MakeSerialPeerLink(kCom));
  ASSERT_TRUE(scale.Ready()) << scale.Error();
  scale.Start();
  host::ScaleHost host;
  ASSERT_TRUE(host.Open(VNKM_MODULE_PATH)) << host.Error();
  Outcome o = host.Connect(2, kPort);
  ASSERT_TRUE(o.Ok()) << o.Text();
  o = host.GetStatus();
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(LastReadTimeOut(), 500);

  std::vector<emu::Fault> faults;
  std::string error;
  ASSERT_TRUE(emu::ParseFaults("echo silence", faults, error)) << error;
  scale.AddFaults(faults);
  milliseconds elapsed = Timed([&] { o = host.GetStatus(); });
  EXPECT_EQ(Code(o.hr), Code(static_cast<HRESULT>(0x80041001))) << o.Text();
  EXPECT_EQ(o.description, "Нет связи");
  EXPECT_TRUE(Lasted(elapsed, milliseconds(500)));
}

}  // namespace
}  // namespace vnkm
