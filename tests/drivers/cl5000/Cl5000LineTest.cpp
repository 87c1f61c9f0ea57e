// The CL5000 drivers over real lines with a far end that answers from a script: on the serial line
// a reply ends with the line's quiet after it, not with the read's time-out, and a reply with a
// pause inside still reads whole; over TCP a reply in pieces reads whole.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/LogFixture.h"
#include "common/SerialPeer.h"
#include "common/SocketPeer.h"
#include "core/VNObject.h"
#include "core/vnWare.h"
#include "drivers/cl5000/Cl5000Codec.h"
#include "drivers/cl5000/Cl5000TestSupport.h"

namespace vnkm {
namespace {

using namespace cl5000test;
using namespace std::string_literals;

// Wine knows no port above COM256: the family's serial line is COM27, under its lock vnkm_com270.
constexpr int kCom = 27;

class Cl5000Line : public test::ProcessLogTest {
 protected:
  void TearDown() override {
    obj_.reset();
    test::ProcessLogTest::TearDown();
  }
  std::unique_ptr<TVNObj> obj_;
};

// Reads what the driver sent until count bytes came or a second passed.
std::string Heard(test::SerialPeer& peer, size_t count) { return peer.Receive(count, 1000); }

TEST_F(Cl5000Line, SerialReplyEndsWithTheQuietAfterIt) {
  test::SerialPeer peer(kCom);
  ASSERT_TRUE(peer.Ready()) << peer.Error();
  obj_ = std::make_unique<TVNObj>(nullptr);
  obj_->SetModel(13);
  obj_->SetPortNumber(1000 + kCom);
  obj_->SetEnabled(-1);
  ASSERT_TRUE(obj_->GetEnabled());

  obj_->GetWare().Rec().PLU = 8;
  obj_->GetWare().Rec().Name1 = "Bread";
  const std::string write = cl5000::WriteRequest(obj_->GetWare().Rec());
  std::thread scale([&] {
    if (Heard(peer, cl5000::StatusRequest().size()) != cl5000::StatusRequest()) return;
    peer.Send("W=3E8.w=3\n");
    if (Heard(peer, write.size()) != write) return;
    // A pause inside the reply, longer than the line's quiet: the driver reads on.
    peer.Send("W02:");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    peer.Send("O01\n");
  });
  test::Stopwatch watch;
  obj_->ReadWeight();
  const int64_t weightMs = watch.ElapsedMs();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
  // The read ended after the line's 50 ms of quiet, well before its time-out of a second.
  EXPECT_GE(weightMs, 45);
  EXPECT_LT(weightMs, 800);

  EXPECT_NO_THROW(obj_->WriteWare());
  scale.join();
}

TEST_F(Cl5000Line, TcpReplyInPiecesReadsWhole) {
  const std::string reply = RecordReply(8, "F=0A.53,05:BreadF=06.4C,04:\xFA\x00\x00\x00"s);
  test::TcpPeer peer([&](platform::TcpSocket& c) {
    char buf[64];
    size_t got = 0;
    const std::string request = cl5000::ReadRequest(8);
    while (got < request.size()) {
      const int64_t n = c.Read(buf, sizeof buf, 1000);
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
    for (size_t at = 0; at < reply.size(); at += 7) {
      c.Write(reply.data() + at, static_cast<uint32_t>(std::min<size_t>(7, reply.size() - at)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  obj_ = std::make_unique<TVNObj>(nullptr);
  obj_->SetModel(12);
  obj_->SetPortNumber(99);
  obj_->SetScaleAddress(std::string(test::kLoopback) + ":" + std::to_string(peer.Port()));
  obj_->SetEnabled(-1);
  obj_->GetWare().Rec().PLU = 8;
  obj_->ReadWare();
  EXPECT_EQ(obj_->GetWare().Rec().Name1, "Bread");
  peer.Join();
}

}  // namespace
}  // namespace vnkm
