// TDateTime encoding and decoding: known day numbers, leap years, invalid values, time rounding.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace zp {
namespace {

// Each case is checked both ways: EncodeDate must give the serial day number exactly, with
// 1899-12-30 as day 0, and DecodeDate must give the same date back.
TEST(PlatformDateTime, KnownDatesEncodeAndDecode) {
  struct Case {
    const char* name;
    uint16_t y, m, d;
    double serial;
  };
  const Case Cases[] = {
      {"day zero", 1899, 12, 30, 0},
      {"Unix epoch", 1970, 1, 1, UnixDateDelta},
      {"MS-DOS epoch", 1980, 1, 1, 29221},
      {"leap day 2000", 2000, 2, 29, 36585},
      {"leap day 2024", 2024, 2, 29, 45351},
      {"year 1 day 1", 1, 1, 1, -693593},
      {"last day", 9999, 12, 31, 2958465},
      {"before day zero", 1899, 12, 29, -1},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(EncodeDate(C.y, C.m, C.d), C.serial) << C.name;
    uint16_t Y, M, D;
    DecodeDate(C.serial, Y, M, D);
    EXPECT_EQ(Y, C.y) << C.name;
    EXPECT_EQ(M, C.m) << C.name;
    EXPECT_EQ(D, C.d) << C.name;
  }
}

TEST(PlatformDateTime, EveryDayOfFourCenturiesRoundTrips) {
  // Crosses 1900 (not leap), 2000 (leap) and 2100 (not leap).
  double Expected = EncodeDate(1850, 1, 1);
  // Expected starts at 1850-01-01 and grows by one per day, so any skipped or doubled day in the
  // encoding breaks the equality at the first date after it.
  for (uint16_t Y = 1850; Y <= 2250; ++Y)
    for (uint16_t M = 1; M <= 12; ++M)
      for (uint16_t D = 1; D <= DaysInMonth(Y, M); ++D) {
        TDateTime T;
        ASSERT_TRUE(TryEncodeDate(Y, M, D, T));
        ASSERT_EQ(T, Expected) << Y << "-" << M << "-" << D;
        uint16_t Y2, M2, D2;
        // Before 1899-12-30 the time of day is added away from zero: -1.75 is 1899-12-29 18:00.
        DecodeDate(T >= 0 ? T + 0.75 : T - 0.75, Y2, M2, D2);
        ASSERT_TRUE(Y2 == Y && M2 == M && D2 == D) << Y << "-" << M << "-" << D;
        Expected += 1;
      }
}

TEST(PlatformDateTime, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(PlatformDateTime, InvalidValuesAreRefused) {
  struct DateCase {
    uint16_t y, m, d;
  };
  // The cases are a missing leap day (2023 and 1900), months 13 and 0, April 31, day 0, and the
  // years 0 and 10000 just outside 1 to 9999.
  for (const auto& C : {DateCase{2023, 2, 29}, DateCase{1900, 2, 29}, DateCase{2024, 13, 1}, DateCase{2024, 0, 1},
                        DateCase{2024, 4, 31}, DateCase{2024, 1, 0}, DateCase{0, 1, 1}, DateCase{10000, 1, 1}}) {
    TDateTime T = 123;
    EXPECT_FALSE(TryEncodeDate(C.y, C.m, C.d, T)) << C.y << "-" << C.m << "-" << C.d;
    EXPECT_EQ(T, 123) << "a refused date leaves the result alone";
    EXPECT_THROW(EncodeDate(C.y, C.m, C.d), EConvertError);
  }
  struct TimeCase {
    uint16_t h, m, s, ms;
  };
  // Each time field is one past its top: hour 24, minute 60, second 60, millisecond 1000; the last
  // millisecond of the day is still accepted.
  for (const auto& C : {TimeCase{24, 0, 0, 0}, TimeCase{0, 60, 0, 0}, TimeCase{0, 0, 60, 0}, TimeCase{0, 0, 0, 1000}}) {
    TDateTime T;
    EXPECT_FALSE(TryEncodeTime(C.h, C.m, C.s, C.ms, T));
    EXPECT_THROW(EncodeTime(C.h, C.m, C.s, C.ms), EConvertError);
  }
  EXPECT_NO_THROW(EncodeTime(23, 59, 59, 999));
}

TEST(PlatformDateTime, TimesDecodeToTheNearestMillisecond) {
  uint16_t H, M, S, Ms;
  DecodeTime(EncodeTime(13, 45, 30, 250), H, M, S, Ms);
  EXPECT_EQ((std::array<int, 4>{H, M, S, Ms}), (std::array<int, 4>{13, 45, 30, 250}));
  // Slightly less than 12:00:00.000 in binary still decodes as 12:00.
  DecodeTime(0.5 - 1e-12, H, M, S, Ms);
  EXPECT_EQ((std::array<int, 4>{H, M, S, Ms}), (std::array<int, 4>{12, 0, 0, 0}));
  // Every second of a day survives encode and decode.
  for (int Sec = 0; Sec < 86400; Sec += 7) {
    // Sec steps by 7, which shares no factor with 60, so over the day every seconds value from 0
    // to 59 turns up.
    const auto h = static_cast<uint16_t>(Sec / 3600), m = static_cast<uint16_t>(Sec / 60 % 60),
               s = static_cast<uint16_t>(Sec % 60);
    // A whole date is added so the time is read from the fraction of a large serial number, where
    // fewer bits are left for it.
    DecodeTime(EncodeDate(2021, 6, 1) + EncodeTime(h, m, s, 0), H, M, S, Ms);
    ASSERT_TRUE(H == h && M == m && S == s && Ms == 0) << Sec;
  }
}

TEST(PlatformDateTime, NegativeValuesUseTheAbsoluteFraction) {
  uint16_t Y, Mo, D, H, M, S, Ms;
  // -1.25 splits into day -1, which is 1899-12-29, and the fraction 0.25 taken as positive, which
  // is 6:00.
  DecodeDate(-1.25, Y, Mo, D);
  DecodeTime(-1.25, H, M, S, Ms);
  EXPECT_EQ((std::array<int, 3>{Y, Mo, D}), (std::array<int, 3>{1899, 12, 29}));
  EXPECT_EQ((std::array<int, 4>{H, M, S, Ms}), (std::array<int, 4>{6, 0, 0, 0}));
}

TEST(PlatformDateTime, OutOfRangeValuesDecodeAsZero) {
  uint16_t Y, Mo, D, H, M, S, Ms;
  // For values outside the date range and for NaN the date parts come back as zero; DecodeTime is
  // only run, with no check on its output.
  for (double V : {-700000.0, 1e300, std::nan("")}) {
    DecodeDate(V, Y, Mo, D);
    EXPECT_EQ(Y + Mo + D, 0) << V;
    DecodeTime(V, H, M, S, Ms);
  }
}

TEST(PlatformDateTime, NowIsPlausible) {
  const TDateTime T = Now();
  // Now must fall between 2020 and 2200, which catches a wrong epoch or unit but not a slightly
  // wrong clock.
  EXPECT_GT(T, EncodeDate(2020, 1, 1));
  EXPECT_LT(T, EncodeDate(2200, 1, 1));
}

}  // namespace
}  // namespace zp
