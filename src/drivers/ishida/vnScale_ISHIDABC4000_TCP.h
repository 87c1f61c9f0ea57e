#pragma once
// The ISHIDA BC-4000 over Ethernet, on its fixed TCP port 7061. Frames are big-endian: a head of
// the command code (four decimal digits in two BCD bytes), two zero bytes and the frame length,
// then text entries, each the code again, four zero bytes, the text length and the text: PLU
// lines, a message line, a clear line or a read request. Writes and the clear are answered by a
// 20-byte result with its status at offset 18; a read by a head with a status byte and an entry a
// PLU line.
//
// Every operation opens the connection and closes it at its end. A failed attempt of the retried
// operations closes it too, so the next attempt is on a new connection: this protocol ties no reply
// to its request, and a late reply must not answer the retry.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/vnScale.h"
#include "core/vnWaresKM.h"
#include "drivers/ishida/untISHIDA_Parser.h"

namespace vnkm {

// The two label lines of a name field, each with its escape: the first begins at the first marker
// (text before it is dropped), the second at the next marker after the first line's whole escape;
// text from a third marker on is dropped. A field without a marker is the first line whole.
void ISHIDASplitNames(std::string_view field, std::string& name1, std::string& name2);

class TISHIDABC4000_TCP : public TVNScale {
 public:
  static constexpr int32_t kModelIndex = 14;
  static constexpr uint16_t kPort = 7061;
  static constexpr uint16_t kClear = 0x0001;
  static constexpr uint16_t kWrite = 0x1001;
  static constexpr uint16_t kMessage = 0x1003;
  static constexpr uint16_t kRead = 0x2001;
  static constexpr size_t kHeadSize = 8;
  static constexpr size_t kResultSize = 20;
  // The width of an entry's length field.
  static constexpr size_t kMaxText = 65535;
  // Records a write frame carries, and a read reply gives.
  static constexpr size_t kBlock = 100;
  static constexpr int kAttempts = 5;
  // Pauses the scale needs after a batch frame, after a result, after each record read and after
  // a read reply.
  static constexpr uint32_t kBatchPauseMs = 50;
  static constexpr uint32_t kResultPauseMs = 50;
  static constexpr uint32_t kRecordPauseMs = 30;
  // How long the connection may take once opened.
  static constexpr int32_t kConnectWaitMs = 500;

  explicit TISHIDABC4000_TCP(TVN80* owner);
  ~TISHIDABC4000_TCP() override;

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  // The escape of a label font: the marker and the code of 0..14 (0 takes 1's), the marker alone
  // for any other value.
  static std::string FontPrefix(int32_t code);
  // The name field, unquoted: each non-empty line after its escape (the first line always). Names
  // that would not read back as they are (a font without a code before a name that starts like
  // one) are error 6.
  static std::string NameField(int32_t font, const std::string& name1, const std::string& name2);
  // A message's label lines: each non-empty line of 1..12 after the escape of its font.
  static std::string MessageText(const TVNCustomMessage& message);
  // The lines the frames carry. A price or tare that does not fit 32 bits in hundredths or grams,
  // and a line longer than an entry holds, are refused before anything is sent.
  static std::string PluLine(const TVNCustomWareRec& rec);
  static std::string MessageLine(const TVNCustomMessage& message);
  static std::string ClearLine();
  static std::string ReadRequest(int64_t plu);
  // A whole request frame with these entry texts.
  static std::string EncodeFrame(uint16_t command, const std::vector<std::string>& texts);
  // A PLU line into the ware: PLU, names and font, and the numbers; the names without their
  // escapes, cut to the ware's width. A line too short for the fields read is error 2012.
  static void DecodePluLine(std::string_view line, TVNCustomWare& ware);
  // The status of a 20-byte result: nothing for 0, else error 2001 with the PLU (10003, 10004) or
  // 2099 with the status.
  static void CheckResult(const uint8_t (&result)[kResultSize], int32_t plu);
  // The bytes after the head of a read reply: error 2012 for a length below the head or beyond a
  // block of the longest entries.
  static uint32_t ReplyRest(const uint8_t (&head)[kHeadSize]);
  // The text length of an entry with rest bytes of its frame left: error 2012 when the entry does
  // not fit there.
  static uint32_t EntryText(const uint8_t (&entryHead)[kHeadSize], uint32_t rest);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  int32_t WriteWareList() override;
  void ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) override;
  void ClearPLU() override;
  bool GetConnected() override { return Enabled; }
  void Connect() override { Enabled = true; }
  void Disconnect() override { Enabled = false; }
  void GetStatus() override;
  void BeginReport() override;
  void EndReport() override;

  const TVNWaresKM& Cache() const { return Cache_; }

  // The stream's time-out for a write. Tests lower it.
  uint32_t StreamTimeOutMs = 10000;

 private:
  TClientSocket& Client();
  TWinSocketStream& Line();
  // Open: the kept connection with what the scale left on it dropped (one it has closed is
  // replaced), or a new one.
  void Prepare();
  void Close();
  // The body, then the connection closed, also when the body fails.
  template <class Body>
  void Exchange(Body body);
  // Up to five attempts; one that fails in the transfer is followed by another on a new connection.
  template <class Attempt>
  void Attempts(Attempt attempt);
  void Send(const uint8_t* bytes, size_t count);
  void Receive(uint8_t* bytes, size_t count);
  void SendCommand(uint16_t command, const std::string& text);
  void SendBatch(uint16_t command, const std::vector<std::string>& texts);
  void ReadResult(int32_t plu);
  // A read reply: each record decoded into a new ware handed to take.
  template <class Take>
  void ReadReply(Take take);
  void ReadRange();

  TVNWaresKM Cache_;
  bool Enabled = false;
  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
};

}  // namespace vnkm
