#pragma once
// The CL5000 driver family's commands, written once: each operation builds its request, runs the
// attempts and evaluates the reply; the transports (TCP, the serial line) give the four line
// operations.

#include <cstdint>
#include <string>

#include "core/vnScale.h"
#include "drivers/cl5000/Cl5000Codec.h"

namespace vnkm {

class TCASCL5000 : public TVNScale {
 public:
  using TVNScale::TVNScale;

  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  // The scale keeps no totals the protocol can read: zeros.
  void ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) override;

  // The status reply of the last GetStatus.
  const std::string& LastStatus() const { return LastReply; }

 protected:
  static constexpr int kAttempts = 5;

  virtual void Open();
  virtual void Close();
  // The whole reply of that kind, or what came until the reply's time-out.
  virtual void Receive(std::string& reply, cl5000::ReplyKind kind) = 0;
  // One write of the whole request: fewer bytes written is error 2010 "<n> байт записано".
  virtual void Send(const std::string& request) = 0;
  // After a failed attempt: the line made afresh, so that nothing of the failed exchange answers
  // the next. anotherAttempt: one follows.
  virtual void Renew(bool anotherAttempt);
  // The model number a read record gets.
  virtual int32_t ModelRow() const = 0;

  // Up to five attempts of the exchange; only error 2010 leads to the next. Returns the reply.
  std::string Attempts(const std::string& request, cl5000::ReplyKind kind,
                       void (*evaluate)(std::string_view reply, int32_t plu), int32_t plu = 0);
  // One request and its status reply into LastReply; false when it holds no weight.
  bool StatusExchange();
  // The short-write error of a request or a clear.
  [[noreturn]] static void RaiseShortWrite(int32_t written);
  void SendClear();

  std::string LastReply;
};

}  // namespace vnkm
