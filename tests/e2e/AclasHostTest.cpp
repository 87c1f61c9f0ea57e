// The ОВЕК KM5X end to end as a host program meets it: a copy of the module in a folder of its
// own with the stand-in SDK beside it, driven through its vtable. A batch with and without long
// texts reaches the SDK as its two files, the clear as its two tasks; the status and the failures
// reach the host with their HRESULT and text; no file of a batch stays behind.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "e2e/HostSuite.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "vendor/StandInRecord.h"
#include "vendor/aclas/AclasStandIn.h"

namespace vnkm {
namespace {

using host::Goods;
using host::Outcome;
namespace sdk = standin::aclas;
using Lines = std::vector<std::vector<std::string>>;

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }
std::string W(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

void Copy(const std::string& from, const std::string& to) {
  const std::string bytes = test::ReadFileBytes(from);
  ASSERT_FALSE(bytes.empty()) << from;
  test::WriteFileBytes(to, bytes);
}

class AclasHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    modules_ = new test::TempFolder;
    const std::string module = VNKM_MODULE_PATH;
    modulePath_ = modules_->File(platform::ExtractFileName(module));
    Copy(module, modulePath_);
    Copy(std::string(VNKM_ACLAS_STANDINS) + "/genuine/AclasSDK.dll", modules_->File("AclasSDK.dll"));
    std::string error;
    ASSERT_TRUE(suite_.Start(modulePath_.c_str(), error)) << error;
  }
  static void TearDownTestSuite() {
    // The suite was started on the module inside this folder, so it has to stop before the folder
    // is deleted.
    suite_.Stop();
    delete modules_;
  }

  void SetUp() override {
    Set(sdk::kRecordVariable, folder_.File("record.txt"));
    Set(sdk::kCopiesVariable, copies_.Path().substr(0, copies_.Path().size() - 1));
    Set(sdk::kDevicesVariable, "10.1.2.3");
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(modulePath_)) << host_->Error();
    // Each setting is tried only if the one before it passed, so o ends up holding the first
    // failure.
    Outcome o = Check(Obj().put_Model(23));
    if (o.Ok()) o = Check(Obj().put_PortNumber(99));
    if (o.Ok()) {
      BSTR a = SysAllocString(reinterpret_cast<const OLECHAR*>(u"10.1.2.3:5001"));
      o = Check(Obj().put_ScaleAddress(a));
      SysFreeString(a);
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  // The host goes first, while the variables it ran under still stand. They are then dropped
  // newest first, so a name set twice, such as the device list, unwinds in reverse order.
  void TearDown() override {
    host_.reset();
    while (!vars_.empty()) vars_.pop_back();
  }

  void Set(const char* name, const std::string& value) {
    vars_.push_back(std::make_unique<test::ScopedEnvironmentVar>(name, value));
  }
  // The first field must match in full: "exec" does not pick up "execA" lines.
  Lines Record(const char* first) {
    Lines out;
    for (auto& l : standin::ReadLines(folder_.File("record.txt"))) {
      if (l[0] == first) out.push_back(l);
    }
    return out;
  }
  // The copy is named after the task's handle, so its content can be checked after the batch's own
  // file is gone.
  std::string Sent(const std::vector<std::string>& task) {
    return test::ReadFileBytes(copies_.File(standin::Value(task, "handle") + ".txt"));
  }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  static Goods Milk() {
    Goods g;
    g.PLU = 7;
    g.ItemCode = 2000007;
    g.Name1 = "Молоко";
    g.Name2 = "3,2%";
    g.Price = 89.9;
    g.Tare = 0.25;
    g.ShelfLife = 5;
    g.GroupCode = 3;
    g.MessageNumber = 1;
    return g;
  }

  test::TempFolder folder_, copies_;
  std::vector<std::unique_ptr<test::ScopedEnvironmentVar>> vars_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
  static test::TempFolder* modules_;
  static std::string modulePath_;
};

host::HostSuite AclasHost::suite_;
test::TempFolder* AclasHost::modules_ = nullptr;
std::string AclasHost::modulePath_;

TEST_F(AclasHost, ABatchReachesTheSdkAsItsTwoFilesAndNoneStaysBehind) {
  ASSERT_TRUE(Check(Obj().BeginAdd()).Ok());
  Goods cheese = Milk();
  cheese.PLU = 8;
  // Tabs separate the columns and CR LF ends a row, so these characters would break the file. Each
  // one becomes a space, which is why \r\n leaves two.
  cheese.Name1 = "Сыр\tрусский\r\nвесовой";
  cheese.PackageType = 1;
  cheese.LongText = "Хранить\r\nпри +4";
  cheese.OptionFlag2 = true;
  ASSERT_TRUE(host_->WriteGoods(Milk()).Ok());
  ASSERT_TRUE(host_->WriteGoods(cheese).Ok());
  // Nothing has reached the SDK yet: the goods are held until EndAdd.
  EXPECT_TRUE(Record("execA").empty());
  ASSERT_TRUE(Check(Obj().EndAdd()).Ok());

  Lines tasks = Record("execA");
  ASSERT_EQ(tasks.size(), 2u);
  // ShelfLife 5 fills both ValidDate and FreshnessDate, and MessageNumber 1 becomes Text1ID.
  EXPECT_EQ(Sent(tasks[0]),
            "ID\tItemCode\tPrice\tName1\tName2\tGroupID\tText1ID\tTareValue\tValidDate\tFreshnessDate\tBarcodeType1\t"
            "PackageType\tFlag1\tFlag2\tUnitID\r\n"
            "7\t2000007\t89.9\t" + W("Молоко\t3,2%") + "\t3\t1\t0.25\t5\t5\t0\t0\t1\t40\t4\r\n"
            "8\t2000007\t89.9\t" + W("Сыр русский  весовой\t3,2%") + "\t3\t1\t0.25\t5\t5\t0\t1\t0\t40\t10\r\n");
  // Milk has no long text, so this file has a row for PLU 8 alone.
  EXPECT_EQ(Sent(tasks[1]), "PLUID\tValue\r\n8\t" + W("Хранить  при +4") + "\r\n");
  for (const auto& t : tasks) {
    const std::string file = standin::TextValue(t, "file");
    EXPECT_FALSE(platform::FileExists(file)) << file;
    EXPECT_FALSE(platform::DirectoryExists(platform::ExtractFilePath(file))) << file;
  }
}

TEST_F(AclasHost, TheClearTheStatusAndTheFailuresReachTheHost) {
  LONG unused = 0;
  ASSERT_TRUE(Check(Obj().ClearPLU(&unused)).Ok());
  Lines tasks = Record("exec");
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0][1], "task=3");
  EXPECT_EQ(tasks[1][2], "data=12");
  EXPECT_TRUE(host_->GetStatus().Ok());

  Set(sdk::kTaskErrorVariable, "7");
  Outcome o = Check(Obj().ClearPLU(&unused));
  // The code is 0x80041000 plus the error number: 1 here, 12 for 0x8004100C, 2010 for 0x800417DA.
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041001)));
  EXPECT_EQ(o.description, "Код ошибки: 7");
  Set(sdk::kTaskErrorVariable, "");

  o = Check(Obj().SetDate(&unused));
  EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C)));
  Goods read;
  EXPECT_EQ(Code(host_->ReadGoods(7, read).hr), Code(Hr(0x8004100C)));

  // The scale gone: the status says so and leaves the device off; switching on is error 1.
  Set(sdk::kDevicesVariable, "10.9.9.9");
  o = host_->GetStatus();
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417DA)));
  EXPECT_EQ(o.description, "Весы не готовы к обмену информацией");
  // Starts as true, so the false expected below can only come from the call.
  VARIANT_BOOL on = VARIANT_TRUE;
  ASSERT_TRUE(Check(Obj().get_DeviceEnabled(&on)).Ok());
  EXPECT_EQ(on, VARIANT_FALSE);
  o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041001)));
  EXPECT_EQ(o.description, "Нет связи");
}

}  // namespace
}  // namespace vnkm
