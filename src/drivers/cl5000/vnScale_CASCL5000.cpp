/*
 * Runs the CL5000 operations over Send and Receive, with requests and decoding left to the codec.
 * Reading or writing a ware and writing a message go through Attempts, which renews the connection
 * after a failure and repeats the exchange where that can help. Status and clear requests go out
 * once, without it.
 */
#include "drivers/cl5000/vnScale_CASCL5000.h"

#include <cstdio>

#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "platform/CodePage.h"

namespace vnkm {

void TCASCL5000::Open() { Connect(); }
void TCASCL5000::Close() { Disconnect(); }

void TCASCL5000::Renew(bool) {
  Close();
  Open();
}

void TCASCL5000::RaiseShortWrite(int32_t written) {
  // Uses the code of ScaleNotReady, so a short write raised during an attempt is one of the errors
  // that Attempts repeats.
  RaiseDriverError(std::to_string(written) + platform::Utf8ToCp1251(" байт записано"),
                   DriverErrorCode(err::ScaleNotReady));
}

std::string TCASCL5000::Attempts(const std::string& request, cl5000::ReplyKind kind,
                                 void (*evaluate)(std::string_view, int32_t), int32_t plu) {
  std::string reply;
  for (int attempt = 0;; ++attempt) {
    try {
      Send(request);
      Receive(reply, kind);
      evaluate(reply, plu);
      return reply;
    } catch (const EDriverError& e) {
      // Only ScaleNotReady is worth another try. The line is renewed even when the error is passed
      // on, so that the next operation does not start on the remains of this one.
      const bool again = e.ErrorCode() == DriverErrorCode(err::ScaleNotReady) && attempt < kAttempts - 1;
      Renew(again);
      if (!again) throw;
    } catch (const Exception&) {
      Renew(false);
      throw;
    }
  }
}

void TCASCL5000::ReadWare(TVNCustomWare& ware) {
  const int32_t plu = ware.GetPLU();
  const std::string reply = Attempts(cl5000::ReadRequest(plu), cl5000::ReplyKind::Record, &cl5000::CheckRecordReply, plu);
  // Every check runs before the first field is set.
  cl5000::ApplyRecord(cl5000::DecodeRecordReply(reply), ware);
  ware.SetModel(ModelNumber(ModelRow()));
}

void TCASCL5000::WriteWare(TVNCustomWare& ware) {
  // The request is built before Attempts begins, so a refused field neither reaches nor renews the
  // line.
  Attempts(cl5000::WriteRequest(ware.Rec()), cl5000::ReplyKind::Write,
           [](std::string_view reply, int32_t) { cl5000::CheckWriteReply(reply); });
}

void TCASCL5000::WriteMessage(TVNCustomMessage& message) {
  Attempts(cl5000::MessageRequest(message), cl5000::ReplyKind::Message,
           [](std::string_view reply, int32_t) { cl5000::CheckMessageReply(reply); });
}

void TCASCL5000::ReadPLUTotal(int32_t, double& weight, double& totalPrice, int32_t& salesQuantity) {
  weight = 0;
  totalPrice = 0;
  salesQuantity = 0;
}

bool TCASCL5000::StatusExchange() {
  Send(cl5000::StatusRequest());
  // The reply stays in LastReply, available after the exchange.
  Receive(LastReply, cl5000::ReplyKind::Status);
  return cl5000::HasWeight(LastReply);
}

void TCASCL5000::SendClear() { Send(cl5000::ClearRequest()); }

}  // namespace vnkm
