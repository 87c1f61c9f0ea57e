// The wait the CAS-LP v.1.6 network driver is built with, as a host with default settings meets
// it: a scale that stays silent makes the call last three waits of 3 s, each logged in the
// module's log. This test waits for real.

#include <gtest/gtest.h>

#include <chrono>

#include "common/LogFixture.h"
#include "emulators/caslp16/CasLp16Emulator.h"
#include "e2e/HostSuite.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using host::Outcome;
using std::chrono::milliseconds;

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }

class TcpTimeOuts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  static host::HostSuite suite_;
};

host::HostSuite TcpTimeOuts::suite_;

TEST_F(TcpTimeOuts, CasLp16ReadGivesUpAfterThreeWaitsOfThreeSeconds) {
  emu::CasLp16Emulator scale(emu::MakeTcpLink(0));
  ASSERT_TRUE(scale.Ready()) << scale.Error();
  scale.Start();
  host::ScaleHost host;
  ASSERT_TRUE(host.Open(VNKM_MODULE_PATH)) << host.Error();
  IVN8& obj = host.Object();
  Outcome o = host.Check(obj.put_Model(4));
  if (o.Ok()) o = host.Check(obj.put_PortNumber(99));
  if (o.Ok()) {
    std::u16string address = platform::Utf8ToUtf16(scale.Address());
    BSTR a = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(address.data()), static_cast<UINT>(address.size()));
    o = host.Check(obj.put_ScaleAddress(a));
    SysFreeString(a);
  }
  if (o.Ok()) o = host.Check(obj.put_DeviceEnabled(VARIANT_TRUE));
  ASSERT_TRUE(o.Ok()) << o.Text();
  // Connected and answered once: what follows is the read's wait alone.
  o = host.GetStatus();
  ASSERT_TRUE(o.Ok()) << o.Text();

  std::vector<emu::Fault> faults;
  std::string error;
  ASSERT_TRUE(emu::ParseFaults("echo silence", faults, error)) << error;
  scale.AddFaults(faults);
  auto start = std::chrono::steady_clock::now();
  o = host.GetStatus();
  auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(Code(o.hr), Code(static_cast<HRESULT>(0x800417DA))) << o.Text();
  EXPECT_EQ(o.description, "Весы не готовы к обмену информацией");
  EXPECT_GE(elapsed, milliseconds(3 * 3000 * 9 / 10));
  EXPECT_LE(elapsed, milliseconds(3 * 3000 + 3000));
  EXPECT_EQ(test::CountLinesEndingWith(suite_.Log(), "CASLP16: Read 0"), 3);
}

}  // namespace
}  // namespace vnkm
