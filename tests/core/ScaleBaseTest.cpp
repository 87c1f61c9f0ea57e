/*
 * Checks what TVNScale does for a driver that overrides nothing, or only the batch send. The first
 * tests read its public fields and the process log to pin down construction, default answers,
 * refused calls and special offer dates. BatchScale then replaces WriteWareList to show what
 * EndAdd hands over and what remains after a failure. The serial tests put a TCommDeviceCOM under
 * the scale and follow Connect and Disconnect; UsePort has to run before Connect there, because a
 * new scale has a null Device.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/CUCommDevCOM.h"
#include "common/LogFixture.h"
#include "common/SerialPeer.h"
#include "core/vnError.h"
#include "core/vnScale.h"
#include "core/vnWare.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::Ru;
using test::SplitLines;

class ScaleBase : public test::ProcessLogTest {
 protected:
  // Gives a snapshot, so lines logged later need another call: the life-cycle test calls it again
  // after the inner scope to see the Destroy entry.
  std::vector<std::string> Lines() { return SplitLines(LogContent()); }
};

// A driver that batches: it sends what the base collected, and can be told to fail.
class BatchScale : public TVNScale {
 public:
  BatchScale() : TVNScale(nullptr, "BatchScale") {}
  // Counts the call and notes the batch size before it can fail, so a failed attempt is recorded
  // as well.
  int32_t WriteWareList() override {
    ++calls;
    seenCount = Wares.Count();
    if (fail) RaiseError(err::TransmitError);
    return 0;
  }
  int calls = 0;
  // -1 tells "not called yet" from a call with an empty batch, which would give 0.
  int32_t seenCount = -1;
  bool fail = false;
};

// PLU and Name1 both follow the argument, so records made from different numbers compare unequal
// and a mixed-up order shows.
TVNCustomWareRec Record(int32_t plu) {
  TVNCustomWareRec rec;
  rec.PLU = plu;
  rec.Name1 = "Goods " + std::to_string(plu);
  return rec;
}

TEST_F(ScaleBase, NewDriverIsEmptyAndLogsItsLife) {
  // No object lives at this address. The test only compares the pointer, so neither constructor
  // nor destructor may read through it.
  auto* owner = reinterpret_cast<TVN80*>(0x1000);
  {
    TVNScale scale(owner, "TProbeScale");
    EXPECT_EQ(scale.Owner, owner);
    EXPECT_EQ(scale.Device, nullptr);
    EXPECT_EQ(scale.DeviceNumber, 0);
    EXPECT_EQ(scale.ScaleAddress, "");
    EXPECT_EQ(scale.SpecialOfferName, "");
    EXPECT_FALSE(scale.ClearScale);
    EXPECT_EQ(scale.Day + scale.Month + scale.Year + scale.Hour + scale.Minute + scale.Second, 0);
    EXPECT_EQ(scale.OfferStart.Day + scale.OfferStart.Year + scale.OfferStop.Day + scale.OfferStop.Year, 0);
    EXPECT_EQ(scale.FirstRecord + scale.LastRecord, 0);
    EXPECT_FALSE(scale.WaresLoaded || scale.Adding || scale.InReport);
    EXPECT_EQ(scale.Wares.Count(), 0);
    EXPECT_EQ(scale.ClassName(), "TProbeScale");
    auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    // The expected time is a constant, so the test relies on a fixed log clock. The stamp and its
    // space fill 24 characters and the message starts at 35; the 11 characters between are not
    // compared.
    EXPECT_EQ(lines.back().substr(0, 24), "26.12.2026 09:05:07.042 ");
    EXPECT_EQ(lines.back().substr(35), "Create TProbeScale");
  }
  auto lines = Lines();
  EXPECT_EQ(lines.back().substr(0, 24), "26.12.2026 09:05:07.042 ");
  EXPECT_EQ(lines.back().substr(35), "Destroy TProbeScale");
}

TEST_F(ScaleBase, UnsupportedOperationsRaiseError12) {
  TVNScale scale(nullptr, "TVNScale");
  TVNCustomWare ware;
  TVNCustomMessage message;
  // The lambdas hold references, so scale, ware and message must outlive this table. Wrapping the
  // calls delays each one until it runs inside the try below.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"ReadWare", [&] { scale.ReadWare(ware); }},
      {"WriteWare", [&] { scale.WriteWare(ware); }},
      {"WriteSpecialOffer", [&] { scale.WriteSpecialOffer(); }},
      {"WriteMessage", [&] { scale.WriteMessage(message); }},
      {"GetDeviceMetrics",
       [&] {
         int32_t a, b, c, d, e, f, g, h;
         std::u16string description;
         scale.GetDeviceMetrics(a, b, c, d, e, f, g, h, description);
       }},
      {"ReadGrandTotal",
       [&] {
         double weight, total;
         int32_t quantity;
         scale.ReadGrandTotal(weight, total, quantity);
       }},
      {"ClearAllTotal", [&] { scale.ClearAllTotal(); }},
      {"ClearPLUTotal", [&] { scale.ClearPLUTotal(); }},
      {"ClearPLU", [&] { scale.ClearPLU(); }},
      {"SetDate", [&] { scale.SetDate(); }},
      {"SetTime", [&] { scale.SetTime(); }},
      {"GetStatus", [&] { scale.GetStatus(); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      // ADD_FAILURE does not return, unlike FAIL, so the remaining operations are still tried.
      ADD_FAILURE() << name << " succeeded";
    } catch (const EDriverError& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x8004100Cu) << name;
      EXPECT_EQ(e.Message(), Ru("Не поддерживается в данной версии оборудования")) << name;
    }
  }
}

TEST_F(ScaleBase, DefaultsThatAnswerWithoutTheScale) {
  TVNScale scale(nullptr, "TVNScale");
  // Non-zero starting values prove that ReadWeight writes all three outputs; with zeros, a call
  // that did nothing would pass.
  double weight = 1.5, unitPrice = 2.5, totalPrice = 3.5;
  scale.ReadWeight(weight, unitPrice, totalPrice);
  EXPECT_EQ(weight, 0.0);
  EXPECT_EQ(unitPrice, 0.0);
  EXPECT_EQ(totalPrice, 0.0);

  // The driver object keeps what it had for a scale without totals.
  double pluWeight = 4.25, pluTotal = 99.5;
  int32_t quantity = 7;
  scale.ReadPLUTotal(12, pluWeight, pluTotal, quantity);
  EXPECT_EQ(pluWeight, 4.25);
  EXPECT_EQ(pluTotal, 99.5);
  EXPECT_EQ(quantity, 7);

  scale.InitTransmission();
  scale.ClearOutput();
  EXPECT_EQ(scale.WriteWareList(), 0);

  scale.SetScaleAddress("10.0.0.5:5001");
  std::string address;
  scale.GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.5:5001");
  scale.SetSpecialOfferName("Sale");
  std::string name;
  scale.GetSpecialOfferName(name);
  EXPECT_EQ(name, "Sale");

  scale.BeginReport();
  EXPECT_TRUE(scale.InReport);
  scale.EndReport();
  EXPECT_FALSE(scale.InReport);
}

TEST_F(ScaleBase, EndAddSendsOnlyANonEmptyBatch) {
  BatchScale scale;
  scale.BeginAdd();
  EXPECT_TRUE(scale.Adding);
  // With nothing collected, EndAdd skips WriteWareList altogether but still ends the batch by
  // clearing Adding.
  scale.EndAdd();
  EXPECT_EQ(scale.calls, 0);
  EXPECT_FALSE(scale.Adding);

  scale.BeginAdd();
  scale.Wares.Add(Record(1));
  scale.Wares.Add(Record(2));
  scale.EndAdd();
  EXPECT_EQ(scale.calls, 1);
  EXPECT_EQ(scale.seenCount, 2);
  EXPECT_FALSE(scale.Adding);
}

TEST_F(ScaleBase, FailedSendKeepsTheBatchAndTheFlag) {
  BatchScale scale;
  scale.BeginAdd();
  scale.Wares.Add(Record(1));
  scale.Wares.Add(Record(2));
  scale.fail = true;
  try {
    scale.EndAdd();
    FAIL() << "the failure was swallowed";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x800417DBu);
  }
  // Adding is cleared only once the send has returned, so after an exception the batch is still
  // open and can be sent again.
  EXPECT_TRUE(scale.Adding);
  ASSERT_EQ(scale.Wares.Count(), 2);
  TVNCustomWareRec rec;
  // Indexes start at 0, so 1 is the second record.
  scale.Wares.Get(1, rec);
  EXPECT_EQ(rec, Record(2));

  scale.fail = false;
  // The retry goes straight to EndAdd, since another BeginAdd would empty the batch. calls becomes
  // 2 because the failed attempt counted too.
  scale.EndAdd();
  EXPECT_EQ(scale.calls, 2);
  EXPECT_EQ(scale.seenCount, 2);
  EXPECT_FALSE(scale.Adding);
}

TEST_F(ScaleBase, BeginAddEmptiesTheBatchEachTime) {
  BatchScale scale;
  scale.BeginAdd();
  scale.Wares.Add(Record(1));
  // BeginAdd without an EndAdd before it is allowed: it drops the unsent records and leaves Adding
  // set.
  scale.BeginAdd();
  EXPECT_EQ(scale.Wares.Count(), 0);
  scale.Wares.Add(Record(2));
  scale.BeginAdd();
  EXPECT_EQ(scale.Wares.Count(), 0);
  EXPECT_TRUE(scale.Adding);
  scale.EndAdd();
  EXPECT_EQ(scale.calls, 0);
}

struct OfferCase {
  int32_t day, month, year, hour, minute;
  std::optional<double> value;  // none: not a date and time
};

TEST_F(ScaleBase, SpecialOfferDatesFromTheParts) {
  // The whole part counts days from 30.12.1899 and the fraction is the time of day: 10:30 is 630 /
  // 1440 = 0.4375. On 29.12.1899 at 6:00 the day is -1 and the quarter day is subtracted, giving
  // -1.25. Many refused rows sit just past a limit, such as hour 24, minute 60, year 10000, or 29
  // February in 1900, which was no leap year.
  const OfferCase cases[] = {
      {15, 3, 2024, 10, 30, 45366 + 0.4375},
      {29, 2, 2024, 23, 59, 45351 + (23 * 60 + 59) / 1440.0},
      {30, 12, 1899, 0, 0, 0.0},
      // Before the epoch the time of day counts away from zero, as the host's dates do.
      {29, 12, 1899, 6, 0, -1.25},
      {1, 1, 1, 0, 0, -693593.0},
      {31, 12, 9999, 0, 0, 2958465.0},
      {0, 0, 0, 0, 0, std::nullopt},
      {29, 2, 2023, 10, 30, std::nullopt},
      {29, 2, 1900, 10, 30, std::nullopt},
      {31, 4, 2024, 10, 30, std::nullopt},
      {15, 13, 2024, 10, 30, std::nullopt},
      {15, 3, 2024, 24, 0, std::nullopt},
      {15, 3, 2024, 10, 60, std::nullopt},
      {15, 3, 10000, 10, 30, std::nullopt},
      {-1, 3, 2024, 10, 30, std::nullopt},
      {15, 3, 2024, -1, 30, std::nullopt},
  };
  for (const auto& c : cases) {
    // Unpadded, because the exception message quotes the parts in exactly this form.
    const std::string parts = std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                              std::to_string(c.year) + " " + std::to_string(c.hour) + ":" +
                              std::to_string(c.minute);
    for (bool start : {true, false}) {
      // A fresh scale for each direction keeps the other OfferTime at zero, which the last check
      // of the loop depends on.
      TVNScale scale(nullptr, "TVNScale");
      scale.SetDay(c.day);
      scale.SetMonth(c.month);
      scale.SetYear(c.year);
      scale.SetHour(c.hour);
      scale.SetMinute(c.minute);
      scale.SetSecond(59);  // offers start on the minute
      std::optional<double> value;
      try {
        value = start ? scale.SpecialOfferStart() : scale.SpecialOfferStop();
      } catch (const Exception& e) {
        // The conversion failure has to be a plain Exception, not an EDriverError. value stays
        // empty then, so the has_value comparison catches both a missing and an unwanted
        // exception.
        EXPECT_EQ(dynamic_cast<const EDriverError*>(&e), nullptr) << parts;
        EXPECT_EQ(e.Message(), "'" + parts + "' is not a valid date and time");
      }
      EXPECT_EQ(value.has_value(), c.value.has_value()) << parts;
      if (value && c.value) {
        EXPECT_DOUBLE_EQ(*value, *c.value) << parts;
      }
      // The parts are copied first, valid or not, into the one set asked for.
      const TVNScale::OfferTime& copied = start ? scale.OfferStart : scale.OfferStop;
      const TVNScale::OfferTime& other = start ? scale.OfferStop : scale.OfferStart;
      EXPECT_EQ(copied.Day, c.day) << parts;
      EXPECT_EQ(copied.Month, c.month) << parts;
      EXPECT_EQ(copied.Year, c.year) << parts;
      EXPECT_EQ(copied.Hour, c.hour) << parts;
      EXPECT_EQ(copied.Minute, c.minute) << parts;
      EXPECT_EQ(other.Day + other.Month + other.Year + other.Hour + other.Minute, 0) << parts;
    }
  }
}

TEST_F(ScaleBase, SpecialOfferBeforeTheDateIsSet) {
  TVNScale scale(nullptr, "TVNScale");
  scale.SetHour(9);
  scale.SetMinute(15);
  try {
    scale.SpecialOfferStart();
    FAIL();
  } catch (const EDriverError&) {
    FAIL() << "a driver error where the host expects the conversion error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "'0.0.0 9:15' is not a valid date and time");
  }
  EXPECT_EQ(scale.OfferStart.Hour, 9);
  EXPECT_EQ(scale.OfferStart.Minute, 15);
  EXPECT_EQ(scale.OfferStart.Year, 0);
}

// The base connection is the serial port's. Each test has a port of its own: under Wine the ports
// belong to the prefix that every test program shares.
class ScaleBaseSerial : public ScaleBase {
 protected:
  // SerialPeer takes the bare port number, the device the same number plus 1000: 100 becomes 1100.
  void UsePort(int com) {
    device_.SetPortNumber(1000 + com);
    scale_.Device = &device_;
  }

  // Declared before scale_ so that it is destroyed after it; scale_.Device points here.
  TCommDeviceCOM device_;
  TVNScale scale_{nullptr, "TVNScale"};
};

TEST_F(ScaleBaseSerial, ConnectOpensThePortWithTheShortIntervalAndDisconnectClosesIt) {
  test::SerialPeer peer(100);
  ASSERT_TRUE(peer.Ready()) << peer.Error();
  UsePort(100);
  EXPECT_FALSE(scale_.GetConnected());
  scale_.Connect();
  EXPECT_TRUE(scale_.GetConnected());
  EXPECT_TRUE(device_.GetDeviceEnabled());
  EXPECT_FALSE(device_.GetAsync());
  EXPECT_EQ(device_.ReadIntervalTimeout(), 50u);
  // The interval reached the open port, not just the setting.
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), Ru("Обновление таймаутов: ReadIntervalTimeout = 50, "
                                                        "ReadTimeOut = 1000, WriteTimeOut = 1000, "
                                                        "WriteTimeOutMultiplier = 0")),
            1);
  scale_.Disconnect();
  EXPECT_FALSE(scale_.GetConnected());
  EXPECT_FALSE(device_.GetDeviceEnabled());

  // Again, as the driver object does after a failure.
  scale_.Connect();
  EXPECT_TRUE(scale_.GetConnected());
  scale_.Disconnect();
  EXPECT_FALSE(scale_.GetConnected());
}

TEST_F(ScaleBaseSerial, ConnectPassesThePortFailureOn) {
  UsePort(109);  // nothing there
  try {
    scale_.Connect();
    FAIL();
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041003u);
    // rfind with position 0 tests for a prefix only, leaving open what follows the bracket.
    EXPECT_EQ(e.Message().rfind(Ru("Порт недоступен ("), 0), 0u) << e.Message();
  }
  EXPECT_FALSE(scale_.GetConnected());
  // A successful Connect leaves 50 here, so a failed one must not leave the short interval behind.
  EXPECT_EQ(device_.ReadIntervalTimeout(), 100u);
}

}  // namespace
}  // namespace vnkm
