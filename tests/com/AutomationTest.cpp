/*
 * Calls the automation object straight through its C++ interface and checks what a caller can
 * observe: the HRESULT with its error information, the out parameters, and the lines added to the
 * process log. The fixture creates the object, makes its driver start early and clears the
 * thread's error slot, so each test begins from a known state. LinesOf compares the log before and
 * after a call, and IsDeltaLine judges the layout of a single line. Error information is removed
 * by reading it, so ExpectFailure has to follow the failing call directly, with no second read.
 * The tests of refused actions depend on the device being off, while one test opens a simulated
 * serial port.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/oleMain.h"
#include "common/LogFixture.h"
#include "common/SerialPeer.h"
#include "core/vnWare.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using test::Ru;

// Turns a UTF-8 literal into UTF-16, so that Russian texts can be compared with what a BSTR holds.
std::u16string Wide(const char* utf8) { return platform::Utf8ToUtf16(utf8); }

// Owns one BSTR and frees it at the end of the scope. The pointer is public so that &b can be
// passed as an out parameter. An instance must not be copied, because two owners would free the
// same string.
struct Bstr {
  BSTR b = nullptr;
  Bstr() = default;
  // The length is passed explicitly, so embedded zeros survive and an empty text still gives a
  // real BSTR of length 0 instead of null.
  explicit Bstr(const std::u16string& s)
      : b(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size()))) {}
  // SysFreeString accepts null, so a holder that was never filled needs no check.
  ~Bstr() { SysFreeString(b); }
  // A null BSTR reads as an empty text, the usual Automation convention. SysStringLen counts
  // characters, not bytes.
  std::u16string Text() const {
    return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : std::u16string();
  }
};

// A copy of the thread's error information that stays readable after the COM object behind it is
// released.
struct ErrorRecord {
  bool present = false;
  GUID guid{};
  std::u16string source, description;
  // Starts at a value the tests do not expect, so reading 0 proves that GetHelpContext wrote it.
  DWORD helpContext = 99;
};

// Moves the error information out of the thread's slot. GetErrorInfo empties that slot, so a
// second call in a row reports present as false.
ErrorRecord TakeErrorInfo() {
  ErrorRecord r;
  IErrorInfo* info = nullptr;
  // An empty slot answers S_FALSE, which SUCCEEDED would accept, hence the comparison with S_OK
  // itself.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return r;
  r.present = true;
  // The strings handed out belong to the caller; these holders free them once their text has been
  // copied.
  Bstr source, description;
  info->GetGUID(&r.guid);
  info->GetSource(&source.b);
  info->GetDescription(&description.b);
  info->GetHelpContext(&r.helpContext);
  info->Release();
  r.source = source.Text();
  r.description = description.Text();
  return r;
}

// A line written with the delta column only: 24 blanks, ten digits and a blank, then the text.
bool IsDeltaLine(const std::string& line, const std::string& text) {
  // The exact length is checked first, which makes the fixed positions below valid to read. For
  // "BeginAdd" the line must have 24 + 11 + 8 = 43 characters.
  if (line.size() != 24 + 11 + text.size()) return false;
  if (line.compare(0, 24, std::string(24, ' ')) != 0) return false;
  // Positions 24 to 33 hold the ten digits; the blank is at 34 and the text starts at 35.
  for (size_t i = 24; i < 34; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line[34] == ' ' && line.compare(35, std::string::npos, text) == 0;
}

class AutomationTest : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    ProcessLogTest::SetUp();
    // No serial port exists unless a test makes one.
    ports_ = std::make_unique<test::ScopedEnvironmentVar>("OvekSerialPorts", folder_.Path() + "ports");
    // The new object comes with one reference, held by the fixture; a single Release destroys it.
    obj_ = new TVN80();
    // The driver and its serial device come first, with log lines of their own.
    LONG baud = 0;
    // The value is thrown away. Without this early call the start-up lines would fall into the
    // first LinesOf of a test, and its first line would not be the one expected.
    obj_->get_BaudRate(&baud);
    // The slot belongs to the thread, so an error left by an earlier test could otherwise be taken
    // for one of this test.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    // A test may have released the object itself and set the pointer to null.
    if (obj_) obj_->Release();
    obj_ = nullptr;
    // The environment setting stays in force until the object is gone, as releasing it can still
    // touch the port.
    ports_.reset();
    ProcessLogTest::TearDown();
  }

  // The log lines a call adds, without the exception lines of driver errors.
  std::vector<std::string> LinesOf(const std::function<void()>& call) {
    // The count serves as an index into the later reading: with 12 lines before, the added ones
    // start at all[12]. This relies on the log only growing during the call.
    const size_t before = test::SplitLines(LogContent()).size();
    call();
    std::vector<std::string> all = test::SplitLines(LogContent());
    std::vector<std::string> added;
    for (size_t i = before; i < all.size(); ++i) {
      // Driver errors write a line of their own. Dropping it lets a call that fails be judged by
      // its call line alone, and a call that logs nothing else gives an empty list.
      if (all[i].find(Ru("Исключение ")) == std::string::npos) added.push_back(all[i]);
    }
    return added;
  }

  // Checks the whole failure contract: code, interface, source, text and help context. The ASSERT
  // leaves just this helper, so the calling test goes on after a missing record.
  void ExpectFailure(HRESULT hr, uint32_t code, const std::u16string& description) {
    EXPECT_EQ(static_cast<uint32_t>(hr), code);
    ErrorRecord e = TakeErrorInfo();
    ASSERT_TRUE(e.present);
    EXPECT_TRUE(e.guid == IID_IVN8);
    EXPECT_EQ(e.source, u"VNKM.VNKM80");
    EXPECT_EQ(e.description, description);
    EXPECT_EQ(e.helpContext, 0u);
  }

  // Holds the fixture's reference. A test that releases it early must set it to null, or TearDown
  // would release it again.
  TVN80* obj_ = nullptr;
  std::unique_ptr<test::ScopedEnvironmentVar> ports_;
};

// The cases run in order on one object and their results are ignored, because many of them fail
// with the device off; the call line has to be written either way. The puts also show normalising:
// DeviceEnabled given 1 is logged as -1.
TEST_F(AutomationTest, PutsAndActionsLogTheirLineByteForByte) {
  LONG out = 0;
  Bstr address(u"192.168.1.10:5001"), offer(Wide("Акция"));
  struct Case {
    std::string line;
    std::function<void()> call;
  };
  // Colons and trailing blanks are part of the expectation: "InitTransmission: " ends in a blank,
  // while "BeginReport" has no colon.
  const std::vector<Case> cases = {
      {"Model = 3", [&] { obj_->put_Model(3); }},
      {"Model = 0", [&] { obj_->put_Model(0); }},
      {"PortNumber = 111", [&] { obj_->put_PortNumber(111); }},
      {"BaudRate = 7", [&] { obj_->put_BaudRate(7); }},
      {"DeviceNumber = 98", [&] { obj_->put_DeviceNumber(98); }},
      {"DeviceNumber = -1", [&] { obj_->put_DeviceNumber(-1); }},
      {"DeviceEnabled = 0", [&] { obj_->put_DeviceEnabled(VARIANT_FALSE); }},
      {"DeviceEnabled = -1", [&] { obj_->put_DeviceEnabled(1); }},
      {"ScaleAddress = 192.168.1.10:5001", [&] { obj_->put_ScaleAddress(address.b); }},
      {"Day = 31", [&] { obj_->put_Day(31); }},
      {"Month = 12", [&] { obj_->put_Month(12); }},
      {"Year = 2024", [&] { obj_->put_Year(2024); }},
      {"Hour = 23", [&] { obj_->put_Hour(23); }},
      {"Minute = 59", [&] { obj_->put_Minute(59); }},
      {"Second = 58", [&] { obj_->put_Second(58); }},
      {"FirstRecord = 2", [&] { obj_->put_FirstRecord(2); }},
      {"LastRecord = 9", [&] { obj_->put_LastRecord(9); }},
      {"ClearScale = -1", [&] { obj_->put_ClearScale(VARIANT_TRUE); }},
      {"ClearScale = 0", [&] { obj_->put_ClearScale(VARIANT_FALSE); }},
      {Ru("SpecialOfferName = Акция"), [&] { obj_->put_SpecialOfferName(offer.b); }},
      {"ReadWeight:", [&] { obj_->ReadWeight(&out); }},
      {"ReadWare:", [&] { obj_->ReadWare(&out); }},
      {"WriteWare:", [&] { obj_->WriteWare(&out); }},
      {"WriteMessage:", [&] { obj_->WriteMessage(&out); }},
      {"GetDeviceMetrics", [&] {
         // The contents do not matter here, since only the log line is examined. The text comes
         // ninth, ahead of the result code.
         LONG v[8];
         BSTR d = nullptr;
         obj_->GetDeviceMetrics(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &d, &out);
       }},
      {"ReadGrandTotal:", [&] { obj_->ReadGrandTotal(&out); }},
      {"ClearAllTotal:", [&] { obj_->ClearAllTotal(&out); }},
      {"InitTransmission: ", [&] { obj_->InitTransmission(&out); }},
      {"ClearPLU:", [&] { obj_->ClearPLU(&out); }},
      {"SetDate:", [&] { obj_->SetDate(&out); }},
      {"SetTime:", [&] { obj_->SetTime(&out); }},
      {"BeginReport", [&] { obj_->BeginReport(); }},
      {"EndReport", [&] { obj_->EndReport(); }},
      {"BeginAdd", [&] { obj_->BeginAdd(); }},
      {"EndAdd", [&] { obj_->EndAdd(); }},
      {"ClearPLUTotal:", [&] { obj_->ClearPLUTotal(&out); }},
      {"ClearOutput", [&] { obj_->ClearOutput(); }},
      {"GetStatus:", [&] { obj_->GetStatus(&out); }},
      {"SetEventSink...", [&] { obj_->SetEventSink(1234, -5); }},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = LinesOf(c.call);
    // Stops before front() is used on an empty vector.
    ASSERT_FALSE(lines.empty()) << c.line;
    EXPECT_TRUE(IsDeltaLine(lines.front(), c.line)) << "[" << lines.front() << "] for " << c.line;
    // Keeps the error of one case from reaching the next.
    SetErrorInfo(0, nullptr);
  }
}

// LinesOf hides exception lines, so WriteSpecialOffer passes here although it fails with the
// device off; what is checked is that no call line appears. Each text getter hands over a new
// BSTR, which the lambda frees.
TEST_F(AutomationTest, GettersAndRecordPutsWriteNoLine) {
  LONG l = 0;
  VARIANT_BOOL b = 0;
  double d = 0;
  BSTR s = nullptr;
  VARIANT v;
  VariantInit(&v);
  Bstr line(u"Line");
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"Model", [&] { obj_->get_Model(&l); }},
      {"PortNumber", [&] { obj_->get_PortNumber(&l); }},
      {"BaudRate", [&] { obj_->get_BaudRate(&l); }},
      {"DeviceNumber", [&] { obj_->get_DeviceNumber(&l); }},
      {"DeviceEnabled", [&] { obj_->get_DeviceEnabled(&b); }},
      {"DeviceDescription", [&] { obj_->get_DeviceDescription(&s); SysFreeString(s); }},
      {"Weight", [&] { obj_->get_Weight(&d); }},
      {"UnitPrice", [&] { obj_->get_UnitPrice(&d); }},
      {"TotalPrice", [&] { obj_->get_TotalPrice(&d); }},
      {"Version", [&] { obj_->get_Version(&s); SysFreeString(s); }},
      {"ScaleAddress", [&] { obj_->get_ScaleAddress(&s); SysFreeString(s); }},
      {"SalesQuantity", [&] { obj_->get_SalesQuantity(&l); }},
      {"FirstRecord", [&] { obj_->get_FirstRecord(&l); }},
      {"LastRecord", [&] { obj_->get_LastRecord(&l); }},
      {"ClearScale", [&] { obj_->get_ClearScale(&b); }},
      {"PLU get", [&] { obj_->get_PLU(&l); }},
      {"PLU put", [&] { obj_->put_PLU(5); }},
      {"LabelFont", [&] { obj_->get_LabelFont(&l); obj_->put_LabelFont(3); }},
      {"WareRec", [&] { obj_->get_WareRec(&v); obj_->put_WareRec(v); VariantClear(&v); }},
      {"MessageNumber", [&] { obj_->put_MessageNumber(4); }},
      {"MessageData", [&] { obj_->put_MessageData(1, line.b); }},
      {"SpecialOfferName get", [&] { obj_->get_SpecialOfferName(&s); SysFreeString(s); }},
      {"SpecialOfferStart", [&] { obj_->SpecialOfferStart(&l); }},
      {"SpecialOfferStop", [&] { obj_->SpecialOfferStop(&l); }},
      {"WriteSpecialOffer", [&] { obj_->WriteSpecialOffer(&l); }},
  };
  for (const auto& [name, call] : cases) EXPECT_TRUE(LinesOf(call).empty()) << name;
}

// The methods share one signature, so a table of member pointers covers them. Code 0x8004100B is
// the base 0x80041000 plus error 11.
TEST_F(AutomationTest, EveryActionWhileOffFailsWithErrorElevenAndClearsItsOutParameter) {
  using Action = HRESULT (STDMETHODCALLTYPE IVN8::*)(LONG*);
  const std::vector<std::pair<const char*, Action>> actions = {
      {"ReadWeight", &IVN8::ReadWeight},       {"ReadWare", &IVN8::ReadWare},
      {"WriteWare", &IVN8::WriteWare},         {"WriteMessage", &IVN8::WriteMessage},
      {"ReadGrandTotal", &IVN8::ReadGrandTotal}, {"ClearAllTotal", &IVN8::ClearAllTotal},
      {"InitTransmission", &IVN8::InitTransmission}, {"ClearPLU", &IVN8::ClearPLU},
      {"SetDate", &IVN8::SetDate},             {"SetTime", &IVN8::SetTime},
      {"ClearPLUTotal", &IVN8::ClearPLUTotal}, {"GetStatus", &IVN8::GetStatus},
      {"WriteSpecialOffer", &IVN8::WriteSpecialOffer},
  };
  IVN8* o = obj_;
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    // A value other than 0, so that the 0 found afterwards must have been written by the failing
    // call.
    LONG out = 77;
    ExpectFailure((o->*action)(&out), 0x8004100Bu, Wide("Устройство не включено"));
    EXPECT_EQ(out, 0);
  }
  using Plain = HRESULT (STDMETHODCALLTYPE IVN8::*)();
  // These methods have no out parameter, so the error is all they can report.
  for (Plain action : {&IVN8::BeginReport, &IVN8::EndReport, &IVN8::BeginAdd, &IVN8::EndAdd, &IVN8::ClearOutput}) {
    ExpectFailure((o->*action)(), 0x8004100Bu, Wide("Устройство не включено"));
  }
  // GetDeviceMetrics clears every out parameter before it fails.
  LONG v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Any pointer that is not null will do to show that the method sets it to null. It is no real
  // BSTR, so it must not be freed.
  BSTR d = reinterpret_cast<BSTR>(&v[0]);
  ExpectFailure(obj_->GetDeviceMetrics(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &d, &v[8]),
                0x8004100Bu, Wide("Устройство не включено"));
  for (LONG x : v) EXPECT_EQ(x, 0);
  EXPECT_EQ(d, nullptr);
}

// Reads the raw log instead of using LinesOf, which would remove the exception line whose position
// matters here.
TEST_F(AutomationTest, ReadWeightWhileOffLogsTheCallThenTheException) {
  LONG out = 0;
  EXPECT_EQ(static_cast<uint32_t>(obj_->ReadWeight(&out)), 0x8004100Bu);
  std::vector<std::string> lines = test::SplitLines(LogContent());
  // Also keeps lines.size() - 2 from wrapping below zero.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(IsDeltaLine(lines[lines.size() - 2], "ReadWeight:")) << lines[lines.size() - 2];
  EXPECT_NE(lines.back().find(Ru("Исключение Устройство не включено")), std::string::npos) << lines.back();
}

// The refusal carries E_UNEXPECTED, not a driver code, and PLU 123 serves as the mark that the
// record was left alone.
TEST_F(AutomationTest, WareRecPutOfAStringFailsAndLeavesTheRecord) {
  ASSERT_EQ(obj_->put_PLU(123), S_OK);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u"1234"));
  ExpectFailure(obj_->put_WareRec(text), static_cast<uint32_t>(E_UNEXPECTED), Wide("Недопустимый формат данных"));
  // The caller still owns the string after the put, refused or not.
  VariantClear(&text);
  LONG plu = 0;
  ASSERT_EQ(obj_->get_PLU(&plu), S_OK);
  EXPECT_EQ(plu, 123);

  // A record read back and put again replaces every field, PLU included.
  VARIANT rec;
  ASSERT_EQ(obj_->get_WareRec(&rec), S_OK);
  EXPECT_EQ(rec.vt, VT_ARRAY | VT_UI1);
  // Overwrites the mark, so the 123 read at the end can only have come from the record put back.
  ASSERT_EQ(obj_->put_PLU(7), S_OK);
  ASSERT_EQ(obj_->put_WareRec(rec), S_OK);
  VariantClear(&rec);
  ASSERT_EQ(obj_->get_PLU(&plu), S_OK);
  EXPECT_EQ(plu, 123);
}

TEST_F(AutomationTest, SwitchingOnAMissingPortFailsWithThePortError) {
  ASSERT_EQ(obj_->put_PortNumber(1119), S_OK);
  // Counted after the port number was put, so lines[before] is the line of the switching-on.
  const size_t before = test::SplitLines(LogContent()).size();
  HRESULT hr = obj_->put_DeviceEnabled(VARIANT_TRUE);
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x80041003u);
  ErrorRecord e = TakeErrorInfo();
  const std::u16string head = Wide("Порт недоступен (");
  // The head has 17 characters, so at least 19 are needed: one or more between the brackets. That
  // inner text is not compared, just its frame.
  ASSERT_GT(e.description.size(), head.size() + 1) << platform::Utf16ToUtf8(e.description);
  EXPECT_EQ(e.description.substr(0, head.size()), head);
  EXPECT_EQ(e.description.back(), u')');
  std::vector<std::string> lines = test::SplitLines(LogContent());
  ASSERT_GT(lines.size(), before);
  EXPECT_TRUE(IsDeltaLine(lines[before], "DeviceEnabled = -1")) << lines[before];
  // Starts as true, so the false read afterwards comes from the getter.
  VARIANT_BOOL on = -1;
  ASSERT_EQ(obj_->get_DeviceEnabled(&on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
}

// The last Release must do what an explicit switching-off does, or the port would stay taken after
// a client goes away.
TEST_F(AutomationTest, ReleasingAnObjectThatIsOnSwitchesItOffAndClosesThePort) {
  // The simulated port has to be ready before the object is switched on, since the fixture
  // provides none.
  test::SerialPeer peer(115);
  ASSERT_TRUE(peer.Ready()) << peer.Error();
  ASSERT_EQ(obj_->put_PortNumber(1115), S_OK);
  ASSERT_EQ(obj_->put_DeviceEnabled(VARIANT_TRUE), S_OK);
  VARIANT_BOOL on = 0;
  ASSERT_EQ(obj_->get_DeviceEnabled(&on), S_OK);
  ASSERT_EQ(on, VARIANT_TRUE);

  const size_t before = test::SplitLines(LogContent()).size();
  obj_->Release();
  // Tells TearDown that the reference is already gone.
  obj_ = nullptr;
  std::vector<std::string> lines = test::SplitLines(LogContent());
  ASSERT_GE(lines.size(), before + 2);
  // The order matters: the destruction is logged first, and the switching-off happens as part of
  // it.
  EXPECT_TRUE(IsDeltaLine(lines[before], "Destroy")) << lines[before];
  EXPECT_TRUE(IsDeltaLine(lines[before + 1], "DeviceEnabled = 0")) << lines[before + 1];

  // The port is free again: it opens exclusively, so a second open would fail otherwise.
  TVN80* next = new TVN80();
  EXPECT_EQ(next->put_PortNumber(1115), S_OK);
  EXPECT_EQ(next->put_DeviceEnabled(VARIANT_TRUE), S_OK);
  next->Release();
}

// The two special offer calls need no device. Setting out to 5 before each one shows that both
// write their 0.
TEST_F(AutomationTest, SpecialOfferStartWorksWhileOffAndAnswersZero) {
  obj_->put_Day(15);
  obj_->put_Month(6);
  obj_->put_Year(2024);
  obj_->put_Hour(10);
  obj_->put_Minute(30);
  LONG out = 5;
  EXPECT_EQ(obj_->SpecialOfferStart(&out), S_OK);
  EXPECT_EQ(out, 0);
  out = 5;
  EXPECT_EQ(obj_->SpecialOfferStop(&out), S_OK);
  EXPECT_EQ(out, 0);
}

// The negative second value shows that the sign is kept.
TEST_F(AutomationTest, SetEventSinkKeepsBothValuesAndDoesNothingElse) {
  EXPECT_EQ(obj_->SetEventSink(0x12345678, -7), S_OK);
  EXPECT_EQ(obj_->EventRoutine, 0x12345678);
  EXPECT_EQ(obj_->EventParam, -7);
}

// The puts come before the reads, so a property stored in another one's place would show up.
TEST_F(AutomationTest, PropertiesReadBackWhatWasPut) {
  Bstr address(u"10.0.0.2:8080"), name(Wide("Скидка"));
  ASSERT_EQ(obj_->put_Model(7), S_OK);
  ASSERT_EQ(obj_->put_DeviceNumber(12), S_OK);
  ASSERT_EQ(obj_->put_ScaleAddress(address.b), S_OK);
  ASSERT_EQ(obj_->put_SpecialOfferName(name.b), S_OK);
  ASSERT_EQ(obj_->put_ClearScale(VARIANT_TRUE), S_OK);
  ASSERT_EQ(obj_->put_LabelFont(4), S_OK);
  LONG l = 0;
  VARIANT_BOOL b = 0;
  Bstr s;
  EXPECT_EQ(obj_->get_Model(&l), S_OK);
  EXPECT_EQ(l, 7);
  EXPECT_EQ(obj_->get_DeviceNumber(&l), S_OK);
  EXPECT_EQ(l, 12);
  EXPECT_EQ(obj_->get_ScaleAddress(&s.b), S_OK);
  EXPECT_EQ(s.Text(), u"10.0.0.2:8080");
  // The next getter stores a new pointer over this one, so the old string is freed by hand first.
  SysFreeString(s.b);
  EXPECT_EQ(obj_->get_SpecialOfferName(&s.b), S_OK);
  EXPECT_EQ(s.Text(), Wide("Скидка"));
  SysFreeString(s.b);
  EXPECT_EQ(obj_->get_DeviceDescription(&s.b), S_OK);
  EXPECT_EQ(s.Text(), u"ACOM NETS (RS-232)");
  SysFreeString(s.b);
  // No text getter follows at once, so the freed pointer is not kept; the version text read later
  // is freed by the holder.
  s.b = nullptr;
  EXPECT_EQ(obj_->get_ClearScale(&b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  EXPECT_EQ(obj_->get_LabelFont(&l), S_OK);
  EXPECT_EQ(l, 4);
  EXPECT_EQ(obj_->get_Version(&s.b), S_OK);
  EXPECT_EQ(s.Text(), u"8.0.0.1");
  // A refused value is the driver's error 6 with its text.
  EXPECT_EQ(static_cast<uint32_t>(obj_->put_Model(24)), 0x80041006u);
  EXPECT_EQ(TakeErrorInfo().description, Wide("Недопустимое значение"));
}

}  // namespace
}  // namespace vnkm
