#pragma once
// The BIZERBA BC II over Ethernet. Requests and replies are text made of fields, each a
// four-letter tag, its value and ESC; texts travel in UTF-8. Goods records and messages are
// written one at a time; the whole goods list is fetched into a cache when a report begins and
// ReadWare answers from it. A connection lasts one operation, or from BeginAdd to EndAdd.
//
// The requests are built and the replies and records read by the static functions below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/vnScale.h"
#include "core/vnWaresKM.h"

namespace vnkm {

class TBIZERBA_TCP : public TVNScale {
 public:
  static constexpr int32_t kModelIndex = 19;
  static constexpr char kEsc = '\x1B';
  // A name line goes as at most this many bytes of UTF-8.
  static constexpr size_t kNameBytes = 100;
  // A reply to one request is small; more than this without its end is not a reply.
  static constexpr size_t kMaxReply = 65536;

  explicit TBIZERBA_TCP(TVN80* owner);
  ~TBIZERBA_TCP() override;

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  // The requests, whole: head, fields, end. Values that do not fit are refused first.
  static std::string EncodePLU(const TVNCustomWareRec& rec);
  static std::string EncodeMessage(const TVNCustomMessage& message);
  static std::string ClearRequest();
  static std::string ReadRequest();
  static std::string StatusRequest();
  // "0", the prefix of the group (or of the package type when the group is 0), five digits of
  // the item code and "00000".
  static std::string Eco1(int32_t itemCode, int32_t groupCode, int32_t packageType);
  // A line of text as it travels (Windows-1251 in): "@" as "@40", control characters as blanks,
  // UTF-8; a name is then cut to 100 bytes on a character boundary.
  static std::string TextForm(const std::string& text);
  static std::string NameForm(const std::string& name);

  // The value of a field: tag matched only at the start of a field (the start of the text or
  // after an ESC), up to the next ESC or the end; nullopt when no field has that tag.
  static std::optional<std::string> FieldValue(std::string_view text, std::string_view tag);
  // Where a reply ends (just past the ESC after its QUIT field), or 0 while it is incomplete.
  static size_t ReplyEnd(std::string_view text);
  // The checked reply: a non-zero QUIT at level 0, 10, 20 or 30 is error 2099 with its text.
  static void CheckReply(std::string_view reply);
  // A record of the fetch, "PLST  " ESC up to its "BLK 0" ESC, into the ware (all but Model).
  // A number that is not decimal is the conversion error; a record without ECO1 has item and
  // group code 0.
  static void DecodeRecord(std::string_view record, TVNCustomWare& ware);
  // The complete records at the front of what the fetch has brought, into the cache, and the
  // closing reply when it is in (closed then; checked as a reply): the bytes taken. A record
  // without its end, or bytes that are no record, are error 2012.
  static size_t TakeRecords(std::string_view rest, TVNWaresKM& cache, bool& closed);
  // The name text of a record (UTF-8, escaped) into the two names.
  static void DecodeNames(std::string_view plte, std::string& name1, std::string& name2);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  void ClearPLU() override;
  bool GetConnected() override { return Enabled; }
  void Connect() override { Enabled = true; }
  void Disconnect() override;
  void GetStatus() override;
  void BeginReport() override;
  void EndReport() override;
  void BeginAdd() override;
  void EndAdd() override;

  const TVNWaresKM& Cache() const { return Cache_; }

  // The wait for a reply, for the connection, and for the whole fetch of the goods list with the
  // most it may bring. Tests lower them.
  uint32_t ReplyTimeOutMs = 10000;
  int32_t ConnectTimeoutMs = 10000;
  uint64_t ReportDeadlineMs = 120000;
  size_t MaxReport = 64u << 20;

 private:
  TClientSocket& Client();
  TWinSocketStream& Line();
  void Open();
  void Close();
  // Open, and on a kept connection the bytes the scale left on it dropped; one the scale has
  // closed meanwhile is replaced.
  void Prepare();
  // One exchange: a failure closes the connection so that nothing late of it answers the next
  // request; success closes it unless keep.
  template <class Body>
  void Exchange(bool keep, Body body);
  void SendText(const std::string& request);
  // The reply, read until its QUIT field is in, within the reply time-out.
  std::string ReceiveReply();
  void Request(const std::string& request, bool check);
  void DownloadPLUs();

  TVNWaresKM Cache_;
  bool Enabled = false;
  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
};

}  // namespace vnkm
