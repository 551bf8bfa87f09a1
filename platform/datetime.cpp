// TDateTime arithmetic of the runtime: days since 1899-12-30, the fraction the time of day.
#include "platform/datetime.h"

#include <chrono>
#include <cmath>

#include "platform/exceptions.h"
#include "platform/files.h"

namespace zp {

namespace {

constexpr int64_t DateDelta = 693594;  // days from 0001-01-01 to 1899-12-30
constexpr int64_t IMSecsPerDay = 86400000;
// Beyond this many milliseconds a double has no millisecond precision left and Round overflows.
constexpr double MaxMSecs = 9.0e15;

// The runtime's time stamp: Date counts days from 0001-01-01 (day 1), Time milliseconds of the day.
// Negative values keep the time of day of their absolute fraction: -1.25 is 1899-12-29 06:00.
bool DateTimeToTimeStamp(TDateTime DateTime, int64_t& Date, int64_t& Time) {
  const double MSecs = DateTime * MSecsPerDay;
  if (!std::isfinite(MSecs) || std::fabs(MSecs) > MaxMSecs) return false;
  const auto Total = static_cast<int64_t>(std::nearbyint(MSecs));  // round half to even, as Round does
  Date = DateDelta + Total / IMSecsPerDay;
  Time = (Total < 0 ? -Total : Total) % IMSecsPerDay;
  return true;
}

}  // namespace

bool IsLeapYear(uint16_t Year) { return (Year % 4 == 0) && ((Year % 100 != 0) || (Year % 400 == 0)); }

uint16_t DaysInMonth(uint16_t Year, uint16_t Month) {
  static constexpr uint16_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return static_cast<uint16_t>(Days[Month - 1] + ((Month == 2 && IsLeapYear(Year)) ? 1 : 0));
}

bool TryEncodeDate(uint16_t Year, uint16_t Month, uint16_t Day, TDateTime& Date) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  int64_t DayOfYear = Day;
  for (uint16_t M = 1; M < Month; ++M) DayOfYear += DaysInMonth(Year, M);
  const int64_t I = Year - 1;
  Date = static_cast<TDateTime>(I * 365 + I / 4 - I / 100 + I / 400 + DayOfYear - DateDelta);
  return true;
}

bool TryEncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec, TDateTime& Time) {
  if (Hour >= 24 || Min >= 60 || Sec >= 60 || MSec >= 1000) return false;
  Time = (Hour * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day) {
  TDateTime Result;
  if (!TryEncodeDate(Year, Month, Day, Result)) throw EConvertError(u"Invalid argument to date encode");
  return Result;
}

TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec) {
  TDateTime Result;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, Result)) throw EConvertError(u"Invalid argument to time encode");
  return Result;
}

// Dates before 0001-01-01, and values too large or not numbers, decode as 0/0/0.
void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  int64_t T, Ms;
  Year = Month = Day = 0;
  if (!DateTimeToTimeStamp(Date, T, Ms) || T <= 0) return;
  int64_t Z = T - 1;  // days since 0001-01-01
  int64_t Y = 1;
  Y += (Z / 146097) * 400;
  Z %= 146097;
  int64_t Centuries = Z / 36524;
  if (Centuries == 4) Centuries = 3;  // last day of a 400-year cycle
  Y += Centuries * 100;
  Z -= Centuries * 36524;
  Y += (Z / 1461) * 4;
  Z %= 1461;
  int64_t Years = Z / 365;
  if (Years == 4) Years = 3;  // last day of a leap cycle
  Y += Years;
  Z -= Years * 365;
  if (Y > 65535) return;
  Year = static_cast<uint16_t>(Y);
  uint16_t M = 1;
  while (M < 12 && Z >= DaysInMonth(Year, M)) {
    Z -= DaysInMonth(Year, M);
    ++M;
  }
  Month = M;
  Day = static_cast<uint16_t>(Z + 1);
}

void DecodeTime(TDateTime Time, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  int64_t T, Ms;
  Hour = Min = Sec = MSec = 0;
  if (!DateTimeToTimeStamp(Time, T, Ms)) return;
  Hour = static_cast<uint16_t>(Ms / 3600000);
  Min = static_cast<uint16_t>((Ms / 60000) % 60);
  Sec = static_cast<uint16_t>((Ms / 1000) % 60);
  MSec = static_cast<uint16_t>(Ms % 1000);
}

TDateTime Now() {
  // The system clock counts from 1970-01-01 UTC on every host we build for.
  const auto Since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  const TFileTime Utc = static_cast<int64_t>(Since1970) * 10 + UnixEpochAsFileTime;
  TFileTime Local = Utc;
  if (!FileTimeToLocalFileTime(Utc, Local)) Local = Utc;
  return FileTimeToDateTime(Local);
}

}  // namespace zp
