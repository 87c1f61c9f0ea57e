#pragma once
// The batch of goods records collected between BeginAdd and EndAdd, and the cache of goods
// objects that drivers read from a scale.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/vnWare.h"

namespace vnkm {

class TVNWaresRecKM {
 public:
  void Clear();
  int32_t Count() const;
  // Raises "List index out of bounds (<index>)" for an index outside 0..Count-1.
  void Get(int32_t index, TVNCustomWareRec& rec) const;
  int32_t Add(const TVNCustomWareRec& rec);

 private:
  std::vector<TVNCustomWareRec> items_;
};

class TVNWaresKM {
 public:
  void Clear();
  int32_t Count() const;
  // The list owns what it is given.
  void Add(std::unique_ptr<TVNCustomWare> ware);
  // The first object of that PLU, searched from the start; ware is left alone when there is none.
  bool Find(int32_t plu, TVNCustomWare*& ware) const;

 private:
  std::vector<std::unique_ptr<TVNCustomWare>> items_;
};

}  // namespace vnkm
