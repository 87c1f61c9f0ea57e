#include <gtest/gtest.h>

#include <string>

#include "comm/CUCommDevTCPClient.h"
#include "platform/File.h"

namespace vnkm {
namespace {

// The start-up result the next calls give, and what was called.
int g_result = 0;
int g_startups = 0;
int g_cleanups = 0;

int FakeStartup() {
  ++g_startups;
  return g_result;
}
void FakeCleanup() { ++g_cleanups; }

class Winsock : public testing::Test {
 protected:
  void SetUp() override {
    g_result = 0;
    g_startups = 0;
    g_cleanups = 0;
    previous_ = SetWinsockCalls({FakeStartup, FakeCleanup});
    // Whatever an earlier test left started ends with the fakes; the counts start from here.
    WinsockCleanup();
    g_cleanups = 0;
  }
  void TearDown() override {
    WinsockCleanup();
    SetWinsockCalls(previous_);
  }
  WinsockCalls previous_;
};

TEST_F(Winsock, StartsOnceAndCleansUpOnce) {
  EXPECT_FALSE(WinsockStarted());
  WinsockStartup();
  WinsockStartup();
  EXPECT_EQ(g_startups, 1);
  EXPECT_TRUE(WinsockStarted());
  WinsockCleanup();
  WinsockCleanup();
  EXPECT_EQ(g_cleanups, 1);
  EXPECT_FALSE(WinsockStarted());
}

TEST_F(Winsock, NoStartNoCleanup) {
  WinsockCleanup();
  EXPECT_EQ(g_cleanups, 0);
}

TEST_F(Winsock, FailedStartIsError3WithItsTextAndIsTriedAgain) {
  struct Case {
    int result;
    const char* text;
  };
  const Case cases[] = {
      {10091, "WSAStartup return error: The underlying network subsystem is not ready for network communication"},
      {10092,
       "WSAStartup return error: The version of Windows Sockets support requested is not provided by this "
       "particular Windows Sockets implementation"},
      {10036, "WSAStartup return error: A blocking Windows Sockets 1.1 operation is in progress"},
      {10067,
       "WSAStartup return error: A limit on the number of tasks supported by the Windows Sockets implementation "
       "has been reached"},
      {10014, "WSAStartup return error: The lpWSAData parameter is not a valid pointer"},
      {10093, "WSAStartup return error code 10093"},
      {-1, "WSAStartup return error code -1"},
  };
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    g_result = c.result;
    try {
      WinsockStartup();
      ADD_FAILURE() << "no exception";
    } catch (const EDriverError& e) {
      EXPECT_EQ(e.Message(), c.text);
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041003u);
    }
    EXPECT_EQ(g_startups, ++calls);
    EXPECT_FALSE(WinsockStarted());
  }
  g_result = 0;
  WinsockStartup();
  EXPECT_TRUE(WinsockStarted());
  WinsockCleanup();
  // Failed starts need no clean-up; only the good one is undone.
  EXPECT_EQ(g_cleanups, 1);
}

TEST(WinsockSystem, RealStartAndCleanup) {
  WinsockStartup();
  EXPECT_TRUE(WinsockStarted());
  WinsockCleanup();
  EXPECT_FALSE(WinsockStarted());
}

TEST(SocketErrorText, CodeBlankAndTheSystemsText) {
  // Wine's message table has no text for many socket codes (10060 among them): the text is then
  // the code and the blank alone, as the system gives nothing more.
  for (int32_t code : {10061, 10060, 10054, 0, -1}) {
    SCOPED_TRACE(code);
    std::string text;
    SocketErrorText(code, text);
    std::string message = platform::SystemErrorMessage(static_cast<uint32_t>(code));
    EXPECT_EQ(text, std::to_string(code) + " " + message);
    if (!message.empty()) {
      // Without the full stop or line break the system's table ends it with.
      EXPECT_NE(message.back(), '.');
      EXPECT_GT(static_cast<unsigned char>(message.back()), ' ');
    }
  }
  EXPECT_NE(SocketErrorText(10061), "10061 ");
}

}  // namespace
}  // namespace vnkm
