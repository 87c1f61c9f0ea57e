#pragma once
// A process-wide log of its own in a private folder, on a clock that moves only when told.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/TestSupport.h"

namespace vnkm::test {

class ProcessLogTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The process-wide log file's path and content.
  std::string LogPath() const;
  std::string LogContent() const;

  ManualClock clock_;
  TempFolder folder_;

 private:
  std::unique_ptr<ScopedEnvironmentVar> logPath_;
};

// The lines of a log text, without their CR LF.
std::vector<std::string> SplitLines(const std::string& content);
// How many lines of the text end with the given text.
int CountLinesEndingWith(const std::string& content, const std::string& tail);

// Windows-1251 of a UTF-8 literal.
std::string Ru(const char* utf8);

// The call must fail with error 6 "Недопустимое значение", raised as an illegal value.
void ExpectIllegal(const std::function<void()>& call);

}  // namespace vnkm::test
