// Percentages, time conversions and file times and attributes.
#include "archive/utils.h"

#include <cmath>

#include "platform/streams.h"

namespace zp {

namespace {

constexpr int64_t SecsPerDay = 86400;
constexpr int32_t UnixEpochDay = 25569;
// 1 January 10000: beyond it the platform's date decoding has no answer, and every such value is
// far outside the MS-DOS range anyway.
constexpr TDateTime MaxDecodableDateTime = 2958466.0;

}  // namespace

uint8_t PercentOf(int64_t Done, int64_t Total) {
  if (Total <= 0) return 0;
  if (Done >= Total) return 100;
  // A negative Done would wrap the byte; no caller means it as anything but "nothing yet".
  if (Done <= 0) return 0;
  // Done * 100 overflows 64 bits for sizes above about 92 PB; 128 bits keep the exact quotient.
  __extension__ using TUInt128 = unsigned __int128;
  return static_cast<uint8_t>(static_cast<TUInt128>(Done) * 100 / static_cast<TUInt128>(Total));
}

int32_t GetTimeZoneBiasSeconds() {
  const TTimeZoneInfo Info = GetTimeZoneInfo();
  // 64 bits: the sum of the biases must not overflow before it is scaled.
  int64_t Minutes;
  switch (Info.Result) {
    case 0: Minutes = Info.Bias; break;
    case 1: Minutes = int64_t{Info.Bias} + Info.StandardBias; break;
    case 2: Minutes = int64_t{Info.Bias} + Info.DaylightBias; break;
    default: return 0;
  }
  return static_cast<int32_t>(Minutes * 60);
}

TDateTime UnixTimeToDateTime(int32_t UnixTime) {
  // 64 bits: a bias pushing a time near the 32-bit limits must not overflow.
  const int64_t T = int64_t{UnixTime} - GetTimeZoneBiasSeconds();
  const int64_t R = T % SecsPerDay;  // takes the sign of T
  // A negative remainder (before 1970 local, not a midnight) has no valid time of day.
  if (R < 0) return 0.0;
  const int64_t Hour = R / 3600;
  const int64_t Minute = (R - Hour * 3600) / 60;
  const int64_t Second = R - Hour * 3600 - Minute * 60;
  TDateTime Time;
  if (!TryEncodeTime(static_cast<uint16_t>(Hour), static_cast<uint16_t>(Minute), static_cast<uint16_t>(Second), 0,
                     Time))
    return 0.0;
  return static_cast<TDateTime>(T / SecsPerDay) + UnixDateDelta + Time;
}

int32_t DateTimeToUnixTime(TDateTime DateTime) {
  if (!std::isfinite(DateTime) || std::fabs(DateTime) >= MaxDecodableDateTime) return GetTimeZoneBiasSeconds();
  const double Day = std::trunc(DateTime);
  const double Fraction = DateTime - Day;
  // The sums wrap as 32-bit values do; unsigned arithmetic makes that defined.
  uint32_t Seconds = 0;
  if (Day >= UnixEpochDay) Seconds = static_cast<uint32_t>(static_cast<int64_t>(Day) - UnixEpochDay) * 86400u;
  uint16_t Hour, Minute, Second, MSec;
  // The time of day of a moment before 1899 is the size of its (negative) fraction.
  DecodeTime(std::fabs(Fraction), Hour, Minute, Second, MSec);
  Seconds += uint32_t{Hour} * 3600u + uint32_t{Minute} * 60u + Second;
  Seconds += static_cast<uint32_t>(GetTimeZoneBiasSeconds());
  return static_cast<int32_t>(Seconds);
}

TDateTime DosDateTimeToDateTime(uint16_t Date, uint16_t Time) {
  const uint16_t Year = static_cast<uint16_t>((Date >> 9) + 1980);
  const uint16_t Month = (Date >> 5) & 0x0F;
  const uint16_t Day = Date & 0x1F;
  const uint16_t Hour = Time >> 11;
  const uint16_t Minute = (Time >> 5) & 0x3F;
  const uint16_t Second = static_cast<uint16_t>((Time & 0x1F) * 2);
  TDateTime DatePart;
  TDateTime TimePart;
  if (!TryEncodeDate(Year, Month, Day, DatePart) || !TryEncodeTime(Hour, Minute, Second, 0, TimePart)) return 0.0;
  return DatePart + TimePart;
}

uint32_t DateTimeToDosDateTime(TDateTime DateTime) {
  // Negative values lie before 1900 and huge ones after 9999: both outside 1980-2107.
  if (!std::isfinite(DateTime) || DateTime < 0.0 || DateTime >= MaxDecodableDateTime) return 0;
  uint16_t Year, Month, Day;
  DecodeDate(DateTime, Year, Month, Day);
  if (Year < 1980 || Year > 2107) return 0;
  uint16_t Hour, Minute, Second, MSec;
  DecodeTime(DateTime, Hour, Minute, Second, MSec);
  const uint32_t DateWord = (uint32_t{Year} - 1980) << 9 | uint32_t{Month} << 5 | Day;
  const uint32_t TimeWord = uint32_t{Hour} << 11 | uint32_t{Minute} << 5 | (Second >> 1);
  return DateWord << 16 | TimeWord;
}

bool QueryFileInfo(const String& Path, TZpFileInfo& Info) {
  Info = TZpFileInfo{};
  TFileAttributeData Data;
  if (!GetFileAttributeData(Path, Data)) return false;
  TFileTime Local;
  uint16_t DosDate;
  uint16_t DosTime;
  if (FileTimeToLocalFileTime(Data.LastWriteTime, Local) && FileTimeToDosDateTime(Local, DosDate, DosTime))
    Info.ModTime = DosDateTimeToDateTime(DosDate, DosTime);
  Info.Size = Data.Size;
  Info.Attributes = static_cast<int32_t>(Data.Attributes);
  Info.Mode = static_cast<int32_t>(DosAttrToUnixMode(Data.Attributes));
  return true;
}

int64_t GetFileSize64(const String& Path) {
  TZpFileInfo Info;
  if (!QueryFileInfo(Path, Info)) return -1;
  return Info.Size;
}

TDateTime GetFileModDateTime(const String& Path) {
  TZpFileInfo Info;
  QueryFileInfo(Path, Info);
  return Info.ModTime;
}

bool SetFileModTime(const String& Path, TDateTime DateTime) {
  if (DateTimeToDosDateTime(DateTime) == 0) return false;
  // Windows refuses write access to a read-only file for every user; a POSIX superuser would get
  // it, so the attribute is asked first and the answer is the same on every host.
  const uint32_t Attributes = GetFileAttributesOf(Path);
  if (Attributes != INVALID_FILE_ATTRIBUTES_VALUE && (Attributes & FILE_ATTR_READONLY) != 0) return false;
  const THandle Handle = FileOpen(Path, fmOpenWrite);
  if (Handle == INVALID_FILE_HANDLE) return false;
  const bool Ok = SetHandleModTime(Handle, DateTime);
  FileClose(Handle);
  return Ok;
}

bool SetHandleModTime(THandle Handle, TDateTime DateTime) {
  const uint32_t Dos = DateTimeToDosDateTime(DateTime);
  if (Dos == 0) return false;
  TFileTime Local;
  TFileTime Utc;
  return DosDateTimeToFileTime(static_cast<uint16_t>(Dos >> 16), static_cast<uint16_t>(Dos & 0xFFFF), Local) &&
         LocalFileTimeToFileTime(Local, Utc) && SetFileLastWriteTime(Handle, Utc);
}

uint32_t DosAttrToUnixMode(uint32_t Attributes) {
  const bool ReadOnly = (Attributes & FILE_ATTR_READONLY) != 0;
  if ((Attributes & FILE_ATTR_DIRECTORY) != 0) return ReadOnly ? 040555 : 040755;
  return ReadOnly ? 0444 : 0644;
}

uint32_t UnixModeToDosAttr(uint32_t Mode) {
  uint32_t Attributes = 0;
  switch (Mode & ZpModeTypeMask) {
    case ZpModeDirectory: Attributes = FILE_ATTR_DIRECTORY; break;
    case ZpModeFifo:
    case ZpModeCharDevice:
    case ZpModeBlockDevice:
    case ZpModeSymLink:
    case ZpModeSocket: Attributes = FILE_ATTR_SYSTEM; break;
    default: break;
  }
  if ((Mode & ZpModeOwnerWrite) == 0) Attributes |= FILE_ATTR_READONLY;
  return Attributes;
}

}  // namespace zp
