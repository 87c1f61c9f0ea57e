// The BIZERBA BC II readers of replies and records as plain functions over text of any length:
// the reply check raises only its own error, the fetch's records come out in order with nothing
// taken past the text, and a record read and written again (when its fields fit) reads back the
// same.
//
// Input: u8 reader (0 reply, 1 fetch in pieces, 2 one record, 3 names), then the text; for the
// fetch, u8 piece length first.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/bizerba/vnScale_BIZERBA_TCP.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;
using Driver = TBIZERBA_TCP;

namespace {

void Reply(const std::string& text) {
  const size_t end = Driver::ReplyEnd(text);
  Require(end <= text.size(), "a reply ends past its text");
  try {
    Driver::CheckReply(text);
  } catch (const EDriverError& e) {
    Require(e.ErrorCode() == DriverErrorCode(err::UnknownHardwareError), "a reply refused with another error");
  }
}

void Fetch(Input& in) {
  const size_t piece = in.U8() + 1u;
  const std::string text = in.Rest();
  TVNWaresKM cache;
  std::string buffer;
  try {
    for (size_t at = 0; at < text.size(); at += piece) {
      buffer += text.substr(at, piece);
      bool closed = false;
      const size_t taken = Driver::TakeRecords(buffer, cache, closed);
      Require(taken <= buffer.size(), "more taken than the fetch brought");
      buffer.erase(0, taken);
      if (closed) return;
    }
  } catch (const Exception&) {
    // A fetch that is not whole, a number that is not one, or the scale's refusal.
  }
}

void Record(const std::string& text) {
  TVNCustomWare ware;
  try {
    Driver::DecodeRecord(text, ware);
  } catch (const Exception&) {
    return;
  }
  TVNCustomWareRec rec = ware.Rec();
  std::string request;
  try {
    request = Driver::EncodePLU(rec);
  } catch (const EDriverError&) {
    return;  // a value the driver would not send
  }
  // The scale answers what it was sent: the write's fields, ECO1 without its leading "0".
  std::string answer = "PLST  \x1B" + request.substr(request.find("PNUM"));
  answer.erase(answer.rfind("BLK "));
  const size_t eco = answer.find("\x1B" "ECO10");
  if (eco != std::string::npos) answer.erase(eco + 5, 1);
  // The name goes back with its control characters and the line break as the scale writes them.
  const size_t plte = answer.find("\x1BPLTE") + 5;
  std::string name;
  for (size_t i = plte; i < answer.size() && answer[i] != '\x1B'; ++i) {
    name += answer[i] == '\n' ? std::string("@0A") : std::string(1, answer[i]);
  }
  answer = answer.substr(0, plte) + name + "\x1B" "BLK 0\x1B";
  TVNCustomWare again;
  Driver::DecodeRecord(answer, again);
  // Names come back as the wire carries them: cut to 100 bytes, control characters as blanks.
  TVNCustomWareRec expected = rec;
  TVNCustomWareRec got = again.Rec();
  expected.Name1 = got.Name1;
  expected.Name2 = got.Name2;
  // Group 0 goes as the prefix of the package type.
  if (rec.GroupCode == 0) expected.GroupCode = rec.PackageType == 0 ? 1 : rec.PackageType == 1 ? 2 : 0;
  Require(got == expected, "a record written again read back otherwise");
}

void Names(const std::string& text) {
  std::string name1, name2;
  Driver::DecodeNames(text, name1, name2);
  Require(name1.size() + name2.size() <= text.size(), "names longer than their text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  switch (in.U8() % 4) {
    case 0: Reply(in.Rest()); break;
    case 1: Fetch(in); break;
    case 2: Record(in.Rest()); break;
    default: Names(in.Rest()); break;
  }
  return 0;
}
