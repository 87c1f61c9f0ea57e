#pragma once
// The METTLER TOLEDO Tiger scales over TCP. Every request is one frame: 02, the lengths, the
// command and its operation, the payload, and a CRC-16/XMODEM of everything after the 02, high
// byte first (the other numbers little-endian); the scale answers each frame with one byte, ACK.
// Nothing is read back. Texts go in OEM 866.
//
// The frame, its check, the records and the dialogue are written once here; the two versions
// (TToledo1_TCP for X.01, TTOLEDO2_TCP for X.02) differ only in their goods record and in the
// pauses they keep before the answer, which they hand over as a TToledoVersion.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/vnScale.h"
#include "drivers/tiger/Type_Toledo_TCP.h"

namespace vnkm {

// What sets one version of the scale apart.
struct TToledoVersion {
  const char* ClassName;
  size_t PluSize;      // the goods record
  size_t Name1Width;   // the field; at most 28 characters of the name go in it
  size_t Name2Width;   // 0: the record has no second name
  uint8_t Mark;        // the byte after the flags
  uint32_t PluPauseMs;  // before the answer to each frame
  uint32_t OfferPricePauseMs;
  uint32_t OfferTextPauseMs;
};

class TToledoCst : public TVNScale {
 public:
  static constexpr uint8_t kAck = 0x06;
  static constexpr size_t kHeaderSize = 15;
  static constexpr size_t kStatusSize = 4;
  static constexpr size_t kClearSize = 45;
  static constexpr size_t kOfferPriceSize = 24;
  static constexpr size_t kOfferTextSize = 53;
  static constexpr size_t kMessageSize = 202;
  static constexpr uint32_t kClearPauseMs = 1000;

  enum class FrameKind { Status, Plu, Clear, OfferPrice, OfferText, Message };
  using Bytes = std::vector<uint8_t>;

  ~TToledoCst() override;

  // CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
  static uint16_t CRC16(std::span<const uint8_t> bytes);
  // A whole frame of the kind around the payload: header, payload, check.
  static Bytes Frame(FrameKind kind, std::span<const uint8_t> payload);
  // The records, every number checked against its field first (nothing is cut to its low bits).
  static Bytes EncodePLU(const TVNCustomWareRec& rec, const TToledoVersion& version);
  static std::array<uint8_t, kOfferPriceSize> EncodeOfferPrice(const TVNCustomWareRec& rec);
  static std::array<uint8_t, kOfferTextSize> EncodeOfferText(const TSpecialOffers& offer);
  static std::array<uint8_t, kMessageSize> EncodeMessage(const TVNCustomMessage& message);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  void InitTransmission() override;
  // The host's switch: a connection the scale dropped is made again by the next frame.
  bool GetConnected() override { return Enabled; }
  void Connect() override;
  void Disconnect() override;
  void GetStatus() override;

  // Reads the scale's answer: count bytes within three waits, else error 2010.
  void ReceiveBytes(uint8_t* buf, int32_t count);

  // How long each of the three waits for an answer lasts, and how long a connection may take to
  // open; tests lower them.
  uint32_t AnswerWaitMs = 2000;
  int32_t ConnectTimeoutMs = 2000;

 protected:
  TToledoCst(TVN80* owner, const TToledoVersion& version);

  // The three requests of the versions, over the version's record and pauses.
  void SendPLU(TVNCustomWare& ware);
  void SendSpecialOfferPrice(TVNCustomWare& ware);
  void SendSpecialOfferText(const TSpecialOffers& offer);
  void WriteWareOf(TVNCustomWare& ware);
  void WriteSpecialOfferOf();
  void ClearAllPLU();

 private:
  // Writes the frame in one write, keeps the pause and requires ACK. A frame not written whole
  // is error 2010 with shortWrite.
  void SendFrame(const Bytes& frame, uint32_t pauseMs, const std::string& shortWrite);
  // A connection that is there and holds nothing from before.
  void Prepare();
  // Closes a connection whose dialogue can no longer be trusted: the next frame opens a new one.
  void Abandon();
  TClientSocket& Client();
  TWinSocketStream& Line();

  const TToledoVersion& version_;
  bool Enabled = false;
  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
};

}  // namespace vnkm
