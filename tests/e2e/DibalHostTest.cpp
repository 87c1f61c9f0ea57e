// The DIBAL 500 RANGE end to end as a host program meets it: a copy of the module in a folder of
// its own with the stand-in library beside it, driven through its vtable; a loopback listener
// stands for the scale that the driver probes. Goods alone and in a batch and the clock reach the
// library; what does not fit and what the library refuses reach the host as their HRESULT and
// text; a library planted in the current folder and on PATH is never the one loaded.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "e2e/HostSuite.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/Platform.h"
#include "platform/Socket.h"
#include "vendor/StandInRecord.h"
#include "vendor/dibal/DibalStandIn.h"

namespace vnkm {
namespace {

using host::Goods;
using host::Outcome;

// Holds two folders of libraries: "genuine" goes beside the module, "planted" goes where it must
// not be picked up.
const std::string kStandIns = std::string(VNKM_DIBAL_STANDINS) + "/";

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }

// A missing or empty source fails the test before anything is written. ASSERT returns only from
// this function, so the caller goes on and the failure is merely recorded.
void Copy(const std::string& from, const std::string& to) {
  const std::string bytes = test::ReadFileBytes(from);
  ASSERT_FALSE(bytes.empty()) << from;
  test::WriteFileBytes(to, bytes);
}

// Converts a path from code page 1251 to UTF-8 before it is handed to std::filesystem.
std::string Native(const std::string& path) { return platform::Cp1251ToUtf8(path); }

// Accepts every connection and lets it go: the scale's port, as far as the probe can tell.
class Listener {
 public:
  // Port 0 lets the system pick a free port, which SetUp reads back and puts into the scale's
  // address. Accept is given a limit so that the loop comes round to look at stop_ even when
  // nobody connects.
  Listener() {
    ok_ = listener_.Listen("127.0.0.1", 0, 16);
    thread_ = std::thread([this] {
      while (!stop_) {
        platform::TcpSocket s;
        if (listener_.Accept(s, 100)) s.Close();
      }
    });
  }
  // The flag is raised before the join, as the loop has no other way out. The join must finish
  // before the members go, because the thread uses listener_ and stop_.
  ~Listener() {
    stop_ = true;
    thread_.join();
  }
  bool Ok() const { return ok_; }
  uint16_t Port() const { return listener_.Port(); }

 private:
  platform::TcpListener listener_;
  // Atomic because the destructor writes it while the accepting thread reads it.
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::thread thread_;
};

// Owns one BSTR from allocation to SysFreeString. Copying is deleted, since two owners would free
// the same string twice.
class BSTRText {
 public:
  explicit BSTRText(const std::string& utf8) {
    std::u16string wide = platform::Utf8ToUtf16(utf8);
    // The length is passed in UTF-16 units, so the text need not be terminated. The cast relies on
    // OLECHAR being 16 bits wide, like char16_t.
    b_ = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
  }
  ~BSTRText() { SysFreeString(b_); }
  BSTRText(const BSTRText&) = delete;
  BSTRText& operator=(const BSTRText&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

class DibalHost : public testing::Test {
 protected:
  // Lays out the folders, then changes the current folder and PATH, and only then starts the suite
  // on the copied module. By the time the module is loaded, the planted libraries are already in
  // place.
  static void SetUpTestSuite() {
    modules_ = new test::TempFolder;
    planted_ = new test::TempFolder;
    onPath_ = new test::TempFolder;
    const std::string module = VNKM_MODULE_PATH;
    modulePath_ = modules_->File(platform::ExtractFileName(module));
    Copy(module, modulePath_);
    for (const char* name : {"iconv.dll", "commL.dll", "Dibalscop.dll"}) {
      Copy(kStandIns + "genuine/" + name, modules_->File(name));
    }
    // The planted copy where a search by bare name would look: the current folder and PATH.
    for (auto* folder : {planted_, onPath_}) {
      Copy(kStandIns + "planted/Dibalscop.dll", folder->File("Dibalscop.dll"));
    }
    // Remembered before the change, so that TearDownTestSuite can leave the planted folder before
    // deleting it.
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(Native(planted_->Path()));
    std::string dir = onPath_->Path();
    // Drops the last character, the separator that ends the folder's path, before the folder is
    // put on PATH.
    dir.pop_back();
    const std::string path = platform::GetEnvironmentVar("PATH");
    // The folder goes in front of the existing PATH, so a search along it would meet the planted
    // library before any other.
    pathVar_ = new test::ScopedEnvironmentVar("PATH", dir + (platform::kIsWindows ? ";" : ":") + path);
    std::string error;
    ASSERT_TRUE(suite_.Start(modulePath_.c_str(), error)) << error;
  }
  // Undoes the set-up roughly in reverse. The suite stops first, while the module's folder still
  // exists, and the current folder is left before planted_ is deleted, because Windows does not
  // remove a folder that is some process's current one.
  static void TearDownTestSuite() {
    suite_.Stop();
    delete pathVar_;
    std::filesystem::current_path(previousFolder_);
    delete onPath_;
    delete planted_;
    delete modules_;
  }

  void SetUp() override {
    ASSERT_TRUE(scale_.Ok());
    record_ = std::make_unique<test::TempFolder>();
    recordVar_ = std::make_unique<test::ScopedEnvironmentVar>(standin::dibal::kRecordVariable, Record());
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(modulePath_)) << host_->Error();
    Outcome o = Check(Obj().put_Model(20));
    if (o.Ok()) o = Check(Obj().put_PortNumber(99));
    if (o.Ok()) {
      // The address carries the listener's port, as that was chosen by the system and differs from
      // run to run.
      BSTRText a("127.0.0.1:" + std::to_string(scale_.Port()));
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  // The host is released first, so nothing more is written when the record is read. The record's
  // folder goes last, after its lines have been checked.
  void TearDown() override {
    host_.reset();
    answerVar_.reset();
    // The planted library never loaded, in any test.
    for (const auto& l : standin::ReadLines(Record())) {
      for (const auto& w : l) EXPECT_NE(w, "planted");
    }
    recordVar_.reset();
    record_.reset();
  }

  std::string Record() const { return record_->File("record.txt"); }
  // Reads the file afresh and returns the lines whose first word matches, so each call shows what
  // has been recorded up to that moment.
  std::vector<std::vector<std::string>> Lines(const char* first) {
    std::vector<std::vector<std::string>> out;
    for (auto& l : standin::ReadLines(Record())) {
      if (l[0] == first) out.push_back(l);
    }
    return out;
  }
  void Answer(const std::string& text) {
    // The old variable is removed before the new one is made. With a plain assignment the old
    // object would be destroyed after the new one had set its value, and would undo it.
    answerVar_.reset();
    answerVar_ = std::make_unique<test::ScopedEnvironmentVar>(standin::dibal::kAnswerVariable, text);
  }

  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  // ShelfLife is a date here, day, month and year in two digits each: 311226 must reach the
  // library as 31/12/26.
  static Goods Cheese() {
    Goods g;
    g.PLU = 258;
    g.ItemCode = 2000258;
    g.Name1 = "Сыр российский";
    g.Name2 = "45%";
    g.Price = 12.99;
    g.Tare = 0.25;
    g.ShelfLife = 311226;
    g.GroupCode = 3;
    g.LongText = "Хранить при +2..+6";
    return g;
  }

  Listener scale_;
  std::unique_ptr<test::TempFolder> record_;
  // Both variables are replaced or dropped per test, so an answer set by one test does not reach
  // the next.
  std::unique_ptr<test::ScopedEnvironmentVar> recordVar_, answerVar_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
  static test::TempFolder* modules_;
  static test::TempFolder* planted_;
  static test::TempFolder* onPath_;
  static test::ScopedEnvironmentVar* pathVar_;
  static std::string modulePath_;
  static std::filesystem::path previousFolder_;
};

host::HostSuite DibalHost::suite_;
test::TempFolder* DibalHost::modules_ = nullptr;
test::TempFolder* DibalHost::planted_ = nullptr;
test::TempFolder* DibalHost::onPath_ = nullptr;
test::ScopedEnvironmentVar* DibalHost::pathVar_ = nullptr;
std::string DibalHost::modulePath_;
std::filesystem::path DibalHost::previousFolder_;

TEST_F(DibalHost, GoodsAloneAndInABatchAndTheClockReachTheLibraryFromTheModulesFolder) {
  // Written outside a batch, so it makes a library call of its own at once.
  ASSERT_TRUE(host_->WriteGoods(Cheese()).Ok());
  ASSERT_TRUE(Check(Obj().BeginAdd()).Ok());
  Goods second = Cheese();
  second.PLU = 999;
  second.PackageType = 1;
  ASSERT_TRUE(host_->WriteGoods(Cheese()).Ok());
  ASSERT_TRUE(host_->WriteGoods(second).Ok());
  // The one call is from the write before BeginAdd. The two writes inside the batch have made none
  // yet; EndAdd sends them together as count=2.
  EXPECT_EQ(Lines("call").size(), 1u);
  ASSERT_TRUE(Check(Obj().EndAdd()).Ok());
  ASSERT_TRUE(Check(Obj().put_Day(24)).Ok());
  ASSERT_TRUE(Check(Obj().put_Month(12)).Ok());
  ASSERT_TRUE(Check(Obj().put_Year(2026)).Ok());
  ASSERT_TRUE(Check(Obj().put_Hour(18)).Ok());
  ASSERT_TRUE(Check(Obj().put_Minute(5)).Ok());
  // A single SetTime sends both the date and the time gathered by the five properties above.
  ASSERT_TRUE(Call(&IVN8::SetTime).Ok());
  ASSERT_TRUE(host_->GetStatus().Ok());

  auto calls = Lines("call");
  // The single record, the batch and the clock. GetStatus also succeeded, yet adds no call of its
  // own.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0][1], "ItemsSend2");
  EXPECT_EQ(calls[0][4], "count=1");
  EXPECT_EQ(calls[1][4], "count=2");
  EXPECT_EQ(calls[2][1], "RegistersSend");
  auto items = Lines("item");
  // One item from the first call and two from the batch, in the order written, so items[2] is the
  // record with PLU 999.
  ASSERT_EQ(items.size(), 3u);
  const std::string image = standin::Unhex(items[2][1]);
  // 999 is 0x3E7, stored low byte first as E7 03 00 00. The explicit length 4 is needed, since a
  // string built from the bare literal would end at the first zero byte.
  EXPECT_EQ(image.substr(8, 4), std::string("\xE7\x03\0\0", 4));  // PLU 999
  EXPECT_EQ(image.substr(32, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(image.substr(92, 4), std::string("\x0C\0\0\0", 4));
  EXPECT_EQ(standin::TextValue(items[0], "name1"), platform::Utf8ToCp1251("Сыр российский"));
  EXPECT_EQ(standin::TextValue(items[0], "life1"), "31/12/26");
  // The text arrives followed by one byte 0x1B, which the host did not supply.
  EXPECT_EQ(standin::TextValue(items[0], "long"), platform::Utf8ToCp1251("Хранить при +2..+6") + "\x1B");
  // After "Z000" comes the date as year, month, day, 261224 for 24.12.2026, then 1805 for 18:05.
  // With the 114 zeros the record is 10 + 4 + 114 = 128 characters long.
  EXPECT_EQ(Lines("register")[0][1], standin::TextHex(("Z000261224" "1805" + std::string(114, '0')).c_str()));
  // The library gets the host alone: the port that SetUp put after the colon is cut off.
  EXPECT_EQ(standin::TextValue(Lines("params")[0], "host"), "127.0.0.1");
  // The copy next to the module, not the one in the current folder or on PATH.
  auto loads = Lines("load");
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads.back(), (std::vector<std::string>{"load", "Dibalscop", "genuine"}));
}

TEST_F(DibalHost, RefusalsReachTheHostWithTheirCodeAndText) {
  Goods g = Cheese();
  // Refused by the driver, whereas PLU 999 passes in the test above.
  g.PLU = 1500;
  Outcome o = host_->WriteGoods(g);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417E6))) << o.description;
  g = Cheese();
  // A plain 1000 is refused here, although the much larger 311226 passes because it reads as a
  // date.
  g.ShelfLife = 1000;
  o = host_->WriteGoods(g);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417E8))) << o.description;
  EXPECT_EQ(o.description, "Неверный Срок Годности");
  // Both refusals came before the library was called at all.
  EXPECT_TRUE(Lines("call").empty());

  // From here the library answers with a failure of its own, which the host sees as E_UNEXPECTED
  // with a text about sending.
  Answer("Timeout");
  o = host_->WriteGoods(Cheese());
  EXPECT_EQ(Code(o.hr), Code(E_UNEXPECTED));
  EXPECT_EQ(o.description, "Ошибка отправки данных");
  Answer("OK");

  Goods read;
  o = host_->ReadGoods(258, read);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C)));
  EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  EXPECT_EQ(Code(Call(&IVN8::ClearPLU).hr), Code(Hr(0x8004100C)));
  // The one call is the write that was answered with Timeout. The read and the clear were turned
  // down without reaching the library.
  EXPECT_EQ(Lines("call").size(), 1u);
}

TEST_F(DibalHost, WithoutTheLibraryTheDeviceDoesNotSwitchOnAndOtherModelsWork) {
  // SetUp left the device on, so it is switched off first; the switch-on below then has to look
  // for the library anew.
  ASSERT_TRUE(Check(Obj().put_DeviceEnabled(VARIANT_FALSE)).Ok());
  const std::string library = modules_->File("Dibalscop.dll");
  const std::string aside = modules_->File("Dibalscop.aside");
  ASSERT_TRUE(platform::RenameFile(library, aside));
  // The result is kept and judged only after the library is back in place. The checks in between
  // are EXPECT and not ASSERT, so none of them can leave the test while the shared folder lacks
  // its library.
  Outcome o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
  // Another model switches on all the same.
  EXPECT_TRUE(Check(Obj().put_Model(19)).Ok());
  EXPECT_TRUE(Check(Obj().put_DeviceEnabled(VARIANT_TRUE)).Ok());
  EXPECT_TRUE(Check(Obj().put_DeviceEnabled(VARIANT_FALSE)).Ok());
  EXPECT_TRUE(Check(Obj().put_Model(20)).Ok());
  EXPECT_TRUE(platform::RenameFile(aside, library));
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041003)));
  // rfind with position 0 tests for a prefix. Only the start and the end of the text are compared,
  // because the folder named between them is temporary.
  EXPECT_EQ(o.description.rfind("Порт недоступен (Ошибка при загрузке библиотеки ", 0), 0u) << o.description;
  EXPECT_NE(o.description.find("Dibalscop.dll)"), std::string::npos) << o.description;
  // Preset to the opposite value, so the expected VARIANT_FALSE can only come from the call.
  VARIANT_BOOL on = VARIANT_TRUE;
  ASSERT_TRUE(Check(Obj().get_DeviceEnabled(&on)).Ok());
  EXPECT_EQ(on, VARIANT_FALSE);
  // Switched on again once it is back.
  ASSERT_TRUE(Check(Obj().put_DeviceEnabled(VARIANT_TRUE)).Ok());
  EXPECT_TRUE(host_->GetStatus().Ok());
}

}  // namespace
}  // namespace vnkm
