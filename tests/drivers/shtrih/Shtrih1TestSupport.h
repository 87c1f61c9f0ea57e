#pragma once
// What the first-generation Штрих-Принт driver tests share: a scale at the far end of a memory line
// that answers each frame or datagram from a script, else as a good scale does, and a driver
// object of model 10 or 11 over it, on injected time.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/shtrih/Shtrih2TestSupport.h"
#include "drivers/shtrih/ShtrihPluRecord.h"
#include "drivers/shtrih/vnScale_ShtrihPrint1.h"

namespace vnkm::shtrih1test {

using namespace shtrih2test;
using test::MemoryPeer;
using test::Ru;

constexpr int32_t kSerial = 10, kUdp = 11;
// No answer: the line stays silent.
inline const std::string kSilent = "-";

inline TVNCustomWareRec Cheese(int32_t plu = 1) {
  TVNCustomWareRec r;
  r.PLU = plu;
  r.ItemCode = 2000001;
  r.Name1 = Ru("Сыр");
  r.Price = 89.9;
  r.Tare = 0.005;
  r.ShelfLife = 30;
  r.GroupCode = 3;
  r.MessageNumber = 1;
  return r;
}

inline std::string CheeseRecord(int32_t plu = 1) {
  const shtrih::Record r = shtrih::EncodeRecord(Cheese(plu));
  return std::string(r.begin(), r.end());
}

// The data of a good reply to each command.
inline std::string GoodData(uint8_t cmd) {
  switch (cmd) {
    case 0x39: return H("E8 03  10 27 00 00  10 27 00 00  00");  // 1 kg at 100.00
    case 0xD0: return H("A0 0F");                                // 4000
    case 0x58: return CheeseRecord().substr(2);
    case 0xD2: return H("02");
    case 0x12: return H("00 00 00");
    default: return "";
  }
}

// Each frame (serial) or datagram is answered from the queue, else as a good scale answers it: on
// the serial line ACK and the reply frame; an ENQ from its own queue, else NAK when no reply waits
// for the driver's ACK and ACK with that reply again when one does. In an answer, "reply" stands
// for the good reply of the command that came.
class ScriptedScale {
 public:
  ScriptedScale(MemoryPeer& peer, bool udp) : peer_(peer), udp_(udp) {
    peer_.OnWrite = [this](const std::string& bytes) { Heard(bytes); };
  }
  ~ScriptedScale() { peer_.OnWrite = nullptr; }

  std::deque<std::string> frames, enqs;
  // The command whose frames the queue answers (0: every command's).
  uint8_t scripted = 0;
  std::vector<std::string> heard;

  std::string Reply(uint8_t cmd, uint8_t error = 0, const std::string& data = "\xFF") const {
    const std::string body = B(cmd) + B(error) + (data == "\xFF" ? GoodData(cmd) : data);
    return udp_ ? Datagram(body) : SerialFrame(body);
  }
  // The commands that came, in order, one byte each.
  std::string Commands() const {
    std::string all;
    for (const auto& h : heard)
      if (h.size() >= 3 && h[0] == STX[0]) all += h[2];
    return all;
  }
  // The single bytes the driver sent, in order.
  std::string Controls() const {
    std::string all;
    for (const auto& h : heard)
      if (h.size() == 1) all += h;
    return all;
  }

 private:
  void Heard(const std::string& bytes) {
    heard.push_back(bytes);
    if (bytes == ENQ) {
      Say(enqs, udp_ ? ACK : held_ ? ACK + last_ : NAK);
    } else if (bytes == ACK) {
      held_ = false;
    } else if (bytes.size() >= 3 && bytes[0] == STX[0]) {
      const auto cmd = static_cast<uint8_t>(bytes[2]);
      last_ = Reply(cmd);
      held_ = true;
      std::deque<std::string> none;
      Say(scripted == 0 || scripted == cmd ? frames : none, udp_ ? last_ : ACK + last_, cmd);
    }
  }

  void Say(std::deque<std::string>& queue, const std::string& otherwise, uint8_t cmd = 0) {
    std::string what = otherwise;
    if (!queue.empty()) {
      what = queue.front();
      queue.pop_front();
    }
    if (what == kSilent) {
      peer_.Push(MemoryPeer::Kind::Silence);
      return;
    }
    const size_t at = what.find("reply");
    if (at != std::string::npos) what.replace(at, 5, Reply(cmd));
    peer_.Reply(what);
  }

  MemoryPeer& peer_;
  bool udp_;
  std::string last_;
  bool held_ = false;
};

// Memory lines whose serial device counts the purges of its output.
class Shtrih1Lines : public test::MemoryLines {
 public:
  explicit Shtrih1Lines(MemoryPeer& peer) : MemoryLines(peer), peer_(peer) {}
  std::unique_ptr<TCommDeviceBase> MakeSerialDevice() override { return std::make_unique<Device>(peer_, outPurges); }
  int outPurges = 0;

 private:
  class Device : public test::MemoryDevice {
   public:
    Device(MemoryPeer& peer, int& purges) : MemoryDevice(peer), purges_(purges) {}
    void PurgeOut() override { ++purges_; }

   private:
    int& purges_;
  };
  MemoryPeer& peer_;
};

class Shtrih1Memory : public test::ProcessLogTest {
 public:
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  void Start(int32_t model) {
    udp_ = model == kUdp;
    obj_.reset();
    scale_.reset();
    scale_ = std::make_unique<ScriptedScale>(peer_, udp_);
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(model);
    obj_->SetPortNumber(udp_ ? 99 : 1);
    if (udp_) obj_->SetScaleAddress("10.0.0.5:1111");
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
    // The serial device's own read time-out, until the status sets one.
    if (!udp_) Driver().Device->SetReadTimeOut(1000);
    scale_->heard.clear();
    peer_.ClearWritten();
  }
  TShtrihPrint1& Driver() { return dynamic_cast<TShtrihPrint1&>(obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }
  uint64_t Now() { return clock_.Ticks(); }
  void KnowCapacity(int32_t capacity = 4000) { Driver().PLUCapacity = capacity; }

  MemoryPeer peer_;
  Shtrih1Lines lines_{peer_};
  std::unique_ptr<ScriptedScale> scale_;
  std::unique_ptr<TVNObj> obj_;
  bool udp_ = false;
};

inline std::string Times(int n, const std::string& s) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

// error 2099 with the failure's text in quotation marks, UTF-8.
inline std::string Unknown(const std::string& text) { return "Неизвестная ошибка оборудования \"" + text + "\""; }

// A plain failure (not a driver error) with that text (Windows-1251).
inline void ExpectPlain(const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where a failure was due";
  } catch (const EDriverError& e) {
    ADD_FAILURE() << "a driver error where a plain failure was due: " << e.Message();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

}  // namespace vnkm::shtrih1test
