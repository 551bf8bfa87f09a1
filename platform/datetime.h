// The runtime's date-time value: days since 1899-12-30 as a double, the fraction the time of day.
#pragma once

#include <cstdint>

namespace zp {

using TDateTime = double;

inline constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01
inline constexpr double MSecsPerDay = 86400000.0;

bool IsLeapYear(uint16_t Year);
uint16_t DaysInMonth(uint16_t Year, uint16_t Month);
bool TryEncodeDate(uint16_t Year, uint16_t Month, uint16_t Day, TDateTime& Date);
bool TryEncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec, TDateTime& Time);
// Raise EConvertError on invalid arguments.
TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day);
TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec);
void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime Time, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
// Current local date and time.
TDateTime Now();

}  // namespace zp
