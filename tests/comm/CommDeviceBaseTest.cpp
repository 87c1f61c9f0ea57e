/*
 * Drives TCommDeviceBase through two small devices, one that overrides the hooks and fakes its
 * transfers, and one that leaves them to the base. Setters are judged by the begin and end calls
 * recorded, transfers by the error raised when fewer bytes move than were asked for. The fixture
 * supplies the process log and a clock that tests control, so log lines can be compared to the
 * character.
 */
#include <gtest/gtest.h>

#include <vector>

#include "comm/CUComm.h"
#include "comm/CUCommCOMtypes.h"
#include "common/LogFixture.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::Ru;
using test::SplitLines;

// A device that records what the base asks of it.
class RecordingDevice : public TCommDeviceBase {
 public:
  RecordingDevice() : TCommDeviceBase(ptCOM) {}
  ~RecordingDevice() override = default;

  // The call is recorded before the refusal, so it shows in the list either way. The exception
  // leaves the setter before EndChange and before the new value is stored.
  void BeginChange(uint8_t category) override {
    calls.push_back("begin " + std::to_string(category));
    if (refuse) RaiseCommError("refused");
  }
  void EndChange(uint8_t category) override { calls.push_back("end " + std::to_string(category)); }
  bool GetDeviceEnabled() override { return open; }
  void GetName(std::string& name) override { name = "REC"; }
  TPortType GetDevicePortType() override { return ptCOM; }
  void Open(bool) override { open = true; }
  void Close() override { open = false; }
  // Reports at most the available count and leaves the buffer alone; a short answer is what
  // ReadExact has to notice. The supply is never used up.
  int32_t Read(void* buffer, int32_t count) override { return std::min(count, available); }
  // Claims to have written shortBy bytes fewer than asked.
  int32_t Write(const void*, int32_t count) override { return count - shortBy; }

  std::vector<std::string> calls;
  bool refuse = false;
  bool open = false;
  int32_t available = 0;
  int32_t shortBy = 0;
};

// The base's own defaults, where a device overrides nothing.
class BareDevice : public TCommDeviceBase {
 public:
  BareDevice() : TCommDeviceBase(ptCOM) {}
  bool GetDeviceEnabled() override { return false; }
  void GetName(std::string& name) override { name.clear(); }
  TPortType GetDevicePortType() override { return ptCOM; }
  void Close() override {}
};

class CommDeviceBase : public test::ProcessLogTest {};

// Five settings change, one from each category: 2 for the baud rate, then 0, 1, 3, and 4 for the
// port number. The repeated baud rate and port number add no pair to the list.
TEST_F(CommDeviceBase, SettersRunTheirCategoryOnlyOnChange) {
  RecordingDevice device;
  device.SetBaudRate(6);
  device.SetBaudRate(6);
  device.SetReadTimeOut(3000);
  device.SetInBufferSize(4096);
  device.SetExtraParam2(1);
  device.SetPortNumber(1005);
  device.SetPortNumber(1005);
  EXPECT_EQ(device.calls, (std::vector<std::string>{"begin 2", "end 2", "begin 0", "end 0", "begin 1", "end 1",
                                                    "begin 3", "end 3", "begin 4", "end 4"}));
  // The port number line is written on every call, changed or not.
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "PortNumber := 1005"), 2);
}

TEST_F(CommDeviceBase, RefusedChangeKeepsTheOldValue) {
  RecordingDevice device;
  device.SetParity(2);
  device.refuse = true;
  EXPECT_THROW(device.SetParity(3), EDriverError);
  EXPECT_EQ(device.Parity(), 2);
  EXPECT_THROW(device.SetPortNumber(7), EDriverError);
  // Still the starting value, as no port number was accepted before the refusal.
  EXPECT_EQ(device.PortNumber(), 0);
}

TEST_F(CommDeviceBase, ExactTransfersFailWithNoConnection) {
  RecordingDevice device;
  char buffer[8] = {};
  device.available = 3;
  // Exactly as many bytes as are available is enough, and a request for none succeeds too.
  EXPECT_NO_THROW(device.ReadExact(buffer, 3));
  EXPECT_NO_THROW(device.ReadExact(buffer, 0));
  // The plus turns each lambda into a plain function pointer, giving both the one type the list
  // needs. The read asks for 5 bytes and gets 3.
  for (auto transfer : {+[](RecordingDevice& d, char* b) { d.ReadExact(b, 5); },
                        +[](RecordingDevice& d, char* b) {
                          // The write of 5 bytes reports 4.
                          d.shortBy = 1;
                          d.WriteExact(b, 5);
                        }}) {
    try {
      transfer(device, buffer);
      FAIL() << "no error";
    } catch (const EDriverError& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
      EXPECT_EQ(e.Message(), Ru("Нет связи"));  // no further text
    }
  }
}

TEST_F(CommDeviceBase, BaseTransfersAreNotSupported) {
  BareDevice device;
  char buffer[1];
  try {
    device.Read(buffer, 1);
    FAIL();
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x800410C7u);
    EXPECT_EQ(e.Message(), Ru("Internal: Не поддерживается этим классом устройства (Comm)"));
  }
  EXPECT_THROW(device.Write(buffer, 1), EDriverError);
  EXPECT_FALSE(device.WaitForData(10));
  // The base has no data to wait for, so it sleeps through the whole wait before answering false;
  // the argument 10 comes to 100 on the clock.
  EXPECT_EQ(clock_.Slept(), 100u);
  uint8_t properties[64];
  // A non-zero byte is planted first, so the 0 afterwards shows that the call cleared it.
  properties[5] = 7;
  device.GetProperties(properties);
  EXPECT_EQ(properties[5], 0);
}

TEST_F(CommDeviceBase, EnablingLogsAndOpensOnlyOnChange) {
  RecordingDevice device;
  device.SetDeviceEnabled(true);
  device.SetDeviceEnabled(true);
  EXPECT_TRUE(device.open);
  device.SetDeviceEnabled(false);
  EXPECT_FALSE(device.open);
  // Two switch-on calls but one line: a call that changes nothing writes nothing.
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "DeviceEnabled := 1"), 1);
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "DeviceEnabled := 0"), 1);
}

TEST_F(CommDeviceBase, CreationAndDestructionLines) {
  {
    // The inner block ends the device's life before the log is read, so the destruction lines are
    // already in it.
    RecordingDevice device;
    device.SetPortNumber(1001);
  }
  auto lines = SplitLines(LogContent());
  // Lines are counted from the end, and n - 7 would wrap around if there were fewer than seven.
  // Line n - 6, written by SetPortNumber, is not compared.
  ASSERT_GE(lines.size(), 7u);
  const std::string stamp = "26.12.2026 09:05:07.042 ";
  size_t n = lines.size();
  EXPECT_EQ(lines[n - 7], stamp + "0000001000 " + Ru("Создание объекта \"COM0\""));
  // Between the stamped creation and final lines, these carry 24 blanks in place of the stamp,
  // which has the same width.
  EXPECT_EQ(lines[n - 5], std::string(24, ' ') + "0000000000 Comm.Destroy...");
  EXPECT_EQ(lines[n - 4], std::string(24, ' ') + "0000000000 Comm.StopWaitThread...");
  EXPECT_EQ(lines[n - 3], std::string(24, ' ') + "0000000000 Comm.WaitThread stopped");
  EXPECT_EQ(lines[n - 2], std::string(24, ' ') + "0000000000 Comm.Closed");
  // The name follows the port number: COM0 at creation, COM1 once 1001 has been set.
  EXPECT_EQ(lines[n - 1], stamp + "0000000000 " + Ru("Объект \"COM1\" разрушен"));
}

}  // namespace
}  // namespace vnkm
