// The ZIP item: name decoding, Zip64 values and the record writers.
#include "archive/zip_item.h"

#include <algorithm>
#include <string_view>

#include "archive/charset.h"
#include "archive/crc32.h"
#include "archive/exceptions.h"
#include "archive/paths.h"
#include "archive/utils.h"
#include "platform/byte_order.h"
#include "platform/codepages.h"
#include "platform/exceptions.h"

namespace zp {
namespace {

std::string_view AsChars(const uint8_t* Data, size_t Size) { return {reinterpret_cast<const char*>(Data), Size}; }

// Every record aID of Extra: a block may carry an ID more than once.
void DeleteEvery(TZpExtraField& Extra, std::initializer_list<uint16_t> IDs) {
  for (const uint16_t ID : IDs)
    while (Extra.Has(ID)) Extra.Delete(ID);
}

// The records that spell out the entry's name another way than its header does.
constexpr std::initializer_list<uint16_t> NameRecordIDs = {ZpExtraUnicodePath, ZpExtraUnicodeName};

// A name that ends in a separator names a folder (IsDirectory).
bool NamesFolder(std::u16string_view Name) { return !Name.empty() && (Name.back() == u'/' || Name.back() == u'\\'); }

// Whether Name is the stored name Raw in another encoding: the same characters wherever both are
// ASCII, and each run of other characters standing where Raw has a run of bytes of 128 or more,
// whatever the length of either (a character of one encoding is several bytes of another).
bool SpellsSameName(std::u16string_view Name, std::string_view Raw) {
  size_t I = 0;
  size_t J = 0;
  while (I < Name.size() && J < Raw.size()) {
    const bool NameAscii = Name[I] < 0x80;
    if (NameAscii != (static_cast<uint8_t>(Raw[J]) < 0x80)) return false;
    if (NameAscii) {
      if (Name[I++] != static_cast<char16_t>(Raw[J++])) return false;
      continue;
    }
    while (I < Name.size() && Name[I] >= 0x80) ++I;
    while (J < Raw.size() && static_cast<uint8_t>(Raw[J]) >= 0x80) ++J;
  }
  return I == Name.size() && J == Raw.size();
}

bool IsAscii(std::u16string_view Text) {
  return std::all_of(Text.begin(), Text.end(), [](char16_t C) { return C < 128; });
}

}  // namespace

TZpZipItem::TZpZipItem() = default;

TZpZipItem::~TZpZipItem() = default;

TZpExtraField& TZpZipItem::LFHExtraField() const {
  if (!FLFHExtraField) FLFHExtraField = std::make_unique<TZpExtraField>();
  return *FLFHExtraField;
}

// ---------------------------------------------------------------------------------------------
// Reading

String TZpZipItem::DecodeName() const {
  const std::string& Raw = FItemInfo.RawFileName();
  TZpExtraField& Extra = FItemInfo.ExtraField();
  // The record reader's decoding of the bytes just read, made here rather than through the
  // record, which decodes its own copy only when someone asks for it.
  const auto Recorded = [&Raw] { return DecodeRecordName(Raw); };

  if (FItemInfo.IsUTF8() || DetectNameCharset(Raw) == ncUtf8) return Utf8ToString(Raw);

  // The header's own name, by the code pages. MS-DOS hosts store names in their OEM code page,
  // one character a byte.
  const String Header = [&] {
    if (GetACP() == GetOEMCP()) return Recorded();
    if (HostOS() != ZpHostMsDos && !IsLikelyOemName(Raw)) return Recorded();
    return Raw.empty() ? String() : OemToChar(Raw);
  }();

  // A name record stands for the header's name only where it names the same kind of entry: a name
  // that a record turns into a folder would drop the entry's data, one that it turns into a file
  // would write a folder's. The header's name holds otherwise, as other readers have it.
  const auto SameKind = [&Header](std::u16string_view Name) { return NamesFolder(Name) == NamesFolder(Header); };

  // Info-ZIP Unicode Path: version 1, then the CRC-32 of the header name it stands for, so that a
  // record left behind by a tool that renamed the entry is not believed.
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  if (Extra.Get(ZpExtraUnicodePath, Data, Size) && Size >= 7 && Data[0] == 1 &&
      LoadLE32(Data + 1) == Crc32OfBytes(StringToAnsi(Recorded()))) {
    String Name = Utf8ToString(AsChars(Data + 5, Size - 5u));
    if (SameKind(Name)) return Name;
  }

  // "NUCX" record: signature, code unit count N, then exactly N UTF-16LE code units. It carries no
  // check of its own, so it must spell the header's very name: another name would take the place
  // of an entry of that name.
  if (Extra.Get(ZpExtraUnicodeName, Data, Size) && Size > 10 && LoadLE32(Data) == ZpUnicodeNameSignature) {
    const uint64_t Units = LoadLE32(Data + 4);
    if (2 * Units == static_cast<uint64_t>(Size) - 8) {
      String Name(static_cast<size_t>(Units), u'\0');
      for (size_t I = 0; I < Name.size(); ++I)
        Name[I] = static_cast<char16_t>(LoadLE16(Data + 8 + 2 * I));
      if (SameKind(Name) && SpellsSameName(Name, Raw)) return Name;
    }
  }
  return Header;
}

void TZpZipItem::LoadFromStream(TStream& Stream) {
  FItemInfo.LoadFromStream(Stream);
  FFileName = DecodeName();

  FUncompressedSize = FItemInfo.UncompressedSize();
  FCompressedSize = FItemInfo.CompressedSize();
  FRelativeOffset = FItemInfo.RelativeOffset();
  FDiskNumberStart = FItemInfo.DiskNumberStart();

  // Only the escaped fields travel in the Zip64 record, in this fixed order; a record too short
  // for the values it must hold is a read error.
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  if (FItemInfo.ExtraField().Get(ZpExtraZip64, Data, Size)) {
    const std::vector<uint8_t> Copy(Data, Data + Size);
    TZpFieldReader R(Copy, RaiseStreamReadError);
    if (FItemInfo.UncompressedSize() == 0xFFFFFFFFu) FUncompressedSize = R.ReadInt64LE();
    if (FItemInfo.CompressedSize() == 0xFFFFFFFFu) FCompressedSize = R.ReadInt64LE();
    if (FItemInfo.RelativeOffset() == 0xFFFFFFFFu) FRelativeOffset = R.ReadInt64LE();
    if (FItemInfo.DiskNumberStart() == 0xFFFF) FDiskNumberStart = R.ReadUInt32LE();
  }

  DeriveDiskFileName();
  FAction = aaNone;
  FTagged = false;
  FHasStoredData = true;
}

// ---------------------------------------------------------------------------------------------
// State a save puts back

TZpZipItem::TSavedState TZpZipItem::SaveState() const {
  TSavedState State;
  State.Action = FAction;
  State.HasStoredData = FHasStoredData;
  State.VersionMadeBy = FItemInfo.VersionMadeBy();
  State.VersionNeeded = FItemInfo.VersionNeededToExtract();
  State.Flags = FItemInfo.GeneralPurposeBitFlag();
  State.Method = FItemInfo.CompressionMethod();
  State.Time = FItemInfo.LastModFileTime();
  State.Date = FItemInfo.LastModFileDate();
  State.CRC32 = FItemInfo.CRC32();
  State.RecordCompressedSize = FItemInfo.CompressedSize();
  State.RecordUncompressedSize = FItemInfo.UncompressedSize();
  State.RecordOffset = FItemInfo.RelativeOffset();
  State.RecordDisk = FItemInfo.DiskNumberStart();
  State.InternalAttributes = FItemInfo.InternalFileAttributes();
  State.ExternalAttributes = FItemInfo.ExternalFileAttributes();
  State.CompressedSize = FCompressedSize;
  State.UncompressedSize = FUncompressedSize;
  State.RelativeOffset = FRelativeOffset;
  State.DiskNumberStart = FDiskNumberStart;
  State.Extra = FItemInfo.ExtraField().Buffer();
  if (FLFHExtraField) State.LocalExtra = FLFHExtraField->Buffer();
  return State;
}

void TZpZipItem::RestoreState(TSavedState& State) noexcept {
  // The fields themselves, not their writers, which would rebuild the Zip64 record.
  FAction = State.Action;
  FHasStoredData = State.HasStoredData;
  FItemInfo.SetVersionMadeBy(State.VersionMadeBy);
  FItemInfo.SetVersionNeededToExtract(State.VersionNeeded);
  FItemInfo.SetGeneralPurposeBitFlag(State.Flags);
  FItemInfo.SetCompressionMethod(State.Method);
  FItemInfo.SetLastModFileTime(State.Time);
  FItemInfo.SetLastModFileDate(State.Date);
  FItemInfo.SetCRC32(State.CRC32);
  FItemInfo.SetCompressedSize(State.RecordCompressedSize);
  FItemInfo.SetUncompressedSize(State.RecordUncompressedSize);
  FItemInfo.SetRelativeOffset(State.RecordOffset);
  FItemInfo.SetDiskNumberStart(State.RecordDisk);
  FItemInfo.SetInternalFileAttributes(State.InternalAttributes);
  FItemInfo.SetExternalFileAttributes(State.ExternalAttributes);
  FCompressedSize = State.CompressedSize;
  FUncompressedSize = State.UncompressedSize;
  FRelativeOffset = State.RelativeOffset;
  FDiskNumberStart = State.DiskNumberStart;
  FItemInfo.ExtraField().SwapBuffer(State.Extra);
  // A local extra field made during the save held nothing before it.
  if (FLFHExtraField) FLFHExtraField->SwapBuffer(State.LocalExtra);
}

// ---------------------------------------------------------------------------------------------
// Attributes

bool TZpZipItem::IsDirectory() const {
  if (NamesFolder(FileName())) return true;
  // The folder attribute alone does not make a folder of an entry that holds data: it is a file
  // whatever its attributes say, so that its data are never dropped.
  return (ExternalFileAttributes() & FILE_ATTR_DIRECTORY) != 0 && CompressedSize() == 0 && UncompressedSize() == 0;
}

int32_t TZpZipItem::NativeFileAttributes() const {
  const uint32_t Attributes = ExternalFileAttributes();
  if (HostOS() == ZpHostUnix || Attributes > 0x1FFFF) return static_cast<int32_t>(UnixModeToDosAttr(Attributes >> 16));
  return static_cast<int32_t>(Attributes & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Writers of the record's fields

void TZpZipItem::SetCompressionMethod(uint8_t Value) {
  FItemInfo.SetCompressionMethod(Value);
  UpdateVersionNeeded();
}

void TZpZipItem::SetGeneralPurposeBitFlag(uint16_t Value) {
  FItemInfo.SetGeneralPurposeBitFlag(Value);
  UpdateVersionNeeded();
}

void TZpZipItem::SetCompressedSize(int64_t Value) {
  FCompressedSize = Value;
  FItemInfo.SetCompressedSize(Zip64Field32(Value));
  UpdateZip64ExtraField();
}

void TZpZipItem::SetUncompressedSize(int64_t Value) {
  FUncompressedSize = Value;
  FItemInfo.SetUncompressedSize(Zip64Field32(Value));
  UpdateZip64ExtraField();
}

void TZpZipItem::SetRelativeOffset(int64_t Value) {
  FRelativeOffset = Value;
  FItemInfo.SetRelativeOffset(Zip64Field32(Value));
  UpdateZip64ExtraField();
}

void TZpZipItem::SetDiskNumberStart(uint32_t Value) {
  FDiskNumberStart = Value;
  FItemInfo.SetDiskNumberStart(Zip64Field16(Value));
  UpdateZip64ExtraField();
}

void TZpZipItem::UpdateZip64ExtraField() {
  // The narrow fields follow the full-width values first: a record read with escapes that its
  // values never needed (forced Zip64) would otherwise keep 0xFFFFFFFF while the body below,
  // which holds only the values that need it, drops the Zip64 record that explained them.
  FItemInfo.SetUncompressedSize(Zip64Field32(FUncompressedSize));
  FItemInfo.SetCompressedSize(Zip64Field32(FCompressedSize));
  FItemInfo.SetRelativeOffset(Zip64Field32(FRelativeOffset));
  FItemInfo.SetDiskNumberStart(Zip64Field16(FDiskNumberStart));

  TZpFieldWriter Body;
  if (FUncompressedSize >= 0xFFFFFFFFll) Body.WriteInt64LE(FUncompressedSize);
  if (FCompressedSize >= 0xFFFFFFFFll) Body.WriteInt64LE(FCompressedSize);
  if (FRelativeOffset >= 0xFFFFFFFFll) Body.WriteInt64LE(FRelativeOffset);
  if (FDiskNumberStart >= 0xFFFF) Body.WriteUInt32LE(FDiskNumberStart);

  TZpExtraField& Extra = FItemInfo.ExtraField();
  const bool Had = Extra.Has(ZpExtraZip64);
  const bool Needs = Body.Size() > 0;
  if (Needs)
    Extra.Put(ZpExtraZip64, Body.Bytes());
  else
    Extra.Delete(ZpExtraZip64);
  if (Had != Needs) UpdateVersionNeeded();
}

void TZpZipItem::UpdateVersionNeeded() {
  uint16_t Needed = 10;
  if (FItemInfo.ExtraField().Has(ZpExtraZip64))
    Needed = ZpVersionNeededZip64;
  else if (IsDirectory() || IsEncrypted() || CompressionMethod() > cmImploded)
    Needed = 20;
  SetVersionNeededToExtract(Needed);
  const uint16_t Made = std::max<uint16_t>(20, Needed);
  SetVersionMadeBy(static_cast<uint16_t>((VersionMadeBy() & 0xFF00) | Made));
}

void TZpZipItem::SetFileName(const String& Value) {
  TZpArchiveItem::SetFileName(Value);
  // One encoding that the flags state: UTF-8 with bit 11 for any name beyond plain ASCII, which is
  // what readers expect, whatever the host, and for a comment that the ANSI code page cannot hold.
  // The host, the versions and the attributes describe the file and stay as they are.
  const bool Ascii = IsAscii(Value);
  FItemInfo.SetTextsUTF8(!Ascii || FItemInfo.CommentNeedsUTF8());
  FItemInfo.SetFileName(Value);
  // Records that spell the name out another way would now describe the old one.
  TZpExtraField& Extra = FItemInfo.ExtraField();
  DeleteEvery(Extra, NameRecordIDs);
  // An Info-ZIP Unicode Path record repeats a name beyond ASCII for readers that go by it, and
  // gives the entry an extra field on both headers: Info-ZIP's unzip reads the UTF-8 name of an
  // MS-DOS entry alike on both only when both carry one.
  const std::string Utf8 = FItemInfo.StoredFileName();
  if (!Ascii && Utf8.size() <= 0xFFFF - 5) {
    TZpFieldWriter Record;
    Record.WriteUInt8(1);  // version
    Record.WriteUInt32LE(Crc32OfBytes(Utf8));
    Record.WriteBytes(Utf8);
    Extra.Put(ZpExtraUnicodePath, Record.Bytes());
  }
}

void TZpZipItem::SetFileComment(const String& Value) {
  FItemInfo.SetFileComment(Value);
  if (FItemInfo.IsUTF8() || !FItemInfo.CommentNeedsUTF8()) return;
  // The name follows the flag: an ASCII name reads the same in UTF-8, any other is stored anew.
  const String Name = FileName();
  if (IsAscii(Name))
    FItemInfo.SetTextsUTF8(true);
  else
    SetFileName(Name);
}

void TZpZipItem::DropFileTimeRecords() {
  DeleteEvery(FItemInfo.ExtraField(), ZpFileTimeExtraIDs);
  DeleteEvery(LFHExtraField(), ZpFileTimeExtraIDs);
}

// ---------------------------------------------------------------------------------------------
// Record writers

void TZpZipItem::WriteLocalHeader(TStream& Stream) const {
  TZpZipLocalFileHeader Header;
  Header.SetVersionNeededToExtract(VersionNeededToExtract());
  Header.SetGeneralPurposeBitFlag(GeneralPurposeBitFlag());
  Header.SetCompressionMethod(CompressionMethod());
  Header.SetLastModFileTime(LastModFileTime());
  Header.SetLastModFileDate(LastModFileDate());
  Header.SetCRC32(CRC32());
  // The very bytes of the central record, so that both headers always name the entry alike.
  Header.SetFileNameBytes(FItemInfo.StoredFileName());

  TZpExtraField& Extra = Header.ExtraField();
  Extra.Assign(LFHExtraField());
  // A name as read keeps the local header's own name records; a name set since carries the
  // central record's.
  if (!FItemInfo.FileNameHoldsBytes()) {
    DeleteEvery(Extra, NameRecordIDs);
    Extra.CloneFrom(FItemInfo.ExtraField(), ZpExtraUnicodePath);
  }

  // The local Zip64 record holds both sizes or nothing; never the offset or the disk.
  const int64_t Compressed = CompressedSize();
  const int64_t Uncompressed = UncompressedSize();
  if (Compressed < 0xFFFFFFFFll && Uncompressed < 0xFFFFFFFFll) {
    Header.SetCompressedSize(static_cast<uint32_t>(Compressed));
    Header.SetUncompressedSize(static_cast<uint32_t>(Uncompressed));
    Extra.Delete(ZpExtraZip64);
  } else {
    Header.SetCompressedSize(0xFFFFFFFFu);
    Header.SetUncompressedSize(0xFFFFFFFFu);
    TZpFieldWriter Body;
    Body.WriteInt64LE(Uncompressed);
    Body.WriteInt64LE(Compressed);
    Extra.Put(ZpExtraZip64, Body.Bytes());
  }
  Header.SaveToStream(Stream);
}

void TZpZipItem::WriteCentralRecord(TStream& Stream) const { FItemInfo.SaveToStream(Stream); }

void TZpZipItem::WriteDataDescriptor(TStream& Stream) const {
  TZpZipDataDescriptor Descriptor;
  Descriptor.SetCRC32(CRC32());
  Descriptor.SetCompressedSize(CompressedSize());
  Descriptor.SetUncompressedSize(UncompressedSize());
  Descriptor.SaveToStream(Stream);
}

}  // namespace zp
