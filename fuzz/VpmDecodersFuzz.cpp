// The МАССА-К ВПМ decoders as plain functions over bytes of any length: a goods file read back, a
// packet reply, a presence answer and a text block. What a goods file decodes to is written again
// as a file and decodes to the same records.
//
// Input: u8 decoder (goods file, packet reply, presence answer, text block), then the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnError.h"
#include "drivers/vpm/unt_CU_MASSAK_VPM.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8() % 4;
  const std::string bytes = in.Rest();
  const auto span = vpm::Span(bytes);
  try {
    switch (which) {
      case 0: {
        const auto records = vpm::DecodeFile(span);
        TVPMFile file;
        try {
          for (const auto& r : records) file.AddWare(r);
        } catch (const Exception&) {
          return 0;  // a value this system would not write
        }
        const auto again = vpm::DecodeFile(vpm::Span(file.Data()));
        Require(again.size() == records.size(), "a goods file written again holds another count of records");
        for (size_t i = 0; i < again.size(); ++i) {
          Require(again[i].PLU == records[i].PLU && again[i].Price == records[i].Price &&
                      again[i].Name1 == records[i].Name1.substr(0, 255) && again[i].GroupCode == records[i].GroupCode,
                  "a record written again reads otherwise");
        }
        break;
      }
      case 1: {
        const auto packet = vpm::ParseFilePacket(span);
        Require(packet.data.size() <= vpm::kPacketSize && packet.data.data() >= span.data() &&
                    packet.data.data() + packet.data.size() <= span.data() + span.size(),
                "packet data outside its reply");
        break;
      }
      case 2: vpm::IsPresenceReply(span); break;
      case 3: {
        std::string n1, n2;
        int32_t font = 0;
        VPMParseText(span, n1, n2, font);
        Require(n1.size() <= 255 && n2.size() <= 255 && n1.size() + n2.size() <= bytes.size(), "names longer than the text");
        break;
      }
    }
  } catch (const EDriverError&) {
  }
  return 0;
}
