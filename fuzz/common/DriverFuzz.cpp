#include "common/DriverFuzz.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/FuzzSupport.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnWare.h"
#include "support/CUSysUtils.h"
#include "support/Exceptions.h"

namespace vnkm::fuzz {
namespace {

using test::MemoryLines;
using test::MemoryPeer;

enum Op : uint8_t {
  kReadWare,
  kWriteWare,
  kReadWeight,
  kGetDeviceMetrics,
  kReadGrandTotal,
  kClearAllTotal,
  kClearPLUTotal,
  kSetDate,
  kSetTime,
  kWriteMessage,
  kGetStatus,
  kPutWareRec,
  kSetMessageLine,
  kSwitch,
  kSetDeviceNumber,
  kOpCount
};

// VNKM_FUZZ_TRACE=1: each operation's outcome on the standard error, to see how far a seed gets.
const bool kTrace = std::getenv("VNKM_FUZZ_TRACE") != nullptr;

void Trace(Op op, const char* outcome, HResult code = 0) {
  if (kTrace) std::fprintf(stderr, "operation %d: %s %08X\n", static_cast<int>(op), outcome, static_cast<unsigned>(code));
}

constexpr int kMaxOps = 12;
constexpr int kMaxSteps = 24;
// The longest one wait of a memory line can stand for, with a reconnection's attempts: every step
// of the script and each of the few waits on an empty line may cost that much, and no more.
constexpr uint64_t kStepBudgetMs = 75000;
constexpr uint64_t kFreeWaits = 6;

// What the scale does during one operation: steps before the first mark are on the line at once,
// each later group arrives when the driver writes next.
class Script {
 public:
  explicit Script(MemoryPeer& peer) : peer_(peer) {
    peer_.OnWrite = [this](const std::string&) {
      if (next_ < groups_.size()) Release(groups_[next_++]);
    };
  }
  ~Script() { peer_.OnWrite = nullptr; }

  // The steps read from the input; the groups of an earlier operation that never came are dropped.
  size_t Read(Input& in) {
    groups_.assign(1, {});
    next_ = 0;
    const int steps = in.U8() % (kMaxSteps + 1);
    for (int i = 0; i < steps; ++i) {
      const uint8_t kind = in.U8() % 6;
      if (kind == kAfterWrite) {
        groups_.emplace_back();
        continue;
      }
      MemoryPeer::Step step{static_cast<MemoryPeer::Kind>(kind), {}};
      if (step.kind == MemoryPeer::Kind::Data || step.kind == MemoryPeer::Kind::Stale) step.bytes = in.Block8();
      groups_.back().push_back(std::move(step));
    }
    Release(groups_[next_++]);
    return static_cast<size_t>(steps);
  }

 private:
  static constexpr uint8_t kAfterWrite = 5;
  void Release(std::vector<MemoryPeer::Step>& group) {
    for (auto& step : group) peer_.Push(step.kind, std::move(step.bytes));
    group.clear();
  }

  MemoryPeer& peer_;
  std::vector<std::vector<MemoryPeer::Step>> groups_;
  size_t next_ = 0;
};

// The operation's arguments go to the driver object as a host would set them.
void RunOp(Op op, Input& in, TVNObj& obj, Script& script, size_t& queued) {
  switch (op) {
    case kPutWareRec: {
      const std::string bytes = in.Block16();
      VARIANT v;
      VariantInit(&v);
      BytesToVariant(reinterpret_cast<const uint8_t*>(bytes.data()), v, static_cast<int>(bytes.size()));
      try {
        TVNCustomWareRec rec;
        VariantToWareRec(v, rec);
        obj.GetWare().Rec() = rec;
      } catch (const Exception&) {
      }
      VariantClear(&v);
      return;
    }
    case kSetMessageLine: {
      const int32_t index = in.U8() % 14;
      const std::string text = in.Block8();
      obj.GetMessage().SetLine(index, text);
      return;
    }
    case kSwitch:
      obj.SetEnabled(in.U8() & 1 ? -1 : 0);
      return;
    case kSetDeviceNumber:
      obj.SetDeviceNumber(in.U8());
      return;
    default:
      break;
  }

  int32_t plu = 0;
  switch (op) {
    case kReadWare:
    case kWriteWare:
      plu = in.I32();
      obj.GetWare().SetPLU(plu);
      break;
    case kClearPLUTotal:
      obj.SetFirstRecord(in.I32());
      obj.SetLastRecord(in.I32());
      break;
    case kSetDate:
      obj.SetDay(in.U8());
      obj.SetMonth(in.U8());
      obj.SetYear(in.U16());
      break;
    case kSetTime:
      obj.SetHour(in.U8());
      obj.SetMinute(in.U8());
      obj.SetSecond(in.U8());
      break;
    case kWriteMessage:
      obj.GetMessage().Number = in.I32();
      break;
    default:
      break;
  }
  queued += script.Read(in);

  FuzzClock& clock = UseFuzzClock();
  const uint64_t start = clock.Ticks();
  bool done = false;
  try {
    switch (op) {
      case kReadWare: obj.ReadWare(); break;
      case kWriteWare: obj.WriteWare(); break;
      case kReadWeight: obj.ReadWeight(); break;
      case kGetDeviceMetrics: {
        int32_t v[8];
        std::u16string description;
        obj.GetDeviceMetrics(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], description);
        break;
      }
      case kReadGrandTotal: obj.ReadGrandTotal(); break;
      case kClearAllTotal: obj.ClearAllTotal(); break;
      case kClearPLUTotal: obj.ClearPLUTotal(); break;
      case kSetDate: obj.SetDate(); break;
      case kSetTime: obj.SetTime(); break;
      case kWriteMessage: obj.WriteMessage(); break;
      case kGetStatus: obj.GetStatus(); break;
      default: break;
    }
    done = true;
    Trace(op, "done");
  } catch (const EOleSysError& e) {
    Trace(op, "driver error", e.ErrorCode());
  } catch (const Exception&) {
    // A refusal or a failed exchange: the host hears of it.
    Trace(op, "refused");
  }
  Require(clock.Ticks() - start <= (queued + kFreeWaits) * kStepBudgetMs, "an operation ran far past its time-outs");

  if (done && op == kReadWare) {
    const TVNCustomWareRec& rec = obj.GetWare().Rec();
    Require(rec.PLU == plu, "a goods record of another PLU was read");
    // What a read fills, the host can take as a WareRec and put back.
    TBytes bytes;
    WareRecToBytes(rec, bytes);
    TVNCustomWareRec back;
    BytesToWareRec(bytes, back);
    Require(back == rec, "a goods record read from the scale does not survive the WareRec");
  }
}

}  // namespace

int RunDriver(const DriverSetup& setup, const uint8_t* data, size_t size) {
  UseFuzzClock();
  Input in(data, size);
  MemoryPeer peer;
  MemoryLines lines(peer);
  TVNObj obj(nullptr, nullptr, &lines);

  const int32_t model = setup.models[in.U8() % setup.models.size()];
  const uint8_t deviceNumber = in.U8();
  peer.RefuseConnects = in.U8() % 4;
  size_t queued = static_cast<size_t>(peer.RefuseConnects);
  obj.SetModel(model);
  try {
    obj.SetPortNumber(setup.portNumber);
  } catch (const Exception&) {
    // A row that takes no port from the host (Vorlane) keeps its own.
  }
  if (!setup.scaleAddress.empty()) obj.SetScaleAddress(setup.scaleAddress);
  try {
    obj.SetDeviceNumber(deviceNumber);
  } catch (const Exception&) {
    // Out of range: the driver keeps the number it had.
  }
  try {
    obj.SetEnabled(-1);
  } catch (const Exception&) {
    // A driver that connects when it is switched on, to a scale that refuses: the operations
    // below meet a driver that is off.
  }

  Script script(peer);
  for (int i = 0; i < kMaxOps && !in.Empty(); ++i) {
    const auto op = static_cast<Op>(in.U8() % kOpCount);
    try {
      RunOp(op, in, obj, script, queued);
    } catch (const Exception&) {
      // A setting the driver object refuses.
    }
  }
  return 0;
}

}  // namespace vnkm::fuzz
