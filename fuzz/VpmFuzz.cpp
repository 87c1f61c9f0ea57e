// The МАССА-К ВПМ drivers (models 15 and 16) through the driver object over memory lines, with
// the scale's every answer taken from the input: replies of any length and content, in pieces,
// late, stale, or not at all, to statuses, records, goods files, reports and clears. A driver
// error is an outcome; an operation that runs far past its time-outs, a record read back of
// another PLU, or one that does not survive the WareRec, is a finding.
//
// Input: u8 model (even: serial, odd: Ethernet), then operations until the input ends, each a u8
// operation (status, record, batch of u8 records, report then a read of an i32 PLU, clear,
// begin or end of a batch, clear-scale switch). Each write of the driver takes the scale's answer
// from the input: u8 step count (at most 3), each step u8 kind (data, stale, silence, close,
// drop) and for data and stale a u16 length and the bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/FuzzSupport.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnWare.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;
using test::MemoryPeer;

namespace {

constexpr int kMaxOps = 10;
constexpr uint64_t kOpBudgetMs = 400000;

void Answer(Input& in, MemoryPeer& peer) {
  const int steps = in.U8() % 4;
  for (int i = 0; i < steps && !in.Empty(); ++i) {
    const auto kind = static_cast<MemoryPeer::Kind>(in.U8() % 5);
    std::string bytes;
    if (kind == MemoryPeer::Kind::Data || kind == MemoryPeer::Kind::Stale) bytes = in.Bytes(in.U16() % 1200);
    peer.Push(kind, std::move(bytes));
  }
}

void Goods(TVNObj& obj, int32_t plu) {
  TVNCustomWareRec& r = obj.GetWare().Rec();
  r = {};
  r.PLU = plu;
  r.Price = 1.5;
  r.Name1 = "N";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  fuzz::FuzzClock& clock = fuzz::UseFuzzClock();
  MemoryPeer peer;
  test::MemoryLines lines(peer);
  const bool ethernet = in.U8() % 2 == 1;
  peer.OnWrite = [&](const std::string&) { Answer(in, peer); };
  try {
    TVNObj obj(nullptr, nullptr, &lines);
    obj.SetModel(ethernet ? 16 : 15);
    obj.SetPortNumber(ethernet ? 99 : 1);
    if (ethernet) obj.SetScaleAddress("127.0.0.1:5001");
    obj.SetEnabled(-1);
    for (int op = 0; op < kMaxOps && !in.Empty(); ++op) {
      const uint8_t which = in.U8() % 8;
      int32_t plu = 0;
      const uint64_t start = clock.Ticks();
      bool read = false;
      try {
        switch (which) {
          case 0: obj.GetStatus(); break;
          case 1:
            Goods(obj, static_cast<int32_t>(in.U8()));
            obj.WriteWare();
            break;
          case 2: {
            const int count = in.U8() % 64;
            obj.BeginAdd();
            for (int i = 0; i < count; ++i) {
              Goods(obj, i + 1);
              obj.WriteWare();
            }
            obj.EndAdd();
            break;
          }
          case 3:
            plu = in.I32();
            obj.BeginReport();
            obj.GetWare().Clear();
            obj.GetWare().SetPLU(plu);
            obj.ReadWare();
            read = true;
            break;
          case 4: obj.ClearPLU(); break;
          case 5: obj.BeginAdd(); break;
          case 6: obj.EndAdd(); break;
          case 7: obj.SetClearScale(!obj.GetClearScale()); break;
        }
      } catch (const Exception&) {
        // The host hears of it.
      }
      Require(clock.Ticks() - start <= kOpBudgetMs, "an operation ran far past its time-outs");
      if (read) {
        const TVNCustomWareRec& rec = obj.GetWare().Rec();
        Require(rec.PLU == plu, "a goods record of another PLU was read");
        TBytes bytes;
        WareRecToBytes(rec, bytes);
        TVNCustomWareRec back;
        BytesToWareRec(bytes, back);
        Require(back == rec, "a goods record read from the scale does not survive the WareRec");
      }
    }
  } catch (const Exception&) {
  }
  peer.OnWrite = nullptr;
  return 0;
}
