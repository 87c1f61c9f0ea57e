#pragma once
// The bytes both ВПМ drivers share: the frame with its check, the request frames, the goods
// record, the goods file cut into packets, and the decoders of what the scale sends back. Plain
// functions over byte strings; the only errors raised are refusals of values that do not fit a
// field and of lengths that do not fit what carries them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/vnWare.h"

namespace vnkm {

namespace vpm {

constexpr uint8_t kHeader[3] = {0xF8, 0x55, 0xCE};
constexpr size_t kHeadSize = 5;     // header and body length
constexpr size_t kPacketSize = 1024;  // data bytes of a goods-file packet
constexpr size_t kReplyBuffer = 2048;
// A reply 45: code, file code, packet count, packet number, data length, then the data.
constexpr size_t kPacketReplyHead = 8;
constexpr size_t kRecordHead = 43;
// The record bytes that follow the length field, besides the text block.
constexpr uint16_t kRecordOverhead = 38;

constexpr uint8_t kStatus = 0x80, kStatusReply = 0x40;
constexpr uint8_t kClear = 0x81, kClearReply = 0x41;
constexpr uint8_t kWrite = 0x82, kWritten = 0x42, kWriteFailed = 0x43;
constexpr uint8_t kRead = 0x85, kPacket = 0x45, kNoFile = 0x46;
constexpr uint8_t kPresenceReply = 0x01;
constexpr size_t kPresenceSize = 34;

inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline std::span<const uint8_t> Span(const std::string& s) { return {Bytes(s), s.size()}; }

uint16_t ReadWord(std::span<const uint8_t> p, size_t at);

// One packet of the goods file as the scale sends it back; the data lies inside the reply.
struct FilePacket {
  uint8_t fileCode = 0;
  uint16_t total = 0;
  uint16_t number = 0;
  std::span<const uint8_t> data;
};
// The body of a reply 45. A body too short for its head, or a data length beyond the body or a
// packet, is error 2012.
FilePacket ParseFilePacket(std::span<const uint8_t> body);

// Whether a datagram is the scale's answer to the presence poll.
bool IsPresenceReply(std::span<const uint8_t> datagram);

// The goods file read back: whole records only. A record that runs past the data, or whose
// length cannot hold its head, is error 2012; one byte left over is ignored.
std::vector<TVNCustomWareRec> DecodeFile(std::span<const uint8_t> data);

}  // namespace vpm

std::string VPMWordToStr(uint16_t w);
// The check of a frame body: CCITT table, the byte entering after the look-up.
uint16_t VPMCRC16(std::span<const uint8_t> body, uint16_t init = 0);
// A frame around a body: header, length, body, check.
std::string VPMFrame(const std::string& body);

void VPMStatusFrame(std::string& frame);
void VPMClearFrame(std::string& frame);
void VPMFileRequestFrame(uint16_t packetNo, std::string& frame);
void VPMPresenceFrame(std::string& frame);
// A value that does not fit its field is refused (PLU 2022, price 2028, shelf life 2024, the
// others 6) before anything is built.
void VPMWareRecord(const TVNCustomWareRec& rec, std::string& record);
void VPMWareFrame(const TVNCustomWareRec& rec, std::string& frame);
void VPMParseText(std::span<const uint8_t> text, std::string& name1, std::string& name2, int32_t& font);

class TVPMFile {
 public:
  void Clear() { FData.clear(); }
  void AddWare(const TVNCustomWareRec& rec);
  int32_t PacketCount() const;
  // The write frame of packet N (from 1); for N outside 1..PacketCount the frame is left alone.
  void GetPacket(int32_t n, std::string& frame) const;
  const std::string& Data() const { return FData; }

 private:
  std::string FData;
};

}  // namespace vnkm
