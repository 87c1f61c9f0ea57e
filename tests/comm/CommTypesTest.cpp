/*
 * Pins the lookup tables and conversions that turn stored settings into line values: port numbers
 * to kinds, baud codes to table indexes, option and event sets to bit masks. Settings are kept as
 * small indexes or enum positions, so a reordered table would silently change what a stored number
 * means; the tests therefore fix order and size as well as values. Most of it is pure calculation
 * that needs no port, and the last test checks the error used for communication failures.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "comm/CUCommCOMtypes.h"
#include "comm/CUCommTypes.h"
#include "common/LogFixture.h"
#include "platform/SerialPort.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::ExpectIllegal;
using test::Ru;

TEST(PortNumbers, KindsOfTheHostsNumbers) {
  // The rows take both ends of each range: 1 to 32 are COM ports directly, 33 to 64 are LPT, and
  // 1001 to 1256 are COM ports again after subtracting 1000, so 1256 is COM256. From 1000000 up to
  // the largest 32-bit value the kind is a TCP server. The COM index is 0 for kinds that are not
  // COM.
  const struct {
    int32_t number;
    TPortType type;
    int32_t com;
  } known[] = {
      {1, ptCOM, 1},        {32, ptCOM, 32},        {33, ptLPT, 0},         {64, ptLPT, 0},
      {65, ptUSB, 0},       {99, ptTCPClient, 0},   {100, ptKeyboard, 0},   {101, ptTCPServer, 0},
      {102, ptIRCommClient, 0}, {103, ptIRCommServer, 0}, {110, ptUDP, 0}, {1001, ptCOM, 1},
      {1256, ptCOM, 256},   {1000000, ptTCPServer, 0}, {2147483647, ptTCPServer, 0},
  };
  for (const auto& c : known) {
    SCOPED_TRACE(c.number);
    TPortType type = ptUDP;
    EXPECT_TRUE(PortNumberToPortType(c.number, type));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(GetPortType(c.number), c.type);
    EXPECT_EQ(PortNumberToComIndex(c.number), c.com);
  }
  // Mostly the neighbours of valid numbers, such as 1000 and 1257 around the second COM range. The
  // lookup returns false and still overwrites its output with ptCOM, which the ptUDP start value
  // makes visible; GetPortType raises for the same numbers.
  for (int32_t number : {0, -1, 66, 98, 104, 109, 111, 1000, 1257, 999999, INT32_MIN}) {
    SCOPED_TRACE(number);
    TPortType type = ptUDP;
    EXPECT_FALSE(PortNumberToPortType(number, type));
    EXPECT_EQ(type, ptCOM);
    EXPECT_EQ(PortNumberToComIndex(number), 0);
    ExpectIllegal([number] { GetPortType(number); });
  }
  EXPECT_EQ(PortTypeName(ptKeyboard), Ru("Клавиатура"));
  EXPECT_EQ(PortTypeName(ptTCPClient), Ru("TCP/IP (клиент)"));
  EXPECT_EQ(PortTypeName(ptUDP), "UDP/IP");
}

TEST(BaudCodes, BothWaysAndTheGaps) {
  // The position is the table index and the value is the code. They part after 5, because codes 6,
  // 8, 11, 15 to 17 and 20 do not exist.
  const int32_t codes[kBaudRateCount] = {0, 1, 2, 3, 4, 5, 7, 9, 10, 12, 13, 14, 18, 19, 21};
  for (int index = 0; index < kBaudRateCount; ++index) {
    EXPECT_EQ(BaudCodeToIndex(codes[index]), index);
    EXPECT_EQ(IndexToBaudCode(index), codes[index]);
  }
  // Rates are looked up by index, not by code: 9600 is index 6 but code 7, and code 6 is refused
  // below.
  EXPECT_EQ(BaudRateValues[6], 9600u);
  EXPECT_EQ(BaudRateValues[14], 256000u);
  for (int32_t code : {6, 8, 11, 15, 16, 17, 20, 22, -1, 1000}) {
    SCOPED_TRACE(code);
    ExpectIllegal([code] { BaudCodeToIndex(code); });
  }
  // 15 equals the table size, the first index past its end.
  ExpectIllegal([] { IndexToBaudCode(15); });
  ExpectIllegal([] { IndexToBaudCode(-1); });
}

// Every mask of the line tables against its value and the line-setting flags it stands for; the
// members' order is pinned too, since the options are applied in it and the sets count by it.
TEST(LineTables, OptionMasksAreTheirLineFlags) {
  using namespace platform;
  const struct {
    TCommDeviceCOMOption option;
    int order;
    uint32_t mask;
    uint32_t flags;
  } options[] = {
      {coParityCheck, 0, 0x0002, kDcbParity},
      {coDsrSensitivity, 1, 0x0040, kDcbDsrSensitivity},
      {coIgnoreXOff, 2, 0x0080, kDcbTXContinueOnXoff},
      {coErrorChar, 3, 0x0400, kDcbErrorChar},
      {coNullStrip, 4, 0x0800, kDcbNull},
      {coCTS, 5, 0x1004, kDcbOutxCtsFlow | kDcbRtsControlEnable},
      {coDSR, 6, 0x0018, kDcbOutxDsrFlow | kDcbDtrControlEnable},
      {coSoftware, 7, 0x0100, kDcbOutX},
      {coRTSControl, 8, 0x1000, kDcbRtsControlEnable},
      {coDTRControl, 9, 0x0010, kDcbDtrControlEnable},
  };
  // An option added without a row here fails at this point instead of going unchecked.
  ASSERT_EQ(std::size(options), static_cast<size_t>(kOptionCount));
  for (const auto& o : options) {
    SCOPED_TRACE(o.order);
    EXPECT_EQ(static_cast<int>(o.option), o.order);
    EXPECT_EQ(OptionMasks[o.option], o.mask);
    // The literal mask and the named line flags must agree. For CTS, 0x0004 for the output flow
    // and 0x1000 for the RTS control make 0x1004.
    EXPECT_EQ(o.flags, o.mask);
  }
}

TEST(LineTables, EventMasksAreTheWin32Events) {
  // Enum order and mask bits are separate numberings: evBreak comes first but has mask 0x40, while
  // evRxChar is at position 6 with mask 0x01. Sets therefore need converting before they can serve
  // as an event mask.
  const struct {
    TCommDeviceCOMEventType event;
    int order;
    uint32_t mask;  // EV_*
  } events[] = {
      {evBreak, 0, 0x40},   {evCts, 1, 0x08},    {evDsr, 2, 0x10},
      {evError, 3, 0x80},   {evRing, 4, 0x100},  {evRlsd, 5, 0x20},
      {evRxChar, 6, 0x01},  {evRxFlag, 7, 0x02}, {evTxEmpty, 8, 0x04},
  };
  ASSERT_EQ(std::size(events), static_cast<size_t>(kEventTypeCount));
  for (const auto& e : events) {
    SCOPED_TRACE(e.order);
    EXPECT_EQ(static_cast<int>(e.event), e.order);
    EXPECT_EQ(EventMasks[e.event], e.mask);
    EXPECT_EQ(EventTypesToMask(SetOf(e.event)), e.mask);
  }
  // Nine event types fill bits 0 to 8, giving 0x1FF. Their masks also cover exactly those bits, so
  // the full set converts to the same number.
  EXPECT_EQ(kAllEventTypes, 0x1FFu);
  EXPECT_EQ(EventTypesToMask(0), 0u);
  EXPECT_EQ(EventTypesToMask(kAllEventTypes), 0x1FFu);
  EXPECT_EQ(EventTypesToMask(SetOf(evRxChar) | SetOf(evBreak)), 0x41u);
}

TEST(LineTables, SettingIndexesToLineValues) {
  EXPECT_EQ(std::vector<uint8_t>(std::begin(ParityValues), std::end(ParityValues)), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(std::vector<uint8_t>(std::begin(StopBitsValues), std::end(StopBitsValues)), (std::vector<uint8_t>{0, 1, 2}));
  // Index 0 stands for 4 data bits, so the line value is the index plus 4. Comparing whole vectors
  // also fixes the table's length.
  EXPECT_EQ(std::vector<uint8_t>(std::begin(DataBitsValues), std::end(DataBitsValues)),
            (std::vector<uint8_t>{4, 5, 6, 7, 8}));
}

class CommError : public test::ProcessLogTest {};

TEST_F(CommError, IsErrorThreeWithTheCallersText) {
  try {
    RaiseCommError("any reason");
    FAIL();
  } catch (const EDriverError& e) {
    // The same code a device gives for an unavailable port, so callers need the text to tell the
    // reasons apart.
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041003u);
    EXPECT_EQ(e.Message(), "any reason");
  }
}

}  // namespace
}  // namespace vnkm
