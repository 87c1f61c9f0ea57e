/*
 * Holds the steps the serial and the TCP driver share between goods objects and the byte codec.
 * ReadFile drives the caller's request and receive functions packet by packet, FillCache decodes
 * the joined bytes, and AnswerFromCache serves goods from that cache. Replies pass through
 * ExpectReply or ExpectPacket, which turn a wrong code into a driver error, and Attempts decides
 * by the number of that error whether the exchange runs again.
 */
#include "drivers/vpm/VpmDriverCommon.h"

#include <memory>

#include "core/VN_Type.h"
#include "core/vnError.h"
#include "drivers/vpm/unt_CU_MASSAK_VPM.h"
#include "platform/CodePage.h"

namespace vnkm::vpm {

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

bool IsError(const std::exception& e, int number) {
  const auto* driver = dynamic_cast<const EDriverError*>(&e);
  return driver && driver->ErrorCode() == DriverErrorCode(number);
}

TVNCustomWareRec RecordOf(const TVNCustomWare& ware) {
  TVNCustomWareRec rec;
  rec.PLU = ware.GetPLU();
  rec.PackageType = ware.GetPackageType();
  rec.ShelfLife = ware.GetShelfLife();
  rec.ItemCode = ware.GetItemCode();
  rec.GroupCode = ware.GetGroupCode();
  rec.MessageNumber = ware.GetMessageNumber();
  rec.Tare = ware.GetTare();
  rec.Price = ware.GetPrice();
  rec.Name1 = ware.GetName1().substr(0, kShortStringLength);
  rec.Name2 = ware.GetName2().substr(0, kShortStringLength);
  rec.LabelFont = ware.GetLabelFont();
  rec.ExtraCode = ware.GetExtraCode();
  rec.ExtraText = ware.GetExtraText().substr(0, kShortStringLength);
  return rec;
}

void FillCache(TVNWaresKM& cache, std::span<const uint8_t> file) {
  std::vector<TVNCustomWareRec> records = DecodeFile(file);
  cache.Clear();
  for (auto& rec : records) {
    auto ware = std::make_unique<TVNCustomWare>();
    ware->Rec() = std::move(rec);
    cache.Add(std::move(ware));
  }
}

void AnswerFromCache(const TVNWaresKM& cache, TVNCustomWare& ware, int32_t model) {
  TVNCustomWare* found = nullptr;
  if (!cache.Find(ware.GetPLU(), found)) RaiseError(err::BadPlu, std::to_string(ware.GetPLU()));
  const TVNCustomWareRec& rec = found->Rec();
  // The reverse of VPMWareRecord, which sends package type 1 as 2: a stored 2 comes back as 1,
  // anything else as 0.
  ware.SetPackageType(rec.PackageType == 2 ? 1 : 0);
  ware.SetShelfLife(rec.ShelfLife);
  ware.SetItemCode(rec.ItemCode);
  ware.SetGroupCode(rec.GroupCode);
  ware.SetMessageNumber(rec.MessageNumber);
  ware.SetTare(rec.Tare);
  ware.SetPrice(rec.Price);
  ware.SetLabelFont(rec.LabelFont);
  ware.SetName1(rec.Name1);
  ware.SetName2(rec.Name2);
  ware.SetExtraCode(rec.ExtraCode);
  ware.SetExtraText(rec.ExtraText);
  ware.SetModel(ModelNumber(model));
}

void ExpectReply(std::span<const uint8_t> body, size_t n, uint8_t code) {
  // The length is tested first because body is the whole receive buffer: with no reply, body[0]
  // could still be the code of an earlier one.
  if (n == 0) RaiseError(err::ScaleNotReady);
  if (code == kWritten && body[0] == kWriteFailed) RaiseError(err::WriteRestart);
  if (body[0] != code) RaiseError(err::ScaleNotReady);
}

void ExpectPacket(std::span<const uint8_t> body, size_t n) {
  if (n > 0 && body[0] == kNoFile) RaiseError(err::ScaleNotReady, Ru("Запись файла передать невозможно"));
  ExpectReply(body, n, kPacket);
}

void Attempts(const std::function<void()>& attempt, const std::function<void()>& beforeRetry, bool freshError) {
  for (int n = 1;; ++n) {
    try {
      attempt();
      return;
    } catch (const EDriverError& e) {
      if (!IsError(e, err::ScaleNotReady)) throw;
      if (n == kAttempts) {
        if (freshError) RaiseError(err::ScaleNotReady);
        throw;
      }
    }
    // Runs outside the try, so an error raised here, such as a failed reconnect, ends the loop at
    // once instead of using up an attempt.
    beforeRetry();
  }
}

// body must be the buffer that receive fills, since each packet is parsed in place there.
std::string ReadFile(const std::function<void(uint16_t packet)>& request, const std::function<size_t()>& receive,
                     std::span<const uint8_t> body) {
  request(1);
  size_t n = receive();
  ExpectPacket(body, n);
  FilePacket packet = ParseFilePacket(body.first(n));
  // A reply to another request (a late one) is not this file's packet.
  if (packet.number != 1) RaiseError(err::ScaleNotReady);
  const uint16_t total = packet.total;
  // Copied now, because packet.data points into body and the next receive overwrites it.
  std::string data(reinterpret_cast<const char*>(packet.data.data()), packet.data.size());
  // number is an int, so a total of 65535 still ends the loop, where a 16-bit counter would wrap
  // to 0. With a total of 0 or 1 the first packet is the whole file.
  for (int number = 2; number <= total; ++number) {
    request(static_cast<uint16_t>(number));
    n = receive();
    ExpectPacket(body, n);
    packet = ParseFilePacket(body.first(n));
    if (packet.number != number || packet.total != total) RaiseError(err::ScaleNotReady);
    data.append(reinterpret_cast<const char*>(packet.data.data()), packet.data.size());
  }
  return data;
}

}  // namespace vnkm::vpm
