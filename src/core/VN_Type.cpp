/*
 * Holds the limits and the serial or network defaults of the scale models as a compile-time table
 * and answers look-ups on it. The rows are written with short helpers that turn lists of indexes
 * into bit sets and amounts into fixed point. On its first call ModelTable copies them into the
 * public record type and converts the names to Windows-1251; later calls share that one array.
 * ModelInfo checks the index before it reaches for a row, and the port and parity questions go
 * through it. A model number equals its row index, so the order of the rows is part of the
 * interface.
 */
#include "core/VN_Type.h"

#include <initializer_list>

#include "platform/CodePage.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

// Sets bit m for each listed index m: Of<uint8_t>({0, 2}) is 1 | 4 = 5. The cast back to Set drops
// bits beyond its width, so members must stay below 8 for the one-byte sets and below 16 for the
// two-byte ones.
template <typename Set>
constexpr Set Of(std::initializer_list<int> members) {
  // An empty list leaves 0, a set in which InSet finds no member.
  Set set = 0;
  for (int m : members) set = static_cast<Set>(set | (1u << m));
  return set;
}

// Pointers to the instances of Of, which keep the rows below short. Bauds({4, 5, 6, 8}), for
// example, is 16 + 32 + 64 + 256 = 368.
constexpr auto Ports = Of<TPortTypes>;
constexpr auto Bauds = Of<TBaudRateSet>;
// One instance serves parities, stop bits and data bits, since all three set types are uint8_t.
constexpr auto Small = Of<uint8_t>;

// Whole units and hundredths, so that no float rounding enters the constants.
constexpr TCurrency Money(int64_t units, int64_t hundredths) { return units * 10000 + hundredths * 100; }

// Port types, baud-rate, parity, stop-bit and data-bit indexes as the communication tables have
// them: COM 0, TCP/IP client 3; 9600 baud is index 6; parity none 0, even 2; one stop bit 0; eight
// data bits 4.
constexpr int COM = ptCOM;
constexpr int TCP = ptTCPClient;

// One model as the table below spells it, with the fields in the order of TModelInfo. The rows are
// filled by position, so a new field has to go into the same place in each of them. Prices are
// ten-thousandths: Money(9999, 99) is 99990000 + 9900 = 99999900, which stands for 9999.99.
struct Row {
  bool active;
  TPortTypes ports;
  TBaudRateSet bauds;
  uint8_t baud;
  int32_t port;
  TParities parities;
  // The fallback of ModelParity. Where the parities set is empty, this value is the answer to
  // every request.
  uint8_t parity;
  TStopBitsSet stopBits;
  uint8_t stopBit;
  TDataBitsSet dataBits;
  uint8_t dataBit;
  int32_t maxPlu, maxShelfLife, maxGroup, maxMessage;
  double maxTare;
  TCurrency maxPrice;
  int32_t maxItemCode, extra1, extra2, nameLength;
  // Kept as UTF-8 here because the conversion to Windows-1251 runs at run time, while the rows are
  // constants of the compiler.
  const char* nameUtf8;
};

// clang-format off
constexpr Row kRows[kModelCount] = {
  {true,  Ports({COM}), Bauds({4, 5, 6, 7, 8, 9}), 6, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   1000, 366, 99, 200, 9.99, Money(9999, 99), 999999, 0, 0, 28, "CAS-LP v.1.5 (RS-232)"},
  {false, Ports({}), Bauds({6}), 6, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   1000, 366, 99, 200, 9.99, Money(9999, 99), 999999, 0, 0, 28, "Vorlane"},
  {true,  Ports({COM}), Bauds({4, 5, 6, 8}), 6, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   4000, 999999, 999999, 1000, 9.99, Money(9999, 99), 999999, 2, 4, 28, "CAS-LP v.1.6/v.2.0 (RS-232)"},
  {true,  Ports({COM}), Bauds({6}), 6, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999, 999, 99, 999, 5.0, Money(9999, 99), 999999, 0, 0, 28, "МАССА-К (RS-232)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   4000, 999999, 999999, 1000, 9.99, Money(9999, 99), 999999, 2, 4, 28, "CAS-LP v.1.6/v.2.0 (Ethernet)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999996, 999, 99, 16, 9.99, Money(999999, 99), 99999, 0, 0, 111, "DIGI SM-100/SM-300/SM-500 (Ethernet)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   65535, 365, 99, 16, 9.99, Money(999999, 99), 999999, 0, 0, 28, "ACOM NETS (Ethernet)"},
  {true,  Ports({COM}), Bauds({12}), 12, 1, Small({2}), 2, Small({0}), 0, Small({4}), 4,
   65535, 365, 99, 16, 9.99, Money(999999, 99), 999999, 0, 0, 28, "ACOM NETS (RS-232)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   2147483647, 499, 20, 999, 30.0, Money(9999, 99), 2147483647, 0, 0, 28,
   "METTLER TOLEDO \"Tiger\" версии X.01 (Ethernet)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   2147483647, 499, 20, 999, 30.0, Money(9999, 99), 2147483647, 0, 0, 28,
   "METTLER TOLEDO \"Tiger\" версии X.02 (Ethernet)"},
  {false, Ports({COM}), Bauds({4, 5, 6, 8, 9, 11, 12}), 6, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   9999, 9999, 9999, 9999, 99.99, Money(9999, 99), 999999, 0, 0, 28, "Штрих-Принт (RS-232)"},
  {false, Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   9999, 9999, 9999, 9999, 99.99, Money(9999, 99), 999999, 0, 0, 28, "Штрих-Принт (Ethernet)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999, 99999, 999999, 99, 9999.99, Money(9999, 99), 999999, 0, 0, 28, "CAS CL5000 (Ethernet)"},
  {true,  Ports({COM}), Bauds({6, 8, 9, 12}), 6, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999, 99999, 999999, 99, 9999.99, Money(9999, 99), 999999, 0, 0, 28, "CAS CL5000 (RS-232)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   99999999, 1000, 9999, 99999999, 9.99, Money(9999, 99), 999999999, 0, 0, 48, "ISHIDA BC-4000 (Ethernet)"},
  {true,  Ports({COM}), Bauds({11}), 11, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999999, 999999, 65535, 999, 5.0, Money(159999, 99), 99999999, 0, 4, 100, "МАССА-К ВПМ (RS-232)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999999, 999999, 65535, 999, 5.0, Money(159999, 99), 99999999, 0, 4, 100, "МАССА-К ВПМ (Ethernet)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999, 999, 99, 100, 5.998, Money(9999999, 99), 999999, 0, 0, 40, "CAS CL5000J (Ethernet)"},
  {true,  Ports({COM}), Bauds({6, 8, 9, 11, 12}), 6, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999, 999, 99, 100, 5.998, Money(9999999, 99), 999999, 0, 0, 40, "CAS CL5000J (RS-232)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999, 899, 99, 99999999, 9.9999, Money(9999, 99), 999999, 0, 0, 100, "BIZERBA BC II (Ethernet)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999, 311299, 99, 99999999, 99.999, Money(9999, 99), 999999, 0, 0, 100, "DIBAL 500 RANGE (Ethernet)"},
  {true,  Ports({COM}), Bauds({4, 5, 6, 8, 9, 11, 12}), 6, 99, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   22699, 9999, 9999, 9999, 99.99, Money(9999, 99), 999999, 0, 0, 28, "Штрих-Принт (RS-232)"},
  {true,  Ports({TCP}), Bauds({}), 6, 99, Small({}), 0, Small({}), 0, Small({4}), 4,
   22699, 9999, 9999, 9999, 99.99, Money(9999, 99), 999999, 0, 0, 28, "Штрих-Принт (Ethernet)"},
  {true,  Ports({TCP}), Bauds({6}), 6, 1, Small({0}), 0, Small({0}), 0, Small({4}), 4,
   999999, 999, 999999, 16, 9.99, Money(999999, 99), 999999, 0, 0, 40, "ОВЕК KM5X (Ethernet)"},
};
// clang-format on

void CheckIndex(int32_t index) {
  // Both ends are tested, because a negative index cast to size_t would become a huge subscript.
  // With 24 models, 23 passes and 24 raises.
  if (index < 0 || index >= kModelCount) RaiseIllegalValue(CommonErrorText(err::IllegalValue));
}

}  // namespace

const std::array<TModelInfo, kModelCount>& ModelTable() {
  // The lambda runs once, on the first call, and C++ guards the initialisation of a local static
  // against concurrent callers. If it throws, the table stays uninitialised and the next call
  // tries again.
  static const std::array<TModelInfo, kModelCount> table = [] {
    std::array<TModelInfo, kModelCount> t{};
    for (int i = 0; i < kModelCount; ++i) {
      const Row& r = kRows[i];
      // The values are matched to the fields by position. A field added or moved in TModelInfo
      // must be changed here too, as two neighbours of the same type would swap without a compile
      // error.
      t[i] = TModelInfo{r.active,   r.ports,        r.bauds,          r.baud,        r.port,
                        r.parities, r.parity,       r.stopBits,       r.stopBit,     r.dataBits,
                        r.dataBit,  r.maxPlu,       r.maxShelfLife,   r.maxGroup,    r.maxMessage,
                        r.maxTare,  r.maxPrice,     r.maxItemCode,    r.extra1,      r.extra2,
                        r.nameLength, platform::Utf8ToCp1251(r.nameUtf8)};
    }
    return t;
  }();
  return table;
}

const TModelInfo& ModelInfo(int32_t index) {
  // Has to come before the subscript, since operator[] of std::array does no range check of its
  // own.
  CheckIndex(index);
  return ModelTable()[static_cast<size_t>(index)];
}

// Checks the index and hands it back unchanged; ModelIndex does the same in the other direction,
// so a round trip ends at the same row.
int32_t ModelNumber(int32_t index) {
  CheckIndex(index);
  return index;
}

int32_t ModelIndex(int32_t number) {
  CheckIndex(number);
  return number;
}

// An index outside the table raises, while a port type that has no bit in the set just gives
// false. Row 0 holds only COM, so type 0 is accepted there and type 3 is not.
bool ModelAcceptsPortType(int32_t index, TPortType type) { return InSet(ModelInfo(index).PortKinds, type); }

uint8_t ModelParity(int32_t index, uint8_t parity) {
  const TModelInfo& row = ModelInfo(index);
  // Row 7 allows only parity 2, so a request for 0 finds its bit clear and gets the default 2. A
  // parity of 8 or more lies outside the one-byte set and also ends at the default.
  return InSet(row.Parities, parity) ? parity : row.DefaultParity;
}

}  // namespace vnkm
