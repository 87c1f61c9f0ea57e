/*
 * Carries out the scale operations for the CL5000J drivers: requests come from the codec, and the
 * line itself is reached through BeforeExchange, SendFrame and ReceiveBytes. Public operations run
 * inside Session, while Exchange and StatusExchange do one request and its reply through the
 * shared TxBuffer and RxBuffer. ReadDecimals has to succeed before goods are read or written,
 * since prices and tares are scaled by what it stores. Between BeginAdd and EndAdd goods are only
 * queued, and WriteWareList sends them in one session.
 */
#include "drivers/cl5000j/vnScale_CASCL5000J.h"

#include <algorithm>
#include <span>

#include "core/vnError.h"
#include "core/vnWare.h"
#include "platform/CodePage.h"

namespace vnkm {

TCASCL5000J::TCASCL5000J(TVN80* owner, const char* className) : TVNScale(owner, className) {}

cl5000j::Decimals TCASCL5000J::Known() const {
  // A price sent in whole units to a scale that counts cents would be a hundred times off.
  if (!DecimalsKnown) RaiseError(err::ScaleNotReady);
  return {WeightDecimals, PriceDecimals};
}

// Returns the body length and leaves the reply in RxBuffer, where it lasts only until the next
// exchange. logCheck decides whether a wrong check byte is also logged; the error is raised either
// way.
size_t TCASCL5000J::Exchange(const std::string& frame, uint8_t letter, bool logCheck) {
  BeforeExchange();
  std::copy(frame.begin(), frame.end(), TxBuffer.begin());
  SendFrame(TxBuffer.data(), static_cast<int32_t>(frame.size()));
  ReceiveBytes(RxBuffer.data(), static_cast<int32_t>(cl5000j::kReplyHeadSize));
  const size_t length = cl5000j::ReplyBodyLength(std::span(RxBuffer).first(cl5000j::kReplyHeadSize));
  // Nine bytes are in already, so the colon before the body, the body and the three trailer bytes
  // remain: L + 4. For L = 30 that is 9 + 34 = 43 bytes.
  ReceiveBytes(RxBuffer.data() + cl5000j::kReplyHeadSize, static_cast<int32_t>(length + 4));
  const auto reply = std::span(RxBuffer).first(cl5000j::kFrameOverhead + length);
  uint8_t computed = 0, received = 0;
  if (!cl5000j::ReplyCheckOk(reply, computed, received)) {
    if (logCheck) {
      LogWriteLevel(platform::Utf8ToCp1251("Не совпадает контрольная сумма ответа: Рассчитанная \"") +
                        static_cast<char>(computed) + platform::Utf8ToCp1251("\" и полученная \"") +
                        static_cast<char>(received) + "\"",
                    1);
    }
    RaiseError(err::ScaleNotReady);
  }
  // The sum is compared before the letter because a refusal is read from the body, which the sum
  // covers.
  cl5000j::CheckReplyLetter(reply, letter);
  return length;
}

// The letter and the length of a status reply are not checked, only that it holds the block.
void TCASCL5000J::StatusExchange() {
  BeforeExchange();
  const std::string frame = cl5000j::StatusRequest();
  std::copy(frame.begin(), frame.end(), TxBuffer.begin());
  SendFrame(TxBuffer.data(), static_cast<int32_t>(frame.size()));
  ReceiveBytes(RxBuffer.data(), static_cast<int32_t>(cl5000j::kReplyHeadSize));
  const size_t length = cl5000j::ReplyBodyLength(std::span(RxBuffer).first(cl5000j::kReplyHeadSize));
  ReceiveBytes(RxBuffer.data() + cl5000j::kReplyHeadSize, static_cast<int32_t>(length + 4));
  // A shorter body would let the copy below run into the trailer and into bytes left from earlier
  // replies.
  if (length < cl5000j::kStatusSize) RaiseError(err::ReceiveError);
  std::copy_n(RxBuffer.begin() + cl5000j::kHeadSize, cl5000j::kStatusSize, StatusBlock.begin());
  uint8_t computed = 0, received = 0;
  if (!cl5000j::ReplyCheckOk(std::span(RxBuffer).first(cl5000j::kFrameOverhead + length), computed, received)) {
    RaiseError(err::ScaleNotReady);
  }
}

// Opens no session of its own, so it must be called from inside one. The members are set only
// after DecodeStatus has accepted the block; a failure leaves the earlier decimals as they were.
void TCASCL5000J::ReadDecimals() {
  StatusExchange();
  const cl5000j::Status status = cl5000j::DecodeStatus(StatusBlock);
  WeightDecimals = status.decimals.weight;
  PriceDecimals = status.decimals.price;
  DecimalsKnown = true;
}

void TCASCL5000J::GetStatus() {
  Session([this] { StatusExchange(); });
}

// The decimals of this very reply, not those kept at Connect.
void TCASCL5000J::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  GetStatus();
  cl5000j::StatusReading(cl5000j::DecodeStatus(StatusBlock), weight, unitPrice, totalPrice);
}

void TCASCL5000J::WritePLU(const std::string& request) { Exchange(request, cl5000j::kWritten, true); }

// The decimals are fetched before anything is sent, and the goods record is changed only after the
// PLU matches, so a failure up to there leaves it untouched.
void TCASCL5000J::ReadPLU(TVNCustomWare& ware, const std::string& request) {
  const cl5000j::Decimals decimals = Known();
  const size_t length = Exchange(request, cl5000j::kRecordFollows, false);
  const cl5000j::RecordFields fields =
      cl5000j::DecodeReadReply(std::span(RxBuffer).subspan(cl5000j::kHeadSize, length));
  // A scale may answer a low number with its N-th stored record rather than with PLU N.
  if (fields.plu != ware.GetPLU()) RaiseError(err::BadPlu);
  cl5000j::ApplyRecord(fields, decimals, ware);
}

// Everything that can be refused is refused before a connection is opened.
void TCASCL5000J::ReadWare(TVNCustomWare& ware) {
  // Called only for its error; ReadPLU fetches the values itself.
  Known();
  const std::string request = cl5000j::ReadRequest(ware.GetPLU());
  Session([&] { ReadPLU(ware, request); });
}

// Outside a batch the record is sent at once. Inside one it is checked and queued, and nothing
// goes over the line until WriteWareList.
void TCASCL5000J::WriteWare(TVNCustomWare& ware) {
  if (!Adding) {
    const std::string request = cl5000j::WriteRequest(ware.Rec(), Known());
    Session([&] { WritePLU(request); });
    return;
  }
  // Copied field by field, so a field added to the record has to be added here too, or the batch
  // would send its default.
  TVNCustomWareRec copy;
  const TVNCustomWareRec& rec = ware.Rec();
  copy.Model = rec.Model;
  copy.PLU = rec.PLU;
  copy.PackageType = rec.PackageType;
  copy.ShelfLife = rec.ShelfLife;
  copy.ItemCode = rec.ItemCode;
  copy.GroupCode = rec.GroupCode;
  copy.MessageNumber = rec.MessageNumber;
  copy.Tare = rec.Tare;
  copy.Price = rec.Price;
  copy.Name1 = rec.Name1;
  copy.Name2 = rec.Name2;
  copy.LabelFont = rec.LabelFont;
  copy.ExtraCode = rec.ExtraCode;
  copy.ExtraText = rec.ExtraText;
  copy.BarcodeType = rec.BarcodeType;
  copy.LongText = rec.LongText;
  copy.KeyPrefix = rec.KeyPrefix == 0 ? cl5000j::kDefaultKeyPrefix : rec.KeyPrefix;
  // A record that could not be sent is refused now, not in the middle of the batch.
  cl5000j::WriteRequest(copy, Known());
  Wares.Add(copy);
}

// All records share one session, and the first one that fails ends the loop by its exception. The
// list is not emptied here, and the loop starts from the first record each time the body runs.
int32_t TCASCL5000J::WriteWareList() {
  Session([this] {
    TVNCustomWareRec rec;
    for (int32_t i = 0; i < Wares.Count(); ++i) {
      Wares.Get(i, rec);
      // Built afresh rather than kept from WriteWare, so the decimals known at sending time are
      // the ones used.
      WritePLU(cl5000j::WriteRequest(rec, Known()));
    }
  });
  return 0;
}

// Needs no decimals, so a message can be written before they are known.
void TCASCL5000J::WriteMessage(TVNCustomMessage& message) {
  const std::string request = cl5000j::MessageRequest(message);
  Session([&] { Exchange(request, cl5000j::kWritten, false); });
}

// Sends nothing: whatever the PLU, the results are set to zero so that the caller does not read
// old values.
void TCASCL5000J::ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) {
  weight = 0;
  totalPrice = 0;
  salesQuantity = 0;
}

// Like a write, it counts as done only when the reply carries the letter G; another letter is
// raised as the scale's refusal.
void TCASCL5000J::ClearPLU() {
  Session([this] { Exchange(cl5000j::ClearRequest(), cl5000j::kWritten, false); });
}

}  // namespace vnkm
