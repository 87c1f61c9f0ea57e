/*
 * Drives the scale over the serial line by question and answer: Send writes a frame, ReceiveReply
 * reads one reply into Buf, and the shared checks judge its code. Goods go out singly or, with
 * ClearScale set, collect in Wares until WriteWareList sends them as one file. BeginReport reads
 * the file into Cache, from which ReadWare answers until EndReport. Buf is shared by the
 * exchanges, so a reply must be used before the next one is received. Each operation purges the
 * line before its first frame.
 */
#include "drivers/vpm/vnScale_MassaK_VPM_RS.h"

#include <algorithm>

#include "comm/CUComm.h"
#include "core/vnError.h"
#include "drivers/vpm/VpmDriverCommon.h"

namespace vnkm {
namespace {

constexpr int32_t kModel = 15;
// Enough reads to take in what a scale could still send; a line that never goes quiet does not
// hold the retry back for longer.
constexpr int kSettleReads = 16;

[[noreturn]] void RaiseReceive(const char* utf8) {
  RaiseDriverError(vpm::Ru(utf8), DriverErrorCode(err::ReceiveError));
}

}  // namespace

TMASSAK_VPM_RS::TMASSAK_VPM_RS(TVN80* owner) : TVNScale(owner, "TMASSAK_VPM_RS") {}

std::unique_ptr<TVNScale> TMASSAK_VPM_RS::Create(TVN80* owner) { return std::make_unique<TMASSAK_VPM_RS>(owner); }

void TMASSAK_VPM_RS::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  GetStatus();
  TVNScale::ReadWeight(weight, unitPrice, totalPrice);
}

void TMASSAK_VPM_RS::GetDeviceMetrics(int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                                      std::u16string&) {
  RaiseNotSupported();
}

// One read may bring only part of what was asked for, so reading goes on until count is reached or
// a read brings nothing; the caller compares the result with count.
int32_t TMASSAK_VPM_RS::ReadUpTo(uint8_t* buf, int32_t count) {
  int32_t got = 0;
  while (got < count) {
    const int32_t n = Device->Read(buf + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// A missing or wrong header and an oversized length raise ReceiveError, which Attempts passes on
// at once. A reply cut short later or with a wrong check gives 0, which ExpectReply turns into
// ScaleNotReady, the one error that is tried again.
size_t TMASSAK_VPM_RS::ReceiveReply() {
  Device->SetReadTimeOut(ReplyTimeOutMs);
  uint8_t head[3];
  if (ReadUpTo(head, 3) < 3 || !std::equal(head, head + 3, vpm::kHeader))
    RaiseReceive("Получен неверный идентификатор заголовка пакета");
  uint8_t len[2];
  if (ReadUpTo(len, 2) < 2) return 0;
  const size_t n = vpm::ReadWord(len, 0);
  // The buffer holds the longest reply, a packet of the goods file.
  if (n > Buf.size()) RaiseReceive("Размер считываемого буфера не соответствует допустимому для данного оборудования");
  if (ReadUpTo(Buf.data(), static_cast<int32_t>(n)) < static_cast<int32_t>(n)) return 0;
  uint8_t crc[2];
  if (ReadUpTo(crc, 2) < 2) return 0;
  return VPMCRC16(std::span(Buf).first(n)) == vpm::ReadWord(crc, 0) ? n : 0;
}

void TMASSAK_VPM_RS::Send(const std::string& frame, int errorNumber) {
  if (Device->Write(frame.data(), static_cast<int32_t>(frame.size())) < static_cast<int32_t>(frame.size()))
    RaiseError(errorNumber);
}

// Buf serves as the sink here, so nothing of the failed reply may be needed afterwards.
void TMASSAK_VPM_RS::Settle() {
  Device->SetReadTimeOut(ReplyTimeOutMs);
  for (int read = 0; read < kSettleReads; ++read) {
    if (Device->Read(Buf.data(), static_cast<int32_t>(Buf.size())) <= 0) break;
  }
  Device->PurgeInOut();
}

void TMASSAK_VPM_RS::GetStatus() {
  std::string frame;
  VPMStatusFrame(frame);
  Device->PurgeInOut();
  Send(frame, err::NoConnection);
  vpm::ExpectReply(Buf, ReceiveReply(), vpm::kStatusReply);
}

void TMASSAK_VPM_RS::WriteWare(TVNCustomWare& ware) {
  const TVNCustomWareRec rec = vpm::RecordOf(ware);
  if (ClearScale) {
    // With ClearScale set, a record is taken only while Adding is set, since it is merely queued
    // for WriteWareList.
    if (!Adding) RaiseNotSupported();
    std::string record;
    VPMWareRecord(rec, record);  // refused here, not when the whole file goes
    Wares.Add(rec);
    return;
  }
  WriteWareDirect(rec);
}

void TMASSAK_VPM_RS::WriteWareDirect(const TVNCustomWareRec& rec) {
  std::string frame;
  VPMWareFrame(rec, frame);
  // Nothing an earlier exchange left on the line may answer this one.
  Device->PurgeInOut();
  // The same frame goes out on each attempt; it was built, and its values checked, before the line
  // was touched.
  vpm::Attempts(
      [&] {
        Send(frame, err::TransmitError);
        vpm::ExpectReply(Buf, ReceiveReply(), vpm::kWritten);
      },
      [&] { Settle(); }, true);
}

int32_t TMASSAK_VPM_RS::WriteWareList() {
  VPMFile.Clear();
  Device->PurgeInOut();
  TVNCustomWareRec rec;
  for (int32_t i = 0; i < Wares.Count(); ++i) {
    Wares.Get(i, rec);
    VPMFile.AddWare(rec);
  }
  std::string frame;
  // A retry starts again from packet 1, not from the packet that failed. An empty list has no
  // packets, so nothing is sent and the result is still 0.
  vpm::Attempts(
      [&] {
        for (int32_t n = 1; n <= VPMFile.PacketCount(); ++n) {
          VPMFile.GetPacket(n, frame);
          Send(frame, err::TransmitError);
          vpm::ExpectReply(Buf, ReceiveReply(), vpm::kWritten);
        }
      },
      [&] { Settle(); }, true);
  return 0;
}

void TMASSAK_VPM_RS::ReadPLUFile() {
  // Emptied before the exchange, so a failed read leaves no goods of an earlier file to be served.
  Cache.Clear();
  std::string frame;
  std::string data;
  vpm::Attempts(
      [&] {
        Device->PurgeInOut();
        // Assigned only when ReadFile returns, so packets of a failed attempt never mix with those
        // of the next.
        data = vpm::ReadFile(
            [&](uint16_t packet) {
              VPMFileRequestFrame(packet, frame);
              Send(frame, err::TransmitError);
            },
            [&] { return ReceiveReply(); }, Buf);
      },
      [&] { Settle(); }, false);
  vpm::FillCache(Cache, vpm::Span(data));
}

void TMASSAK_VPM_RS::BeginReport() {
  ReadPLUFile();
  TVNScale::BeginReport();
  // Set last: if reading the file fails, ReadWare goes on refusing with WrongSequence.
  WaresLoaded = true;
}

void TMASSAK_VPM_RS::EndReport() {
  TVNScale::EndReport();
  WaresLoaded = false;
}

void TMASSAK_VPM_RS::ReadWare(TVNCustomWare& ware) {
  if (!WaresLoaded) RaiseError(err::WrongSequence);
  vpm::AnswerFromCache(Cache, ware, kModel);
}

// Only a confirmed clear is a clear.
void TMASSAK_VPM_RS::ClearPLU() {
  std::string frame;
  VPMClearFrame(frame);
  Device->PurgeInOut();
  // Sent once, without Attempts: a missing confirmation goes straight to the caller.
  Send(frame, err::TransmitError);
  vpm::ExpectReply(Buf, ReceiveReply(), vpm::kClearReply);
}

}  // namespace vnkm
