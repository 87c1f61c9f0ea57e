#pragma once
// A host of the driver module as a host program meets it: the module loaded by path, the class
// object from its export, one IVN8 object, and after each call its HRESULT with the description
// from the thread's error information.

#include <cstdint>
#include <string>
#include <vector>

#include "com/VNKMIntf.h"
#include "host/WareRec.h"
#include "platform/ComHost.h"

namespace vnkm::host {

// A call's outcome as the host sees it; the description in UTF-8.
struct Outcome {
  HRESULT hr = S_OK;
  std::string description;
  bool Ok() const { return hr == S_OK; }
  // "0x80041001 Нет связи", or "S_OK".
  std::string Text() const;
};

// A BSTR made from UTF-8 text, freed with it.
class Text {
 public:
  explicit Text(const std::string& utf8);
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

class ScaleHost {
 public:
  ScaleHost() = default;
  ~ScaleHost();
  ScaleHost(const ScaleHost&) = delete;
  ScaleHost& operator=(const ScaleHost&) = delete;

  // Loads the module and creates one object; false with Error() set.
  bool Open(const std::string& modulePath);
  const std::string& Error() const { return error_; }
  IVN8& Object() { return *obj_; }

  // The HRESULT of a call, with the error information it left.
  Outcome Check(HRESULT hr);

  Outcome Connect(int32_t model, int32_t portNumber);
  Outcome WriteGoods(const Goods& goods);
  Outcome ReadGoods(int32_t plu, Goods& goods);
  // Lines 1.. of the message (UTF-8).
  Outcome WriteMessage(int32_t number, const std::vector<std::string>& lines);
  Outcome ReadWeight(double& weight, double& unitPrice, double& totalPrice);
  Outcome GetStatus();

 private:
  Outcome PutWareRec(const std::vector<uint8_t>& bytes);
  Outcome GetWareRec(std::vector<uint8_t>& bytes);

  platform::ComLibrary library_;
  IClassFactory* factory_ = nullptr;
  IVN8* obj_ = nullptr;
  std::string error_;
};

}  // namespace vnkm::host
