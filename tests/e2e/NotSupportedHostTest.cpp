// What a driver class lacks, as a host meets it: with the device switched on, each operation the
// class does not have answers error 12 and sends nothing to the scale. One row of the table per
// driver class, and the base class that the rows without a driver of their own get today.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/LogFixture.h"
#include "emulators/caslp15/CasLp15Emulator.h"
#include "emulators/caslp16/CasLp16Emulator.h"
#include "e2e/HostSuite.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using host::Outcome;

constexpr int kCom = 210;
constexpr int32_t kPort = 1000 + kCom;
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x8004100C);

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }

// The far end of a row: the scale that the row's driver, or the base class, would talk to.
enum class Peer { CasLp15Serial, CasLp16Serial, CasLp16Tcp };

struct Row {
  int32_t model;
  const char* driver;  // for the test's name
  Peer peer;
  bool network;
  std::vector<std::string> lacking;
  // A model whose status the far scale answers, and the bytes that status sends: after the
  // operations above, the scale must have received those bytes and nothing before them.
  int32_t probeModel;
  const char* probeBytes;
};

void PrintTo(const Row& row, std::ostream* os) { *os << "model " << row.model << " (" << row.driver << ")"; }

const std::vector<std::string> kBaseLacks = {"ReadWare",         "WriteWare",      "WriteMessage",  "WriteSpecialOffer",
                                             "GetDeviceMetrics", "ReadGrandTotal", "ClearAllTotal", "ClearPLUTotal",
                                             "ClearPLU",         "SetDate",        "SetTime",       "GetStatus"};
const std::vector<std::string> kCasLp15Lacks = {"WriteSpecialOffer", "ReadGrandTotal", "ClearAllTotal", "ClearPLUTotal",
                                                "ClearPLU",          "SetDate",        "SetTime"};
const std::vector<std::string> kCasLp16Lacks = {"WriteSpecialOffer", "ClearPLU", "GetDeviceMetrics"};
const std::vector<std::string> kMassaKLacks = {"WriteSpecialOffer", "GetDeviceMetrics", "ReadGrandTotal", "ClearAllTotal",
                                               "ClearPLUTotal",     "ClearPLU",         "SetDate",        "SetTime"};
// With no address set: an operation that reached for the network would fail with no connection.
const std::vector<std::string> kDigiLacks = {"WriteSpecialOffer", "GetDeviceMetrics", "ReadGrandTotal", "ClearAllTotal",
                                             "ClearPLUTotal",     "SetDate",          "SetTime"};

std::vector<std::string> With(std::vector<std::string> list, const std::string& more) {
  list.push_back(more);
  return list;
}

const Row kRows[] = {
    // The driver object answers the metrics itself for every row but 1.
    {0, "TCASLP15", Peer::CasLp15Serial, false, With(kCasLp15Lacks, "GetDeviceMetrics"), 0, "A5"},
    {1, "TCASLP15", Peer::CasLp15Serial, false, kCasLp15Lacks, 1, "A5"},
    {2, "TCASLP16_RS", Peer::CasLp16Serial, false, kCasLp16Lacks, 2, "01"},
    {4, "TCASLP16_TCP", Peer::CasLp16Tcp, true, kCasLp16Lacks, 4, "01"},
    // Any scale on the line shows that nothing was sent; the CAS-LP v.1.5 one answers the probe.
    {3, "TMASSAK", Peer::CasLp15Serial, false, kMassaKLacks, 0, "A5"},
    {5, "TDIGI300_TCP", Peer::CasLp15Serial, true, kDigiLacks, 0, "A5"},
};

using host::Text;

class NotSupported : public testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    const Row& row = GetParam();
    if (row.peer == Peer::CasLp15Serial) {
      scale_ = std::make_unique<emu::CasLp15Emulator>(emu::MakeSerialPeerLink(kCom));
    } else {
      scale_ = std::make_unique<emu::CasLp16Emulator>(row.peer == Peer::CasLp16Tcp ? emu::MakeTcpLink(0)
                                                                                   : emu::MakeSerialPeerLink(kCom));
    }
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 100;  // nothing here waits for a second part
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    // The serial port first, while a serial model is set: row 1 takes no port of its own, and the
    // base class opens the serial device whatever its row.
    Outcome o = Check(Obj().put_PortNumber(kPort));
    if (o.Ok()) o = Check(Obj().put_Model(row.model));
    if (o.Ok() && row.network) o = Check(Obj().put_PortNumber(99));
    if (o.Ok() && row.peer == Peer::CasLp16Tcp) {
      Text a(scale_->Address());
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    host_.reset();
    scale_.reset();
  }

  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // Each operation as a host calls it, with what it needs set beforehand.
  Outcome Call(const std::string& name) {
    LONG unused = 0;
    if (name == "ReadWare") {
      Outcome o = Check(Obj().put_PLU(1));
      return o.Ok() ? Check(Obj().ReadWare(&unused)) : o;
    }
    if (name == "WriteWare") {
      host::Goods goods;
      goods.PLU = 1;
      goods.Name1 = "Tea";
      return host_->WriteGoods(goods);
    }
    if (name == "WriteMessage") return host_->WriteMessage(1, {"a"});
    if (name == "GetDeviceMetrics") {
      LONG p = -1, t = -1, m = -1, d = -1, ma = -1, mi = -1, cp = -1, b = -1, value = 0;
      BSTR description = nullptr;
      Outcome o = Check(Obj().GetDeviceMetrics(&p, &t, &m, &d, &ma, &mi, &cp, &b, &description, &value));
      SysFreeString(description);
      return o;
    }
    if (name == "SetDate" || name == "SetTime") {
      for (auto put : {&IVN8::put_Day, &IVN8::put_Month, &IVN8::put_Hour, &IVN8::put_Minute, &IVN8::put_Second}) {
        Outcome o = Check((Obj().*put)(1));
        if (!o.Ok()) return o;
      }
      Outcome o = Check(Obj().put_Year(2024));
      if (!o.Ok()) return o;
      return Check(name == "SetDate" ? Obj().SetDate(&unused) : Obj().SetTime(&unused));
    }
    if (name == "ClearPLUTotal") {
      Outcome o = Check(Obj().put_FirstRecord(1));
      if (o.Ok()) o = Check(Obj().put_LastRecord(2));
      return o.Ok() ? Check(Obj().ClearPLUTotal(&unused)) : o;
    }
    static const std::map<std::string, HRESULT (STDMETHODCALLTYPE IVN8::*)(LONG*)> plain = {
        {"WriteSpecialOffer", &IVN8::WriteSpecialOffer},
        {"ReadGrandTotal", &IVN8::ReadGrandTotal},
        {"ClearAllTotal", &IVN8::ClearAllTotal},
        {"ClearPLU", &IVN8::ClearPLU},
        {"GetStatus", &IVN8::GetStatus},
    };
    auto it = plain.find(name);
    if (it == plain.end()) return Outcome{E_NOTIMPL, "no such operation in the test: " + name};
    return Check((Obj().*(it->second))(&unused));
  }

  static host::HostSuite suite_;
  std::unique_ptr<emu::Emulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
};

host::HostSuite NotSupported::suite_;

INSTANTIATE_TEST_SUITE_P(Rows, NotSupported, testing::ValuesIn(kRows), [](const testing::TestParamInfo<Row>& info) {
  return "Model" + std::to_string(info.param.model) + "_" + info.param.driver;
});

TEST_P(NotSupported, EachLackingOperationIsErrorTwelveAndSendsNothing) {
  const Row& row = GetParam();
  for (const auto& name : row.lacking) {
    SCOPED_TRACE(name);
    Outcome o = Call(name);
    EXPECT_EQ(Code(o.hr), Code(kNotSupported)) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  if (row.peer == Peer::CasLp16Tcp) {
    // Not even a connection was opened for them.
    EXPECT_EQ(test::CountLinesEndingWith(suite_.Log(), "TCPConnect " + scale_->Address()), 0);
  }
  // The bytes of a status the scale answers come first on its line: nothing went before them.
  Outcome o = Check(Obj().put_Model(row.probeModel));
  ASSERT_TRUE(o.Ok()) << o.Text();
  LONG unused = 0;
  o = Check(Obj().GetStatus(&unused));
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(emu::Hex(scale_->Log().FromDriver()), row.probeBytes);
}

}  // namespace
}  // namespace vnkm
