// The stand-in DIBAL library by itself, called as the vendor's library is called: it writes down
// the records it gets in the 32-bit layout, answers as a test tells it, and can lack an entry.

#include <gtest/gtest.h>

#include <cstring>

#include "common/TestSupport.h"
#include "platform/Library.h"
#include "vendor/StandInRecord.h"
#include "vendor/dibal/DibalStandIn.h"

namespace vnkm {
namespace {

using namespace standin::dibal;

const std::string kFolder = std::string(VNKM_DIBAL_STANDINS) + "/";

class DibalStandIn : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    lib_ = platform::LoadLibraryAt(kFolder + "genuine/Dibalscop.dll", error);
    ASSERT_NE(lib_, nullptr) << error;
  }
  void TearDown() override { platform::FreeLibraryHandle(lib_); }

  test::TempFolder folder_;
  const std::string record_ = folder_.File("record.txt");
  test::ScopedEnvironmentVar recordVar_{kRecordVariable, record_};
  platform::LibraryHandle lib_ = nullptr;
};

TEST_F(DibalStandIn, WritesDownTheItemsInTheirThirtyTwoBitLayoutAndAnswersOk) {
  auto send = reinterpret_cast<ItemsSend2Fn>(platform::LibrarySymbol(lib_, "ItemsSend2"));
  ASSERT_NE(send, nullptr);
  SendParams p{};
  p.host = "10.0.0.1";
  p.port = 3001;
  p.model = "500RANGE";
  p.oneValue = 1;
  Item2 item;
  std::memset(&item, 0, sizeof item);
  item.tag = 'A';
  item.plu = 0x01020304;
  item.price = 1.0;
  item.priceInt = -1;
  item.name1 = "AB";
  const char* answer = send(&p, 1, &item, 1, 0, 0);
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "OK");

  auto lines = standin::ReadLines(record_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"load", "Dibalscop", "genuine"}));
  lines.erase(lines.begin());
  EXPECT_EQ(lines[0], (std::vector<std::string>{"call", "ItemsSend2", "genuine", "mode=1", "count=1", "a5=0", "a6=0"}));
  EXPECT_EQ(lines[1][1], "00000000" "00000000" "00000000" "B90B0000" "00000000" "00000000" "00000000" "01000000"
                         "00000000");
  EXPECT_EQ(standin::TextValue(lines[1], "host"), "10.0.0.1");
  EXPECT_EQ(standin::Value(lines[1], "kind"), "-");
  const std::string image = standin::Unhex(lines[2][1]);
  ASSERT_EQ(image.size(), kItemBytes32);
  EXPECT_EQ(image.substr(0, 12), std::string("A\0\0\0\0\0\0\0\x04\x03\x02\x01", 12));
  EXPECT_EQ(image.substr(16, 8), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
  EXPECT_EQ(image.substr(92, 4), "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(standin::TextValue(lines[2], "name1"), "AB");
  EXPECT_EQ(standin::Value(lines[2], "long"), "-");
  EXPECT_EQ(lines[3], (std::vector<std::string>{"answer", standin::Hex("OK")}));
}

TEST_F(DibalStandIn, AnswersTheTextATestSetsOrNone) {
  auto send = reinterpret_cast<RegistersSendFn>(platform::LibrarySymbol(lib_, "RegistersSend"));
  ASSERT_NE(send, nullptr);
  SendParams p{};
  const char* reg = "Z0";
  {
    test::ScopedEnvironmentVar answer(kAnswerVariable, "Timeout");
    EXPECT_STREQ(send(&p, 1, &reg, 1, 0, 0), "Timeout");
  }
  {
    test::ScopedEnvironmentVar answer(kAnswerVariable, kNoAnswer);
    EXPECT_EQ(send(&p, 1, &reg, 1, 0, 0), nullptr);
  }
  auto lines = standin::ReadLines(record_);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], (std::vector<std::string>{"register", standin::TextHex("Z0")}));
}

TEST(DibalStandInBuilds, EachLacksTheEntryPointItIsNamedFor) {
  for (const char* missing : {"DataSend", "ItemsSend2", "RegistersSend", "ReadRegister", "CancelReadRegister"}) {
    std::string error;
    auto lib = platform::LoadLibraryAt(kFolder + "without-" + missing + "/Dibalscop.dll", error);
    ASSERT_NE(lib, nullptr) << missing << ": " << error;
    for (const char* entry : {"DataSend", "ItemsSend2", "RegistersSend", "ReadRegister", "CancelReadRegister"}) {
      EXPECT_EQ(platform::LibrarySymbol(lib, entry) == nullptr, std::strcmp(entry, missing) == 0)
          << missing << " build, " << entry;
    }
    platform::FreeLibraryHandle(lib);
  }
}

}  // namespace
}  // namespace vnkm
