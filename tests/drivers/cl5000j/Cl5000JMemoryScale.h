#pragma once
// A CAS CL5000J scale at the far end of a memory line, for the driver tests on injected time: it
// answers each frame the driver writes as the scale does (status, PLU records, messages, clear),
// or with what a test has queued for the next request instead. And the fixture that puts a driver
// object of either model on such a line.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnWare.h"
#include "drivers/cl5000j/Cl5000JTestSupport.h"
#include "drivers/cl5000j/vnScale_CASCL5000J.h"

namespace vnkm::cl5000jtest {

constexpr int32_t kTcp = 17, kSerial = 18;
// Queued for a request: no reply at all.
inline const std::string kSilent = "-";

inline int32_t ReadLE(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

class MemoryScale {
 public:
  struct Request {
    int connection;
    std::string frame;
  };

  explicit MemoryScale(test::MemoryPeer& peer) : peer_(peer) {
    peer_.OnWrite = [this](const std::string& bytes) { Heard(bytes); };
  }
  ~MemoryScale() { peer_.OnWrite = nullptr; }
  MemoryScale(const MemoryScale&) = delete;
  MemoryScale& operator=(const MemoryScale&) = delete;

  int weightDecimals = 3, priceDecimals = 2;
  int32_t weight = 0;
  uint32_t unitPrice = 0, totalPrice = 0;
  // PLU records by PLU, and the order they came in, as the scale stores them.
  std::map<int32_t, std::string> records;
  std::vector<int32_t> stored;
  std::string longText(int32_t plu) const { return longTexts_.count(plu) ? longTexts_.at(plu) : std::string(); }
  int32_t messageNumber = -1;
  std::string messageText;
  int clears = 0;
  // Whole replies (or kSilent) for the next requests, in place of the scale's own; and what
  // happens on the line after each of them (a close, a drop), when given.
  std::deque<std::string> replies;
  std::deque<test::MemoryPeer::Kind> breaks;
  std::vector<Request> requests;

  std::string Letters(size_t i) const { return requests.at(i).frame.substr(0, 2); }
  std::string Written() const {
    std::string all;
    for (const auto& r : requests) all += r.frame;
    return all;
  }

  // The record as the scale stores it for a PLU.
  std::string Record(int32_t plu) const { return records.at(plu); }

 private:
  void Heard(const std::string& frame) {
    requests.push_back({peer_.Connects(), frame});
    if (!replies.empty()) {
      std::string r = replies.front();
      replies.pop_front();
      if (r != kSilent) peer_.Reply(r);
      if (!breaks.empty()) {
        peer_.Push(breaks.front());
        breaks.pop_front();
      }
      return;
    }
    peer_.Reply(Answer(frame));
  }

  std::string Answer(const std::string& frame) {
    const std::string letters = frame.substr(0, 2);
    const size_t length = frame.size() >= 9 ? static_cast<size_t>(ReadLE(frame, 7, 2)) : 0;
    const std::string body = frame.substr(10, length);
    if (letters == "RN") return StatusReply(weightDecimals, priceDecimals, weight, unitPrice, totalPrice);
    if (letters == "RL") {
      auto it = records.find(ReadLE(body, 0, 4));
      if (it == records.end()) return ScaleFrame("NL", std::string(4, '\0') + "R");
      return ScaleFrame("WL", std::string(4, '\0') + it->second);
    }
    if (letters == "WL" && length == 6) {
      records.clear();
      stored.clear();
      ++clears;
      return kWritten;
    }
    if (letters == "WL") {
      const std::string record = body.substr(0, 147);
      const int32_t plu = ReadLE(record, 2, 4);
      if (!records.count(plu)) stored.push_back(plu);
      records[plu] = record;
      longTexts_[plu] = body.substr(147, body.size() - 148);
      return kWritten;
    }
    if (letters == "WM") {
      messageNumber = ReadLE(body, 0, 4);
      messageText = body.substr(4);
      return ScaleFrame("GM", "");
    }
    return ScaleFrame("NL", std::string(4, '\0') + "?");
  }

  test::MemoryPeer& peer_;
  std::map<int32_t, std::string> longTexts_;
};

class Cl5000JMemoryTest : public test::ProcessLogTest {
 protected:
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  // A driver object of the model on the memory line, switched on.
  void Start(int32_t model, TLines* lines = nullptr) {
    Make(model, lines);
    obj_->SetEnabled(-1);
    scale_->requests.clear();
  }
  void Make(int32_t model, TLines* lines = nullptr) {
    ethernet_ = model == kTcp;
    obj_.reset();
    scale_.reset();
    scale_ = std::make_unique<MemoryScale>(peer_);
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, lines ? lines : &lines_);
    obj_->SetModel(model);
    obj_->SetPortNumber(ethernet_ ? 99 : 1);
    if (ethernet_) obj_->SetScaleAddress("10.0.0.5:3001");
  }

  TCASCL5000J& Driver() { return dynamic_cast<TCASCL5000J&>(obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  test::MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::unique_ptr<MemoryScale> scale_;
  std::unique_ptr<TVNObj> obj_;
  bool ethernet_ = false;
};

}  // namespace vnkm::cl5000jtest
