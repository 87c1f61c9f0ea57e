#pragma once
// The special offer as a Tiger scale takes it: two tag bytes (1 and 0), the offer's name, and
// the moments it starts and stops.

#include <array>
#include <cstdint>
#include <string>

#include "core/vnScale.h"

namespace vnkm {

struct TSpecialOffers {
  std::array<uint8_t, 2> Tag{1, 0};
  std::string Name;  // Windows-1251
  TDateTime Start = 0;
  TDateTime Stop = 0;
};

// The offer's parts as a date-time of the class library (seconds 0); false when they do not form
// a valid date and time.
bool TryEncodeOfferTime(const TVNScale::OfferTime& parts, TDateTime& result);
// The parts back out of a date-time, to the nearest minute.
TVNScale::OfferTime DecodeOfferTime(TDateTime value);

}  // namespace vnkm
