// The ISHIDA BC-4000 readers as plain functions over text of any length: the fields of a line,
// a PLU line into a goods record (and, when it can go, written again and read back the same), the
// name field's lines and escapes, and the length checks of a read reply's heads.
//
// Input: u8 reader (0 line, 1 PLU line, 2 name field, 3 heads), then the text; for the heads, 8
// bytes of a reply head, 8 of an entry head and a u32 of what is left of the frame.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/ishida/untISHIDA_Parser.h"
#include "drivers/ishida/vnScale_ISHIDABC4000_TCP.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;
using Driver = TISHIDABC4000_TCP;

namespace {

void Fields(const std::string& text) {
  TISHIDA_Reader reader;
  reader.SetText(text);
  size_t total = 0;
  for (int i = 1; i <= reader.Count(); ++i) total += reader.GetStr(i).size();
  Require(total <= text.size(), "fields longer than their line");
  reader.GetInt(reader.Count() + 1);
}

void PluLine(const std::string& text) {
  TVNCustomWare ware;
  try {
    Driver::DecodePluLine(text, ware);
  } catch (const EDriverError& e) {
    Require(e.ErrorCode() == DriverErrorCode(err::ReceiveError), "a line refused with another error");
    return;
  }
  std::string line;
  try {
    line = Driver::PluLine(ware.Rec());
  } catch (const EDriverError&) {
    return;  // names the marker alone cannot carry, or too long for an entry
  }
  TVNCustomWare again;
  Driver::DecodePluLine(line, again);
  TVNCustomWareRec expected = ware.Rec();
  Require(again.Rec() == expected, "a record written again read back otherwise");
}

void Names(const std::string& text) {
  std::string name1, name2;
  ISHIDASplitNames(text, name1, name2);
  Require(name1.size() + name2.size() <= text.size(), "lines longer than their field");
  const int32_t font = ISHIDAFontCodeOf(name1);
  Require(font >= 1 && font <= 14, "a font outside 1..14");
  // What reads back from a font and two names is those names, whatever they hold.
  const std::string line1 = ISHIDAUnescapeText(ISHIDAStripFontPrefix(name1));
  const std::string line2 = ISHIDAUnescapeText(ISHIDAStripFontPrefix(name2));
  const std::string field = Driver::NameField(font, line1, line2);
  std::string back1, back2;
  ISHIDASplitNames(field, back1, back2);
  Require(ISHIDAFontCodeOf(back1) == font, "a font read back otherwise");
  Require(ISHIDAUnescapeText(ISHIDAStripFontPrefix(back1)) == line1, "a first line read back otherwise");
  Require(ISHIDAUnescapeText(ISHIDAStripFontPrefix(back2)) == line2, "a second line read back otherwise");
}

void Heads(Input& in) {
  uint8_t head[8], entry[8];
  for (auto& byte : head) byte = in.U8();
  for (auto& byte : entry) byte = in.U8();
  const uint32_t rest = in.U32();
  try {
    const uint32_t after = Driver::ReplyRest(head);
    Require(after <= 100u * (8 + 65535), "a reply longer than a block");
  } catch (const EDriverError& e) {
    Require(e.ErrorCode() == DriverErrorCode(err::ReceiveError), "a head refused with another error");
  }
  try {
    const uint32_t n = Driver::EntryText(entry, rest);
    Require(rest >= 8 && n <= rest - 8, "an entry past its frame");
  } catch (const EDriverError& e) {
    Require(e.ErrorCode() == DriverErrorCode(err::ReceiveError), "an entry refused with another error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  switch (in.U8() % 4) {
    case 0: Fields(in.Rest()); break;
    case 1: PluLine(in.Rest()); break;
    case 2: Names(in.Rest()); break;
    default: Heads(in); break;
  }
  return 0;
}
