#pragma once
// The goods record that travels between the host and every driver, the goods and message objects,
// and the WareRec byte array through which the host reads and writes a whole record at once.

#include <array>
#include <cstdint>
#include <string>

#include "platform/OleAuto.h"
#include "support/CUSysUtils.h"

namespace vnkm {

// The most characters a name line or the extra text holds; a message line holds 50.
constexpr size_t kShortStringLength = 255;
constexpr size_t kMessageLineLength = 50;
constexpr int kMessageLineCount = 12;

// Texts are Windows-1251. Name1, Name2 and ExtraText hold at most 255 characters when they come
// through the setters or a WareRec; the writer also never sends more.
struct TVNCustomWareRec {
  int32_t Model = 0;
  int32_t PLU = 0;
  int32_t PackageType = 0;
  int32_t ShelfLife = 0;  // days, or DDMMYY for the drivers that take a date
  int32_t GroupCode = 0;
  int32_t MessageNumber = 0;
  int32_t ItemCode = 0;
  double Tare = 0;   // kilograms
  double Price = 0;  // currency units
  std::string Name1;
  std::string Name2;
  int32_t LabelFont = 0;
  bool DeletePLU = false;
  int32_t ExtraCode = 0;
  std::string ExtraText;
  int32_t BarcodeType = 0;
  std::string LongText;
  double SpecialOfferPrice = 0;
  int16_t OptionFlag1 = 0;  // -1 true, 0 false
  int16_t OptionFlag2 = 0;
  int32_t KeyPrefix = 0;

  bool operator==(const TVNCustomWareRec&) const = default;
};

class TVNCustomWare {
 public:
  virtual ~TVNCustomWare() = default;

  virtual void SetPLU(int32_t value);
  virtual void SetPackageType(int32_t value);
  virtual void SetShelfLife(int32_t value);
  virtual void SetGroupCode(int32_t value);
  virtual void SetMessageNumber(int32_t value);
  virtual void SetTare(double value);
  virtual void SetPrice(double value);
  virtual void SetName1(const std::string& value);  // cut to 255 characters
  virtual void SetName2(const std::string& value);  // cut to 255 characters
  virtual void SetItemCode(int32_t value);
  virtual void SetLabelFont(int32_t value);
  virtual void SetDeletePLU(bool value);
  virtual void SetBarcodeType(int32_t value);
  virtual int32_t GetPLU() const;
  virtual int32_t GetPackageType() const;
  virtual int32_t GetShelfLife() const;
  virtual int32_t GetGroupCode() const;
  virtual int32_t GetMessageNumber() const;
  virtual double GetTare() const;
  virtual double GetPrice() const;
  virtual std::string GetName1() const;
  virtual std::string GetName2() const;
  virtual int32_t GetItemCode() const;
  virtual int32_t GetLabelFont() const;
  virtual bool GetDeletePLU() const;
  virtual int32_t GetBarcodeType() const;
  virtual int32_t GetExtraCode() const;
  virtual void SetExtraCode(int32_t value);
  virtual std::string GetExtraText() const;
  virtual void SetExtraText(const std::string& value);  // cut to 255 characters
  virtual std::string GetLongText() const;
  virtual void SetModel(int32_t value);

  // The low byte of Model; drivers use its low 7 bits.
  uint8_t GetModel() const;
  // Empties the fields a ReadWare fills, with the defaults MessageNumber 1 and LabelFont 5.
  // Model, PLU, BarcodeType, SpecialOfferPrice, the option flags and KeyPrefix stay.
  void Clear();
  double GetSpecialOfferPrice() const;
  void SetSpecialOfferPrice(double value);
  // LongText and the option flags have no setters: a WareRec or a whole record sets them.
  int16_t GetOptionFlag1() const;
  int16_t GetOptionFlag2() const;
  int32_t GetKeyPrefix() const;
  void SetKeyPrefix(int32_t value);

  // The whole record, for copies between the goods object and the batch list.
  const TVNCustomWareRec& Rec() const { return rec_; }
  TVNCustomWareRec& Rec() { return rec_; }

 private:
  TVNCustomWareRec rec_;
};

class TVNCustomMessage {
 public:
  virtual ~TVNCustomMessage() = default;

  // Line Index (1..12) becomes S cut to 50 characters. Any other index is error 6.
  virtual void SetLine(int32_t index, const std::string& s);
  // Line Index (1..12). Any other index is error 6.
  virtual std::string GetLine(int32_t index) const;

  int32_t Number = 0;
  int32_t Font = 0;  // nothing writes it; the ISHIDA driver reads it

 private:
  std::array<std::string, kMessageLineCount> lines_;
};

// The WareRec byte array: the 21 fields as tagged values, one after the other. A double that is
// not finite cannot be written (error 6).
void WareRecToBytes(const TVNCustomWareRec& rec, TBytes& bytes);
// Reads the 21 fields; bytes after them are ignored. Rec changes only when the whole record was
// read. Fails with the plain Exception "Stream read error" (too short) or "Invalid property value"
// (a value of the wrong kind, or a float that does not fit a double).
void BytesToWareRec(const TBytes& bytes, TVNCustomWareRec& rec);

// The same inside a one-dimensional byte-array VARIANT (an empty VARIANT is no bytes).
void WareRecToVariant(const TVNCustomWareRec& rec, VARIANT& v);
void VariantToWareRec(const VARIANT& v, TVNCustomWareRec& rec);

}  // namespace vnkm
