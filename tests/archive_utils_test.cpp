// CRC-32 routines, percentages, time conversions, file times and attribute/mode conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "archive/utils.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "test_support.h"

namespace zp {
namespace {

// ---- CRC-32 ----

std::vector<uint8_t> RandomBytes(size_t Count, uint32_t Seed) {
  // A fixed seed makes the bytes the same on every run, so a failing length and offset can be
  // reproduced.
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Bytes(Count);
  for (auto& B : Bytes) B = static_cast<uint8_t>(Random());
  return Bytes;
}

TEST(Crc32, CheckValueChunksAndEmptyInput) {
  // This is the standard CRC-32 check value for the ASCII digits 1 to 9. Empty input gives 0 after
  // the final inversion.
  EXPECT_EQ(Crc32OfBytes("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32OfBytes(""), 0u);
  // The byte step and the bulk routine agree on the check string.
  uint32_t ByByte = 0xFFFFFFFFu;
  for (char C : std::string_view("123456789")) ByByte = UpdateCrc32Byte(static_cast<uint8_t>(C), ByByte);
  EXPECT_EQ(~ByByte, 0xCBF43926u);

  const auto Data = RandomBytes(100000, 7);
  uint32_t OneShot = 0xFFFFFFFFu;
  // UpdateCrc32 updates the register in place without the final inversion, so chunked and one-shot
  // registers compare directly.
  UpdateCrc32(OneShot, Data.data(), static_cast<int32_t>(Data.size()));
  // Uneven chunks cross every internal block boundary.
  for (size_t Chunk : {1u, 3u, 15u, 16u, 17u, 63u, 64u, 65u, 4097u}) {
    // Each chunk size starts from a fresh register, and the last chunk is cut short by the min.
    uint32_t CRC = 0xFFFFFFFFu;
    for (size_t At = 0; At < Data.size(); At += Chunk)
      UpdateCrc32(CRC, Data.data() + At, static_cast<int32_t>(std::min(Chunk, Data.size() - At)));
    EXPECT_EQ(CRC, OneShot) << "chunk " << Chunk;
  }
  uint32_t Spanned = 0xFFFFFFFFu;
  UpdateCrc32(Spanned, std::span<const uint8_t>(Data));
  EXPECT_EQ(Spanned, OneShot);

  // A zero or negative length, or a null pointer with zero length, leaves any register value
  // unchanged.
  uint32_t Unchanged = 0x12345678u;
  UpdateCrc32(Unchanged, Data.data(), 0);
  UpdateCrc32(Unchanged, Data.data(), -5);
  UpdateCrc32(Unchanged, nullptr, 0);
  UpdateCrc32(Unchanged, std::span<const uint8_t>());
  EXPECT_EQ(Unchanged, 0x12345678u);
}

// Each routine takes a starting register, a pointer and a length, and returns the updated
// register.
struct RoutineCase {
  const char* name;
  uint32_t (*routine)(uint32_t, const uint8_t*, size_t);
};

class Crc32Routine : public ::testing::TestWithParam<RoutineCase> {};

// Every length up to a few folding blocks at every alignment, then big buffers with ragged ends,
// each against the bytewise definition and from an arbitrary register value.
TEST_P(Crc32Routine, MatchesBytewiseAtAllLengthsAndAlignments) {
  // Hardware routines are skipped rather than failed on processors without the instruction.
  if (GetParam().routine == Crc32Clmul && !Crc32ClmulSupported()) GTEST_SKIP() << "no PCLMULQDQ on this processor";
  if (GetParam().routine == Crc32Vpclmul && !Crc32VpclmulSupported()) GTEST_SKIP() << "no VPCLMULQDQ on this processor";
  // The largest offset, 63, plus the largest length, 2^20+63, reaches 2^20+126, which the extra
  // 128 bytes cover.
  const auto Data = RandomBytes((size_t{1} << 20) + 128, 42);
  std::mt19937 Random(3);
  // 301 lengths times 16 offsets give 4816 comparisons, each from a random starting register.
  for (size_t Length = 0; Length <= 300; ++Length)
    for (size_t Offset = 0; Offset < 16; ++Offset) {
      const uint32_t Start = Random();
      ASSERT_EQ(GetParam().routine(Start, Data.data() + Offset, Length), Crc32Bytewise(Start, Data.data() + Offset, Length))
          << "length " << Length << " offset " << Offset;
    }
  // Sizes around and beyond the folding block sizes leave ragged tails for the final steps.
  for (size_t Length : {size_t{1} << 20, (size_t{1} << 20) + 63, size_t{65536 + 17}, size_t{1000003}, size_t{512},
                        size_t{767}, size_t{1024 + 255}, size_t{2048 + 79}}) {
    const size_t Offset = Random() % 64;
    const uint32_t Start = Random();
    EXPECT_EQ(GetParam().routine(Start, Data.data() + Offset, Length), Crc32Bytewise(Start, Data.data() + Offset, Length))
        << "length " << Length;
  }
}

// The parameter name becomes the test name suffix, such as Crc32Routine/MatchesBytewise.../clmul.
INSTANTIATE_TEST_SUITE_P(All, Crc32Routine,
                         ::testing::Values(RoutineCase{"slicing8", Crc32Slicing8}, RoutineCase{"clmul", Crc32Clmul},
                                           RoutineCase{"vpclmul", Crc32Vpclmul}),
                         [](const auto& Info) { return std::string(Info.param.name); });

TEST(Crc32, AllZeroAndAllOnesBuffersMatchKnownValues) {
  // Values as zlib's crc32() gives them, so a shared error of table and routines cannot pass.
  const std::vector<uint8_t> Zeros(4096, 0x00);
  const std::vector<uint8_t> Ones(4096, 0xFF);
  uint32_t CRC = 0xFFFFFFFFu;
  UpdateCrc32(CRC, std::span<const uint8_t>(Zeros));
  // These compare the inverted register, as the fixed constants expect.
  EXPECT_EQ(~CRC, 0xC71C0011u);
  CRC = 0xFFFFFFFFu;
  UpdateCrc32(CRC, std::span<const uint8_t>(Ones));
  EXPECT_EQ(~CRC, 0xF154670Au);
}

// ---- Percentages ----

TEST(PercentOf, Table) {
  struct Case {
    int64_t done, total;
    uint8_t expected;
  };
  // A total of zero or less gives 0, progress at or past the total gives 100, and other cases
  // round down. For example, 2 of 3 gives 66. Computing done*100 in int64 would overflow for the
  // two largest cases.
  const Case Cases[] = {
      {0, 0, 0},   {5, 0, 0},   {5, -1, 0},  {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {5, 3, 100}, {0, 3, 0},
      {-1, 3, 0},  // negative progress would wrap the byte
      {std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::max(), 99},
      {std::numeric_limits<int64_t>::max() / 2, std::numeric_limits<int64_t>::max(), 49},
  };
  for (const auto& C : Cases) EXPECT_EQ(PercentOf(C.done, C.total), C.expected) << C.done << "/" << C.total;
}

// ---- Time zone and times ----

class PinnedZone : public ::testing::Test {
protected:
  // This clears the override so later tests see the real zone.
  void TearDown() override { SetTimeZoneInfoOverride(std::nullopt); }
  // Bias is in minutes, positive west of UTC. Result picks the rule: 0 uses Bias alone, 1 adds
  // StandardBias, 2 adds DaylightBias, and 0xFFFFFFFF gives no bias at all.
  static void Pin(uint32_t Result, int32_t Bias, int32_t StandardBias = 0, int32_t DaylightBias = 0) {
    TTimeZoneInfo Info;
    Info.Result = Result;
    Info.Bias = Bias;
    Info.StandardBias = StandardBias;
    Info.DaylightBias = DaylightBias;
    SetTimeZoneInfoOverride(Info);
  }
  static TDateTime At(uint16_t Y, uint16_t Mo, uint16_t D, uint16_t H = 0, uint16_t Mi = 0, uint16_t S = 0) {
    return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, 0);
  }
};

TEST_F(PinnedZone, BiasFollowsTheRuleInForce) {
  struct Case {
    const char* name;
    uint32_t result;
    int32_t bias, standard, daylight, expected;
  };
  const Case Cases[] = {
      {"no daylight saving known", 0, -60, 5, -60, -3600},
      {"standard time", 1, 300, 10, -60, 18600},
      {"daylight time", 2, -60, 0, -60, -7200},
      {"failure", 0xFFFFFFFF, 300, 0, -60, 0},
  };
  for (const auto& C : Cases) {
    Pin(C.result, C.bias, C.standard, C.daylight);
    // The answer is total minutes times 60. For example, (300 + 10) * 60 = 18600, and (-60 + -60)
    // * 60 = -7200.
    EXPECT_EQ(GetTimeZoneBiasSeconds(), C.expected) << C.name;
  }
}

TEST_F(PinnedZone, UnixTimeToDateTime) {
  struct Case {
    const char* name;
    int32_t bias;  // minutes, no daylight saving
    int32_t unix;
    TDateTime expected;
  };
  const Case Cases[] = {
      {"epoch, UTC", 0, 0, 25569.0},
      {"epoch, one hour east", -60, 0, 25569.0 + 1.0 / 24},
      {"last second of day 0", 0, 86399, At(1970, 1, 1, 23, 59, 59)},
      {"midnight before 1970", 0, -86400, 25568.0},
      {"a second before 1970", 0, -1, 0.0},
      {"epoch, one hour west: local 1969", 60, 0, 0.0},
      {"32-bit limit", 0, std::numeric_limits<int32_t>::max(), At(2038, 1, 19, 3, 14, 7)},
      {"32-bit limit, bias past it", -60, std::numeric_limits<int32_t>::max(), At(2038, 1, 19, 4, 14, 7)},
  };
  // Local time is UTC minus the bias, and 25569 is the day number of 1 January 1970. With bias -60
  // the epoch becomes one hour later, and with the east bias the 32-bit limit case lands one hour
  // past 03:14:07 without wrapping.
  for (const auto& C : Cases) {
    Pin(0, C.bias);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(C.unix), C.expected) << C.name;
  }
}

// Bias is added to turn local time into UTC. Noon on 29 February 2020 with bias 300 is 17:00 UTC:
// 1582934400 for that midnight plus 61200 seconds gives 1582995600.
TEST_F(PinnedZone, DateTimeToUnixTime) {
  struct Case {
    const char* name;
    int32_t bias;
    TDateTime local;
    int32_t expected;
  };
  const Case Cases[] = {
      {"epoch, UTC", 0, 25569.0, 0},
      {"one hour east", -60, At(1970, 1, 1, 1), 0},
      {"before 1970 keeps the time of day", 0, At(1960, 5, 5, 10, 0, 1), 36001},
      {"milliseconds dropped", 0, 25569.0 + 1.5 / 86400, 1},
      {"32-bit limit", 0, At(2038, 1, 19, 3, 14, 7), std::numeric_limits<int32_t>::max()},
      {"a second later wraps", 0, At(2038, 1, 19, 3, 14, 8), std::numeric_limits<int32_t>::min()},
      {"west of UTC", 300, At(2020, 2, 29, 12), 1582995600},
  };
  for (const auto& C : Cases) {
    Pin(0, C.bias);
    EXPECT_EQ(DateTimeToUnixTime(C.local), C.expected) << C.name;
  }
  // Whole seconds after 1970 survive the round trip in any zone.
  Pin(2, -60, 0, -60);
  for (int32_t U : {0, 7200, 951782400, 1700000000}) EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(U)), U) << U;
}

TEST_F(PinnedZone, DosDateTimeToDateTime) {
  struct Case {
    const char* name;
    uint16_t date, time;
    TDateTime expected;
  };
  // Date words hold the year since 1980, month and day, and time words hold hour, minute and
  // seconds halved, as in the DOS format. Any field out of range gives 0.0; a seconds field of 30
  // means 60 seconds. 1981 has no 29 February. Date word 33 is (1 << 5) | 1, which is 1 January
  // 1980.
  const Case Cases[] = {
      {"date word 0 (month 0)", 0, 0, 0.0},
      {"1 January 1980", 33, 0, 29221.0},
      {"seconds field 30", 33, 30, 0.0},
      {"hour 24", 33, 24 << 11, 0.0},
      {"minute 60", 33, 60 << 5, 0.0},
      {"month 13", (13 << 5) | 1, 0, 0.0},
      {"29 February 1981", (1 << 9) | (2 << 5) | 29, 0, 0.0},
      {"29 February 1980", (2 << 5) | 29, (12 << 11) | (30 << 5) | 15, At(1980, 2, 29, 12, 30, 30)},
      {"last representable moment", (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29,
       At(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& C : Cases) EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(C.date, C.time), C.expected) << C.name;
}

TEST_F(PinnedZone, DateTimeToDosDateTime) {
  struct Case {
    const char* name;
    TDateTime value;
    uint32_t expected;
  };
  // The date goes in the high 16 bits and the time in the low ones. Years outside 1980 to 2107,
  // negatives, NaN and infinity give 0. Odd seconds round down: 41 seconds are stored as field 20,
  // meaning 40.
  const Case Cases[] = {
      {"1979", At(1979, 12, 31, 23, 59, 58), 0},
      {"2108", At(2108, 1, 1), 0},
      {"first moment", At(1980, 1, 1), 0x00210000u},
      {"last moment, odd second rounds down",
       At(2107, 12, 31, 23, 59, 59), ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u)},
      {"odd second", At(2001, 9, 9, 1, 46, 41), ((21u << 9 | 9u << 5 | 9u) << 16) | (1u << 11 | 46u << 5 | 20u)},
      {"negative", -5.25, 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
      {"infinite", std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& C : Cases) EXPECT_EQ(DateTimeToDosDateTime(C.value), C.expected) << C.name;
}

// ---- Files ----

void WriteFile(const std::filesystem::path& Path, size_t Size) {
  // The file gets Size bytes of 'x', so its size is known exactly.
  std::ofstream Out(Path, std::ios::binary);
  Out << std::string(Size, 'x');
}

// A failed query still resets the record, so the preset Size of 99 becomes -1, and the
// single-value helpers answer -1 and 0.0.
TEST(FileInfo, MissingPathAnswersTheNotQueriedRecord) {
  test::TempDir Dir;
  TZpFileInfo Info;
  Info.Size = 99;
  EXPECT_FALSE(QueryFileInfo(Dir.Lib("missing.bin"), Info));
  EXPECT_EQ(Info.ModTime, 0.0);
  EXPECT_EQ(Info.Size, -1);
  EXPECT_EQ(Info.Attributes, -1);
  EXPECT_EQ(Info.Mode, 0);
  EXPECT_EQ(GetFileSize64(Dir.Lib("missing.bin")), -1);
  EXPECT_EQ(GetFileModDateTime(Dir.Lib("missing.bin")), 0.0);
}

TEST(FileInfo, FileAndFolder) {
  test::TempDir Dir;
  WriteFile(Dir.Path() / "five.bin", 5);
  TZpFileInfo Info;
  ASSERT_TRUE(QueryFileInfo(Dir.Lib("five.bin"), Info));
  EXPECT_EQ(Info.Size, 5);
  EXPECT_EQ(Info.Attributes & static_cast<int32_t>(FILE_ATTR_DIRECTORY), 0);
  // A writable regular file reports mode 0644, and a folder has type bits 040000.
  EXPECT_EQ(Info.Mode, 0644);
  EXPECT_GT(Info.ModTime, EncodeDate(2000, 1, 1));
  EXPECT_EQ(GetFileSize64(Dir.Lib("five.bin")), 5);

  ASSERT_TRUE(QueryFileInfo(Dir.Lib(), Info));
  EXPECT_NE(Info.Attributes & static_cast<int32_t>(FILE_ATTR_DIRECTORY), 0);
  EXPECT_EQ(Info.Mode & 0170000, 040000);
}

TEST(FileInfo, SetFileModTimeRoundTripsAndRefusesWhatItCannotWrite) {
  test::TempDir Dir;
  WriteFile(Dir.Path() / "t.bin", 3);
  const String Path = Dir.Lib("t.bin");
  const TDateTime When = EncodeDate(2021, 6, 15) + EncodeTime(10, 20, 31, 0);
  ASSERT_TRUE(SetFileModTime(Path, When));
  // Two-second grain: 31 seconds come back as 30.
  EXPECT_DOUBLE_EQ(GetFileModDateTime(Path), EncodeDate(2021, 6, 15) + EncodeTime(10, 20, 30, 0));
  EXPECT_EQ(GetFileSize64(Path), 3);  // opened for writing, not truncated

  // Times before 1980 cannot be stored with two-second grain and are refused, as is a missing
  // file.
  EXPECT_FALSE(SetFileModTime(Path, EncodeDate(1975, 1, 1)));
  EXPECT_FALSE(SetFileModTime(Dir.Lib("missing.bin"), When));

  ASSERT_EQ(SetFileAttributesOf(Path, FILE_ATTR_READONLY), 0u);
  // A read-only file refuses the new time and keeps the old one. Its read-only bit then reports
  // mode 0444.
  EXPECT_FALSE(SetFileModTime(Path, EncodeDate(2022, 1, 1)));
  EXPECT_DOUBLE_EQ(GetFileModDateTime(Path), EncodeDate(2021, 6, 15) + EncodeTime(10, 20, 30, 0));
  TZpFileInfo Info;
  ASSERT_TRUE(QueryFileInfo(Path, Info));
  EXPECT_NE(Info.Attributes & 1, 0);
  EXPECT_EQ(Info.Mode, 0444);
  EXPECT_EQ(SetFileAttributesOf(Path, FILE_ATTR_NORMAL), 0u);  // lets the folder be removed
}

// ---- Attributes and modes ----

TEST(Attributes, DosToUnixMode) {
  struct Case {
    uint32_t attributes, mode;
  };
  // The directory bit 0x10 gives 040755, or 040555 together with read-only 0x01. Other files give
  // 0444 when read-only and 0644 otherwise. Bits 0x20, 0x02 and 0x04 change nothing.
  const Case Cases[] = {
      {0x11, 040555}, {0x10, 040755}, {0x30, 040755}, {0x01, 0444}, {0x21, 0444}, {0x20, 0644}, {0x00, 0644}, {0x06, 0644},
  };
  for (const auto& C : Cases) EXPECT_EQ(DosAttrToUnixMode(C.attributes), C.mode) << std::oct << C.attributes;
}

TEST(Attributes, UnixModeToDos) {
  struct Case {
    uint32_t mode, attributes;
  };
  // Missing owner write sets read-only (1), and a directory sets 16. Links, FIFOs, devices and
  // sockets set 4, plus 1 when not writable, as in 0120555 giving 5. Type bits 0 and 0170000 add
  // nothing, so mode 0 gives only 1.
  const Case Cases[] = {
      {0100644, 0}, {0100444, 1}, {0040755, 16}, {0040555, 17}, {0120777, 4}, {0010644, 4}, {0020600, 4},
      {0060600, 4}, {0140755, 4}, {0, 1},        {0644, 0},     {0170644, 0}, {0120555, 5},
  };
  for (const auto& C : Cases) EXPECT_EQ(UnixModeToDosAttr(C.mode), C.attributes) << std::oct << C.mode;
}

}  // namespace
}  // namespace zp
