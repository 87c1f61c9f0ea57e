/*
 * Drives TVNObj with a fake driver to check which calls reach the driver, how results come back
 * into the object and when the driver is replaced. RecordingClasses gives the object a table whose
 * rows all make a RecordingScale, and the newest one is reached through the static `current`.
 * Tests then read its call log or make its connect throw through `onConnect`. These statics
 * outlive a test, so the fixture resets the counters and the hook before it builds the object. A
 * second fixture uses the built-in factory instead and reads the created class names from the
 * process log.
 */
#include "core/VNObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "comm/CUCommDevCOM.h"
#include "common/LogFixture.h"
#include "core/vnError.h"
#include "core/vnWare.h"

namespace vnkm {
namespace {

using test::ExpectIllegal;
using test::Ru;

// A driver that records what reaches it; one instance at a time stands for "the current driver".
class RecordingScale : public TVNScale {
 public:
  // The newest instance takes over `current`, so after a model change the tests see the new driver
  // without being told about it.
  explicit RecordingScale(TVN80* owner) : TVNScale(owner, "RecordingScale") { current = this; }
  ~RecordingScale() override {
    // Without this check an old driver destroyed after its successor was built would wipe the
    // successor's pointer. With it, `current` ends at the live driver whichever of the two steps
    // comes first.
    if (current == this) current = nullptr;
    ++destroyed;
  }

  static RecordingScale* current;
  static int created;
  static int destroyed;
  // Static rather than a member, so a test can arm it before the driver exists; SetEnabled may be
  // the very call that creates the driver.
  static std::function<void()> onConnect;

  void Record(const char* what) { calls.push_back(what); }

  bool GetConnected() override { return connected; }
  // The call is recorded before the hook runs, so failed attempts count too. `connected` is set
  // only after the hook returns, so a throwing hook leaves the driver off.
  void Connect() override {
    Record("Connect");
    if (onConnect) onConnect();
    connected = true;
  }
  void Disconnect() override {
    Record("Disconnect");
    connected = false;
  }
  void ReadWeight(double& w, double& u, double& t) override {
    Record("ReadWeight");
    // Three different values, so swapped outputs would show. All are exact in binary, which lets
    // the tests compare doubles with plain equality.
    w = 1.5, u = 2.5, t = 3.75;
  }
  void ReadWare(TVNCustomWare& ware) override {
    Record("ReadWare");
    // Only the PLU is filled in. The goods name stays as the object left it, which is how a test
    // sees that the object was cleared first.
    ware.SetPLU(42);
  }
  void ReadPLUTotal(int32_t plu, double& w, double& t, int32_t& q) override {
    Record("ReadPLUTotal");
    // Keeps the requested PLU so a test can check that it is the 42 ReadWare has just delivered.
    totalsPlu = plu;
    w = 7, t = 8, q = 9;
  }
  void WriteWare(TVNCustomWare&) override { Record("WriteWare"); }
  void WriteMessage(TVNCustomMessage&) override { Record("WriteMessage"); }
  // Only the first number and the text are written. The seven unnamed outputs keep what the caller
  // had in them, so a caller must not read them uninitialised.
  void GetDeviceMetrics(int32_t& p, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                        std::u16string& d) override {
    Record("GetDeviceMetrics");
    p = 16;
    d = u"metrics";
  }
  void ReadGrandTotal(double& w, double& t, int32_t& q) override {
    Record("ReadGrandTotal");
    w = 11, t = 12, q = 13;
  }
  void ClearAllTotal() override { Record("ClearAllTotal"); }
  void ClearPLUTotal() override { Record("ClearPLUTotal"); }
  void InitTransmission() override { Record("InitTransmission"); }
  void ClearPLU() override { Record("ClearPLU"); }
  void SetDate() override { Record("SetDate"); }
  void SetTime() override { Record("SetTime"); }
  void GetStatus() override { Record("GetStatus"); }
  void BeginReport() override { Record("BeginReport"); }
  void EndReport() override { Record("EndReport"); }
  void BeginAdd() override { Record("BeginAdd"); }
  void EndAdd() override { Record("EndAdd"); }
  void ClearOutput() override { Record("ClearOutput"); }
  void WriteSpecialOffer() override { Record("WriteSpecialOffer"); }
  // The comma operator records the call and then yields 1.0. That value differs from the 0 the
  // object returns, so a test can tell the two apart.
  TDateTime SpecialOfferStart() override { return Record("SpecialOfferStart"), 1.0; }
  TDateTime SpecialOfferStop() override { return Record("SpecialOfferStop"), 1.0; }
  void SetScaleAddress(const std::string& s) override {
    Record("SetScaleAddress");
    // The base class still has to store the address, because tests read it back through
    // GetScaleAddress.
    TVNScale::SetScaleAddress(s);
  }

  std::vector<std::string> calls;
  bool connected = false;
  // Stays -1 until totals are asked for, so it can't be mistaken for a PLU that was really
  // requested.
  int32_t totalsPlu = -1;
};

RecordingScale* RecordingScale::current = nullptr;
int RecordingScale::created = 0;
int RecordingScale::destroyed = 0;
std::function<void()> RecordingScale::onConnect;

// Counts factory calls, while the destructor counts destroyed drivers. Together they show whether
// a model change replaced the driver or left it alone.
std::unique_ptr<TVNScale> MakeRecording(TVN80* owner) {
  ++RecordingScale::created;
  return std::make_unique<RecordingScale>(owner);
}

// The object is given a pointer to this table, so it is a function static: built on first use and
// valid until the program ends. Filling every row with one factory lets a test pick any model and
// still get the recording driver.
const TScaleClasses& RecordingClasses() {
  static const TScaleClasses classes = [] {
    TScaleClasses table;
    table.fill(&MakeRecording);
    return table;
  }();
  return classes;
}

// Takes the plain error number and turns it into the full code through DriverErrorCode. An empty
// text stands for the standard message of that number. Only EDriverError is caught, so an
// exception of another type escapes and fails the test.
void ExpectError(int number, const std::function<void()>& call, const std::string& text = "") {
  try {
    call();
    ADD_FAILURE() << "no error " << number;
  } catch (const EDriverError& e) {
    // Both sides are cast to unsigned so that the bit patterns are compared, whatever signedness
    // the two code types have.
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), static_cast<uint32_t>(DriverErrorCode(number)));
    EXPECT_EQ(e.Message(), text.empty() ? ErrorText(number) : text);
  }
}

class DriverObject : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    // Earlier tests leave their counts in the statics. They are cleared before the object exists,
    // so that `created` and `destroyed` describe this test alone.
    RecordingScale::created = RecordingScale::destroyed = 0;
    RecordingScale::onConnect = nullptr;
    obj_ = std::make_unique<TVNObj>(nullptr, &RecordingClasses());
  }
  void TearDown() override {
    // Destroying the object writes to the process log, so it has to happen before the base fixture
    // is torn down.
    obj_.reset();
    RecordingScale::onConnect = nullptr;
    test::ProcessLogTest::TearDown();
  }
  // GetScale creates the driver on demand, so `current` is set when it is dereferenced. The
  // reference is good only until the next real model change; tests therefore call Scale() again
  // instead of keeping it.
  RecordingScale& Scale() {
    obj_->GetScale();
    return *RecordingScale::current;
  }

  std::unique_ptr<TVNObj> obj_;
};

struct Action {
  // Must equal the string the fake driver records first for this call, since the test compares the
  // two.
  const char* name;
  std::function<void(TVNObj&)> call;
};

const std::vector<Action>& Actions() {
  static const std::vector<Action> actions = {
      {"ReadWeight", [](TVNObj& o) { o.ReadWeight(); }},
      {"ReadWare", [](TVNObj& o) { o.ReadWare(); }},
      {"WriteWare", [](TVNObj& o) { o.WriteWare(); }},
      {"WriteMessage", [](TVNObj& o) { o.WriteMessage(); }},
      {"ReadGrandTotal", [](TVNObj& o) { o.ReadGrandTotal(); }},
      {"ClearAllTotal", [](TVNObj& o) { o.ClearAllTotal(); }},
      {"ClearPLUTotal", [](TVNObj& o) { o.ClearPLUTotal(); }},
      {"InitTransmission", [](TVNObj& o) { o.InitTransmission(); }},
      {"ClearPLU", [](TVNObj& o) { o.ClearPLU(); }},
      {"SetDate", [](TVNObj& o) { o.SetDate(); }},
      {"SetTime", [](TVNObj& o) { o.SetTime(); }},
      {"GetStatus", [](TVNObj& o) { o.GetStatus(); }},
      {"BeginReport", [](TVNObj& o) { o.BeginReport(); }},
      {"EndReport", [](TVNObj& o) { o.EndReport(); }},
      {"BeginAdd", [](TVNObj& o) { o.BeginAdd(); }},
      {"EndAdd", [](TVNObj& o) { o.EndAdd(); }},
      {"ClearOutput", [](TVNObj& o) { o.ClearOutput(); }},
      {"WriteSpecialOffer", [](TVNObj& o) { o.WriteSpecialOffer(); }},
      {"GetDeviceMetrics",
       [](TVNObj& o) {
         // Uninitialised on purpose of shortness: the fake writes only the first, and the values
         // are not read here.
         int32_t a, b, c, d, e, f, g, h;
         std::u16string s;
         o.GetDeviceMetrics(a, b, c, d, e, f, g, h, s);
       }},
  };
  return actions;
}

// Runs with model 0, for which GetDeviceMetrics would otherwise report NotSupported. Getting
// DeviceNotEnabled here shows that the enabled check comes before the model check.
TEST_F(DriverObject, EveryActionWhileOffIsErrorElevenBeforeTheDriver) {
  for (const auto& action : Actions()) {
    SCOPED_TRACE(action.name);
    ExpectError(err::DeviceNotEnabled, [&] { action.call(*obj_); });
  }
  // Scale() may create the driver at this point, and that too must leave the log empty.
  EXPECT_TRUE(Scale().calls.empty());
  // The special offer's start and stop need no device.
  EXPECT_EQ(obj_->SpecialOfferStart(), 0);
  // The driver answers 1.0 but the object returns 0, and the log below shows that the driver was
  // asked all the same.
  EXPECT_EQ(obj_->SpecialOfferStop(), 0);
  EXPECT_EQ(Scale().calls, (std::vector<std::string>{"SpecialOfferStart", "SpecialOfferStop"}));
}

TEST_F(DriverObject, EveryActionWhileOnReachesTheDriver) {
  obj_->SetModel(1);  // the one model whose metrics reach the driver
  obj_->SetEnabled(-1);
  for (const auto& action : Actions()) {
    SCOPED_TRACE(action.name);
    // Drops the Connect of SetEnabled and the calls of the previous action, so that the first
    // entry belongs to this one.
    Scale().calls.clear();
    action.call(*obj_);
    ASSERT_FALSE(Scale().calls.empty());
    // Only the first entry is compared, because one action may cause several driver calls:
    // ReadWare is followed by ReadPLUTotal.
    EXPECT_EQ(Scale().calls.front(), action.name);
  }
}

TEST_F(DriverObject, ResultsLandInTheObjectsFields) {
  obj_->SetEnabled(-1);
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 1.5);
  EXPECT_EQ(obj_->GetUnitPrice(), 2.5);
  EXPECT_EQ(obj_->GetTotalPrice(), 3.75);
  obj_->ReadGrandTotal();
  EXPECT_EQ(obj_->GetSalesQuantity(), 13);
  // ReadWare clears the goods object, reads, then asks the totals of the PLU just read.
  obj_->GetWare().SetName1("old");
  // Leaves just the calls of ReadWare in the log, so that their number and order can be compared
  // exactly.
  Scale().calls.clear();
  obj_->ReadWare();
  EXPECT_EQ(Scale().calls, (std::vector<std::string>{"ReadWare", "ReadPLUTotal"}));
  EXPECT_EQ(Scale().totalsPlu, 42);
  EXPECT_EQ(obj_->GetWare().GetName1(), "");
  // The weight 7 and the quantity 9 come from the fake's ReadPLUTotal, so the totals of PLU 42
  // have replaced the earlier results.
  EXPECT_EQ(obj_->GetWeight(), 7);
  EXPECT_EQ(obj_->GetSalesQuantity(), 9);
}

TEST_F(DriverObject, MetricsOnlyForTheSecondModel) {
  obj_->SetEnabled(-1);
  int32_t a = 0, b, c, d, e, f, g, h;
  std::u16string s;
  // The device is on here, so the refusal comes from the model: row 0 is turned away and row 1 is
  // passed to the driver.
  ExpectError(err::NotSupported, [&] { obj_->GetDeviceMetrics(a, b, c, d, e, f, g, h, s); });
  obj_->SetModel(1);
  obj_->GetDeviceMetrics(a, b, c, d, e, f, g, h, s);
  EXPECT_EQ(a, 16);
  EXPECT_EQ(s, u"metrics");
}

TEST_F(DriverObject, ModelChangeRecreatesTheDriverAndKeepsTheHostsState) {
  // Creates the first driver, so `created` is 1 before any change. A lazy object would otherwise
  // still stand at 0.
  obj_->GetScale();
  // Valid rows run from 0 to 23, so 24 is the first one past the end. A refused model must not
  // cost the current driver, hence the count of 1 below.
  ExpectIllegal([&] { obj_->SetModel(24); });
  ExpectIllegal([&] { obj_->SetModel(-1); });
  obj_->SetModel(0);  // the same model: nothing
  EXPECT_EQ(RecordingScale::created, 1);

  obj_->SetScaleAddress("192.168.1.10:5001");
  // Sets a field held by the driver itself, which the replacement is expected to lose, unlike the
  // address and the enabled state.
  obj_->SetDay(5);
  obj_->SetEnabled(-1);
  // The second driver is made and the first destroyed, giving 2 created and 1 destroyed. The
  // object then connects the new one because the old one was on.
  obj_->SetModel(4);
  EXPECT_EQ(RecordingScale::created, 2);
  EXPECT_EQ(RecordingScale::destroyed, 1);
  EXPECT_EQ(obj_->GetModel(), 4);
  EXPECT_EQ(obj_->GetWare().GetModel(), 4);
  EXPECT_EQ(obj_->GetEnabled(), -1);  // switched on again
  std::string address;
  obj_->GetScaleAddress(address);
  EXPECT_EQ(address, "192.168.1.10:5001");
  EXPECT_EQ(Scale().Day, 0);  // the driver's own fields start afresh
  // The serial device belongs to the object and outlives the driver, so the new driver must point
  // at the same one.
  EXPECT_EQ(Scale().Device, &obj_->GetDevice());
}

TEST_F(DriverObject, FailedSwitchOnAfterAModelChangeKeepsTheNewModel) {
  obj_->SetEnabled(-1);
  RecordingScale::onConnect = [] { throw std::runtime_error("no line"); };
  // The new driver is already in place when its connect throws. The error reaches the caller, with
  // the original text in brackets, but the model is not rolled back.
  ExpectError(err::PortUnavailable, [&] { obj_->SetModel(2); }, Ru("Порт недоступен (no line)"));
  EXPECT_EQ(obj_->GetModel(), 2);
  RecordingScale::onConnect = nullptr;
  // The old driver was on, yet the object now reports off: the state follows the new driver, whose
  // connect failed.
  EXPECT_EQ(obj_->GetEnabled(), 0);
}

// A driver error raised during connect passes through with its own number, here PortBusy. Any
// other exception used here becomes PortUnavailable with its text in brackets.
TEST_F(DriverObject, SwitchingOnMapsOnlyForeignFailures) {
  RecordingScale::onConnect = [] { RaiseError(err::PortBusy); };
  ExpectError(err::PortBusy, [&] { obj_->SetEnabled(-1); });
  RecordingScale::onConnect = [] { throw std::runtime_error("System Error.  Code: 5."); };
  ExpectError(err::PortUnavailable, [&] { obj_->SetEnabled(-1); }, Ru("Порт недоступен (System Error.  Code: 5.)"));
  RecordingScale::onConnect = nullptr;
  obj_->SetEnabled(-1);
  obj_->SetEnabled(-1);  // already on: the driver is not asked again
  // Two failed attempts and one successful one make three. The last SetEnabled adds none, and the
  // failures did not replace the driver, or its log would have started again.
  EXPECT_EQ(std::count(Scale().calls.begin(), Scale().calls.end(), "Connect"), 3);
}

TEST_F(DriverObject, ParityFollowsTheModel) {
  // Row 7 accepts even parity only, so choosing it moves the device from 0 to 2, and returning to
  // row 0 moves it back.
  obj_->SetModel(7);
  EXPECT_EQ(obj_->GetDevice().Parity(), ModelInfo(7).DefaultParity);
  EXPECT_EQ(obj_->GetDevice().Parity(), 2);  // even
  obj_->SetModel(0);
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
}

TEST_F(DriverObject, PortNumberRules) {
  EXPECT_EQ(obj_->GetPortNumber(), 0);
  // The comparison with the current value comes before validation. The same 0 is refused further
  // down, once the field holds 99.
  obj_->SetPortNumber(0);  // equal to the field: no check at all
  obj_->SetPortNumber(1005);
  EXPECT_EQ(obj_->GetDevice().PortNumber(), 1005);
  obj_->SetModel(4);  // a network model
  obj_->SetEnabled(-1);
  obj_->SetPortNumber(101);  // the server kind is taken as the client kind
  // 101 is stored as 99, the client kind, because the model accepts network clients only.
  EXPECT_EQ(obj_->GetPortNumber(), 99);
  EXPECT_EQ(obj_->GetDevice().PortNumber(), 1005);  // the serial device keeps its own
  Scale().calls.clear();
  // The given 101 differs from the stored 99 before the mapping is applied, so the equality
  // shortcut does not catch it and the connection is cycled.
  obj_->SetPortNumber(101);  // 99 already: still switched off and on again
  EXPECT_EQ(Scale().calls, (std::vector<std::string>{"Disconnect", "Connect"}));
  EXPECT_EQ(obj_->GetPortNumber(), 99);
  // Each value differs from the stored 99, so each one gets past the equality shortcut and is
  // really validated.
  for (int32_t bad : {0, 66, 1000, 1257}) {
    SCOPED_TRACE(bad);
    ExpectIllegal([&] { obj_->SetPortNumber(bad); });
  }
  obj_->SetModel(1);  // allows no kind of port at all
  ExpectIllegal([&] { obj_->SetPortNumber(1001); });
  // Neither the model change nor the refused number touched the stored port.
  EXPECT_EQ(obj_->GetPortNumber(), 99);
}

TEST_F(DriverObject, FailedSwitchOnAfterAPortChangeStaysOff) {
  obj_->SetEnabled(-1);
  RecordingScale::onConnect = [] { RaiseError(err::PortUnavailable); };
  // Unlike a model change, a port change does not pass the connect error to the caller. The new
  // number is kept and the device stays off, so a caller has to look at GetEnabled.
  obj_->SetPortNumber(1003);
  EXPECT_EQ(obj_->GetPortNumber(), 1003);
  EXPECT_EQ(obj_->GetEnabled(), 0);
}

TEST_F(DriverObject, DeviceNumberAndBaudRate) {
  // 98 is the highest number accepted; 99 and -1 are refused, and the refusals leave 98 in place.
  obj_->SetDeviceNumber(98);
  EXPECT_EQ(Scale().DeviceNumber, 98);
  ExpectIllegal([&] { obj_->SetDeviceNumber(99); });
  ExpectIllegal([&] { obj_->SetDeviceNumber(-1); });
  EXPECT_EQ(obj_->DeviceNumber(), 98);
  obj_->SetModel(2);
  EXPECT_EQ(Scale().DeviceNumber, 98);  // handed to the new driver

  EXPECT_EQ(obj_->GetBaudRate(), 7);  // 9600 bit/s
  obj_->SetBaudRate(18);
  // The host and the device number the rates differently: the host's 18 is the device's 12.
  // GetBaudRate still answers in the host's numbering.
  EXPECT_EQ(obj_->GetDevice().BaudRate(), 12);
  ExpectIllegal([&] { obj_->SetBaudRate(6); });
  EXPECT_EQ(obj_->GetBaudRate(), 18);
}

TEST_F(DriverObject, AddressRules) {
  // The accepted texts hold five numbers, and "1:2:3:4:5" shows that colons may stand where dots
  // usually do. Refused are four numbers, an empty port, six numbers, a six-digit port, a letter O
  // in place of a zero, and an empty text.
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"192.168.1.10:5001", true},   {"1:2:3:4:5", true},          {"192.168.1.10", false},
      {"192.168.1.10:", false},      {"1.2.3.4.5:6", false},       {"192.168.100.200:123456", false},
      {"192.168.1.1O:5001", false},  {"", false},
  };
  // Gives the object a known address that differs from every case, so the first accepted one is a
  // real change.
  obj_->SetScaleAddress("10.0.0.1:1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.accepted) {
      obj_->SetScaleAddress(c.text);
      std::string address;
      obj_->GetScaleAddress(address);
      EXPECT_EQ(address, c.text);
    } else {
      ExpectIllegal([&] { obj_->SetScaleAddress(c.text); });
    }
  }
  // The same address again does not reach the driver.
  Scale().calls.clear();
  // This was the last accepted case. The refused ones after it did not overwrite it, so the text
  // counts as unchanged.
  obj_->SetScaleAddress("1:2:3:4:5");
  EXPECT_TRUE(Scale().calls.empty());
}

TEST_F(DriverObject, LazyCreationAndDestructionOrder) {
  EXPECT_EQ(obj_->GetModel(), 0);
  EXPECT_EQ(obj_->GetDeviceDescription(), "CAS-LP v.1.5 (RS-232)");
  EXPECT_EQ(RecordingScale::created, 0);  // nothing of this needs the driver
  // The record number is kept in the driver, so this setter is the first call here that has to
  // create one.
  obj_->SetFirstRecord(3);
  EXPECT_EQ(RecordingScale::created, 1);
  EXPECT_EQ(obj_->GetFirstRecord(), 3);
  // Destruction writes the log lines examined below, so the log is read only afterwards.
  obj_.reset();
  auto lines = test::SplitLines(LogContent());
  // The driver goes before the device it refers to.
  size_t driver = 0, device = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Destroy RecordingScale") != std::string::npos) driver = i;
    if (lines[i].find(Ru("Объект \"COM1\" разрушен")) != std::string::npos) device = i;
  }
  EXPECT_GT(driver, 0u);
  EXPECT_GT(device, driver);
}

// The real factory: the class each model row makes, as the driver's "Create" line names it. The
// rows whose drivers are not written yet get the base class.
class ModelClasses : public test::ProcessLogTest {
 protected:
  // The class names of the "Create" lines logged since the log held `from` bytes.
  std::vector<std::string> CreatedSince(size_t from) const {
    std::vector<std::string> names;
    const std::string tag = "Create ";
    for (const auto& line : test::SplitLines(LogContent().substr(from))) {
      // Searches from the right, so anything before the last "Create " is ignored and the rest of
      // the line is the class name.
      size_t at = line.rfind(tag);
      if (at != std::string::npos) names.push_back(line.substr(at + tag.size()));
    }
    return names;
  }
};

TEST_F(ModelClasses, EachRowMakesTheClassOfTheFactory) {
  // The position is the model number, so the order of the entries matters. The driver classes are
  // named in the log only, which spares the test from including them.
  const char* const classes[kModelCount] = {
      "TCASLP15",      // 0 CAS-LP v.1.5 (RS-232)
      "TCASLP15",      // 1 Vorlane
      "TCASLP16_RS",   // 2 CAS-LP v.1.6/v.2.0 (RS-232)
      "TMASSAK",       // 3 МАССА-К (RS-232)
      "TCASLP16_TCP",  // 4 CAS-LP v.1.6/v.2.0 (Ethernet)
      "TDIGI300_TCP",  // 5 DIGI SM (Ethernet)
      "TACOM_TCP",     // 6 ACOM NETS (Ethernet)
      "TACOM_RS",      // 7 ACOM NETS (RS-232)
      "TToledo1_TCP",  // 8 METTLER TOLEDO Tiger X.01 (Ethernet)
      "TTOLEDO2_TCP",  // 9 METTLER TOLEDO Tiger X.02 (Ethernet)
      "TShtrihPrint_RS",   // 10 Штрих-Принт (RS-232)
      "TShtrihPrint_UDP",  // 11 Штрих-Принт (Ethernet)
      "TCASCL5000_TCP",     // 12 CAS CL5000 (Ethernet)
      "TCASCL5000_RS",      // 13 CAS CL5000 (RS-232)
      "TISHIDABC4000_TCP",  // 14 ISHIDA BC-4000 (Ethernet)
      "TMASSAK_VPM_RS",     // 15 МАССА-К ВПМ (RS-232)
      "TMASSAK_VPM_TCP",    // 16 МАССА-К ВПМ (Ethernet)
      "TCASCL5000J_TCP",    // 17 CAS CL5000J (Ethernet)
      "TCASCL5000J_RS",     // 18 CAS CL5000J (RS-232)
      "TBIZERBA_TCP",  // 19 BIZERBA BC II (Ethernet)
      "TDIBAL_TCP",         // 20 DIBAL 500 RANGE (Ethernet)
      "TShtrihPrint2_RS",   // 21 Штрих-Принт (RS-232)
      "TShtrihPrint2_UDP",  // 22 Штрих-Принт (Ethernet)
      "TAclas_UDP",         // 23 ОВЕК KM5X (Ethernet)
  };
  // With no table passed, the object falls back to the built-in factory.
  TVNObj obj(nullptr);
  // Taken after construction, so whatever the object logged while being built is left out.
  size_t from = LogContent().size();
  obj.GetScale();
  EXPECT_EQ(CreatedSince(from), std::vector<std::string>{classes[0]});
  // Each change of model makes one driver: the new row's.
  for (int32_t row = 1; row < kModelCount; ++row) {
    SCOPED_TRACE(row);
    // The offset moves forward for each row, so exactly one name is expected each time and a
    // second creation would fail the comparison.
    from = LogContent().size();
    obj.SetModel(row);
    EXPECT_EQ(CreatedSince(from), std::vector<std::string>{classes[row]});
  }
}

}  // namespace
}  // namespace vnkm
