/*
 * Gives each test a fresh process-wide log in its own folder, with helpers to read and check it.
 * SetUp points the environment at the folder before the log starts, and TearDown undoes both in
 * reverse.
 */
#include "common/LogFixture.h"

#include "platform/CodePage.h"
#include "support/KdrLog.h"
#include "support/cuErrors.h"

namespace vnkm::test {

void ProcessLogTest::SetUp() {
  // Ends a log left from before, so that InitLog starts one in the new folder.
  DoneLog();
  std::string folder = folder_.Path();
  folder.pop_back();  // the variable names the folder without a trailing separator
  logPath_ = std::make_unique<ScopedEnvironmentVar>("OvekLogPath", folder);
  InitLog();
  ASSERT_NE(ProcessLog(), nullptr);
}

void ProcessLogTest::TearDown() {
  DoneLog();
  logPath_.reset();
}

// Empty when no log is running.
std::string ProcessLogTest::LogPath() const {
  TKdrThreadLog* log = ProcessLog();
  return log ? log->FileName() : std::string();
}

std::string ProcessLogTest::LogContent() const { return ReadFileBytes(LogPath()); }

std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\n\r\nb" gives "a", "" and "b"; a final CR LF adds no empty line.
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

int CountLinesEndingWith(const std::string& content, const std::string& tail) {
  int count = 0;
  for (const auto& line : SplitLines(content)) {
    // The size check comes first, as the subtraction would wrap on a shorter line.
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) ++count;
  }
  return count;
}

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

void ExpectIllegal(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "accepted";
  } catch (const EDriverErrorIllegal& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041006u);
    EXPECT_EQ(e.Message(), Ru("Недопустимое значение"));
  }
}

}  // namespace vnkm::test
