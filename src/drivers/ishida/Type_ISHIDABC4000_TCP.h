#pragma once
// The fields of an ISHIDA BC-4000 PLU line and the texts they hold when nothing is written.

#include <string>

namespace vnkm {

// A PLU line holds this many fields, each followed by a comma.
constexpr int kISHIDAPluFields = 89;

// The numbers of the fields the driver writes and reads.
namespace ishida_field {
constexpr int PLU = 1;
constexpr int Format = 3;
constexpr int ShelfLife = 10;
constexpr int GroupCode = 25;
constexpr int MessageNumber = 29;
constexpr int Names = 50;
constexpr int PackageType = 51;
constexpr int Price = 52;
constexpr int PriceAgain = 53;
constexpr int Tare = 62;
constexpr int ItemCode = 71;
}  // namespace ishida_field

// The default text of field Index (1..89) as it goes on the line; empty for any other index.
const std::string& ISHIDADefaultField(int index);

}  // namespace vnkm
