// The ВПМ drivers against the emulated scale, on a serial line and over TCP with the presence
// poll: what the scale keeps after each operation, and its faults.

#include <gtest/gtest.h>

#include <memory>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/VN_Type.h"
#include "core/vnWare.h"
#include "drivers/vpm/VpmTestSupport.h"
#include "drivers/vpm/vnScale_MassaK_VPM_RS.h"
#include "drivers/vpm/vnScale_MassaK_VPM_TCP.h"
#include "emulators/vpm/VpmEmulator.h"

namespace vnkm {
namespace {

using emu::Fault;
using emu::FaultKind;
using emu::VpmEmulator;
using vpmtest::ExpectError;

// The family's driver tests use COM30 to COM33 (the emulator's own tests COM29).
constexpr int kCom = 30;
// Given to the drivers as their timeouts in SetUp. There is no injected clock here, so a silent
// scale costs this much real time for each wait.
constexpr uint32_t kWaitMs = 300;

enum class Wire { Serial, Ethernet };

// Most fields depend on the PLU, so a mixed-up record shows. PLU 6 has package type 0, price
// 10.06, item code 1006 and "second" as its second name; PLU 7 has type 1, price 10.07, item code
// 1007 and an empty second name.
TVNCustomWareRec Goods(int32_t plu) {
  TVNCustomWareRec r;
  r.PLU = plu;
  r.PackageType = plu % 2;
  r.Price = 10 + plu / 100.0;
  r.Tare = 0.015;
  r.ShelfLife = 3;
  r.ItemCode = 1000 + plu;
  r.GroupCode = 4;
  r.LabelFont = 1;
  r.ExtraText = "X";
  r.Name1 = test::Ru("Сыр ") + std::to_string(plu);
  r.Name2 = plu % 3 == 0 ? "second" : "";
  return r;
}

// Runs the same tests on both wires: each starts an emulated scale, points a driver at it, works
// through the driver's public calls and then looks at what the emulator has kept.
class VpmScale : public test::ProcessLogTest, public testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = Ethernet() ? VpmEmulator::OnLoopback() : std::make_unique<VpmEmulator>(emu::MakeSerialPeerLink(kCom));
    // A fatal failure here keeps the test body from running, with the emulator's own reason in the
    // message. TearDown still runs and copes with the driver object not having been made.
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    if (Ethernet()) {
      // The model comes first because it decides which driver GetScale returns, and the casts in
      // Tcp and Rs depend on that. The address and the waits are set before the driver is switched
      // on.
      obj_->SetModel(16);
      obj_->SetPortNumber(99);
      obj_->SetScaleAddress(scale_->Address());
      Tcp()->PollTimeOutMs = kWaitMs;
      Tcp()->ReadWaitMs = kWaitMs;
    } else {
      obj_->SetModel(15);
      // Port number 1030 stands for COM30, the port on which the emulator's serial link is opened.
      obj_->SetPortNumber(1000 + kCom);
      Rs()->ReplyTimeOutMs = kWaitMs;
    }
    obj_->SetEnabled(-1);
  }

  // The driver goes first, so that it closes its side while the emulator is still there.
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  static bool Ethernet() { return GetParam() == Wire::Ethernet; }
  // Gives null when the other model is selected. SetUp uses the result unchecked, so it calls this
  // only on the Ethernet branch.
  TMASSAK_VPM_TCP* Tcp() { return dynamic_cast<TMASSAK_VPM_TCP*>(&obj_->GetScale()); }
  TMASSAK_VPM_RS* Rs() { return dynamic_cast<TMASSAK_VPM_RS*>(&obj_->GetScale()); }
  TVNCustomWareRec& Ware() { return obj_->GetWare().Rec(); }
  void Write(const TVNCustomWareRec& r) {
    Ware() = r;
    obj_->WriteWare();
  }
  TVNCustomWareRec Read(int32_t plu) {
    obj_->GetWare().Clear();
    obj_->GetWare().SetPLU(plu);
    obj_->ReadWare();
    return Ware();
  }
  // Compares the scale's own form of a record made by Goods. Package type 1 is kept as 2 and any
  // other as 0, the tare 0.015 as 15, the shelf life 3 as 4320, and the extra text filled to four
  // characters. Tare, shelf life, group and extra text are fixed here, so other records do not
  // fit.
  void ExpectKept(const TVNCustomWareRec& r) {
    const auto g = scale_->Record(static_cast<uint32_t>(r.PLU));
    // Leaves only this helper when the record is missing; the calling test goes on.
    ASSERT_TRUE(g.has_value()) << r.PLU;
    EXPECT_EQ(g->packing, r.PackageType == 1 ? 2 : 0);
    // The price is kept in hundredths. Adding 0.5 before the cut rounds it, so 10.07 gives 1007
    // even if the product falls slightly below that.
    EXPECT_EQ(g->price, static_cast<int32_t>(r.Price * 100 + 0.5));
    EXPECT_EQ(g->tare, 15);
    EXPECT_EQ(g->shelfLife, 3u * 1440);
    EXPECT_EQ(g->itemCode, r.ItemCode);
    EXPECT_EQ(g->group, 4);
    EXPECT_EQ(g->extraText, "X   ");
    EXPECT_EQ(g->name1, r.Name1);
    EXPECT_EQ(g->name2, r.Name2);
  }
  // Each complaint of the emulator becomes a failure of its own, so one run shows them all.
  void ExpectNoComplaints() {
    for (const auto& c : scale_->Complaints()) ADD_FAILURE() << c;
  }

  std::unique_ptr<VpmEmulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

INSTANTIATE_TEST_SUITE_P(Wires, VpmScale, testing::Values(Wire::Serial, Wire::Ethernet),
                         [](const testing::TestParamInfo<Wire>& i) {
                           return i.param == Wire::Ethernet ? "Ethernet" : "Serial";
                         });

// Every record is first checked in the emulator and then through a report, so an error that
// writing and reading share cannot cancel itself out.
TEST_P(VpmScale, RecordsOneByOneAndReadBack) {
  obj_->GetStatus();
  for (int plu = 1; plu <= 3; ++plu) Write(Goods(plu));
  for (int plu = 1; plu <= 3; ++plu) ExpectKept(Goods(plu));
  obj_->BeginReport();
  for (int plu = 1; plu <= 3; ++plu) {
    const TVNCustomWareRec r = Read(plu);
    EXPECT_EQ(r.PackageType, plu % 2);
    EXPECT_DOUBLE_EQ(r.Price, Goods(plu).Price);
    EXPECT_EQ(r.Name1, Goods(plu).Name1);
    EXPECT_EQ(r.Name2, Goods(plu).Name2);
    EXPECT_EQ(r.ShelfLife, 3);
    EXPECT_EQ(r.ItemCode, 1000 + plu);
    EXPECT_EQ(r.Model, Ethernet() ? 16 : 15);
  }
  obj_->EndReport();
  ExpectNoComplaints();
}

TEST_P(VpmScale, BatchReplacesTheGoodsAndReadsBackInPackets) {
  // A record the batch does not contain. It must be gone afterwards, since the file replaces the
  // goods instead of adding to them.
  scale_->SetGoods({.plu = 999, .name1 = "old"});
  obj_->SetClearScale(true);
  obj_->BeginAdd();
  for (int plu = 1; plu <= 60; ++plu) Write(Goods(plu));  // several packets
  obj_->EndAdd();
  EXPECT_EQ(scale_->Plus().size(), 60u);
  EXPECT_FALSE(scale_->Record(999).has_value());
  ExpectKept(Goods(60));
  obj_->BeginReport();
  // PLU 60 is the last record of the last packet, and 31 lies in the middle of the file.
  EXPECT_EQ(Read(60).Name1, Goods(60).Name1);
  EXPECT_EQ(Read(31).ItemCode, 1031);
  ExpectError(2001, "", [&] { Read(999); });
  ExpectNoComplaints();
}

TEST_P(VpmScale, BatchOfSingleRecordsAroundAStatus) {
  obj_->BeginAdd();
  Write(Goods(1));
  obj_->GetStatus();
  Write(Goods(2));
  obj_->EndAdd();
  ExpectKept(Goods(2));
  // The poll is noted under connection 0 and everything else under 1, so a driver that connected
  // anew for the status or the second write would show a higher number.
  if (Ethernet()) {
    for (const auto& h : scale_->History()) EXPECT_EQ(h.connection, h.request == "poll" ? 0 : 1) << h.request;
  }
  ExpectNoComplaints();
}

TEST_P(VpmScale, ClearEmptiesTheScale) {
  Write(Goods(1));
  obj_->ClearPLU();
  EXPECT_TRUE(scale_->Plus().empty());
}

TEST_P(VpmScale, RefusedRecord) {
  scale_->RefusePlu(7);
  ExpectError(2037, "Ошибка записи. Повторите с начала", [&] { Write(Goods(7)); });
  // The refusal concerns that record alone, and the next one goes through without any recovery
  // step.
  Write(Goods(8));
  ExpectKept(Goods(8));
}

TEST_P(VpmScale, FileTheScaleCannotSend) {
  scale_->SetFileUnavailable(true);
  ExpectError(2010, "Весы не готовы к обмену информацией (Запись файла передать невозможно)",
              [&] { obj_->BeginReport(); });
  scale_->SetFileUnavailable(false);
  // Must pass without an error: the failed report leaves the driver usable.
  obj_->GetStatus();
}

// A wrong check is tried again, and the late or stray bytes never answer the next request.
TEST_P(VpmScale, FaultsTheDriverRidesOut) {
  const std::vector<std::vector<Fault>> scripts = {
      {{"record", "reply", FaultKind::Wrong, ""}},
      {{"status", "after", FaultKind::Value, "F8 55 CE 01 00 42 42 00"}},
      {{"file", "reply2", FaultKind::Wrong, ""}},
      {{"read", "reply1", FaultKind::Gap, ""}},
  };
  for (const auto& faults : scripts) {
    SCOPED_TRACE(faults[0].request + "." + faults[0].point);
    // Emptied for each script, so that what is found afterwards was written in this round.
    scale_->ClearGoods();
    // A copy, because the table holds the bytes as hex text and they are converted before the
    // emulator gets them.
    std::vector<Fault> f = faults;
    for (auto& one : f)
      if (!one.bytes.empty()) one.bytes = vpmtest::X(one.bytes);
    scale_->Inject(f);
    // A file fault needs a batch of several packets. The other scripts are all met on the way
    // through two single writes and a report.
    if (faults[0].request == "file") {
      obj_->SetClearScale(true);
      obj_->BeginAdd();
      for (int plu = 1; plu <= 40; ++plu) Write(Goods(plu));
      obj_->EndAdd();
      // The next script writes single records, which are refused outside a batch as long as
      // clearing is on.
      obj_->SetClearScale(false);
      EXPECT_EQ(scale_->Plus().size(), 40u);
    } else {
      Write(Goods(5));
      // The second write follows directly, so stray bytes left by the first would be waiting when
      // it reads its answer.
      Write(Goods(6));
      ExpectKept(Goods(6));
      obj_->BeginReport();
      EXPECT_EQ(Read(5).PLU, 5);
    }
  }
}

TEST_P(VpmScale, FaultsThatFail) {
  struct Case {
    Fault fault;
    int error;
  };
  // No answer and an unreadable answer both give 2012, while a well-formed answer with the wrong
  // code, 40 for a clear, gives 2010.
  const Case cases[] = {
      {{"status", "reply", FaultKind::Silence, ""}, Ethernet() ? 2012 : 2012},
      {{"status", "reply", FaultKind::Garbage, ""}, 2012},
      {{"clear", "reply", FaultKind::Value, vpmtest::X("F8 55 CE 01 00 40 40 00")}, 2010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.request + " " + c.fault.point);
    scale_->Inject({c.fault});
    ExpectError(c.error, "", [&] {
      if (c.fault.request == "clear")
        obj_->ClearPLU();
      else
        obj_->GetStatus();
    });
    // The line is usable again at once.
    obj_->GetStatus();
  }
}

// Shares the fixture but has its own instantiation with Ethernet alone, so these tests do not run
// on the serial wire, where there is neither a poll nor a connection to drop.
class VpmScaleTcp : public VpmScale {};
INSTANTIATE_TEST_SUITE_P(Wires, VpmScaleTcp, testing::Values(Wire::Ethernet),
                         [](const testing::TestParamInfo<Wire>&) { return "Ethernet"; });

TEST_P(VpmScaleTcp, PresencePoll) {
  scale_->Inject({{"poll", "reply", FaultKind::Silence, ""}});
  ExpectError(2010, "Весы не готовы к обмену информацией", [&] { obj_->GetStatus(); });
  // Another sender's datagram is not the scale's answer.
  scale_->Inject({{"poll", "foreign", FaultKind::Value, VpmEmulator::PollReply()},
                  {"poll", "reply", FaultKind::Silence, ""}});
  ExpectError(2010, "", [&] { obj_->GetStatus(); });
  // With the injected faults used up, the same driver must find the scale again.
  obj_->GetStatus();
}

TEST_P(VpmScaleTcp, DropInTheMiddleOfAGoodsFile) {
  scale_->DropAt("file", "data2");
  obj_->SetClearScale(true);
  obj_->BeginAdd();
  for (int plu = 1; plu <= 40; ++plu) Write(Goods(plu));
  ExpectError(2012, "", [&] { obj_->EndAdd(); });
  // The connection broke in the second packet, and the scale must not keep the part of the file it
  // had already received.
  EXPECT_TRUE(scale_->Plus().empty());
  obj_->EndAdd();  // the batch is still there, and goes whole on a new connection
  EXPECT_EQ(scale_->Plus().size(), 40u);
}

TEST_P(VpmScaleTcp, DropInTheMiddleOfAReport) {
  // The names alone make 40 * 30 = 1200 bytes, more than the 1024 of one packet, so there is a
  // second reply to break off.
  for (int plu = 1; plu <= 40; ++plu) scale_->SetGoods({.plu = static_cast<uint32_t>(plu), .name1 = std::string(30, 'a')});
  scale_->DropAt("read", "reply2", 20);
  ExpectError(2012, "", [&] { obj_->BeginReport(); });
  // The report is read anew on another connection, and finding the last PLU shows that the file is
  // complete.
  obj_->BeginReport();
  EXPECT_EQ(Read(40).PLU, 40);
}

// Nothing there answers the poll, so the error is the same 2010 as for a scale that stays silent.
TEST_P(VpmScaleTcp, NoScaleAtTheAddress) {
  obj_->SetScaleAddress("127.0.0.1:9");
  ExpectError(2010, "", [&] { obj_->GetStatus(); });
}

}  // namespace
}  // namespace vnkm
