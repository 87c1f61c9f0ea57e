/*
 * Checks the model table: names, limits, and the sets of port kinds, baud rates and parities,
 * which are stored as bit masks. Some rows are compared field by field, some columns are checked
 * across all rows, and the lookup functions are tried with accepted and refused values. The
 * expected data is written out here separately from the table, so a deliberate change to a row has
 * to be made in both places.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/LogFixture.h"
#include "core/VN_Type.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::ExpectIllegal;
using test::Ru;

// The display names, as the host reads them in DeviceDescription.
const char* const kNames[kModelCount] = {
    "CAS-LP v.1.5 (RS-232)",
    "Vorlane",
    "CAS-LP v.1.6/v.2.0 (RS-232)",
    "МАССА-К (RS-232)",
    "CAS-LP v.1.6/v.2.0 (Ethernet)",
    "DIGI SM-100/SM-300/SM-500 (Ethernet)",
    "ACOM NETS (Ethernet)",
    "ACOM NETS (RS-232)",
    "METTLER TOLEDO \"Tiger\" версии X.01 (Ethernet)",
    "METTLER TOLEDO \"Tiger\" версии X.02 (Ethernet)",
    "Штрих-Принт (RS-232)",
    "Штрих-Принт (Ethernet)",
    "CAS CL5000 (Ethernet)",
    "CAS CL5000 (RS-232)",
    "ISHIDA BC-4000 (Ethernet)",
    "МАССА-К ВПМ (RS-232)",
    "МАССА-К ВПМ (Ethernet)",
    "CAS CL5000J (Ethernet)",
    "CAS CL5000J (RS-232)",
    "BIZERBA BC II (Ethernet)",
    "DIBAL 500 RANGE (Ethernet)",
    "Штрих-Принт (RS-232)",
    "Штрих-Принт (Ethernet)",
    "ОВЕК KM5X (Ethernet)",
};

TEST(ModelTable, DisplayNames) {
  // The expected names are written as readable text and passed through Ru before they are compared
  // with the table's bytes. The row number is printed on failure.
  for (int i = 0; i < kModelCount; ++i) EXPECT_EQ(ModelInfo(i).Name, Ru(kNames[i])) << i;
  // Windows-1251 bytes, quotes and all.
  EXPECT_EQ(ModelInfo(8).Name,
            "METTLER TOLEDO \x22Tiger\x22 \xE2\xE5\xF0\xF1\xE8\xE8 X.01 (Ethernet)");
  // Names are not unique: rows 10 and 21 share one, and so do 11 and 22. A row therefore can't be
  // found by its name alone.
  EXPECT_EQ(ModelInfo(10).Name, ModelInfo(21).Name);
  EXPECT_EQ(ModelInfo(11).Name, ModelInfo(22).Name);
}

// Whole rows where the table has its corners.
TEST(ModelTable, CornerRows) {
  // Currency is held as an integer in ten-thousandths: 9999.99 times 10000 is 99999900.
  const TCurrency kPrice4 = 99999900;  // 9999.99
  const struct {
    int index;
    // Filled by position, so the values must follow the field order of TModelInfo. A field
    // inserted in the middle would shift every value after it.
    TModelInfo row;
  } cases[] = {
      {0, {true, 0x0001, 0x03F0, 6, 1, 0x01, 0, 0x01, 0, 0x10, 4, 1000, 366, 99, 200, 9.99, kPrice4, 999999, 0, 0, 28, ""}},
      {1, {false, 0x0000, 0x0040, 6, 1, 0x01, 0, 0x01, 0, 0x10, 4, 1000, 366, 99, 200, 9.99, kPrice4, 999999, 0, 0, 28, ""}},
      {2, {true, 0x0001, 0x0170, 6, 1, 0x01, 0, 0x01, 0, 0x10, 4, 4000, 999999, 999999, 1000, 9.99, kPrice4, 999999, 2, 4, 28, ""}},
      {7, {true, 0x0001, 0x1000, 12, 1, 0x04, 2, 0x01, 0, 0x10, 4, 65535, 365, 99, 16, 9.99, 9999999900, 999999, 0, 0, 28, ""}},
      {8, {true, 0x0008, 0x0040, 6, 99, 0x01, 0, 0x01, 0, 0x10, 4, 2147483647, 499, 20, 999, 30.0, kPrice4, 2147483647, 0, 0, 28, ""}},
      {9, {true, 0x0008, 0x0040, 6, 99, 0x01, 0, 0x01, 0, 0x10, 4, 2147483647, 499, 20, 999, 30.0, kPrice4, 2147483647, 0, 0, 28, ""}},
      {15, {true, 0x0001, 0x0800, 11, 1, 0x01, 0, 0x01, 0, 0x10, 4, 999999999, 999999, 65535, 999, 5.0, 1599999900, 99999999, 0, 4, 100, ""}},
      {17, {true, 0x0008, 0x0040, 6, 99, 0x01, 0, 0x01, 0, 0x10, 4, 999999, 999, 99, 100, 5.998, 99999999900, 999999, 0, 0, 40, ""}},
      {21, {true, 0x0001, 0x1B70, 6, 99, 0x01, 0, 0x01, 0, 0x10, 4, 22699, 9999, 9999, 9999, 99.99, kPrice4, 999999, 0, 0, 28, ""}},
      {22, {true, 0x0008, 0x0000, 6, 99, 0x00, 0, 0x00, 0, 0x10, 4, 22699, 9999, 9999, 9999, 99.99, kPrice4, 999999, 0, 0, 28, ""}},
      {23, {true, 0x0008, 0x0040, 6, 1, 0x01, 0, 0x01, 0, 0x10, 4, 999999, 999, 999999, 16, 9.99, 9999999900, 999999, 0, 0, 40, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // The fields are compared one by one so that a failure names the field. The empty text closing
    // each expected row is not compared; names have their own test.
    const TModelInfo& got = ModelInfo(c.index);
    const TModelInfo& want = c.row;
    EXPECT_EQ(got.Active, want.Active);
    EXPECT_EQ(got.PortKinds, want.PortKinds);
    EXPECT_EQ(got.BaudRates, want.BaudRates);
    EXPECT_EQ(got.DefaultBaudRate, want.DefaultBaudRate);
    EXPECT_EQ(got.DefaultPortNumber, want.DefaultPortNumber);
    EXPECT_EQ(got.Parities, want.Parities);
    EXPECT_EQ(got.DefaultParity, want.DefaultParity);
    EXPECT_EQ(got.StopBitsSet, want.StopBitsSet);
    EXPECT_EQ(got.DefaultStopBits, want.DefaultStopBits);
    EXPECT_EQ(got.DataBitsSet, want.DataBitsSet);
    EXPECT_EQ(got.DefaultDataBits, want.DefaultDataBits);
    EXPECT_EQ(got.MaxPLU, want.MaxPLU);
    EXPECT_EQ(got.MaxShelfLife, want.MaxShelfLife);
    EXPECT_EQ(got.MaxGroupCode, want.MaxGroupCode);
    EXPECT_EQ(got.MaxMessageNumber, want.MaxMessageNumber);
    EXPECT_EQ(got.MaxTare, want.MaxTare);
    EXPECT_EQ(got.MaxPrice, want.MaxPrice);
    EXPECT_EQ(got.MaxItemCode, want.MaxItemCode);
    EXPECT_EQ(got.ExtraLimit1, want.ExtraLimit1);
    EXPECT_EQ(got.ExtraLimit2, want.ExtraLimit2);
    EXPECT_EQ(got.NameLength, want.NameLength);
  }
}

TEST(ModelTable, ColumnsAcrossAllRows) {
  // Lists only the exceptions. A row missing from a set must have the ordinary value: active, and
  // 0 for either extra limit.
  const std::set<int> inactive = {1, 10, 11}, extra1 = {2, 4}, extra2 = {2, 4, 15, 16};
  for (int i = 0; i < kModelCount; ++i) {
    SCOPED_TRACE(i);
    const TModelInfo& row = ModelTable()[i];
    EXPECT_EQ(row.Active, !inactive.count(i));
    EXPECT_EQ(row.ExtraLimit1, extra1.count(i) ? 2 : 0);
    EXPECT_EQ(row.ExtraLimit2, extra2.count(i) ? 4 : 0);
    // The port kind follows the name; "Vorlane" has none.
    const bool serial = row.Name.find("(RS-232)") != std::string::npos;
    const bool network = row.Name.find("(Ethernet)") != std::string::npos;
    // Each kind is one bit: ptCOM gives 0x0001 and ptTCPClient 0x0008. A row holds exactly one of
    // them, or 0 when its name carries neither suffix.
    EXPECT_EQ(row.PortKinds, serial ? 1u << ptCOM : network ? 1u << ptTCPClient : 0u);
    EXPECT_EQ(row.DataBitsSet, 1u << 4);
    EXPECT_EQ(row.DefaultDataBits, 4);
    // The default must be a member of its own set: row 7 has the set 0x1000, which is bit 12, and
    // the default 12. An empty set, as in row 22, has no member to match and is let through.
    EXPECT_TRUE(InSet(row.BaudRates, row.DefaultBaudRate) || row.BaudRates == 0);
    // Row 7 is the only one whose default parity is not 0.
    EXPECT_EQ(row.DefaultParity, i == 7 ? 2 : 0);
  }
}

// Acceptance depends on the row's bit mask and not on its Active flag: row 11 is inactive and
// still accepts a TCP client. Row 1 has an empty mask and refuses each kind tried.
TEST(ModelTable, PortKindsAndParities) {
  const struct {
    int index;
    TPortType type;
    bool accepted;
  } ports[] = {
      {0, ptCOM, true},         {0, ptTCPClient, false}, {1, ptCOM, false},   {1, ptTCPClient, false},
      {1, ptUDP, false},        {4, ptTCPClient, true},  {4, ptCOM, false},   {11, ptTCPClient, true},
      {22, ptUDP, false},       {23, ptTCPClient, true}, {18, ptCOM, true},   {18, ptLPT, false},
  };
  for (const auto& c : ports) {
    EXPECT_EQ(ModelAcceptsPortType(c.index, c.type), c.accepted) << c.index << " " << int(c.type);
  }
  const struct {
    int index;
    uint8_t parity;
    // The result of ModelParity: the requested parity if the row's set contains it, otherwise the
    // row's default. Row 7 has the set 0x04, only bit 2, so requests for 0 and 1 both give 2.
    uint8_t kept;
  } parities[] = {
      {7, 0, 2}, {7, 2, 2}, {7, 1, 2},   // even parity on the ACOM NETS line
      {0, 0, 0}, {0, 2, 0}, {13, 4, 0},
      {22, 0, 0}, {22, 2, 0}, {22, 7, 0},  // an empty set: always the default
      {3, 200, 0},
  };
  for (const auto& c : parities) {
    // A request of 200 is far beyond the bits of the mask. It must count as "not in the set" and
    // give the default, not wrap round to a valid bit.
    EXPECT_EQ(ModelParity(c.index, c.parity), c.kept) << c.index << " " << int(c.parity);
  }
}

TEST(ModelTable, NumbersAndIndexes) {
  // Both conversions return their argument for each valid row, so the host's model number and the
  // table index are the same value.
  for (int i = 0; i < kModelCount; ++i) {
    EXPECT_EQ(ModelIndex(i), i);
    EXPECT_EQ(ModelNumber(i), i);
  }
  // 151 and 128 would wrap to rows 23 and 0 under a 7-bit mask.
  for (int32_t bad : {-1, 24, 127, 128, 151, 255, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(bad);
    // Every lookup is tried with each bad value because each must refuse it by itself; callers
    // need not go through ModelIndex first.
    ExpectIllegal([bad] { ModelIndex(bad); });
    ExpectIllegal([bad] { ModelNumber(bad); });
    ExpectIllegal([bad] { ModelInfo(bad); });
    ExpectIllegal([bad] { ModelParity(bad, 0); });
    ExpectIllegal([bad] { ModelAcceptsPortType(bad, ptCOM); });
  }
}

}  // namespace
}  // namespace vnkm
