/*
 * Converts between calendar parts and the class library's day count, whose day 0 is 30 December
 * 1899. Encoding checks the parts, counts whole days from that date and adds the minutes as a
 * fraction of a day; decoding runs the same steps backwards. Both directions share the calendar
 * arithmetic and kDay0, so they must change together.
 */
#include "drivers/tiger/Type_Toledo_TCP.h"

#include <cmath>

namespace vnkm {
namespace {

constexpr int64_t kMinutesADay = 24 * 60;

bool IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int64_t DaysInMonth(int64_t y, int64_t m) {
  static constexpr int64_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Days from 1 March of year 0 of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0 the leap day falls at the year's end. 30 December gives (153 * 9 + 2) /
  // 5 = 275, plus 29: day 304.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

const int64_t kDay0 = DaysFromCivil(1899, 12, 30);

}  // namespace

bool TryEncodeOfferTime(const TVNScale::OfferTime& p, TDateTime& result) {
  // The month is checked before DaysInMonth uses it as an index.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59) {
    return false;
  }
  const double date = static_cast<double>(DaysFromCivil(p.Year, p.Month, p.Day) - kDay0);
  // 06:00 is 360 / 1440 = 0.25, so 29 December 1899 at 06:00 becomes -1.25, not -0.75.
  const double time = static_cast<double>(p.Hour * 60 + p.Minute) / kMinutesADay;
  // Before the library's day 0 the fraction counts the other way, as it keeps such dates.
  result = date < 0 ? date - time : date + time;
  return true;
}

TVNScale::OfferTime DecodeOfferTime(TDateTime value) {
  const double whole = std::trunc(value);
  int64_t minutes = std::llround(std::fabs(value - whole) * kMinutesADay);
  // 23:59:45 rounds to 1440 minutes; without the cap it would decode as hour 24 of the same day.
  if (minutes >= kMinutesADay) minutes = kMinutesADay - 1;
  int64_t y = 0, m = 0, d = 0;
  CivilFromDays(static_cast<int64_t>(whole) + kDay0, y, m, d);
  TVNScale::OfferTime parts;
  parts.Year = static_cast<int32_t>(y);
  parts.Month = static_cast<int32_t>(m);
  parts.Day = static_cast<int32_t>(d);
  parts.Hour = static_cast<int32_t>(minutes / 60);
  parts.Minute = static_cast<int32_t>(minutes % 60);
  return parts;
}

}  // namespace vnkm
