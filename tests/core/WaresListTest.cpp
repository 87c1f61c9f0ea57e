/*
 * Covers two in-memory lists of goods. The batch list copies plain records in and out by
 * zero-based index, while the cache takes over goods objects through unique_ptr and lends a raw
 * pointer to the one with a given PLU. On a miss both leave the caller's output variable alone,
 * but the first throws and the second returns false.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/vnWaresKM.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

// Equal arguments give equal records, so a test can rebuild the expected value: PLU 5 gives price
// 7.5 and name "Goods 5".
TVNCustomWareRec Record(int32_t plu, const std::string& longText = "") {
  TVNCustomWareRec rec;
  rec.PLU = plu;
  rec.Price = plu * 1.5;
  rec.Name1 = "Goods " + std::to_string(plu);
  rec.LongText = longText;
  return rec;
}

std::unique_ptr<TVNCustomWare> Ware(int32_t plu, const std::string& name) {
  auto ware = std::make_unique<TVNCustomWare>();
  ware->SetPLU(plu);
  ware->SetName1(name);
  return ware;
}

TEST(BatchList, KeepsCopiesInOrder) {
  TVNWaresRecKM list;
  EXPECT_EQ(list.Count(), 0);
  TVNCustomWareRec first = Record(5, std::string(1000, 'x'));
  EXPECT_EQ(list.Add(first), 0);
  EXPECT_EQ(list.Add(Record(6)), 1);
  first.Name1 = "changed after Add";  // the list holds its own copy
  EXPECT_EQ(list.Count(), 2);

  TVNCustomWareRec rec;
  list.Get(0, rec);
  EXPECT_EQ(rec, Record(5, std::string(1000, 'x')));
  list.Get(1, rec);
  EXPECT_EQ(rec, Record(6));

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Add(Record(7)), 0);
}

TEST(BatchList, IndexOutsideTheListIsTheListError) {
  TVNWaresRecKM list;
  list.Add(Record(1));
  list.Add(Record(2));
  // With two records the valid indexes are 0 and 1, so 2 is the first one past the end.
  for (int32_t index : {2, -1, 100, INT32_MIN}) {
    // A recognisable record, to show that a failed Get writes nothing into it.
    TVNCustomWareRec rec = Record(99);
    try {
      list.Get(index, rec);
      ADD_FAILURE() << index;
    } catch (const EDriverError&) {
      // Caught ahead of the general handler, which would otherwise be able to accept a driver
      // error.
      ADD_FAILURE() << "a driver error for " << index;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
    }
    EXPECT_EQ(rec, Record(99)) << index;
  }
  TVNWaresRecKM empty;
  TVNCustomWareRec rec;
  EXPECT_THROW(empty.Get(0, rec), Exception);
}

TEST(GoodsCache, FindsTheFirstOfAPLU) {
  TVNWaresKM cache;
  // A marker address that is only compared, never dereferenced.
  TVNCustomWare* found = reinterpret_cast<TVNCustomWare*>(0x10);
  EXPECT_FALSE(cache.Find(1, found));
  EXPECT_EQ(found, reinterpret_cast<TVNCustomWare*>(0x10));  // left alone

  cache.Add(Ware(3, "first"));
  cache.Add(Ware(4, "other"));
  // A repeated PLU is added, not merged or replaced, so the count reaches 3 and the earlier entry
  // wins the search.
  cache.Add(Ware(3, "second"));
  EXPECT_EQ(cache.Count(), 3);
  ASSERT_TRUE(cache.Find(3, found));
  EXPECT_EQ(found->GetName1(), "first");
  ASSERT_TRUE(cache.Find(4, found));
  EXPECT_EQ(found->GetName1(), "other");
  TVNCustomWare* before = found;
  EXPECT_FALSE(cache.Find(5, found));
  EXPECT_EQ(found, before);

  cache.Clear();
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_FALSE(cache.Find(3, found));
}

}  // namespace
}  // namespace vnkm
