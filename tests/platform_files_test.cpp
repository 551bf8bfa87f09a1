// File services in Windows terms on every host: attributes, errors, file times, folders, paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/file_names.h"
#include "platform/files.h"
#ifndef _WIN32
#include "platform/posix/host_paths.h"
#endif
#include "tests/test_support.h"

namespace zp {
namespace {

// The temporary stream closes and flushes at the end of the statement, so the file is complete on
// return.
void WriteFile(const std::filesystem::path& P, const std::string& Bytes) {
  std::ofstream(P, std::ios::binary) << Bytes;
}

// Pins the time zone for one test and returns to the system's answer afterwards.
class PinnedZone {
public:
  // Pinning in the constructor and clearing in the destructor keeps the pin from leaking into
  // later tests, even when an ASSERT ends a test early.
  explicit PinnedZone(TTimeZoneInfo Info) { SetTimeZoneInfoOverride(Info); }
  ~PinnedZone() { SetTimeZoneInfoOverride(std::nullopt); }
};

// File times count 100-nanosecond ticks, so one hour is 3600 × 10,000,000 = 36,000,000,000.
constexpr TFileTime OneHour = 36000000000;

// The names Windows takes for a device in any folder, as its documentation on naming files lists
// them: only the part before the first dot counts, blanks before it are dropped, case is ignored.
// A POSIX host has no such names.
TEST(PlatformFiles, DeviceNamesOnWindowsOnly) {
  struct Case {
    std::u16string_view Name;
    bool Device;
  };
  // The true cases vary case, extension, trailing blanks, COM0, a superscript digit after LPT and
  // CONIN$; the false ones are near misses such as com10, a.con, .nul and the empty name.
  const Case Cases[] = {
      {u"CON", true},         {u"con", true},          {u"nul.txt", true},      {u"NUL.tar.gz", true},
      {u"Aux ", true},        {u"prn .log", true},     {u"COM1", true},         {u"com9.dat", true},
      {u"COM0", true},        {u"LPT\u00B9", true},   {u"lpt3", true},         {u"CONIN$", true},
      {u"conout$.txt", true}, {u"console", false},     {u"nul_", false},        {u"a.con", false},
      {u"com10", false},      {u"comx", false},        {u"LPT", false},         {u"clock$", false},
      {u".nul", false},       {u"", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(StringToUtf8(String(C.Name)));
    EXPECT_EQ(NamesWindowsDevice(C.Name), C.Device);
    // Any name of a path counts, whichever separator stands before it.
    EXPECT_EQ(HostPathNamesDevice(u"C:\\out\\" + String(C.Name)), test::WindowsHost && C.Device);
    EXPECT_EQ(HostPathNamesDevice(u"out/" + String(C.Name) + u"/inside.txt"), test::WindowsHost && C.Device);
  }
}

TEST(PlatformFiles, AttributesOfFilesAndFolders) {
  test::TempDir Dir;
  WriteFile(Dir.Path() / "f.txt", "hello");
  std::filesystem::create_directory(Dir.Path() / "sub");

  TFileAttributeData Data;
  ASSERT_TRUE(GetFileAttributeData(Dir.Lib("f.txt"), Data));
  EXPECT_EQ(Data.Size, 5);
  EXPECT_EQ(Data.Attributes & (FILE_ATTR_DIRECTORY | FILE_ATTR_READONLY), 0u);
  // A freshly written file carries the archive attribute and neither the read-only nor the folder
  // bit.
  EXPECT_NE(Data.Attributes & FILE_ATTR_ARCHIVE, 0u);
  EXPECT_GT(Data.LastWriteTime, 0);

  const uint32_t DirAttr = GetFileAttributesOf(Dir.Lib("sub"));
  ASSERT_NE(DirAttr, INVALID_FILE_ATTRIBUTES_VALUE);
  EXPECT_NE(DirAttr & FILE_ATTR_DIRECTORY, 0u);

  EXPECT_TRUE(FileExists(Dir.Lib("f.txt")));
  // FileExists is false for a folder and DirectoryExists false for a file, so each checks the kind
  // as well as existence.
  EXPECT_FALSE(FileExists(Dir.Lib("sub")));
  EXPECT_TRUE(DirectoryExists(Dir.Lib("sub")));
  EXPECT_FALSE(DirectoryExists(Dir.Lib("f.txt")));
}

TEST(PlatformFiles, ReadOnlyAttributeTogglesAndHolds) {
  test::TempDir Dir;
  WriteFile(Dir.Path() / "ro.txt", "x");
  const String Name = Dir.Lib("ro.txt");
  // SetFileAttributesOf returns an error number, 0 on success.
  ASSERT_EQ(SetFileAttributesOf(Name, FILE_ATTR_READONLY), 0u);
  EXPECT_NE(GetFileAttributesOf(Name) & FILE_ATTR_READONLY, 0u);
#ifndef _WIN32
  const bool Privileged = ::geteuid() == 0;  // root writes through permission bits
#else
  const bool Privileged = true;  // the same holds under Wine run as root, which tests cannot tell apart
#endif
  if (!Privileged) {
    const THandle H = FileOpen(Name, fmOpenWrite);
    EXPECT_EQ(H, INVALID_FILE_HANDLE);
    if (H == INVALID_FILE_HANDLE) {
      // 5 is the Windows access-denied number.
      EXPECT_EQ(GetLastOSError(), 5u);
    }
    // FileClose is reached with the invalid handle too when the open failed as expected.
    FileClose(H);
  }
  // Clearing with FILE_ATTR_NORMAL must drop read-only so that the write-open below succeeds.
  ASSERT_EQ(SetFileAttributesOf(Name, FILE_ATTR_NORMAL), 0u);
  EXPECT_EQ(GetFileAttributesOf(Name) & FILE_ATTR_READONLY, 0u);
  const THandle H = FileOpen(Name, fmOpenWrite);
  EXPECT_NE(H, INVALID_FILE_HANDLE);
  FileClose(H);
}

TEST(PlatformFiles, MissingPathsReportWindowsErrorNumbers) {
  test::TempDir Dir;
  struct Case {
    const char* name;
    std::string relative;
    uint32_t error;
  };
  // A missing file gives 2 and a missing folder on the way gives 3, and the same number must come
  // both from the failed open and from SetFileAttributesOf.
  const Case Cases[] = {
      {"missing file", "none.txt", 2},
      {"missing folder above", "none/none.txt", 3},
  };
  for (const auto& C : Cases) {
    const String P = Dir.Lib(C.relative);
    EXPECT_EQ(GetFileAttributesOf(P), INVALID_FILE_ATTRIBUTES_VALUE) << C.name;
    EXPECT_FALSE(FileExists(P)) << C.name;
    EXPECT_FALSE(DirectoryExists(P)) << C.name;
    EXPECT_EQ(FileOpen(P, fmOpenRead), INVALID_FILE_HANDLE) << C.name;
    EXPECT_EQ(GetLastOSError(), C.error) << C.name;
    EXPECT_EQ(SetFileAttributesOf(P, FILE_ATTR_NORMAL), C.error) << C.name;
    TFileAttributeData Data;
    EXPECT_FALSE(GetFileAttributeData(P, Data)) << C.name;
  }
  // SysErrorMessage must return the system text without a trailing period or line break.
  const String Message = SysErrorMessage(2);
  EXPECT_FALSE(Message.empty());
  EXPECT_NE(Message.back(), u'.');
  EXPECT_NE(Message.back(), u'\n');
}

TEST(PlatformFiles, FoldersAndRenames) {
  test::TempDir Dir;
  const String Sub = Dir.Lib("made");
  ASSERT_TRUE(CreateDir(Sub));
  EXPECT_TRUE(DirectoryExists(Sub));
  // Creating the same folder again fails with 183, the number for an existing item, and creating
  // one below a missing folder fails with 3.
  EXPECT_FALSE(CreateDir(Sub));
  EXPECT_EQ(GetLastOSError(), 183u);
  EXPECT_FALSE(CreateDir(Dir.Lib("none/deeper")));
  EXPECT_EQ(GetLastOSError(), 3u);

  WriteFile(Dir.Path() / "a.txt", "a");
  WriteFile(Dir.Path() / "b.txt", "b");
  EXPECT_FALSE(RenameFile(Dir.Lib("a.txt"), Dir.Lib("b.txt"))) << "an existing target is never replaced";
  // A rename may also move the file into another folder when the target name is free.
  EXPECT_TRUE(RenameFile(Dir.Lib("a.txt"), Dir.Lib("made/c.txt")));
  EXPECT_TRUE(FileExists(Dir.Lib("made/c.txt")));
  // The folder still holds c.txt, so RemoveDir fails until that file is removed.
  EXPECT_FALSE(RemoveDir(Sub)) << "not empty";
  EXPECT_FALSE(RemoveFile(Sub)) << "a folder is not a file";
  EXPECT_TRUE(RemoveFile(Dir.Lib("made/c.txt")));
  // Removing the same file twice fails the second time.
  EXPECT_FALSE(RemoveFile(Dir.Lib("made/c.txt")));
  EXPECT_TRUE(RemoveDir(Sub));
  EXPECT_FALSE(DirectoryExists(Sub));
}

TEST(PlatformFiles, CurrentDirAndExecutable) {
  test::TempDir Dir;
  // The current folder is process-wide, so it is saved here and set back before the test ends.
  const String Saved = GetCurrentDir();
  ASSERT_FALSE(Saved.empty());
  ASSERT_TRUE(SetCurrentDir(Dir.Lib()));
  WriteFile(Dir.Path() / "here.txt", "x");
  EXPECT_TRUE(FileExists(u"here.txt")) << "relative names resolve against the current folder";
  EXPECT_TRUE(SetCurrentDir(Saved));
  EXPECT_FALSE(SetCurrentDir(Dir.Lib("none")));
  // ParamStr0 must name an existing file whose path includes the test binary's name.
  const String Exe = ParamStr0();
  EXPECT_TRUE(FileExists(Exe)) << StringToUtf8(Exe);
  EXPECT_NE(Exe.find(u"platform_files_test"), String::npos);
}

TEST(PlatformFiles, TimeZoneOverrideDrivesLocalConversions) {
  struct Case {
    const char* name;
    TTimeZoneInfo zone;
    TFileTime localMinusUtc;
  };
  // Local minus UTC is minus the bias, also minus the daylight bias while daylight is in force:
  // for UTC+1 daylight, -(-60 + -60) = 120 minutes; for UTC-5, -300 minutes.
  const Case Cases[] = {
      {"UTC+1 standard", {1, -60, 0, -60}, OneHour},
      {"UTC+1 daylight", {2, -60, 0, -60}, 2 * OneHour},
      {"UTC-5 standard", {1, 300, 0, -60}, -5 * OneHour},
      {"UTC no DST", {0, 0, 0, 0}, 0},
  };
  TFileTime Utc2021;
  // The MS-DOS stamp 2021-06-15 10:20:30 serves as a fixed UTC instant: year 41 after 1980, month
  // 6, day 15, and 15 two-second units for 30 seconds.
  ASSERT_TRUE(DosDateTimeToFileTime((41 << 9) | (6 << 5) | 15, (10 << 11) | (20 << 5) | 15, Utc2021));
  for (const auto& C : Cases) {
    PinnedZone Pin(C.zone);
    EXPECT_EQ(GetTimeZoneInfo().Bias, C.zone.Bias) << C.name;
    TFileTime Local = 0, Back = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(Utc2021, Local)) << C.name;
    EXPECT_EQ(Local - Utc2021, C.localMinusUtc) << C.name;
    ASSERT_TRUE(LocalFileTimeToFileTime(Local, Back)) << C.name;
    // Converting back must give exactly the starting time, so both directions apply the same bias.
    EXPECT_EQ(Back, Utc2021) << C.name;
  }
  // Unpinned, the host's own zone must give a Result other than all ones.
  const TTimeZoneInfo System = GetTimeZoneInfo();
  EXPECT_NE(System.Result, 0xFFFFFFFFu);
}

TEST(PlatformFiles, DosDateTimeConversions) {
  struct Case {
    const char* name;
    uint16_t date, time;
    bool valid;
  };
  // Dates pack the year since 1980 from bit 9, the month in bits 5 to 8 and the day in bits 0 to
  // 4; times pack hours from bit 11, minutes in bits 5 to 10 and halved seconds in the low five
  // bits, so second 60 is the value 30.
  const Case Cases[] = {
      {"1980-01-01 00:00:00", (0 << 9) | (1 << 5) | 1, 0, true},
      {"2024-02-29 23:59:58", (44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, true},
      {"2107-12-31", (127 << 9) | (12 << 5) | 31, 0, true},
      {"month 0", (44 << 9) | (0 << 5) | 1, 0, false},
      {"month 13", (44 << 9) | (13 << 5) | 1, 0, false},
      {"day 0", (44 << 9) | (1 << 5) | 0, 0, false},
#ifndef _WIN32
      // Wine rolls a missing leap day over into March; Windows and this backend refuse it.
      {"2023-02-29", (43 << 9) | (2 << 5) | 29, 0, false},
#endif
      {"hour 24", (44 << 9) | (1 << 5) | 1, 24 << 11, false},
      {"minute 60", (44 << 9) | (1 << 5) | 1, 60 << 5, false},
      {"second 60", (44 << 9) | (1 << 5) | 1, 30, false},
  };
  for (const auto& C : Cases) {
    TFileTime T = 0;
    EXPECT_EQ(DosDateTimeToFileTime(C.date, C.time, T), C.valid) << C.name;
    // Only valid stamps are converted back, and they must return unchanged.
    if (!C.valid) continue;
    uint16_t D = 0, Tm = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(T, D, Tm)) << C.name;
    EXPECT_EQ(D, C.date) << C.name;
    EXPECT_EQ(Tm, C.time) << C.name;
  }
  // The odd second and anything finer are dropped by the 2-second grain.
  TFileTime T = 0;
  ASSERT_TRUE(DosDateTimeToFileTime((41 << 9) | (6 << 5) | 15, (10 << 11) | (20 << 5) | 15, T));
  uint16_t D = 0, Tm = 0;
  // 10,000,000 ticks is one second and 9,999,999 just under another, so 10:20:31.9999999 maps back
  // to the 10:20:30 stamp.
  ASSERT_TRUE(FileTimeToDosDateTime(T + 10000000 + 9999999, D, Tm));
  EXPECT_EQ(Tm, (10 << 11) | (20 << 5) | 15);
  // 1979 has no MS-DOS form.
  EXPECT_FALSE(FileTimeToDosDateTime(T - 42LL * 365 * 24 * OneHour, D, Tm));
}

TEST(PlatformFiles, LastWriteTimeSetAndReadThroughPinnedZone) {
  test::TempDir Dir;
  // With UTC+1 pinned, local minus UTC is one hour, checked before the file is touched.
  PinnedZone Pin({1, -60, 0, -60});  // UTC+1
  // An archive entry's local MS-DOS stamp 2021-06-15 10:20:30 becomes the file's UTC write time.
  const uint16_t DosDate = (41 << 9) | (6 << 5) | 15, DosTime = (10 << 11) | (20 << 5) | 15;
  TFileTime Local = 0, Utc = 0;
  ASSERT_TRUE(DosDateTimeToFileTime(DosDate, DosTime, Local));
  ASSERT_TRUE(LocalFileTimeToFileTime(Local, Utc));
  EXPECT_EQ(Local - Utc, OneHour);

  const String Name = Dir.Lib("stamped.bin");
  const THandle H = FileCreate(Name);
  ASSERT_NE(H, INVALID_FILE_HANDLE);
  ASSERT_EQ(FileWrite(H, "data", 4), 4);
  // The time is set after the write, so the write does not overwrite it.
  ASSERT_TRUE(SetFileLastWriteTime(H, Utc));
  FileClose(H);

  TFileAttributeData Data;
  ASSERT_TRUE(GetFileAttributeData(Name, Data));
  EXPECT_EQ(Data.LastWriteTime, Utc);
  TFileTime BackLocal = 0;
  ASSERT_TRUE(FileTimeToLocalFileTime(Data.LastWriteTime, BackLocal));
  uint16_t D = 0, T = 0;
  // The round trip back through the pinned zone must reproduce the original local MS-DOS stamp
  // exactly.
  ASSERT_TRUE(FileTimeToDosDateTime(BackLocal, D, T));
  EXPECT_EQ(D, DosDate);
  EXPECT_EQ(T, DosTime);
}

TEST(PlatformFiles, HandleCallsMoveSixtyFourBitPositions) {
  test::TempDir Dir;
  const THandle H = FileCreate(Dir.Lib("big.bin"));
  ASSERT_NE(H, INVALID_FILE_HANDLE);
  const int64_t Far = 5'000'000'000;  // past 4 GiB; the file stays sparse or is never written there
  // Origin 0 counts from the start, 1 from the current position and 2 from the end; seeking past
  // the end does not grow the file, so the end is still 0.
  EXPECT_EQ(FileSeek(H, Far, 0), Far);
  EXPECT_EQ(FileSeek(H, 0, 1), Far);
  EXPECT_EQ(FileSeek(H, 0, 2), 0);
  // A position before the start and the unknown origin 7 both give -1.
  EXPECT_EQ(FileSeek(H, -1, 2), -1);
  EXPECT_EQ(FileSeek(H, 0, 7), -1);
  // FileTruncate also lengthens: the empty file becomes 10 bytes.
  EXPECT_TRUE(FileTruncate(H, 10));
  EXPECT_EQ(FileSeek(H, 0, 2), 10);
  FileClose(H);
}

#ifndef _WIN32
// The host's zone database answers in Windows terms: standard bias, daylight bias, which is in force.
TEST(PlatformFiles, HostTimeZoneInWindowsTerms) {
  // Skipped when the zone files are not installed.
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Rome")) GTEST_SKIP() << "no zone database";
  struct Case {
    const char* zone;
    int32_t bias, daylightBias;
    bool hasDaylight;
  };
  const Case Cases[] = {
      {"UTC", 0, 0, false},
      {"Europe/Rome", -60, -60, true},
      {"America/New_York", 300, -60, true},
      {"Australia/Sydney", -600, -60, true},  // daylight saving in the southern summer
      {"Asia/Kolkata", -330, 0, false},
  };
  // TZ is copied, since setenv can replace the string getenv pointed to, and restored at the end
  // because the environment is process-wide.
  const char* Saved = std::getenv("TZ");
  const std::string SavedValue = Saved ? Saved : "";
  for (const auto& C : Cases) {
    ::setenv("TZ", C.zone, 1);
    ::tzset();
    const TTimeZoneInfo Tz = GetTimeZoneInfo();
    EXPECT_EQ(Tz.Bias, C.bias) << C.zone;
    // StandardBias is 0 and DaylightBias is -60 for zones with daylight saving and 0 otherwise, so
    // Bias alone carries the standard offset: Kolkata, 5:30 ahead of UTC, gives -330.
    EXPECT_EQ(Tz.StandardBias, 0) << C.zone;
    EXPECT_EQ(Tz.DaylightBias, C.daylightBias) << C.zone;
    if (C.hasDaylight) {
      // Whether 1 or 2 holds depends on the date of the run, so either passes.
      EXPECT_TRUE(Tz.Result == 1 || Tz.Result == 2) << C.zone;
    } else {
      EXPECT_EQ(Tz.Result, 0u) << C.zone;
    }
    // Conversions follow the bias in force now, as Windows does.
    TFileTime Local = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(0x01D7000000000000, Local));
    // A minute is 600,000,000 ticks; UTC minus local is the bias, plus the daylight bias when
    // Result is 2: for Rome in summer, (-60 + -60) × 600,000,000.
    EXPECT_EQ(0x01D7000000000000 - Local,
              (int64_t(Tz.Bias) + (Tz.Result == 2 ? Tz.DaylightBias : 0)) * 600000000) << C.zone;
  }
  if (Saved) ::setenv("TZ", SavedValue.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(PlatformFiles, WindowsPathsMapToHostPaths) {
  struct Case {
    const char* name;
    std::u16string_view path;
    const char* host;
  };
  // Drive letters and the drive-relative form are dropped, backslashes become slashes, and a UNC
  // prefix keeps its two leading slashes.
  const Case Cases[] = {
      {"drive path", u"C:\\dir\\file.txt", "/dir/file.txt"},
      {"drive-relative", u"d:dir\\file.txt", "/dir/file.txt"},
      {"drive root", u"C:\\", "/"},
      {"rooted", u"\\tmp\\x", "/tmp/x"},
      {"UNC", u"\\\\server\\share\\x", "//server/share/x"},
      {"relative", u"a\\b", "a/b"},
      {"forward slashes stay", u"a/b", "a/b"},
  };
  for (const auto& C : Cases) EXPECT_EQ(HostPath(String(C.path)), C.host) << C.name;

  test::TempDir Dir;
  SetPosixDriveRoot(Dir.Path().string() + "/");
  EXPECT_EQ(HostPath(u"C:\\sub\\f.txt"), Dir.Path().string() + "/sub/f.txt");
  EXPECT_TRUE(CreateDir(u"C:\\sub"));
  const THandle H = FileCreate(u"C:\\sub\\f.txt");
  EXPECT_NE(H, INVALID_FILE_HANDLE);
  FileClose(H);
  SetPosixDriveRoot("/");
  // Checked through std::filesystem, the file must sit at the host path that the mapping gave.
  EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "sub" / "f.txt"));
}
#endif

}  // namespace
}  // namespace zp
