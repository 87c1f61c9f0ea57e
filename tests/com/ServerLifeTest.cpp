// The module's start and end as hosts bring them about: told it may go or not, freed or not, and
// the log they leave behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "com/ComServer.h"
#include "com/VNKMIntf.h"
#include "comm/CUCommDevTCPClient.h"
#include "common/LogFixture.h"
#include "common/TestSupport.h"
#include "platform/ComHost.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "support/KdrLog.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::CountLinesEndingWith;
using test::Ru;
using test::SplitLines;

// Counts the lines that hold the system version text. The version itself follows that text, so it
// is looked for inside the line and not at its end; each comparison adds 0 or 1.
int Headers(const std::string& log) {
  int n = 0;
  for (const auto& line : SplitLines(log)) n += line.find(Ru("Версия ОС: ")) != std::string::npos;
  return n;
}
int Starts(const std::string& log) { return CountLinesEndingWith(log, Ru("Начинаем запись в лог...")); }
int Closings(const std::string& log) { return CountLinesEndingWith(log, Ru("Завершаем запись в лог...")); }
// The first 24 characters of a line are the time stamp, and what follows must be the closing text
// and nothing else. The size is checked first because substr throws when the line is shorter than
// its start position; an empty log gives false.
bool EndsWithClosing(const std::string& log) {
  auto lines = SplitLines(log);
  return !lines.empty() && lines.back().size() >= 24 &&
         lines.back().substr(24) == Ru("Завершаем запись в лог...");
}

// Makes an object through the class object and lets it go, as a host's first call does.
void MakeAndReleaseObject(IClassFactory* factory) {
  // A failed ASSERT here leaves this helper only, and the calling test goes on. The reference from
  // CreateInstance is the only one held, so one Release gives it back.
  IVN8* obj = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVN8, reinterpret_cast<void**>(&obj)), S_OK);
  obj->Release();
}

// The server's own steps, inside this program.

int g_cleanups = 0;

class ServerLifeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Whatever an earlier test left running is ended and its log closed before the log folder
    // changes, so that the next log opens in this test's own folder.
    com::ServerUnload();
    DoneLog();
    std::string folder = folder_.Path();
    // Path() ends in a separator, and the variable is given the folder without it.
    folder.pop_back();
    logPath_ = std::make_unique<test::ScopedEnvironmentVar>("OvekLogPath", folder);
    g_cleanups = 0;
    previous_ = SetWinsockCalls({[] { return 0; }, [] { ++g_cleanups; }});
  }
  void TearDown() override {
    // Unloading comes before the real calls are put back, so a cleanup it still owes goes to the
    // counter and not to the real socket library.
    com::ServerUnload();
    SetWinsockCalls(previous_);
    logPath_.reset();
  }

  test::ManualClock clock_;
  test::TempFolder folder_;
  std::unique_ptr<test::ScopedEnvironmentVar> logPath_;
  WinsockCalls previous_;
};

// Plays each sequence of steps in one process and then reads the log. In "told, called again, then
// freed" the log closes twice and the sockets are cleaned up twice, yet there is one start line,
// because the second call reopens the log without writing it again.
TEST_F(ServerLifeTest, EachWayOfEndingWritesTheClosingLineOnce) {
  // Call makes and releases an object and starts the sockets; Told asks whether the module may go
  // and expects yes; Unload and Exit are the two ways it ends.
  enum Step { Call, Told, Unload, Exit };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int closings, starts, cleanups;
  } cases[] = {
      {"freed without being told", {Call, Unload}, 1, 1, 1},
      {"told, then freed", {Call, Told, Unload}, 1, 1, 1},
      {"told, called again, then freed", {Call, Told, Call, Unload}, 2, 1, 2},
      {"told twice", {Call, Told, Told, Unload}, 1, 1, 1},
      // The sockets may be gone by then: only the line.
      {"the process ends", {Call, Exit}, 1, 1, 0},
      {"told, then the process ends", {Call, Told, Exit}, 1, 1, 1},
      {"freed without a call", {Unload}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_cleanups = 0;
    // Stays empty when no Call step runs, which later tells that there is no log to read.
    std::string path;
    for (Step step : c.steps) {
      switch (step) {
        case Call: {
          IClassFactory* factory = nullptr;
          ASSERT_EQ(com::GetClassObject(CLSID_VNKM80, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
          MakeAndReleaseObject(factory);
          factory->Release();
          // Gives the later steps a startup to undo; g_cleanups counts the undoing.
          WinsockStartup();
          ASSERT_NE(ProcessLog(), nullptr);
          // The name must be taken now, since ProcessLog() is null once the server is unloaded.
          path = ProcessLog()->FileName();
          break;
        }
        case Told:
          EXPECT_EQ(com::CanUnloadNow(), S_OK);
          break;
        case Unload:
          com::ServerUnload();
          break;
        case Exit:
          com::ServerExit();
          break;
      }
    }
    // Compared before the extra unload below, which could otherwise add a cleanup to the count.
    // When the process ends untold, the expected count at this point is 0.
    EXPECT_EQ(g_cleanups, c.cleanups);
    com::ServerUnload();  // what a process that goes on needs, and no line more
    EXPECT_EQ(ProcessLog(), nullptr);
    if (path.empty()) continue;
    const std::string log = test::ReadFileBytes(path);
    EXPECT_EQ(Headers(log), 1);
    EXPECT_EQ(Starts(log), c.starts);
    EXPECT_EQ(Closings(log), c.closings);
    EXPECT_TRUE(EndsWithClosing(log)) << log;
    // The next case uses the same folder, and lines left over from this one would spoil its
    // counts.
    platform::RemoveFile(path);
  }
}

// Holds the server first by an object and then by a lock. The refusals must have no side effect:
// no socket cleanup, a log still active and no closing line in it.
TEST_F(ServerLifeTest, AModuleThatMayNotGoYetIsNotStopped) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(com::GetClassObject(CLSID_VNKM80, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IVN8* obj = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IVN8, reinterpret_cast<void**>(&obj)), S_OK);
  WinsockStartup();
  EXPECT_EQ(com::CanUnloadNow(), S_FALSE);
  obj->Release();
  factory->LockServer(TRUE);
  EXPECT_EQ(com::CanUnloadNow(), S_FALSE);
  factory->LockServer(FALSE);
  factory->Release();
  // Nothing holds the server any more, but nobody has asked CanUnloadNow since the last lock went,
  // so it must still be running.
  EXPECT_EQ(g_cleanups, 0);
  ASSERT_NE(ProcessLog(), nullptr);
  EXPECT_TRUE(ProcessLog()->Active());
  EXPECT_EQ(Closings(test::ReadFileBytes(ProcessLog()->FileName())), 0);
}

// The module itself, loaded by path as hosts load it.

std::string ModulePath() { return VNKM_MODULE_PATH; }

using GetClassObjectFn = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDMETHODCALLTYPE*)();

// Returns null if the export is missing or the call fails, so callers check before use. The caller
// owns the reference and must release it before closing the library.
IClassFactory* ClassObject(const platform::ComLibrary& library) {
  auto get = reinterpret_cast<GetClassObjectFn>(library.Symbol("DllGetClassObject"));
  IClassFactory* factory = nullptr;
  if (get == nullptr || get(CLSID_VNKM80, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
    return nullptr;
  }
  return factory;
}

// Loads the built module as a separate library and judges it by its log file alone. The log folder
// goes through the environment, which must be set before the module's first call.
class ModuleLifeTest : public testing::Test {
 protected:
  void SetUp() override {
    // A rerun of this program for a death test keeps the folder its parent chose.
    std::string folder = platform::GetEnvironmentVar("VNKM_TEST_MODULE_LOG");
    // In the rerun folder_ stays null, so the child does not delete the folder; it belongs to the
    // parent, which reads the log there after the child has ended.
    if (folder.empty()) {
      folder_ = std::make_unique<test::TempFolder>();
      folder = folder_->Path();
      folder.pop_back();
    }
    logFolder_ = std::make_unique<test::ScopedEnvironmentVar>("VNKM_TEST_MODULE_LOG", folder);
    logPath_ = std::make_unique<test::ScopedEnvironmentVar>("OvekLogPath", folder);
    log_ = folder + "/VNKM.log";
    ASSERT_TRUE(platform::FileExists(ModulePath())) << ModulePath() << ": build the module first";
  }
  void TearDown() override {
    logPath_.reset();
    logFolder_.reset();
  }

  std::string Log() const { return test::ReadFileBytes(log_); }

  std::unique_ptr<test::TempFolder> folder_;
  std::unique_ptr<test::ScopedEnvironmentVar> logFolder_, logPath_;
  std::string log_;
};

TEST_F(ModuleLifeTest, AHostThatFreesTheModuleUntoldLeavesTheClosingLine) {
  platform::ComLibrary library;
  ASSERT_TRUE(library.Open(ModulePath())) << library.Error();
  IClassFactory* factory = ClassObject(library);
  ASSERT_NE(factory, nullptr);
  MakeAndReleaseObject(factory);
  factory->Release();
  // No closing line may exist while the module is loaded, so the one found afterwards comes from
  // Close() itself; DllCanUnloadNow is not called in this test.
  EXPECT_EQ(Closings(Log()), 0);
  library.Close();

  const std::string log = Log();
  EXPECT_EQ(Headers(log), 1);
  EXPECT_EQ(Starts(log), 1);
  EXPECT_EQ(Closings(log), 1);
  EXPECT_TRUE(EndsWithClosing(log)) << log;
}

TEST_F(ModuleLifeTest, AHostToldItMayFreeTheModuleThatCallsAgainGetsNoSecondHeader) {
  platform::ComLibrary library;
  ASSERT_TRUE(library.Open(ModulePath())) << library.Error();
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(library.Symbol("DllCanUnloadNow"));
  ASSERT_NE(canUnloadNow, nullptr);
  IClassFactory* factory = ClassObject(library);
  ASSERT_NE(factory, nullptr);
  MakeAndReleaseObject(factory);
  factory->Release();
  // The answer is S_OK only because the object has been released; it also closes the log, though
  // the library stays loaded.
  ASSERT_EQ(canUnloadNow(), S_OK);
  EXPECT_TRUE(EndsWithClosing(Log()));

  factory = ClassObject(library);
  ASSERT_NE(factory, nullptr);
  MakeAndReleaseObject(factory);
  factory->Release();
  std::string log = Log();
  EXPECT_EQ(Headers(log), 1);
  EXPECT_EQ(Starts(log), 1);
  EXPECT_EQ(CountLinesEndingWith(log, " Initialize"), 2);  // the second object's lines are there

  library.Close();
  log = Log();
  EXPECT_EQ(Headers(log), 1);
  EXPECT_TRUE(EndsWithClosing(log)) << log;
}

TEST_F(ModuleLifeTest, AProcessThatEndsWithTheModuleLoadedLeavesTheClosingLine) {
  // In this style the child starts the program afresh and runs only this test, SetUp included,
  // instead of going on from a fork of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Neither freed nor told: the module and its object live until the process ends.
        static platform::ComLibrary* library = new platform::ComLibrary();
        static IVN8* obj = nullptr;
        if (!library->Open(ModulePath())) std::_Exit(2);
        IClassFactory* factory = ClassObject(*library);
        if (factory == nullptr || factory->CreateInstance(nullptr, IID_IVN8, reinterpret_cast<void**>(&obj)) != S_OK) {
          // _Exit runs no exit handlers or static destructors. Its codes tell a failed setup from
          // the expected 0: 2 when the module did not open, 3 when no object could be made.
          std::_Exit(3);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The child alone loaded the module, so all these lines are its own.
  const std::string log = Log();
  EXPECT_EQ(Headers(log), 1);
  EXPECT_EQ(Closings(log), 1);
  EXPECT_TRUE(EndsWithClosing(log)) << log;
}

}  // namespace
}  // namespace vnkm
