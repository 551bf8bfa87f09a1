// The tar reader and the read-only tar archive.
#include "components/tar_archive.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/charset.h"
#include "archive/exceptions.h"
#include "archive/paths.h"
#include "archive/utils.h"
#include "components/pack_signatures.h"
#include "platform/files.h"
#include "unzip/bit_bucket.h"

namespace zp {

namespace {

constexpr int64_t TarBlock = 512;
// Longest name or link a member may have: more is no path of any system, and is refused.
constexpr int64_t TarNameLimit = 32768;
// Longest extended header read: room for the sparse map of tens of thousands of regions.
constexpr int64_t TarExtendedHeaderLimit = 8 << 20;
constexpr int32_t CopyChunk = 1 << 16;

[[noreturn]] void RaiseTarInvalid() { throw EZpTarInvalid(); }
[[noreturn]] void RaiseBadMember() { throw EZpTarBadOp(); }

using TBlock = std::array<uint8_t, TarBlock>;

// Header fields (POSIX ustar; GNU tar keeps the same places for these).
struct TTarField {
  size_t Offset;
  size_t Length;
};
constexpr TTarField FieldName{0, 100};
constexpr TTarField FieldMode{100, 8};
constexpr TTarField FieldUid{108, 8};
constexpr TTarField FieldGid{116, 8};
constexpr TTarField FieldSize{124, 12};
constexpr TTarField FieldMTime{136, 12};
constexpr size_t FieldTypeFlag = 156;
constexpr TTarField FieldLinkName{157, 100};
constexpr TTarField FieldMagic{257, 6};
constexpr TTarField FieldPrefix{345, 155};
// star keeps its own magic at the block's end and its times in the prefix's last 24 bytes.
constexpr TTarField FieldStarMagic{508, 4};
constexpr size_t StarPrefixLength = 131;
// Old GNU sparse headers: four map entries in the member's header, a flag for extension blocks
// of 21 more entries each, and the file's real size.
constexpr size_t OldGnuSparseEntries = 386;
constexpr int32_t OldGnuSparseEntryCount = 4;
constexpr size_t OldGnuIsExtended = 482;
constexpr TTarField OldGnuRealSize{483, 12};
constexpr int32_t OldGnuExtensionEntryCount = 21;
constexpr size_t OldGnuExtensionIsExtended = 504;
constexpr size_t OldGnuEntrySize = 24;  // offset[12], numbytes[12]
static_assert(OldGnuSparseEntries + OldGnuSparseEntryCount * OldGnuEntrySize == OldGnuIsExtended);
static_assert(OldGnuExtensionEntryCount * OldGnuEntrySize == OldGnuExtensionIsExtended);

// Type flags (POSIX, GNU and Solaris).
constexpr char TypeRegular = '0';
constexpr char TypeOldRegular = '\0';
constexpr char TypeHardLink = '1';
constexpr char TypeSymLink = '2';
constexpr char TypeCharDevice = '3';
constexpr char TypeBlockDevice = '4';
constexpr char TypeDirectory = '5';
constexpr char TypeFifo = '6';
constexpr char TypeContiguous = '7';
constexpr char TypeExtended = 'x';
constexpr char TypeGlobal = 'g';
constexpr char TypeSolarisExtended = 'X';
constexpr char TypeGnuDumpDir = 'D';
constexpr char TypeGnuLongLink = 'K';
constexpr char TypeGnuLongName = 'L';
constexpr char TypeGnuMultiVolume = 'M';
constexpr char TypeGnuNames = 'N';
constexpr char TypeGnuSparse = 'S';
constexpr char TypeGnuVolumeLabel = 'V';

const uint8_t* FieldBytes(const TBlock& Block, TTarField Field) { return Block.data() + Field.Offset; }

std::string TextField(const uint8_t* Begin, size_t Length) {
  const auto* Text = reinterpret_cast<const char*>(Begin);
  return std::string(Text, std::find(Text, Text + Length, '\0'));
}
std::string TextField(const TBlock& Block, TTarField Field) { return TextField(FieldBytes(Block, Field), Field.Length); }

// A numeric header field: octal digits after optional blanks, then only blanks or NULs (an empty
// field is 0); or the base-256 form GNU tar and bsdtar write for what octal cannot hold: the top
// bit of the first byte marks it, the next bit is the sign of a big-endian two's complement
// number. False for anything else, or a value beyond 64 bits.
bool ParseNumber(const uint8_t* P, size_t Length, int64_t& Value) {
  if (P[0] & 0x80) {
    int64_t V = (P[0] & 0x40) ? static_cast<int64_t>(P[0] & 0x7F) - 0x80 : P[0] & 0x7F;
    for (size_t I = 1; I < Length; ++I) {
      if (V > (INT64_MAX >> 8) || V < (INT64_MIN >> 8)) return false;
      V = V * 256 + P[I];
    }
    Value = V;
    return true;
  }
  size_t I = 0;
  while (I < Length && P[I] == ' ') ++I;
  int64_t V = 0;
  for (; I < Length && P[I] >= '0' && P[I] <= '7'; ++I) {
    if (V > (INT64_MAX >> 3)) return false;
    V = V * 8 + (P[I] - '0');
  }
  for (; I < Length; ++I)
    if (P[I] != ' ' && P[I] != '\0') return false;
  Value = V;
  return true;
}
bool ParseNumber(const TBlock& Block, TTarField Field, int64_t& Value) {
  return ParseNumber(FieldBytes(Block, Field), Field.Length, Value);
}

// A non-negative decimal number of at least one digit and nothing else.
bool ParseDecimal(std::string_view Text, int64_t& Value) {
  if (Text.empty()) return false;
  int64_t V = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9' || V > (INT64_MAX - 9) / 10) return false;
    V = V * 10 + (C - '0');
  }
  Value = V;
  return true;
}

// Whether Id fits a member's owner or group: an unsigned 32-bit number.
bool IsOwnerId(int64_t Id) { return Id >= 0 && Id <= UINT32_MAX; }

// A pax time: seconds since 1970, optionally negative, optionally with a fraction of which the
// first seven digits count.
bool ParsePaxTime(std::string_view Text, TZpTarTime& Time) {
  const bool Negative = !Text.empty() && Text[0] == '-';
  if (Negative) Text.remove_prefix(1);
  const size_t Dot = Text.find('.');
  int64_t Seconds = 0;
  if (!ParseDecimal(Text.substr(0, Dot), Seconds)) return false;
  int32_t Ticks = 0;
  if (Dot != std::string_view::npos) {
    const std::string_view Fraction = Text.substr(Dot + 1);
    int32_t Scale = static_cast<int32_t>(FileTimePerSecond);
    for (const char C : Fraction) {
      if (C < '0' || C > '9') return false;
      Scale /= 10;
      Ticks += (C - '0') * Scale;
    }
  }
  if (Negative) {
    Seconds = -Seconds;
    if (Ticks > 0) {
      Seconds -= 1;
      Ticks = static_cast<int32_t>(FileTimePerSecond) - Ticks;
    }
  }
  Time = {Seconds, Ticks};
  return true;
}

// A member whose header could not be read whole is never tested or written: what its fields or
// records meant is not known.
void RequireReadableHeader(const TZpTarItem& Item) {
  if (Item.HeaderDamaged()) RaiseTarInvalid();
}

int64_t RoundUpToBlock(int64_t Size) { return (Size + TarBlock - 1) / TarBlock * TarBlock; }

bool IsZeroBlock(const uint8_t* Begin, size_t Length) {
  return std::all_of(Begin, Begin + Length, [](uint8_t B) { return B == 0; });
}

// Reads the header block at Offset. False at the stream's end, also at a last block cut short that
// holds only zeros (the end blocks of a tar cut there); EZpTarInvalid for a block cut short with
// anything else in it.
bool ReadHeaderBlock(TStream& Tar, int64_t Offset, TBlock& Block) {
  Tar.SetPosition(Offset);
  const int32_t Got = Tar.ReadAtMost(Block.data(), static_cast<int32_t>(TarBlock));
  if (Got == TarBlock) return true;
  if (IsZeroBlock(Block.data(), static_cast<size_t>(Got))) return false;
  RaiseTarInvalid();
}

// The offset after a member's data of Size bytes at DataOffset and their padding to a whole block;
// EZpTarInvalid when the stream ends before them.
int64_t EndOfData(int64_t StreamSize, int64_t DataOffset, int64_t Size) {
  if (Size < 0 || Size > StreamSize - DataOffset) RaiseTarInvalid();
  const int64_t Padded = RoundUpToBlock(Size);
  if (Padded > StreamSize - DataOffset) RaiseTarInvalid();
  return DataOffset + Padded;
}

// Size bytes of a member's data at Offset, read whole; the caller has bounded Size.
std::string ReadText(TStream& Tar, int64_t Offset, int64_t Size) {
  std::string Text(static_cast<size_t>(Size), '\0');
  Tar.SetPosition(Offset);
  if (Size > 0 && Tar.ReadAtMost(Text.data(), static_cast<int32_t>(Size)) != Size) RaiseTarInvalid();
  return Text;
}

// What reading the next record of an extended header found.
enum class TPaxRecord : uint8_t {
  Record,    // a record, with its key and value
  End,       // the text's end (NULs after the last record count as its end)
  Malformed  // text that does not split into "LENGTH KEY=VALUE\n" records, or a record without "="
};

// The next "LENGTH KEY=VALUE\n" record of an extended header's Text from Pos. GNU tar and bsdtar
// refuse a malformed one ("Malformed extended header"); here the member the header belongs to is
// listed as damaged, with what the records in front of the malformed one said, and fails alone.
TPaxRecord NextPaxRecord(std::string_view Text, size_t& Pos, std::string_view& Key, std::string_view& Value) {
  if (Pos >= Text.size() || IsZeroBlock(reinterpret_cast<const uint8_t*>(Text.data()) + Pos, Text.size() - Pos))
    return TPaxRecord::End;
  const size_t Space = Text.find(' ', Pos);
  int64_t Length = 0;
  if (Space == std::string_view::npos || !ParseDecimal(Text.substr(Pos, Space - Pos), Length))
    return TPaxRecord::Malformed;
  if (Length <= static_cast<int64_t>(Space - Pos) + 1 || Length > static_cast<int64_t>(Text.size() - Pos) ||
      Text[Pos + static_cast<size_t>(Length) - 1] != '\n')
    return TPaxRecord::Malformed;
  const std::string_view Record = Text.substr(Space + 1, Pos + static_cast<size_t>(Length) - Space - 2);
  const size_t Equals = Record.find('=');
  if (Equals == std::string_view::npos) return TPaxRecord::Malformed;
  Key = Record.substr(0, Equals);
  Value = Record.substr(Equals + 1);
  Pos += static_cast<size_t>(Length);
  return TPaxRecord::Record;
}

constexpr std::string_view SparsePrefix = "GNU.sparse.";

// What pax records (and GNU long-name members) say of a member in place of its header fields. An
// empty value withdraws the keyword, so the header's field counts again.
struct TPaxValues {
  std::optional<std::string> Path;
  std::optional<std::string> LinkPath;
  std::optional<int64_t> Size;
  std::optional<TZpTarTime> MTime;
  // A record that did not parse, or a time or owner that is no number: the members the records
  // are for fail as damaged, as GNU tar reports them ("Malformed extended header").
  bool Malformed = false;

  void Take(std::string_view Key, std::string_view Value) {
    if (Key == "path") {
      Path = Value.empty() ? std::nullopt : std::optional<std::string>(Value);
    } else if (Key == "linkpath") {
      LinkPath = Value.empty() ? std::nullopt : std::optional<std::string>(Value);
    } else if (Key == "size") {
      int64_t Number = 0;
      // The size places the next header: without it the archive cannot be read on.
      if (!Value.empty() && !ParseDecimal(Value, Number)) RaiseTarInvalid();
      Size = Value.empty() ? std::nullopt : std::optional<int64_t>(Number);
    } else if (Key == "mtime" || Key == "atime" || Key == "ctime") {
      // Only the modification time is kept; GNU tar checks all three.
      TZpTarTime Time;
      const bool Readable = ParsePaxTime(Value, Time);
      if (!Value.empty() && !Readable) Malformed = true;
      if (Key == "mtime") MTime = Readable ? std::optional<TZpTarTime>(Time) : std::nullopt;
    } else if (Key == "uid" || Key == "gid") {
      int64_t Number = 0;
      if (!Value.empty() && !(ParseDecimal(Value, Number) && IsOwnerId(Number))) Malformed = true;
    }
  }
  // Values of a member's own records over those of the global ones.
  void Over(const TPaxValues& Global) {
    if (!Path) Path = Global.Path;
    if (!LinkPath) LinkPath = Global.LinkPath;
    if (!Size) Size = Global.Size;
    if (!MTime) MTime = Global.MTime;
    Malformed = Malformed || Global.Malformed;
  }
};

// The GNU.sparse records of a member's pax header: which form its map has and what it is of.
struct TPaxSparse {
  bool Present = false;
  bool Unreadable = false;  // a value that should be a number and is not
  std::optional<int64_t> Major;
  std::optional<int64_t> Minor;
  std::optional<int64_t> RealSize;
  std::optional<std::string> Name;
  bool HasOffsets = false;  // GNU.sparse.offset and GNU.sparse.numbytes records
  bool HasMap = false;      // a GNU.sparse.map record
  int64_t TextOffset = 0;   // the header's text in the tar, where the map is read from again
  int64_t TextSize = 0;

  void Take(std::string_view Key, std::string_view Value) {
    if (Key.substr(0, SparsePrefix.size()) != SparsePrefix) return;
    Present = true;
    const std::string_view Field = Key.substr(SparsePrefix.size());
    const auto Number = [&](std::optional<int64_t>& Into) {
      int64_t N = 0;
      if (ParseDecimal(Value, N)) {
        Into = N;
      } else {
        Unreadable = true;
      }
    };
    if (Field == "major") {
      Number(Major);
    } else if (Field == "minor") {
      Number(Minor);
    } else if (Field == "size" || Field == "realsize") {
      Number(RealSize);
    } else if (Field == "name") {
      Name = std::string(Value);
    } else if (Field == "offset" || Field == "numbytes") {
      HasOffsets = true;
    } else if (Field == "map") {
      HasMap = true;
    }
  }

  TZpTarSparseMap Form() const {
    if (Unreadable || !RealSize) return TZpTarSparseMap::Unreadable;
    if (Major || Minor) return Major == 1 && Minor == 0 ? TZpTarSparseMap::Pax10 : TZpTarSparseMap::Unreadable;
    if (HasMap) return TZpTarSparseMap::Pax01;
    if (HasOffsets) return TZpTarSparseMap::Pax00;
    return TZpTarSparseMap::Unreadable;
  }
};

// What the headers before a member (long names, pax records) give it.
struct TPending {
  TPaxValues Pax;
  TPaxSparse Sparse;
  std::optional<std::string> LongName;
  std::optional<std::string> LongLink;
};

// Names and link targets: UTF-8 when the bytes are well-formed UTF-8 (as pax records should be, and
// most headers of today are), else 8-bit text in the system's code page as ZIP names without the
// UTF-8 flag, one character a byte, so that distinct byte strings stay distinct names.
String TarText(std::string_view Raw) {
  String Text;
  return TryUtf8ToString(Raw, Text) ? Text : DecodeEightBitName(Raw);
}

// The name of a member by its header alone: a ustar prefix (POSIX magic only: GNU tar keeps other
// values in that place) joined to the name field.
std::string HeaderName(const TBlock& Block) {
  std::string Name = TextField(Block, FieldName);
  if (std::equal(Block.begin() + FieldMagic.Offset, Block.begin() + FieldMagic.Offset + FieldMagic.Length, "ustar")) {
    const bool Star = std::equal(Block.begin() + FieldStarMagic.Offset, Block.end(), "tar");
    const std::string Prefix = TextField(FieldBytes(Block, FieldPrefix), Star ? StarPrefixLength : FieldPrefix.Length);
    if (!Prefix.empty()) Name = Prefix + "/" + Name;
  }
  return Name;
}

// What a type flag makes of a member, and whether the data its size field counts follow its header:
// links and devices carry none whatever that field says (hard links in old tars repeat the size of
// their target). Old GNU sparse members ('S') are files whose map the reader takes apart.
struct TTypeFlagEntry {
  char TypeFlag;
  TZpTarKind Kind;
  bool HasData;
};
constexpr TTypeFlagEntry TypeFlagTable[] = {
    {TypeRegular, TZpTarKind::File, true},
    {TypeOldRegular, TZpTarKind::File, true},
    {TypeContiguous, TZpTarKind::File, true},
    {TypeGnuSparse, TZpTarKind::File, true},
    {TypeDirectory, TZpTarKind::Folder, false},
    {TypeGnuDumpDir, TZpTarKind::Folder, true},  // the data are the dump's listing, skipped
    {TypeHardLink, TZpTarKind::Special, false},
    {TypeSymLink, TZpTarKind::Special, false},
    {TypeCharDevice, TZpTarKind::Special, false},
    {TypeBlockDevice, TZpTarKind::Special, false},
    {TypeFifo, TZpTarKind::Special, false},
    {TypeGnuMultiVolume, TZpTarKind::Special, true},  // a piece continued from another volume
    {TypeGnuNames, TZpTarKind::Special, true},
};

// The table's entry of TypeFlag; an unknown type is a regular file, as POSIX asks.
TTypeFlagEntry TypeFlagEntryOf(char TypeFlag) {
  for (const TTypeFlagEntry& Entry : TypeFlagTable)
    if (Entry.TypeFlag == TypeFlag) return Entry;
  return {TypeFlag, TZpTarKind::File, true};
}

// The listing's MS-DOS date and time of a member: the moment in local time, where they hold it
// (1980 to 2107; none otherwise).
void SetDosTime(TZpArchiveItem& Item, TZpTarTime Time) {
  TFileTime Utc = 0;
  TFileTime Local = 0;
  if (UnixTimeToFileTime(Time.Seconds, Time.Ticks, Utc) && FileTimeToLocalFileTime(Utc, Local))
    Item.SetLastModTimeAsDateTime(FileTimeToDateTime(Local));
}

// One region of a sparse member's content that the tar holds: Size bytes at Offset of the file.
struct TRegion {
  int64_t Offset = 0;
  int64_t Size = 0;
};

// Reads the regions of a member's map in stored order from where the map lies in the tar, so that
// no map is ever held whole; a member that is not sparse is one region of all its data. A map that
// cannot be read is EZpTarBadOp: the member fails, the archive stays readable.
class TSparseMapReader {
public:
  TSparseMapReader(TStream& Tar, const TZpTarItem& Item) : FTar(Tar), FItem(Item) {
    switch (Item.SparseMap()) {
      case TZpTarSparseMap::None:
      case TZpTarSparseMap::Pax10:
        break;
      case TZpTarSparseMap::OldGnu:
        FBlockOffset = Item.MapOffset();
        ReadMapBlock();
        FEntries = OldGnuSparseEntries;
        FEntryCount = OldGnuSparseEntryCount;
        FExtended = FBlock[OldGnuIsExtended] != 0;
        break;
      case TZpTarSparseMap::Pax00:
      case TZpTarSparseMap::Pax01:
        FText = ReadText(Tar, Item.MapOffset(), Item.MapSize());
        if (Item.SparseMap() == TZpTarSparseMap::Pax01) FindMapRecord();
        break;
      case TZpTarSparseMap::Unreadable:
        RaiseBadMember();
    }
  }

  // The next region; false after the last.
  bool Next(TRegion& Region) {
    if (FDone) return false;
    bool More = false;
    switch (FItem.SparseMap()) {
      case TZpTarSparseMap::None:
        Region = {0, FItem.DataSize()};
        More = FItem.DataSize() > 0;
        FDone = true;
        return More;
      case TZpTarSparseMap::OldGnu: More = NextOldGnu(Region); break;
      case TZpTarSparseMap::Pax00: More = NextPax00(Region); break;
      case TZpTarSparseMap::Pax01: More = NextPax01(Region); break;
      case TZpTarSparseMap::Pax10: More = NextPax10(Region); break;
      case TZpTarSparseMap::Unreadable: RaiseBadMember();
    }
    FDone = !More;
    return More;
  }

  // Bytes at the data's start that the map takes, padded to whole blocks (only a map of the 1.0
  // form lies there); known once Next has answered false.
  int64_t MapBytes() const { return FMapBytes; }

private:
  void ReadMapBlock() {
    FTar.SetPosition(FBlockOffset);
    if (FTar.ReadAtMost(FBlock.data(), static_cast<int32_t>(TarBlock)) != TarBlock) RaiseBadMember();
  }

  // Entries in the header, then in each extension block while the one before is flagged extended;
  // an entry whose size field is empty ends the map, as in GNU tar.
  bool NextOldGnu(TRegion& Region) {
    if (FIndex == FEntryCount) {
      if (!FExtended) return false;
      FBlockOffset += TarBlock;
      ReadMapBlock();
      FEntries = 0;
      FEntryCount = OldGnuExtensionEntryCount;
      FExtended = FBlock[OldGnuExtensionIsExtended] != 0;
      FIndex = 0;
    }
    const uint8_t* Entry = FBlock.data() + FEntries + static_cast<size_t>(FIndex) * OldGnuEntrySize;
    ++FIndex;
    if (Entry[12] == 0) return false;
    if (!ParseNumber(Entry, 12, Region.Offset) || !ParseNumber(Entry + 12, 12, Region.Size)) RaiseBadMember();
    return true;
  }

  // The next record of the header's text. A member whose text did not parse whole is listed as
  // damaged and never read this far (RequireReadableHeader refuses it first), so a malformed record
  // here is a stream that changed under us: the member fails.
  bool NextRecord(size_t& Pos, std::string_view& Key, std::string_view& Value) {
    switch (NextPaxRecord(FText, Pos, Key, Value)) {
      case TPaxRecord::Record: return true;
      case TPaxRecord::End: return false;
      case TPaxRecord::Malformed: break;
    }
    RaiseBadMember();
  }

  // Record pairs GNU.sparse.offset, GNU.sparse.numbytes, in this order.
  bool NextPax00(TRegion& Region) {
    std::string_view Key;
    std::string_view Value;
    std::optional<int64_t> Offset;
    while (NextRecord(FTextPos, Key, Value)) {
      int64_t N = 0;
      if (Key == "GNU.sparse.offset") {
        if (Offset || !ParseDecimal(Value, N)) RaiseBadMember();
        Offset = N;
      } else if (Key == "GNU.sparse.numbytes") {
        if (!Offset || !ParseDecimal(Value, N)) RaiseBadMember();
        Region = {*Offset, N};
        return true;
      }
    }
    if (Offset) RaiseBadMember();
    return false;
  }

  void FindMapRecord() {
    std::string_view Key;
    std::string_view Value;
    size_t Pos = 0;
    while (NextRecord(Pos, Key, Value))
      if (Key == "GNU.sparse.map") FMap = Value;
  }

  // "offset,size,offset,size..." of the GNU.sparse.map record.
  bool NextPax01(TRegion& Region) {
    if (FMap.empty()) return false;
    const auto Take = [this](int64_t& N) {
      const size_t Comma = FMap.find(',');
      if (!ParseDecimal(FMap.substr(0, Comma), N)) RaiseBadMember();
      FMap = Comma == std::string_view::npos ? std::string_view() : FMap.substr(Comma + 1);
      return Comma != std::string_view::npos;
    };
    if (!Take(Region.Offset)) RaiseBadMember();  // an offset without its size
    // A comma after the size promises another pair; an empty one is no number.
    if (Take(Region.Size) && FMap.empty()) RaiseBadMember();
    return true;
  }

  // Decimal lines at the data's start: the number of regions, then offset and size of each.
  bool NextPax10(TRegion& Region) {
    if (!FCount) FCount = MapNumber();
    if (*FCount == 0) {
      FMapBytes = RoundUpToBlock(FPos);
      if (FMapBytes > FItem.DataSize()) RaiseBadMember();
      return false;
    }
    --*FCount;
    Region.Offset = MapNumber();
    Region.Size = MapNumber();
    return true;
  }

  int64_t MapNumber() {
    std::string Digits;
    for (;;) {
      const char C = MapByte();
      if (C == '\n') break;
      // Nineteen digits hold every 63-bit value; more is no number of a map.
      if (Digits.size() == 19) RaiseBadMember();
      Digits.push_back(C);
    }
    int64_t N = 0;
    if (!ParseDecimal(Digits, N)) RaiseBadMember();
    return N;
  }

  // The next byte of the map at the data's start, read a block at a time, never past the data.
  char MapByte() {
    if (FPos >= FItem.DataSize()) RaiseBadMember();
    if (FPos - FBufferStart >= FBufferLength || FPos < FBufferStart) {
      FBufferStart = FPos;
      FBufferLength = static_cast<int32_t>(std::min<int64_t>(TarBlock, FItem.DataSize() - FPos));
      FTar.SetPosition(FItem.DataOffset() + FPos);
      if (FTar.ReadAtMost(FBlock.data(), FBufferLength) != FBufferLength) RaiseBadMember();
    }
    return static_cast<char>(FBlock[static_cast<size_t>(FPos++ - FBufferStart)]);
  }

  TStream& FTar;
  const TZpTarItem& FItem;
  bool FDone = false;
  int64_t FMapBytes = 0;
  TBlock FBlock{};
  // Old GNU: the block read last, where its entries begin, how many it has, the next one's index.
  int64_t FBlockOffset = 0;
  size_t FEntries = 0;
  int32_t FEntryCount = 0;
  int32_t FIndex = 0;
  bool FExtended = false;
  // Pax 0.0 and 0.1: the header's text, the next record, what is left of the map record.
  std::string FText;
  size_t FTextPos = 0;
  std::string_view FMap;
  // Pax 1.0: regions still to come, the next byte's place in the data, the bytes buffered.
  std::optional<int64_t> FCount;
  int64_t FPos = 0;
  int64_t FBufferStart = 0;
  int32_t FBufferLength = 0;
};

}  // namespace

struct TZpTarReader::TState {
  int64_t StreamSize = 0;
  TPaxValues Global;  // 'g' records: for every member after them
  TPending Pending;   // long names and 'x' records: for the next member only
};

void TZpTarReader::ReadDirectory(TZpArchiveList& List) {
  std::vector<std::unique_ptr<TZpTarItem>> Items;
  TState State;
  State.StreamSize = FTar.Size();
  TBlock Block{};
  for (int64_t Offset = 0;;) {
    if (!ReadHeaderBlock(FTar, Offset, Block) || IsZeroBlock(Block.data(), Block.size())) break;  // end blocks
    if (!IsTarHeaderBlock(Block.data())) RaiseTarInvalid();
    const char TypeFlag = static_cast<char>(Block[FieldTypeFlag]);
    int64_t Size = 0;
    if (!ParseNumber(Block, FieldSize, Size) || Size < 0) RaiseTarInvalid();
    const int64_t DataOffset = Offset + TarBlock;
    TPending& Pending = State.Pending;
    switch (TypeFlag) {
      case TypeGnuLongName:
      case TypeGnuLongLink: {
        if (Size > TarNameLimit) throw EZpTarBadFileName();
        Offset = EndOfData(State.StreamSize, DataOffset, Size);
        std::string Text = ReadText(FTar, DataOffset, Size);
        Text.resize(std::min(Text.size(), Text.find('\0')));
        (TypeFlag == TypeGnuLongName ? Pending.LongName : Pending.LongLink) = std::move(Text);
        continue;
      }
      case TypeExtended:
      case TypeSolarisExtended:
      case TypeGlobal: {
        if (Size > TarExtendedHeaderLimit) RaiseTarInvalid();
        Offset = EndOfData(State.StreamSize, DataOffset, Size);
        const std::string Text = ReadText(FTar, DataOffset, Size);
        TPaxValues& Values = TypeFlag == TypeGlobal ? State.Global : Pending.Pax;
        std::string_view Key;
        std::string_view Value;
        for (size_t Pos = 0;;) {
          const TPaxRecord Read = NextPaxRecord(Text, Pos, Key, Value);
          if (Read == TPaxRecord::End) break;
          // What follows a malformed record cannot be told apart; the header's size field still
          // places the next header, so only the members the records are for fail.
          if (Read == TPaxRecord::Malformed) {
            Values.Malformed = true;
            break;
          }
          Values.Take(Key, Value);
          if (TypeFlag != TypeGlobal) Pending.Sparse.Take(Key, Value);
        }
        if (TypeFlag != TypeGlobal && Pending.Sparse.Present) {
          Pending.Sparse.TextOffset = DataOffset;
          Pending.Sparse.TextSize = Size;
        }
        continue;
      }
      case TypeGnuVolumeLabel:
        // The name of the volume, not a member.
        Offset = EndOfData(State.StreamSize, DataOffset, Size);
        Pending = {};
        continue;
      default:
        break;
    }
    Items.push_back(ReadMember(State, Block, Offset, Size, Offset));
    Pending = {};
  }
  for (auto& Item : Items) List.Add(std::move(Item));
}

std::unique_ptr<TZpTarItem> TZpTarReader::ReadMember(const TState& State, const TBlock& Block, int64_t Offset,
                                                     int64_t Size, int64_t& NextOffset) {
  TPaxValues Pax = State.Pending.Pax;
  Pax.Over(State.Global);
  const TPaxSparse& Sparse = State.Pending.Sparse;

  auto Item = std::make_unique<TZpTarItem>();
  const char TypeFlag = static_cast<char>(Block[FieldTypeFlag]);
  Item->FTypeFlag = TypeFlag;
  const TTypeFlagEntry Type = TypeFlagEntryOf(TypeFlag);
  Item->FKind = Type.Kind;
  if (!Type.HasData) {
    Size = 0;
  } else if (Pax.Size) {
    Size = *Pax.Size;
  }
  int64_t DataOffset = Offset + TarBlock;
  int64_t RealSize = Size;

  std::string Name;
  if (TypeFlag == TypeGnuSparse) {
    // Old GNU sparse: the map's extension blocks come between the header and the data.
    Item->FSparseMap = ParseNumber(Block, OldGnuRealSize, RealSize) && RealSize >= 0 ? TZpTarSparseMap::OldGnu
                                                                                       : TZpTarSparseMap::Unreadable;
    Item->FMapOffset = Offset;
    for (bool Extended = Block[OldGnuIsExtended] != 0; Extended; DataOffset += TarBlock) {
      TBlock Extension;
      if (DataOffset > State.StreamSize - TarBlock) RaiseTarInvalid();
      FTar.SetPosition(DataOffset);
      if (FTar.ReadAtMost(Extension.data(), static_cast<int32_t>(TarBlock)) != TarBlock) RaiseTarInvalid();
      Extended = Extension[OldGnuExtensionIsExtended] != 0;
    }
  } else if (Sparse.Present && Item->FKind == TZpTarKind::File) {
    Item->FSparseMap = Sparse.Form();
    Item->FMapOffset = Sparse.TextOffset;
    Item->FMapSize = Sparse.TextSize;
    RealSize = Sparse.RealSize.value_or(Size);
    // The 0.1 and 1.0 forms name the member GNUSparseFile.N/... and keep the real name here.
    if (Sparse.Name) Name = *Sparse.Name;
  }
  if (Item->FSparseMap == TZpTarSparseMap::Unreadable) RealSize = Size;

  if (Name.empty()) Name = Pax.Path ? *Pax.Path : State.Pending.LongName ? *State.Pending.LongName : HeaderName(Block);
  // An empty name stays empty: the archive's loops fail that member by its position, and the
  // members after it are read as GNU tar reads them.
  if (static_cast<int64_t>(Name.size()) > TarNameLimit) throw EZpTarBadFileName();
  // A regular file whose name ends in "/" is a folder of an old tar, as GNU tar takes it. Like any
  // folder it carries no data, whatever its size field says (some tars stored the folder's own
  // size there): GNU tar and bsdtar read the next header right after it.
  if ((TypeFlag == TypeRegular || TypeFlag == TypeOldRegular || TypeFlag == TypeContiguous) &&
      Item->FSparseMap == TZpTarSparseMap::None && Name.ends_with('/')) {
    Item->FKind = TZpTarKind::Folder;
    Size = 0;
    RealSize = 0;
  }
  NextOffset = EndOfData(State.StreamSize, DataOffset, Size);
  const std::string LinkName =
      Pax.LinkPath ? *Pax.LinkPath : State.Pending.LongLink ? *State.Pending.LongLink : TextField(Block, FieldLinkName);

  Item->FDataOffset = DataOffset;
  Item->FDataSize = Size;
  Item->FLinkName = TarText(LinkName);
  Item->SetFileName(TarText(Name));
  Item->SetCompressedSize(Size);
  Item->SetUncompressedSize(RealSize);
  // The numbers every member header holds, read here whatever pax records say in their place, as
  // GNU tar reads them: one that is no number, or out of its type's range, damages the member.
  int64_t Mode = 0;
  int64_t Uid = 0;
  int64_t Gid = 0;
  int64_t MTime = 0;
  const bool Readable = ParseNumber(Block, FieldMode, Mode) && ParseNumber(Block, FieldUid, Uid) && IsOwnerId(Uid) &&
                        ParseNumber(Block, FieldGid, Gid) && IsOwnerId(Gid) && ParseNumber(Block, FieldMTime, MTime);
  Item->FHeaderDamaged = !Readable || Pax.Malformed;
  if (Item->FHeaderDamaged) return Item;  // listed by name and size, with no mode or time to trust
  Item->FMode = static_cast<uint32_t>(Mode & 07777);
  const uint32_t TypeBits = Item->IsDirectory() ? ZpModeDirectory : 0;
  Item->SetExternalFileAttributes(UnixModeToDosAttr(Item->FMode | TypeBits));
  Item->FModTime = Pax.MTime ? *Pax.MTime : TZpTarTime{MTime, 0};
  SetDosTime(*Item, Item->FModTime);
  return Item;
}

int64_t TZpTarReader::CheckedDataStart(const TZpTarItem& Item) {
  if (!Item.IsRegularFile()) RaiseBadMember();
  const int64_t RealSize = Item.UncompressedSize();
  TSparseMapReader Map(FTar, Item);
  TRegion Region;
  int64_t End = 0;
  int64_t Stored = 0;
  while (Map.Next(Region)) {
    // In ascending order and apart, inside the real size, and no more than the stored data hold.
    if (Region.Offset < End || Region.Size < 0 || Region.Size > RealSize || Region.Offset > RealSize - Region.Size ||
        Region.Size > Item.DataSize() - Stored)
      RaiseBadMember();
    End = Region.Offset + Region.Size;
    Stored += Region.Size;
  }
  if (Stored != Item.DataSize() - Map.MapBytes()) RaiseBadMember();
  return Item.DataOffset() + Map.MapBytes();
}

void TZpTarReader::CopyData(TZpArchive& Archive, const TZpTarItem& Item, int64_t DataStart, TStream& Out, THoles Holes) {
  static const std::array<uint8_t, CopyChunk> Zeros{};
  const int64_t RealSize = Item.UncompressedSize();
  std::vector<uint8_t> Buffer(static_cast<size_t>(std::clamp<int64_t>(Item.DataSize(), 1, CopyChunk)));
  int64_t Done = 0;  // bytes of the member's content behind us, holes included
  const auto Hole = [&](int64_t Count) {
    switch (Holes) {
      case THoles::Write:
        while (Count > 0) {
          const auto Chunk = static_cast<int32_t>(std::min<int64_t>(Count, CopyChunk));
          Out.WriteBuffer(Zeros.data(), Chunk);
          Count -= Chunk;
          Done += Chunk;
          Archive.DoInflateProgress(PercentOf(Done, RealSize));
        }
        return;
      case THoles::Extend:
        // The system fills the gap with zeros, and leaves it unwritten where it can.
        Out.SetSize(Done + Count);
        break;
      case THoles::Skip:
        break;
    }
    Done += Count;
    Archive.DoInflateProgress(PercentOf(Done, RealSize));
  };
  TSparseMapReader Map(FTar, Item);
  TRegion Region;
  int64_t In = DataStart;
  while (Map.Next(Region)) {
    if (Region.Offset > Done) Hole(Region.Offset - Done);
    for (int64_t Left = Region.Size; Left > 0;) {
      const auto Count = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Buffer.size()), Left));
      FTar.SetPosition(In);
      FTar.ReadBuffer(Buffer.data(), Count);
      Out.WriteBuffer(Buffer.data(), Count);
      In += Count;
      Left -= Count;
      Done += Count;
      Archive.DoInflateProgress(PercentOf(Done, RealSize));
    }
  }
  if (RealSize > Done) Hole(RealSize - Done);
}

void TZpTarReader::CopyMember(TZpArchive& Archive, const TZpTarItem& Item, TStream& Out) {
  RequireReadableHeader(Item);
  if (Item.IsDirectory()) return;
  const int64_t DataStart = CheckedDataStart(Item);
  CopyData(Archive, Item, DataStart, Out, THoles::Write);
}

void TZpTarReader::TestMember(TZpArchive& Archive, const TZpTarItem& Item) {
  // A tar keeps no checksum of the data; the test proves that all of it is there and that a
  // sparse map holds together. Folders, links and devices have no data to test.
  RequireReadableHeader(Item);
  if (!Item.IsRegularFile()) return;
  const int64_t DataStart = CheckedDataStart(Item);
  TZpBitBucketStream Sink(32768);
  CopyData(Archive, Item, DataStart, Sink, THoles::Skip);
}

void TZpTarReader::ExtractMember(TZpArchive& Archive, const TZpTarItem& Item, const String& NewName) {
  RequireReadableHeader(Item);
  if (Item.IsDirectory()) {
    ForceDirectoryPath(NewName);
    return;
  }
  // Checked before the file is made, so that a member that cannot be extracted leaves any file of
  // that name as it was.
  const int64_t DataStart = CheckedDataStart(Item);
  WriteExtractedFile(NewName, [&](TFileStream& Out) {
    CopyData(Archive, Item, DataStart, Out, THoles::Extend);
    TFileTime Time = 0;
    if (UnixTimeToFileTime(Item.ModTime().Seconds, Item.ModTime().Ticks, Time))
      SetFileLastWriteTime(Out.Handle(), Time);
  });
}

void WriteExtractedFile(const String& NewName, const std::function<void(TFileStream& Out)>& Produce) {
  try {
    TFileStream Out(NewName, fmCreate);
    Produce(Out);
  } catch (...) {
    RemoveFile(NewName);
    throw;
  }
}

void WriteExtractedFile(const String& NewName, TDateTime ModTime, const std::function<void(TStream& Out)>& Produce) {
  WriteExtractedFile(NewName, [&](TFileStream& Out) {
    Produce(Out);
    if (ModTime != 0.0) SetHandleModTime(Out.Handle(), ModTime);
  });
}

// --- The tar archive. ---

void TZpTarArchive::ReadArchiveDirectory() {
  FItemList->Clear();
  TZpTarReader(*FStream).ReadDirectory(*FItemList);
}

void TZpTarArchive::ExtractItemByIndex(int32_t Index, const String& NewName) {
  TZpTarReader(*FStream).ExtractMember(*this, static_cast<const TZpTarItem&>(*FItemList->Get(Index)), NewName);
}

void TZpTarArchive::ExtractItemToStreamByIndex(int32_t Index, TStream& aStream) {
  TZpTarReader(*FStream).CopyMember(*this, static_cast<const TZpTarItem&>(*FItemList->Get(Index)), aStream);
}

void TZpTarArchive::TestItemByIndex(int32_t Index) {
  TZpTarReader(*FStream).TestMember(*this, static_cast<const TZpTarItem&>(*FItemList->Get(Index)));
}

}  // namespace zp
