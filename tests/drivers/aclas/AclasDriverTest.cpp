// The ОВЕК KM5X driver through the driver object, against the stand-in SDK copied into a folder
// of its own, on a clock that moves only when told: the two files of a batch as the SDK receives
// them, the clear's two tasks, the look-up and the status, every failure with its number and text,
// and the waits that end however the SDK reports.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/aclas/vnScale_Aclas_TCP.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "vendor/StandInRecord.h"
#include "vendor/aclas/AclasStandIn.h"

namespace vnkm {
namespace {

using test::Ru;
using Lines = std::vector<std::vector<std::string>>;
namespace sdk = standin::aclas;

const std::string kStandIn = std::string(VNKM_ACLAS_STANDINS) + "/genuine/AclasSDK.dll";

void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!text.empty()) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

class AclasDriver : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    test::WriteFileBytes(libs_.File("AclasSDK.dll"), test::ReadFileBytes(kStandIn));
    Set(sdk::kRecordVariable, folder_.File("record.txt"));
    Set(sdk::kCopiesVariable, copies_.Path().substr(0, copies_.Path().size() - 1));
    Set(sdk::kDevicesVariable, "10.1.2.3,127.0.0.1");
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, nullptr);
    obj_->SetModel(23);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress("10.1.2.3:5001");
    ASSERT_NE(Driver(), nullptr);
    Driver()->SetLibraryFolder(libs_.Path());
    Driver()->TaskDeadlineMs = 5000;
  }
  void TearDown() override {
    obj_.reset();
    // Each variable back as it was before the one set after it.
    while (!vars_.empty()) vars_.pop_back();
    test::ProcessLogTest::TearDown();
  }

  void Set(const char* name, const std::string& value) {
    vars_.push_back(std::make_unique<test::ScopedEnvironmentVar>(name, value));
  }
  void SwitchOn() { obj_->SetEnabled(-1); }
  TAclas_UDP* Driver() { return dynamic_cast<TAclas_UDP*>(&obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }
  Lines Record(const char* first) {
    Lines out;
    for (auto& l : standin::ReadLines(folder_.File("record.txt"))) {
      if (l[0] == first) out.push_back(l);
    }
    return out;
  }
  void Forget() { test::WriteFileBytes(folder_.File("record.txt"), ""); }
  std::string Copy(const std::vector<std::string>& taskLine) {
    return test::ReadFileBytes(copies_.File(standin::Value(taskLine, "handle") + ".txt"));
  }

  static TVNCustomWareRec Milk() {
    TVNCustomWareRec r;
    r.PLU = 7;
    r.ItemCode = 2000007;
    r.Price = 12.5;
    r.Tare = 0.25;
    r.Name1 = Ru("Молоко");
    r.Name2 = "1 l";
    r.GroupCode = 3;
    r.MessageNumber = 2;
    r.ShelfLife = 5;
    r.BarcodeType = 1;
    return r;
  }
  void Write(const TVNCustomWareRec& r) {
    Goods() = r;
    obj_->WriteWare();
  }

  test::TempFolder libs_, copies_;
  std::vector<std::unique_ptr<test::ScopedEnvironmentVar>> vars_;
  std::unique_ptr<TVNObj> obj_;
};

const char kPluHeader[] =
    "ID\tItemCode\tPrice\tName1\tName2\tGroupID\tText1ID\tTareValue\tValidDate\tFreshnessDate\tBarcodeType1\t"
    "PackageType\tFlag1\tFlag2\tUnitID\r\n";

TEST_F(AclasDriver, ABatchGoesAsTheGoodsFileAndTheTextFile) {
  SwitchOn();
  EXPECT_EQ(Record("lookup"), (Lines{{"lookup", "0A010203", "a3=0", "a4=0", "found"}}));
  EXPECT_EQ(Record("init"), (Lines{{"init", "null", "ready"}}));
  obj_->BeginAdd();
  Write(Milk());
  TVNCustomWareRec bread = Milk();
  bread.PLU = 8;
  bread.Price = 40;
  bread.Tare = 0;
  bread.PackageType = 1;
  bread.OptionFlag2 = -1;
  bread.LongText = "abc";
  Write(bread);
  EXPECT_TRUE(Record("execA").empty());
  // A clear and a status inside the batch leave it to go whole.
  obj_->ClearPLU();
  obj_->GetStatus();
  obj_->EndAdd();

  Lines tasks = Record("execA");
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0][1], "task=0");
  EXPECT_EQ(tasks[0][2], "data=0");
  // d1, d2, d0 as the look-up gave them.
  EXPECT_EQ(tasks[0][3], "d=0A010203,0000000D,0000005A");
  EXPECT_EQ(tasks[0].back(), "found");
  EXPECT_EQ(tasks[1][2], "data=12");
  EXPECT_EQ(Copy(tasks[0]), std::string(kPluHeader) +
                                "7\t2000007\t12.5\t" + Ru("Молоко") + "\t1 l\t3\t2\t0.25\t5\t5\t1\t0\t1\t40\t4\r\n"
                                "8\t2000007\t40\t" + Ru("Молоко") + "\t1 l\t3\t2\t0\t5\t5\t1\t1\t0\t40\t10\r\n");
  EXPECT_EQ(Copy(tasks[1]), "PLUID\tValue\r\n8\tabc\r\n");
  EXPECT_EQ(Record("wait").size(), 4u);

  // A second EndAdd without BeginAdd sends the same batch again.
  Forget();
  obj_->EndAdd();
  tasks = Record("execA");
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_NE(Copy(tasks[0]).find("\r\n8\t"), std::string::npos);
}

TEST_F(AclasDriver, NoFileOfABatchIsLeftAndControlCharactersCannotAddAColumnOrALine) {
  SwitchOn();
  obj_->BeginAdd();
  TVNCustomWareRec r = Milk();
  r.Name1 = "A\tB\r\nC";
  r.Name2 = "x\ny";
  r.LongText = "one\r\ntwo\tthree";
  Write(r);
  obj_->EndAdd();
  Lines tasks = Record("execA");
  ASSERT_EQ(tasks.size(), 2u);
  const std::string plu = Copy(tasks[0]);
  EXPECT_NE(plu.find("\t12.5\tA B  C\tx y\t3\t"), std::string::npos) << plu;
  EXPECT_EQ(plu.substr(plu.find("\r\n") + 2).find("\r\n"), plu.size() - plu.find("\r\n") - 4);
  EXPECT_EQ(Copy(tasks[1]), "PLUID\tValue\r\n7\tone  two three\r\n");
  for (const auto& t : tasks) {
    const std::string file = standin::TextValue(t, "file");
    EXPECT_FALSE(platform::FileExists(file)) << file;
    const std::string folder = platform::ExtractFilePath(file);
    EXPECT_FALSE(platform::DirectoryExists(folder)) << folder;
    // Not the shared temporary folder itself, where another user could plant the names.
    EXPECT_NE(folder, platform::TemporaryFolder());
    EXPECT_EQ(platform::ExtractFileName(file), t[2] == "data=0" ? "plu.txt" : "msg.txt");
  }
}

TEST_F(AclasDriver, WhatIsNotSentAndWhatTheModelDoesNotDo) {
  SwitchOn();
  obj_->BeginAdd();
  TVNCustomWareRec blank = Milk();
  blank.Name1 = " \t\x01 ";
  Write(blank);
  EXPECT_EQ(Driver()->Batch().Count(), 0);
  obj_->EndAdd();
  Write(Milk());
  EXPECT_TRUE(Record("execA").empty());
  EXPECT_TRUE(Record("exec").empty());
  for (auto op : std::vector<std::function<void()>>{
           [&] { obj_->ReadWare(); }, [&] { obj_->SetDate(); }, [&] { obj_->SetTime(); },
           [&] { obj_->WriteMessage(); }, [&] { obj_->ReadGrandTotal(); }, [&] { obj_->ClearAllTotal(); },
           [&] { obj_->WriteSpecialOffer(); }}) {
    ExpectError(err::NotSupported, ErrorText(err::NotSupported), op);
  }
  std::string s;
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "10.1.2.3");
}

TEST_F(AclasDriver, ClearPLUSendsItsTwoDeleteTasks) {
  SwitchOn();
  obj_->ClearPLU();
  Lines tasks = Record("exec");
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0][1], "task=3");
  EXPECT_EQ(tasks[0][2], "data=0");
  EXPECT_EQ(standin::TextValue(tasks[0], "names"), "*");
  EXPECT_EQ(tasks[1][2], "data=12");
  EXPECT_EQ(Record("wait").size(), 2u);
}

TEST_F(AclasDriver, TheStatusLooksTheScaleUpAgain) {
  SwitchOn();
  obj_->GetStatus();
  EXPECT_TRUE(obj_->GetEnabled());
  EXPECT_EQ(Record("lookup").size(), 2u);
  // A new address on a switched-on driver is looked up at once.
  obj_->SetScaleAddress("127.0.0.1:1");
  EXPECT_EQ(Record("lookup").back()[1], "7F000001");
  EXPECT_TRUE(obj_->GetEnabled());
  Set(sdk::kDevicesVariable, "10.9.9.9");
  ExpectError(err::ScaleNotReady, ErrorText(err::ScaleNotReady), [&] { obj_->GetStatus(); });
  EXPECT_FALSE(obj_->GetEnabled());
}

TEST_F(AclasDriver, APriceOrTareThatIsNoNumberStopsTheBatchBeforeAnyFile) {
  SwitchOn();
  struct Case {
    std::function<void(TVNCustomWareRec&)> set;
    int error;
  };
  const Case cases[] = {
      {[](auto& r) { r.Price = std::numeric_limits<double>::quiet_NaN(); }, err::BadPrice},
      {[](auto& r) { r.Price = -std::numeric_limits<double>::infinity(); }, err::BadPrice},
      {[](auto& r) { r.Tare = std::numeric_limits<double>::infinity(); }, err::IllegalValue},
  };
  for (const auto& c : cases) {
    obj_->BeginAdd();
    Write(Milk());
    TVNCustomWareRec bad = Milk();
    c.set(bad);
    Write(bad);
    ExpectError(c.error, "", [&] { obj_->EndAdd(); });
  }
  EXPECT_TRUE(Record("execA").empty());
}

TEST_F(AclasDriver, ConnectFailures) {
  // No scale at the address.
  Set(sdk::kDevicesVariable, "10.9.9.9");
  ExpectError(err::NoConnection, ErrorText(err::NoConnection), [&] { SwitchOn(); });
  EXPECT_FALSE(obj_->GetEnabled());
  // Addresses that are not four numbers 0..255 are not looked up as a part of one.
  Set(sdk::kDevicesVariable, "10.1.2.0,0.0.0.10");
  for (const char* address : {"10.1.2.300:1", "1000.1.2.3:1", "10.1.2:1", "10.1.2.3.4:1", "10..2.3:1"}) {
    SCOPED_TRACE(address);
    Forget();
    // Past the driver object's own check of the text, as far as it lets them.
    Driver()->SetScaleAddress(address);
    ExpectError(err::NoConnection, ErrorText(err::NoConnection), [&] { SwitchOn(); });
    EXPECT_TRUE(Record("lookup").empty());
  }
  EXPECT_FALSE(TAclas_UDP::IPToAddr("10.1.2").has_value());
  EXPECT_EQ(TAclas_UDP::IPToAddr("192.168.0.10").value_or(0), 0xC0A8000Au);
  EXPECT_EQ(TAclas_UDP::IPToAddr("192.168.0.10.").value_or(0), 0xC0A8000Au);
  // The SDK does not start: the plain failure, error 3 from the driver object.
  obj_->SetScaleAddress("10.1.2.3:1");
  Set(sdk::kDevicesVariable, "10.1.2.3");
  Set(sdk::kInitVariable, "fail");
  ExpectError(err::PortUnavailable, ErrorText(err::PortUnavailable) + Ru(" (Ошибка при инициализации SDK.)"),
              [&] { SwitchOn(); });
  Set(sdk::kInitVariable, "");
  // No SDK next to the module.
  // The failed start has let the SDK go, so its file can go too.
  ASSERT_TRUE(platform::RemoveFile(libs_.File("AclasSDK.dll")));
  TVNObj other(nullptr, nullptr, nullptr);
  other.SetModel(23);
  other.SetPortNumber(99);
  other.SetScaleAddress("10.1.2.3:5001");
  dynamic_cast<TAclas_UDP&>(other.GetScale()).SetLibraryFolder(libs_.Path());
  ExpectError(err::PortUnavailable,
              ErrorText(err::PortUnavailable) + " (" + Ru("Ошибка при загрузке библиотеки ") + libs_.Path() +
                  "AclasSDK.dll)",
              [&] { other.SetEnabled(-1); });
}

TEST_F(AclasDriver, TaskFailuresAndWaitsThatNeverEnd) {
  SwitchOn();
  obj_->BeginAdd();
  Write(Milk());
  // A task that cannot start.
  Set(sdk::kStartVariable, "fail");
  ExpectError(err::NoConnection, ErrorText(err::NoConnection), [&] { obj_->EndAdd(); });
  ExpectError(err::NoConnection, ErrorText(err::NoConnection), [&] { obj_->ClearPLU(); });
  Set(sdk::kStartVariable, "");
  // The SDK reports a failed task: the text file does not follow the goods file.
  Forget();
  Set(sdk::kTaskErrorVariable, "7");
  ExpectError(err::NoConnection, Ru("Код ошибки: 7"), [&] { obj_->EndAdd(); });
  EXPECT_EQ(Record("execA").size(), 1u);
  Set(sdk::kTaskErrorVariable, "");
  // A task that never reports its end: the wait ends at its deadline.
  Set(sdk::kProgressVariable, "none");
  uint64_t start = clock_.Ticks();
  ExpectError(err::ScaleNotReady, ErrorText(err::ScaleNotReady), [&] { obj_->EndAdd(); });
  EXPECT_GE(clock_.Ticks() - start, 5000u);
  EXPECT_LE(clock_.Ticks() - start, 5200u);
  // The clear's late report (it does not wait for it) does not end the wait of the next task,
  // nor does another object's task end this one's.
  Set(sdk::kProgressVariable, "late");
  obj_->ClearPLU();
  start = clock_.Ticks();
  ExpectError(err::ScaleNotReady, ErrorText(err::ScaleNotReady), [&] { obj_->EndAdd(); });
  EXPECT_GE(clock_.Ticks() - start, 5000u);
  {
    TVNObj other(nullptr, nullptr, nullptr);
    other.SetModel(23);
    other.SetPortNumber(99);
    other.SetScaleAddress("10.1.2.3:5001");
    auto& driver = dynamic_cast<TAclas_UDP&>(other.GetScale());
    driver.SetLibraryFolder(libs_.Path());
    driver.TaskDeadlineMs = 5000;
    other.SetEnabled(-1);
    other.BeginAdd();
    other.GetWare().Rec() = Milk();
    other.WriteWare();
    Set(sdk::kProgressVariable, "");
    Forget();
    // Its own tasks end as they should; the report of its last one then comes late, in the first
    // object's wait.
    other.EndAdd();
    Set(sdk::kProgressVariable, "late");
    start = clock_.Ticks();
    ExpectError(err::ScaleNotReady, ErrorText(err::ScaleNotReady), [&] { obj_->EndAdd(); });
    EXPECT_GE(clock_.Ticks() - start, 5000u);
  }
  Set(sdk::kProgressVariable, "");
  obj_->EndAdd();
  // The text file gone by the time it is to be sent: an error, not a batch sent.
  Forget();
  Set(sdk::kRemoveVariable, "msg.txt");
  ExpectError(err::TransmitError, ErrorText(err::TransmitError), [&] { obj_->EndAdd(); });
  Lines tasks = Record("execA");
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].back(), "removed");
}

// The SDK reads the numbers with the user's regional separator, as the host's own tools write them.
TEST(AclasGoodsLine, NumbersTakeTheGivenDecimalSeparator) {
  TVNCustomWareRec r;
  r.PLU = 7;
  r.Price = 12.5;
  r.Tare = 0.25;
  const std::string comma = TAclas_UDP::FormatPLULine(r, ",");
  EXPECT_EQ(comma.substr(0, comma.find("\t\t")), "7\t0\t12,5");
  EXPECT_NE(comma.find("\t0,25\t"), std::string::npos) << comma;
  const std::string dot = TAclas_UDP::FormatPLULine(r, ".");
  EXPECT_NE(dot.find("\t12.5\t"), std::string::npos) << dot;
  EXPECT_NE(dot.find("\t0.25\t"), std::string::npos) << dot;
  // Whole numbers have no separator at all; 15 significant digits at most.
  EXPECT_EQ(TAclas_UDP::NumberText(90, err::BadPrice, ","), "90");
  EXPECT_EQ(TAclas_UDP::NumberText(1.0 / 3, err::BadPrice, ","), "0,333333333333333");
}

}  // namespace
}  // namespace vnkm

