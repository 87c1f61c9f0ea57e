/*
 * Two append-only lists, both kept in the order of adding. One stores copies of whole records and
 * gives them back by index; the other owns goods objects and finds them by PLU.
 */
#include "core/vnWaresKM.h"

#include <string>

#include "support/Exceptions.h"

namespace vnkm {

void TVNWaresRecKM::Clear() { items_.clear(); }

int32_t TVNWaresRecKM::Count() const { return static_cast<int32_t>(items_.size()); }

void TVNWaresRecKM::Get(int32_t index, TVNCustomWareRec& rec) const {
  // The negative test must come before the cast to size_t below; on a throw rec keeps its old
  // contents.
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  rec = items_[static_cast<size_t>(index)];
}

int32_t TVNWaresRecKM::Add(const TVNCustomWareRec& rec) {
  items_.push_back(rec);
  return Count() - 1;
}

void TVNWaresKM::Clear() { items_.clear(); }

int32_t TVNWaresKM::Count() const { return static_cast<int32_t>(items_.size()); }

void TVNWaresKM::Add(std::unique_ptr<TVNCustomWare> ware) { items_.push_back(std::move(ware)); }

bool TVNWaresKM::Find(int32_t plu, TVNCustomWare*& ware) const {
  for (const auto& item : items_) {
    // Add takes a null pointer too, so empty entries are skipped here.
    if (item && item->GetPLU() == plu) {
      // The list stays the owner: the pointer dangles after Clear or once the list is destroyed.
      ware = item.get();
      return true;
    }
  }
  return false;
}

}  // namespace vnkm
