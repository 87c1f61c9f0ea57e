/*
 * Tests the log writer down to the exact bytes of its files: columns, header, rotation into the
 * Old folder, pausing, failures and use by several threads or several writers. A manual clock and
 * a temporary folder make the expected output fixed. The last part covers the process-wide log,
 * which InitLog opens and DoneLog closes, and how its folder is chosen. Writing to a log that is
 * closed or absent must do nothing and must not throw, and many tests end on that rule.
 */
#include "support/KdrLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "Version.h"
#include "common/LogFixture.h"
#include "common/TestSupport.h"
#include "platform/CodePage.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Platform.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::ReadFileBytes;
using test::Ru;
using test::SplitLines;

// A line without the date and time gets 24 blanks, the width of the stamp below with its final
// space, so the texts stay aligned.
const std::string kBlanks(24, ' ');
const std::string kStamp = "26.12.2026 09:05:07.042 ";

// Gives each test a tick count starting at 1000 and a folder of its own. Logs are locals of the
// test body, so they are destroyed before the folder is.
class KdrLogTest : public testing::Test {
 protected:
  // The name and the header flag are set before activation, because opening the file is what
  // writes the header.
  std::unique_ptr<TKdrThreadLog> OpenLog(const std::string& name, bool header = false) {
    auto log = std::make_unique<TKdrThreadLog>();
    log->SetFileName(folder_.File(name));
    log->SetWriteHeader(header);
    log->SetActive(true);
    return log;
  }

  test::ManualClock clock_{1000};
  test::TempFolder folder_;
};

TEST_F(KdrLogTest, LinesCarryTheAskedColumns) {
  auto log = OpenLog("a.log");
  log->Add(false, false, "a");
  log->Add(false, true, "b");  // the first delta after opening counts from the system's start
  clock_.Advance(3);
  log->Add(true, false, "c");  // does not restart the count
  clock_.Advance(2);
  // The delta runs from the last line that showed one, which is b: 3 + 2 = 5 ticks.
  log->Add(true, true, "d");
  clock_.Advance(12345678901ull);
  log->Add(false, true, "e");  // a delta of more than ten digits is written in full
  // Without kLogEndLine no line break is written, so the next text continues the same line, with
  // its own 24 blanks in front.
  log->Write("f", 0);
  log->Write(Ru("Весы"), kLogEndLine);
  log->SetActive(false);

  EXPECT_EQ(ReadFileBytes(folder_.File("a.log")),
            kBlanks + "a\r\n" +                                   //
                kBlanks + "0000001000 b\r\n" +                    //
                kStamp + "c\r\n" +                                //
                kStamp + "0000000005 d\r\n" +                     //
                kBlanks + "12345678901 e\r\n" +                   //
                kBlanks + "f" +                                   //
                kBlanks + "\xC2\xE5\xF1\xFB\r\n");
}

TEST_F(KdrLogTest, DateTimeColumnIsZeroPadded) {
  // Day, month, hour, minute and second have one digit each and the milliseconds are 6, so each of
  // these fields needs padding.
  clock_.SetNow({2027, 1, 2, 3, 4, 5, 6});
  auto log = OpenLog("t.log");
  log->Add(true, false, "x");
  log->SetActive(false);
  EXPECT_EQ(ReadFileBytes(folder_.File("t.log")), "02.01.2027 03:04:05.006 x\r\n");
}

TEST_F(KdrLogTest, HeaderOpensEveryOpeningAndReopeningAppends) {
  auto log = OpenLog("h.log", true);
  log->Add(false, true, "first");
  log->SetActive(false);
  // With ticks at 5000 the second opening must show 5000; a count carried over from the first line
  // would give 4000.
  clock_.SetTicks(5000);
  log->SetActive(true);
  log->Add(false, true, "second");
  log->SetActive(false);

  auto lines = SplitLines(ReadFileBytes(folder_.File("h.log")));
  // Each opening writes five header lines and the test adds one, so two openings give 2 * 6 = 12.
  ASSERT_EQ(lines.size(), 12u);
  const std::string labels[] = {Ru("Версия ОС: "), Ru("Центральный процессор: "), Ru("Оперативная память: "),
                                Ru("Командная строка: "), Ru("Модуль: ")};
  for (size_t start : {size_t{0}, size_t{6}}) {
    for (size_t i = 0; i < 5; ++i) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // What follows the label depends on the machine.
      EXPECT_EQ(lines[start + i].rfind(kBlanks + labels[i], 0), 0u) << lines[start + i];
    }
  }
  EXPECT_EQ(lines[5], kBlanks + "0000001000 first");
  EXPECT_EQ(lines[11], kBlanks + "0000005000 second");  // the count starts again at each opening

  std::string module = platform::ModuleFileName(platform::ThisModule());
  EXPECT_EQ(lines[4], kBlanks + Ru("Модуль: ") + module + Ru(" Версия: ") + VNKM_VERSION_TEXT);
  EXPECT_EQ(lines[2].find("Phys = "), kBlanks.size() + labels[2].size());
  std::regex memory(R"(Phys = \d+ / \d+, PageFile = \d+ / \d+, Virtual = \d+ / \d+)");
  EXPECT_TRUE(std::regex_search(lines[2], memory)) << lines[2];
}

TEST_F(KdrLogTest, SetFileNameReopensOnlyForANewName) {
  auto log = OpenLog("one.log", true);
  log->SetFileName(folder_.File("one.log"));  // the same name: no new header
  // A new name on an active log closes the old file and opens the new one with a header, which is
  // why each file ends up with five lines.
  log->SetFileName(folder_.File("two.log"));
  EXPECT_EQ(log->FileName(), folder_.File("two.log"));
  EXPECT_TRUE(log->Active());
  log->SetActive(false);
  EXPECT_EQ(SplitLines(ReadFileBytes(folder_.File("one.log"))).size(), 5u);
  EXPECT_EQ(SplitLines(ReadFileBytes(folder_.File("two.log"))).size(), 5u);

  TKdrLog plain;
  EXPECT_EQ(plain.MaxSize(), 104857600);
  EXPECT_EQ(plain.ShareMode(), 1u);
  EXPECT_EQ(TKdrThreadLog().ShareMode(), 3u);
  EXPECT_EQ(plain.FileName(), platform::ExtractFilePath(platform::ModuleFileName(platform::ThisModule())) + "log.txt");
  plain.SetFileName("x");
  // An empty name brings back the default, log.txt in the module's folder.
  plain.SetFileName("");
  EXPECT_EQ(plain.FileName(), platform::ExtractFilePath(platform::ModuleFileName(platform::ThisModule())) + "log.txt");
}

TEST_F(KdrLogTest, RotatesIntoOldAtTheLimit) {
  const int64_t limit = 50000000;
  // The name has two dots on purpose: the rotated file gets _old before each of them, as the
  // target below spells out.
  const std::string name = "drv.scale.log";
  {
    platform::File f;
    ASSERT_TRUE(f.Open(folder_.File(name), platform::Disposition::CreateAlways, platform::AccessWrite, 0));
    // The file starts at 49999990 bytes. The line added below takes 24 + 8 + 2 = 34, which brings
    // it to 50000024 and over the limit.
    ASSERT_TRUE(f.SetSize(limit - 10));  // sparse, so the test stays small
  }
  ASSERT_TRUE(platform::ForceDirectories(folder_.File("Old")));
  const std::string target = folder_.File("Old") + "/" + "drv_old.scale_old.log";
  // The target already exists, so the rotation has to replace the earlier generation instead of
  // failing on it.
  test::WriteFileBytes(target, "previous generation");

  auto log = OpenLog(name);
  log->SetMaxSize(static_cast<int32_t>(limit));
  // Set after the file was opened, so the old file gets no header and only the file started by the
  // rotation does.
  log->SetWriteHeader(true);
  log->Add(false, false, "12345678");
  ASSERT_TRUE(log->Active());
  log->Add(false, false, "after");
  log->SetActive(false);

  std::string old = ReadFileBytes(target);
  // The line that crosses the limit stays in the old file, followed by the overflow line. Lines
  // added later go to the new file.
  const std::string tail = kBlanks + "12345678\r\n" + kBlanks + Ru("Log-файл переполнен") + "\r\n";
  ASSERT_EQ(static_cast<int64_t>(old.size()), limit - 10 + static_cast<int64_t>(tail.size()));
  EXPECT_EQ(old.substr(old.size() - tail.size()), tail);

  auto lines = SplitLines(ReadFileBytes(folder_.File(name)));
  // Five header lines and the one added after the rotation.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind(kBlanks + Ru("Версия ОС: "), 0), 0u);
  EXPECT_EQ(lines[5], kBlanks + "after");
}

TEST_F(KdrLogTest, OverflowLineTakesTheFlagsOfTheLineThatCausedIt) {
  auto log = OpenLog("small.log");
  // A line with both columns and one letter takes 24 + 11 + 1 + 2 = 38 bytes. The first fits
  // within 60, the second reaches 76 and rotates the file.
  log->SetMaxSize(60);
  log->Add(true, true, "x");
  log->Add(true, true, "y");  // over the limit
  log->SetActive(false);
  std::string old = ReadFileBytes(folder_.File("Old/small_old.log"));
  // The overflow line has both columns like the line before it, and a delta of 0 because the clock
  // has not moved.
  EXPECT_EQ(SplitLines(old).back(), kStamp + "0000000000 " + Ru("Log-файл переполнен"));
  EXPECT_EQ(ReadFileBytes(folder_.File("small.log")), "");  // no header asked for
}

TEST_F(KdrLogTest, LineExactlyAtTheLimitDoesNotRotate) {
  auto log = OpenLog("edge.log");
  // The limit has to be exceeded, not just reached, before the file is moved.
  log->SetMaxSize(27);
  log->Add(false, false, "a");  // 24 + 1 + 2 bytes
  log->SetActive(false);
  EXPECT_FALSE(platform::DirectoryExists(folder_.File("Old")));
}

TEST_F(KdrLogTest, FailedMoveLeavesTheLogClosedAndQuiet) {
  // A plain file named Old keeps the folder from being created, so the full log has nowhere to go.
  test::WriteFileBytes(folder_.File("Old"), "a file where the folder should be");
  auto log = OpenLog("stuck.log");
  log->SetMaxSize(10);
  EXPECT_NO_THROW(log->Add(false, false, "overflow"));
  EXPECT_FALSE(log->Active());
  // Taken after the failed rotation, so the comparison below shows that later lines are dropped,
  // not that the first one was.
  std::string before = ReadFileBytes(folder_.File("stuck.log"));
  EXPECT_NO_THROW(log->Add(false, false, "more"));
  EXPECT_EQ(ReadFileBytes(folder_.File("stuck.log")), before);
  EXPECT_EQ(log->Write("x", kLogEndLine), 0);
}

TEST_F(KdrLogTest, PauseAndResumeGoOnWithoutAHeaderAndNeverReviveALogClosedForGood) {
  auto log = OpenLog("paused.log", true);
  log->Add(false, false, "one");
  log->Pause();
  EXPECT_FALSE(log->Active());
  // A line added during the pause is lost; it is not kept for later.
  log->Add(false, false, "while paused");
  log->Resume();
  log->Add(false, false, "two");
  log->SetActive(false);
  auto lines = SplitLines(ReadFileBytes(folder_.File("paused.log")));
  // Five header lines and two texts. A second header from Resume would make twelve.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], kBlanks + "one");
  EXPECT_EQ(lines[6], kBlanks + "two");

  test::WriteFileBytes(folder_.File("Old"), "a file where the folder should be");
  auto failed = OpenLog("failed.log");
  failed->SetMaxSize(10);
  failed->Add(false, false, "overflow");
  ASSERT_FALSE(failed->Active());
  // Pausing a log that is already closed must leave Resume nothing to reopen, or a log shut by a
  // failure would come back to life.
  failed->Pause();
  failed->Resume();
  EXPECT_FALSE(failed->Active());
}

TEST_F(KdrLogTest, FileThatCannotBeCreatedRaisesOnOpening) {
  TKdrLog log;
  // The log does not create a missing folder for its file, so opening fails.
  log.SetFileName(folder_.File("missing") + "/x.log");
  try {
    log.SetActive(true);
    FAIL() << "opened";
  } catch (const Exception& e) {
    // The message puts a carriage return after the file name, and the system's reason, which
    // varies, comes after it. Only the fixed part is compared.
    std::string prefix = Ru("Не удалось создать файл <") + folder_.File("missing") + "/x.log>!\r";
    EXPECT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
    EXPECT_GT(e.Message().size(), prefix.size());  // the system's reason follows
  }
  EXPECT_FALSE(log.Active());
  EXPECT_NO_THROW(log.Add(true, true, "nothing"));
}

TEST_F(KdrLogTest, WriteFailureClosesTheLog) {
  // This Linux device can be opened but refuses each write for lack of space, so the failure comes
  // in Add and not on opening.
  if (!platform::FileExists("/dev/full")) GTEST_SKIP() << "no device that is always full";
  TKdrLog log;
  log.SetFileName("/dev/full");
  log.SetActive(true);
  EXPECT_NO_THROW(log.Add(false, false, "lost"));
  EXPECT_FALSE(log.Active());
}

TEST_F(KdrLogTest, ThreadsNeverInterleaveLines) {
  auto log = OpenLog("threads.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads are
    // already running.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log->Add(true, true, "thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  log->SetActive(false);
  auto lines = SplitLines(ReadFileBytes(folder_.File("threads.log")));
  // Eight threads with 200 lines each give 1600; a lost line changes the count and a mixed one
  // fails the pattern below.
  ASSERT_EQ(lines.size(), 1600u);
  std::regex line(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} \d{10} thread \d line \d+)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

TEST_F(KdrLogTest, AWriterHeldUpByTheFileLockWaitsOnlySoLongAndTheEndOfTheProcessNotAtAll) {
  auto log = OpenLog("held.log");
  platform::File other;  // another writer that keeps the file's lock
  ASSERT_TRUE(other.Open(folder_.File("held.log"), platform::Disposition::OpenExisting,
                         platform::AccessRead | platform::AccessAppend,
                         platform::ShareRead | platform::ShareWrite | platform::ShareDelete));
  ASSERT_TRUE(other.Lock(0));
  // This thread holds the log's own lock while it waits for the file's, as a thread that the end
  // of the process cuts off would.
  std::thread held([&] { log->Add(false, false, "held up"); });
  // Gives the thread time to take the log's own lock and start waiting for the file's lock, so
  // that the next Add meets both.
  test::SleepMs(200);
  // From here on a writer must not wait for the log's own lock, since the thread holding it may no
  // longer exist when a process ends.
  log->ProcessEnding();
  auto start = std::chrono::steady_clock::now();
  log->Add(false, false, "at the end");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  held.join();  // in the end it writes without the file's lock
  other.Unlock();
  log->SetActive(false);
  // The line added after ProcessEnding is missing: it was given up instead of waiting.
  EXPECT_EQ(ReadFileBytes(folder_.File("held.log")), kBlanks + "held up\r\n");
}

// Two logs on one file, each with its own descriptor, as two processes with the driver have.

class TwoWritersTest : public KdrLogTest {
 protected:
  // Room for about 1296 lines of 54 bytes, less what the headers take. The line counts in the
  // tests below are chosen against this limit.
  static constexpr int32_t kLimit = 70000;

  std::unique_ptr<TKdrThreadLog> Writer() {
    auto log = OpenLog("shared.log", true);
    log->SetMaxSize(kLimit);
    return log;
  }
  // 54 bytes a line.
  static void Line(TKdrLog& log, char writer, int n) {
    // The text is 8 characters of writer and number plus 20 x, 28 in all and 29 with the
    // terminator. With 24 blanks in front and the line break after it, that makes 54 bytes.
    char text[32];
    snprintf(text, sizeof text, "%c %05d xxxxxxxxxxxxxxxxxxxx", writer, n);
    log.Add(false, false, text);
  }

  // The writers' lines in the old generation and then the current file, each of them whole.
  std::map<char, std::vector<int>> Lines(const std::vector<std::string>& files) {
    static const std::regex line(R"( {24}([AB]) (\d{5}) x{20})");
    const std::string overflow = kBlanks + Ru("Log-файл переполнен");
    std::map<char, std::vector<int>> lines;
    for (const auto& file : files) {
      for (const auto& l : SplitLines(ReadFileBytes(file))) {
        std::smatch m;
        if (std::regex_match(l, m, line)) {
          lines[m[1].str()[0]].push_back(std::stoi(m[2].str()));
        } else if (l != overflow && !IsHeader(l)) {
          // Whatever is neither a writer's line, nor the overflow line, nor a header line is taken
          // as torn or mixed output.
          ADD_FAILURE() << "a broken line in " << file << ": " << l;
        }
      }
    }
    return lines;
  }
  static bool IsHeader(const std::string& line) {
    for (const char* label : {"Версия ОС: ", "Центральный процессор: ", "Оперативная память: ",
                              "Командная строка: ", "Модуль: "}) {
      if (line.rfind(kBlanks + Ru(label), 0) == 0) return true;
    }
    return false;
  }
  // The end is exclusive: Run(0, 3) gives 0, 1, 2.
  static std::vector<int> Run(int from, int to) {
    std::vector<int> run;
    for (int i = from; i < to; ++i) run.push_back(i);
    return run;
  }

  // Can use folder_ here because the base class and its members are built first.
  const std::string old_ = folder_.File("Old") + "/shared_old.log";
};

TEST_F(TwoWritersTest, ARotationLosesNoLineOfEither) {
  struct Case {
    const char* name;
    bool threads;
  } cases[] = {{"lines in turn", false}, {"two threads at once", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both generations are removed before each case, as the logs append and lines left from the
    // first case would be counted in the second.
    platform::RemoveFile(folder_.File("shared.log"));
    platform::RemoveFile(old_);
    auto a = Writer();
    auto b = Writer();
    // Together the writers add 2 * 1000 * 54 = 108000 bytes, more than one limit of 70000 and less
    // than two.
    const int n = 1000;  // twice as much as the limit: one rotation
    if (c.threads) {
      std::thread other([&] {
        for (int i = 0; i < n; ++i) Line(*b, 'B', i);
      });
      for (int i = 0; i < n; ++i) Line(*a, 'A', i);
      other.join();
    } else {
      for (int i = 0; i < n; ++i) {
        Line(*a, 'A', i);
        // When one writer rotates, the other still has the moved file open. It has to notice and
        // switch to the new one, or its lines would land behind the overflow line in the old file.
        Line(*b, 'B', i);
      }
    }
    EXPECT_TRUE(a->Active());
    EXPECT_TRUE(b->Active());
    a->SetActive(false);
    b->SetActive(false);

    auto lines = Lines({old_, folder_.File("shared.log")});
    // Reading the old file first keeps the numbers in order, so equality with the full run rules
    // out lost, doubled and reordered lines at once.
    EXPECT_EQ(lines['A'], Run(0, n));
    EXPECT_EQ(lines['B'], Run(0, n));
    auto old = SplitLines(ReadFileBytes(old_));
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(old.back(), kBlanks + Ru("Log-файл переполнен"));
    // A second overflow line would mean that both writers had ended the same generation.
    EXPECT_EQ(test::CountLinesEndingWith(ReadFileBytes(old_), Ru("Log-файл переполнен")), 1);
    // The header of the new file comes before any line of the other writer.
    auto current = SplitLines(ReadFileBytes(folder_.File("shared.log")));
    ASSERT_GE(current.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(IsHeader(current[i])) << current[i];
  }
}

TEST_F(TwoWritersTest, AWriterIdleAcrossTwoRotationsWritesOnInTheCurrentFile) {
  auto a = Writer();
  auto b = Writer();
  Line(*b, 'B', 0);
  // 3000 lines of 54 bytes are 162000 bytes, which passes the limit of 70000 twice. The second
  // rotation overwrites the first old file.
  const int n = 3000;  // two rotations; the first generation goes
  for (int i = 0; i < n; ++i) Line(*a, 'A', i);
  Line(*b, 'B', 1);
  EXPECT_TRUE(a->Active());
  EXPECT_TRUE(b->Active());
  a->SetActive(false);
  b->SetActive(false);

  auto lines = Lines({old_, folder_.File("shared.log")});
  ASSERT_FALSE(lines['A'].empty());
  // The two generations kept hold the last lines without a gap.
  EXPECT_EQ(lines['A'], Run(lines['A'].front(), n));
  // The first lines of A were in the generation that was overwritten.
  EXPECT_GT(lines['A'].front(), 0);
  EXPECT_EQ(lines['B'], std::vector<int>{1});
  auto current = SplitLines(ReadFileBytes(folder_.File("shared.log")));
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back(), kBlanks + "B 00001 xxxxxxxxxxxxxxxxxxxx");
  auto old = SplitLines(ReadFileBytes(old_));
  ASSERT_GE(old.size(), 5u);
  EXPECT_TRUE(IsHeader(old.front())) << old.front();
}

// The process-wide log.

class ProcessWideLog : public test::ProcessLogTest {};

TEST_F(ProcessWideLog, OpensInTheNamedFolderWithHeaderAndStartLine) {
  std::string name = platform::ChangeFileExt(
      platform::ExtractFileName(platform::ModuleFileName(platform::ThisModule())), ".log");
  std::string folder = folder_.Path();
  // The folder's path ends with a separator, which the variable and the expected path below do not
  // have at this point.
  folder.pop_back();
  EXPECT_EQ(LogPath(), folder + "\\" + name);
  EXPECT_EQ(platform::GetEnvironmentVar("OvekLogPath"), folder);
  EXPECT_EQ(ProcessLog()->MaxSize(), 50000000);

  auto lines = SplitLines(LogContent());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], kStamp + Ru("Начинаем запись в лог..."));

  InitLog();  // once open, nothing
  std::string path = LogPath();
  DoneLog();
  EXPECT_EQ(SplitLines(test::ReadFileBytes(path)).back(), kStamp + Ru("Завершаем запись в лог..."));
  EXPECT_EQ(ProcessLog(), nullptr);
  EXPECT_NO_THROW(LogWrite(true, true, "after the end"));
}

TEST_F(ProcessWideLog, LevelsChooseTheColumns) {
  LogWriteLevel("zero", 0);
  LogWriteLevel("one", 1);
  LogWriteLevel("two", 2);
  // Level 3 writes nothing: the six opening lines and the three lines above make nine.
  LogWriteLevel("three", 3);
  auto lines = SplitLines(LogContent());
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[6], kBlanks + "zero");
  // The start line shows no delta, so this is the first one and counts from zero to the clock's
  // 1000.
  EXPECT_EQ(lines[7], kBlanks + "0000001000 one");
  EXPECT_EQ(lines[8], kStamp + "0000000000 two");
}

TEST(ProcessLogSetUp, FolderThatCannotHoldTheLogLeavesNoLog) {
  test::ManualClock clock;
  test::TempFolder folder;
  // InitLog does nothing while a log is open, so one left by an earlier test has to be closed
  // first.
  DoneLog();
  test::ScopedEnvironmentVar path("OvekLogPath", folder.File("no-such-folder"));
  InitLog();
  // A named folder that does not exist is not created, and InitLog does not throw; the process
  // simply goes on without a log.
  EXPECT_EQ(ProcessLog(), nullptr);
  EXPECT_NO_THROW(LogWrite(true, true, "x"));
  EXPECT_NO_THROW(LogWriteLevel("x", 2));
  // Constructing the exception writes to the log, so it must also work when there is none.
  EXPECT_NO_THROW(EDriverError("x", 0));
}

TEST(ProcessLogSetUp, EmptyVariableUsesTheDriversFolderAndSetsIt) {
  test::ManualClock clock;
  DoneLog();
  test::ScopedEnvironmentVar unset("OvekLogPath", "");
  // The posix build takes the user's folder from HOME; Windows ignores these.
  test::TempFolder home;
  test::ScopedEnvironmentVar homeVar("HOME", home.Path());
  test::ScopedEnvironmentVar xdg("XDG_DATA_HOME", "");
  std::string expected;
  GetDriversFolder(false, expected);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(platform::DirectoryExists(expected));
  EXPECT_EQ(platform::ExtractFileName(expected), "DRIVERS");
  InitLog();
  ASSERT_NE(ProcessLog(), nullptr);
  // InitLog stores the folder it chose in the variable, where it can be read afterwards.
  EXPECT_EQ(platform::GetEnvironmentVar("OvekLogPath"), expected);
  EXPECT_EQ(platform::ExtractFilePath(ProcessLog()->FileName()), expected + "\\");
  // The name has to be taken before DoneLog, after which ProcessLog returns null.
  std::string file = ProcessLog()->FileName();
  DoneLog();
  platform::RemoveFile(file);
}

TEST(ProcessLogSetUp, WithoutAnyFolderTheTemporaryFolderServes) {
  if (platform::kIsWindows) GTEST_SKIP() << "Windows always names an application-data folder";
  test::ManualClock clock;
  test::TempFolder temp;
  DoneLog();
  test::ScopedEnvironmentVar unset("OvekLogPath", "");
  test::ScopedEnvironmentVar home("HOME", "");
  test::ScopedEnvironmentVar xdg("XDG_DATA_HOME", "");
  test::ScopedEnvironmentVar tmp("TMPDIR", temp.Path());
  // Confirms the starting point: with HOME and XDG_DATA_HOME empty there is no application-data
  // folder, which leaves the temporary one.
  ASSERT_TRUE(platform::ApplicationDataFolder(false).empty());
  InitLog();
  ASSERT_NE(ProcessLog(), nullptr);
  EXPECT_EQ(platform::ExtractFilePath(ProcessLog()->FileName()), temp.Path());
  DoneLog();
}

}  // namespace
}  // namespace vnkm
