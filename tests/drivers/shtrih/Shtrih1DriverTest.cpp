// Both first-generation Штрих-Принт drivers through the driver object against the emulated scale:
// the serial driver on a pseudo-terminal, the UDP driver on loopback. What the scale holds is read
// on its side; its faults (a refused frame, a lost ACK, a wrong check, a short, late or foreign
// reply, another host holding it) leave every operation with the right result or the right error.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/LogFixture.h"
#include "common/TestSupport.h"
#include "core/VNObject.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/shtrih/Shtrih2TestSupport.h"
#include "emulators/shtrih/Shtrih1Emulator.h"

namespace vnkm {
namespace {

using namespace shtrih2test;
using emu::Hex;
using emu::Shtrih1Emulator;
using test::Ru;
using Line = Shtrih1Emulator::Line;

// Both ends are built from this number: the emulator's side of the line takes 64, and the driver
// is given port 1000 + 64.
constexpr int kCom = 64;

// Pads to a field's width, and also cuts a longer text. The width counts bytes, so Cyrillic text
// has to go through Ru first.
std::string Blanks(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

TVNCustomWareRec Milk(int32_t plu) {
  TVNCustomWareRec r;
  r.PLU = plu;
  // Derived from the PLU, so a test can tell which record came back: PLU 7 has to read as 2000007.
  r.ItemCode = 2000000 + plu;
  r.Name1 = Ru("Молоко 3,2%");
  r.Name2 = Ru("пастеризованное, 1 л");
  r.Price = 89.9;
  r.Tare = 0.012;
  r.ShelfLife = 7;
  r.GroupCode = 2;
  r.MessageNumber = 1;
  r.PackageType = 1;
  return r;
}

// Failures the driver finds itself carry their detail in quotes, while the scale's own error codes
// have theirs in parentheses.
std::string Unknown(const char* utf8) { return Ru("Неизвестная ошибка оборудования \"") + Ru(utf8) + "\""; }

std::string LineName(const testing::TestParamInfo<Line>& info) { return info.param == Line::Udp ? "Udp" : "Serial"; }

// Runs each test once per line against an emulated scale. SetUp only builds the scale; Enable
// starts it and then connects the driver, so a test can set the scale up in between, as the
// password test does.
class Shtrih1Driver : public test::ProcessLogTest, public testing::WithParamInterface<Line> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = std::make_unique<Shtrih1Emulator>(Udp() ? emu::MakeUdpLink(0) : emu::MakeSerialPeerLink(kCom), GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
  }
  void TearDown() override {
    // The driver goes first, so that it closes while the scale is still there to talk to.
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  void Enable() {
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    if (Udp()) {
      obj_->SetModel(11);
      obj_->SetPortNumber(99);
      obj_->SetScaleAddress(scale_->Address());
    } else {
      obj_->SetModel(10);
      obj_->SetPortNumber(1000 + kCom);
    }
    // An integer serves as the boolean here: -1 switches the driver on, 0 off.
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
  }

  static bool Udp() { return GetParam() == Line::Udp; }
  TVNCustomWareRec& Ware() { return obj_->GetWare().Rec(); }
  void Write(const TVNCustomWareRec& r) {
    Ware() = r;
    obj_->WriteWare();
  }
  // Sets nothing but the PLU and leaves the rest to the reply. It returns a copy, so later
  // operations on the object's own record do not change what a test kept.
  TVNCustomWareRec Read(int32_t plu) {
    Ware().PLU = plu;
    obj_->ReadWare();
    return Ware();
  }

  std::unique_ptr<Shtrih1Emulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

TEST_P(Shtrih1Driver, MainOperationsAndReadBack) {
  Enable();
  obj_->GetStatus();
  Write(Milk(1));
  TVNCustomWareRec cheese = Milk(4000);
  cheese.Name1 = Ru("Сыр");
  cheese.Name2 = Ru("Российский, весовой, 45% жирности");  // 33 characters: the first 28 go
  cheese.PackageType = 0;
  Write(cheese);
  const auto held = scale_->Plu(4000);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->name1, Blanks(Ru("Сыр"), 28));
  EXPECT_EQ(held->name2, Ru("Российский, весовой, 45% жирности").substr(0, 28));
  // The scale stores whole units: 89.9 becomes 8990 hundredths and 0.012 kg becomes 12 g.
  EXPECT_EQ(held->price, 8990u);
  EXPECT_EQ(held->tare, 12u);
  // Milk has PackageType 1, which the record holds as the top bit of its flags; the check of the
  // read below sees it turned back into 1.
  EXPECT_EQ(scale_->Plu(1)->flags, 0x80);

  const TVNCustomWareRec back = Read(1);
  EXPECT_EQ(back.ItemCode, 2000001);
  // Names come back at their full 28 bytes; the driver does not trim the blanks.
  EXPECT_EQ(back.Name1, Blanks(Ru("Молоко 3,2%"), 28));
  EXPECT_DOUBLE_EQ(back.Price, 89.9);
  EXPECT_DOUBLE_EQ(back.Tare, 0.012);
  EXPECT_EQ(back.ShelfLife, 7);
  EXPECT_EQ(back.PackageType, 1);
  EXPECT_EQ(back.Model, ModelNumber(Udp() ? 11 : 10));
  // The driver itself refuses this against the capacity of 4000. Had the request gone out, the
  // scale's 80h would have come back as IllegalValue with a text in parentheses.
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [&] { Read(4001); });

  TVNCustomWareRec gone = Milk(1);
  gone.DeletePLU = true;
  Write(gone);
  EXPECT_FALSE(scale_->Plu(1).has_value());
  gone.PLU = 4001;  // beyond the capacity: nothing to delete, nothing sent
  scale_->ClearCommands();
  Write(gone);
  EXPECT_TRUE(scale_->Commands().empty());

  // Grams, then unit price and total in hundredths. The 98h raises no error because the reply is
  // full length, so its values count: -250 g is -0.25 kg.
  scale_->SetWeight(-250, 12990, 3248, 0x98);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), -0.25);
  EXPECT_DOUBLE_EQ(obj_->GetUnitPrice(), 129.9);
  EXPECT_DOUBLE_EQ(obj_->GetTotalPrice(), 32.48);

  scale_->SetMessageLines(3);
  obj_->GetMessage().Number = 5;
  obj_->GetMessage().SetLine(1, Ru("Хранить при +2..+6"));
  obj_->WriteMessage();
  EXPECT_EQ(scale_->MessageLine(5, 1), Blanks(Ru("Хранить при +2..+6"), 50));
  EXPECT_EQ(scale_->MessageLine(5, 3), std::string(50, ' '));

  // What this scale lacks: error 12, nothing sent.
  scale_->ClearCommands();
  ExpectError(err::NotSupported, "", [&] { obj_->SetDate(); });
  ExpectError(err::NotSupported, "", [&] { obj_->ClearAllTotal(); });
  EXPECT_TRUE(scale_->Commands().empty());

  // The scale drops its goods only when the status polls reach the end of the clear, so an empty
  // memory right after the call shows that the driver waited for it.
  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_FALSE(scale_->Clearing());
}

TEST_P(Shtrih1Driver, TheScalesFaultsLeaveTheRightResult) {
  Enable();
  scale_->SetWeight(1500, 10000, 15000);
  // Every fault below is followed by the same expected weight, 1500 g and 15000 hundredths, so a
  // fault that leaks into the result shows under its own trace.
  auto weighs = [&](const char* what) {
    SCOPED_TRACE(what);
    obj_->ReadWeight();
    EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.5);
    EXPECT_DOUBLE_EQ(obj_->GetTotalPrice(), 150.0);
  };
  auto reads = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Read(7).ItemCode, 2000007);
  };
  // The reads below all ask for PLU 7, which therefore has to be stored before the first fault.
  Write(Milk(7));
  if (!Udp()) {
    scale_->RefuseFrames(1);
    weighs("a frame refused");
    // These two bytes look like the start of a frame with LEN 2, so the driver must not settle for
    // them as the reply.
    scale_->StaleAt("weight", "reply", H("02 02"));
    weighs("stale bytes before the reply");
    scale_->AddFault({"weight", "reply", emu::FaultKind::Wrong, {}});
    weighs("a wrong check byte");
    // One refusal is made good by sending the frame again; two use up both sends, and the whole
    // read has to start over.
    scale_->RefuseFrames(2);
    reads("a frame refused twice, tried again");
    scale_->LoseAck("read");
    reads("the frame's ACK lost");
    scale_->ForgetReply("weight");
    weighs("the reply forgotten");
  } else {
    // A datagram that is no reply fails the try: reads are tried again.
    scale_->RefuseFrames(1);
    reads("a request answered with NAK");
    scale_->StaleAt("read", "reply", H("07 00 00"));
    reads("a datagram before the reply");
    scale_->ForeignAt("weight", "reply");
    weighs("a datagram from another sender");
    scale_->SetAcknowledged(true);
    weighs("a reply that wants its ACK");
    // The ACK has reached the scale once the next request has: both go the same way.
    weighs("and another");
    // Just the first byte is compared, because the ACK of the second weight may still be on its
    // way.
    EXPECT_EQ(Hex(scale_->Acknowledgements().substr(0, 1)), Hex(ACK));
    scale_->SetAcknowledged(false);
    // Later than the receive time-out: the retry goes from a new socket, which the late one misses.
    scale_->LateAt("read", "reply", 2500);
    reads("a reply later than the time-out");
  }
  // LEN is 10 where a read reply needs 82 bytes. The frame is well formed, so only the length
  // check of the decoder can turn it down.
  scale_->ReframeAt("read", 10);
  reads("a reply shorter than the record, tried again");
  scale_->EchoAt("read", 0x39);
  reads("the echo of another command, tried again");
  scale_->LateAt("weight", "reply", 700);
  weighs("a late reply within the time-out");
  scale_->SetWeight(-1000, 0, 0);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), -1.0);
}

TEST_P(Shtrih1Driver, TheScalesErrors) {
  Enable();
  scale_->SetWeight(1500, 10000, 15000);
  // LEN 6 is under the 13 bytes of a weight and the error byte is 0, so the length failure is
  // raised. A read with a short reply is tried again instead.
  scale_->ReframeAt("weight", 6);
  ExpectError(err::UnknownHardwareError, Unknown("Некорректная длина сообщения от устройства"),
              [&] { obj_->ReadWeight(); });
  scale_->SetPassword("1111");
  ExpectError(err::IllegalValue, Ru("Недопустимое значение(Неверный пароль)"), [&] { Write(Milk(1)); });
  scale_->SetPassword("7251");
  scale_->SetCapacity(10);
  // PLU 10 is the last that fits a capacity of 10; 11 on the next line is the first refused.
  Write(Milk(10));
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [&] { Write(Milk(11)); });
  // 83h is 131, the scale's code for a bad price. The scale does not carry the command out, so PLU
  // 4 must stay empty.
  scale_->FailNext("write", 0x83);
  ExpectError(err::BadPrice, Ru("Неверная Цена(Неверная цена товара)"), [&] { Write(Milk(4)); });
  EXPECT_FALSE(scale_->Plu(4).has_value());
  scale_->FailNextClear();
  ExpectError(err::UnknownHardwareError, Unknown("Ошибка очистки базы"), [&] { obj_->ClearPLU(); });
  scale_->SetClearPolls(-1);
  scale_->SetMessageLines(0);
  ExpectError(err::NotSupported, "", [&] { obj_->WriteMessage(); });
  if (Udp()) {
    scale_->SetHeldBy("192.168.1.5", 5000);
    ExpectError(err::UnknownHardwareError, Unknown("Идет обмен с хостом по адресу: 192.168.1.5:5000"),
                [&] { obj_->ReadWeight(); });
    // Once the other host lets go, the same driver object has to weigh again without being
    // re-enabled.
    scale_->SetHeldBy("", 0);
    obj_->ReadWeight();
  }
}

TEST_P(Shtrih1Driver, ThePasswordNeverShowsInTheLog) {
  const std::string password = "4826";
  // Set before the driver is enabled and given to the scale as well, since a mismatch would have
  // the commands refused.
  test::ScopedEnvironmentVar setting("OvekShtrihPassword", password);
  scale_->SetPassword(password);
  Enable();
  obj_->GetStatus();
  Write(Milk(1));
  Read(1);
  obj_->ReadWeight();
  obj_->GetMessage().Number = 1;
  obj_->WriteMessage();
  // A reply with the wrong echo makes the driver fail a try and repeat it, so the log of that path
  // is searched too.
  scale_->EchoAt("read", 0x39);
  Read(1);
  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);
  obj_->SetEnabled(0);

  const std::string log = LogContent();
  const std::string dump = Udp() ? "UDP send " : "Write";
  // Shows that the frames were dumped at all; without this, finding no password would prove
  // nothing.
  EXPECT_NE(log.find(dump), std::string::npos);
  EXPECT_NE(log.find("** ** ** **"), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos);
  // The same four characters as a hex dump would print them; the line above looks for them as
  // plain text.
  EXPECT_EQ(log.find("34 38 32 36"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shtrih1, Shtrih1Driver, testing::Values(Line::Serial, Line::Udp), LineName);

}  // namespace
}  // namespace vnkm
