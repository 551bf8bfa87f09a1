// The tar reader and the read-only tar archive.
#include "components/tar_archive.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/paths.h"
#include "archive/utils.h"
#include "components/pack_signatures.h"
#include "platform/files.h"
#include "unzip/bit_bucket.h"

namespace zp {

namespace {

constexpr int64_t TarBlock = 512;
// Longest name or link a GNU long-name member or a pax record may give; more is refused.
constexpr int64_t TarLongNameLimit = 32768;
constexpr int32_t CopyChunk = 1 << 16;

[[noreturn]] void RaiseTarInvalid() { throw EZpTarInvalid(); }

// Header fields (POSIX ustar; GNU tar keeps the same places for these).
struct TTarField {
  size_t Offset;
  size_t Length;
};
constexpr TTarField FieldName{0, 100};
constexpr TTarField FieldMode{100, 8};
constexpr TTarField FieldSize{124, 12};
constexpr TTarField FieldMTime{136, 12};
constexpr size_t FieldTypeFlag = 156;
constexpr TTarField FieldLinkName{157, 100};
constexpr TTarField FieldMagic{257, 8};
constexpr TTarField FieldPrefix{345, 155};

using TBlock = std::array<uint8_t, TarBlock>;

std::string TextField(const TBlock& Block, TTarField Field) {
  const auto* Begin = reinterpret_cast<const char*>(Block.data() + Field.Offset);
  return std::string(Begin, std::find(Begin, Begin + Field.Length, '\0'));
}

// A numeric field: octal digits (blanks and NULs around them), or GNU's base-256 form with the
// high bit of the first byte set. Negative or unreadable values are refused.
int64_t NumberField(const TBlock& Block, TTarField Field) {
  const uint8_t* P = Block.data() + Field.Offset;
  if (P[0] & 0x80) {
    if (P[0] != 0x80) RaiseTarInvalid();  // negative, or more than 63 bits
    int64_t Value = 0;
    for (size_t I = 1; I < Field.Length; ++I) {
      if (Value > (INT64_MAX >> 8)) RaiseTarInvalid();
      Value = (Value << 8) | P[I];
    }
    return Value;
  }
  size_t I = 0;
  while (I < Field.Length && P[I] == ' ') ++I;
  int64_t Value = 0;
  for (; I < Field.Length && P[I] >= '0' && P[I] <= '7'; ++I) {
    if (Value > (INT64_MAX >> 3)) RaiseTarInvalid();
    Value = Value * 8 + (P[I] - '0');
  }
  for (; I < Field.Length; ++I)
    if (P[I] != ' ' && P[I] != '\0') RaiseTarInvalid();
  return Value;
}

int64_t RoundUpToBlock(int64_t Size) { return (Size + TarBlock - 1) / TarBlock * TarBlock; }

// Reads a whole block at Offset; false at the stream's end exactly, EZpTarInvalid inside a block.
bool ReadBlock(TStream& Tar, int64_t Offset, TBlock& Block) {
  Tar.SetPosition(Offset);
  const int32_t Got = Tar.ReadAtMost(Block.data(), static_cast<int32_t>(TarBlock));
  if (Got == 0) return false;
  if (Got < TarBlock) RaiseTarInvalid();
  return true;
}

// The data of a GNU long-name or pax member, read whole (bounded by TarLongNameLimit).
std::string ReadMemberText(TStream& Tar, int64_t Offset, int64_t Size) {
  if (Size > TarLongNameLimit) throw EZpTarBadFileName();
  std::string Text(static_cast<size_t>(Size), '\0');
  Tar.SetPosition(Offset);
  if (Size > 0) Tar.ReadBuffer(Text.data(), static_cast<int32_t>(Size));
  return Text;
}

// Records "LENGTH KEY=VALUE\n" of a pax extended header: only the path, the link path and the size
// matter here.
void ParsePaxRecords(const std::string& Text, std::string& Path, std::string& LinkPath, int64_t& Size) {
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t Space = Text.find(' ', Pos);
    if (Space == std::string::npos) RaiseTarInvalid();
    int64_t Length = 0;
    for (size_t I = Pos; I < Space; ++I) {
      if (Text[I] < '0' || Text[I] > '9' || Length > TarLongNameLimit) RaiseTarInvalid();
      Length = Length * 10 + (Text[I] - '0');
    }
    if (Length <= static_cast<int64_t>(Space - Pos) || Pos + static_cast<size_t>(Length) > Text.size() ||
        Text[Pos + static_cast<size_t>(Length) - 1] != '\n')
      RaiseTarInvalid();
    const std::string Record = Text.substr(Space + 1, Pos + static_cast<size_t>(Length) - Space - 2);
    const size_t Equals = Record.find('=');
    if (Equals != std::string::npos) {
      const std::string Key = Record.substr(0, Equals);
      const std::string Value = Record.substr(Equals + 1);
      if (Key == "path") Path = Value;
      if (Key == "linkpath") LinkPath = Value;
      if (Key == "size") {
        Size = 0;
        for (char C : Value) {
          if (C < '0' || C > '9' || Size > (INT64_MAX - 9) / 10) RaiseTarInvalid();
          Size = Size * 10 + (C - '0');
        }
      }
    }
    Pos += static_cast<size_t>(Length);
  }
}

}  // namespace

void TZpTarReader::ReadDirectory(TZpArchiveList& List) {
  std::vector<std::unique_ptr<TZpTarItem>> Items;
  const int64_t StreamSize = FTar.Size();
  int64_t Offset = 0;
  // Values that a GNU long-name member or a pax header gives the member that follows.
  std::string LongName, LongLink;
  int64_t PaxSize = -1;
  TBlock Block{};
  while (ReadBlock(FTar, Offset, Block)) {
    if (std::all_of(Block.begin(), Block.end(), [](uint8_t B) { return B == 0; })) break;  // end blocks
    if (!IsTarHeaderBlock(Block.data())) RaiseTarInvalid();
    const char TypeFlag = static_cast<char>(Block[FieldTypeFlag]);
    int64_t Size = NumberField(Block, FieldSize);
    const int64_t DataOffset = Offset + TarBlock;
    if (TypeFlag == 'x' || TypeFlag == 'g' || TypeFlag == 'L' || TypeFlag == 'K') {
      if (Size > StreamSize - DataOffset) RaiseTarInvalid();
      if (TypeFlag == 'L' || TypeFlag == 'K') {
        std::string Text = ReadMemberText(FTar, DataOffset, Size);
        Text.resize(std::min(Text.size(), Text.find('\0')));
        (TypeFlag == 'L' ? LongName : LongLink) = std::move(Text);
      } else if (TypeFlag == 'x') {
        ParsePaxRecords(ReadMemberText(FTar, DataOffset, Size), LongName, LongLink, PaxSize);
      }
      Offset = DataOffset + RoundUpToBlock(Size);
      continue;
    }
    if (PaxSize >= 0) Size = PaxSize;
    // Folders, links and devices carry no data whatever their size field says (hard links in old
    // tars repeat the size of their target).
    const bool HasData = TypeFlag == '0' || TypeFlag == '\0' || TypeFlag == '7' || TypeFlag == 'S';
    if (!HasData) Size = 0;
    if (Size > StreamSize - DataOffset) RaiseTarInvalid();

    std::string Name = TextField(Block, FieldName);
    // The ustar prefix (POSIX magic only: GNU tar keeps other values in that place).
    if (std::equal(Block.begin() + FieldMagic.Offset, Block.begin() + FieldMagic.Offset + 6, "ustar\0")) {
      const std::string Prefix = TextField(Block, FieldPrefix);
      if (!Prefix.empty()) Name = Prefix + "/" + Name;
    }
    if (!LongName.empty()) Name = LongName;
    if (Name.empty()) RaiseTarInvalid();

    auto Item = std::make_unique<TZpTarItem>();
    Item->FTypeFlag = TypeFlag;
    Item->FDataOffset = DataOffset;
    Item->FMode = static_cast<uint32_t>(NumberField(Block, FieldMode) & 07777);
    Item->FLinkName = Utf8ToString(LongLink.empty() ? TextField(Block, FieldLinkName) : LongLink);
    Item->SetFileName(Utf8ToString(Name));
    Item->SetCompressedSize(Size);
    Item->SetUncompressedSize(Size);
    const int64_t MTime = NumberField(Block, FieldMTime);
    Item->SetLastModTimeAsDateTime(UnixTimeToDateTime(static_cast<int32_t>(std::min<int64_t>(MTime, INT32_MAX))));
    const uint32_t TypeBits = Item->IsDirectory() ? ZpModeDirectory : 0;
    Item->SetExternalFileAttributes(UnixModeToDosAttr(Item->FMode | TypeBits));
    Items.push_back(std::move(Item));

    LongName.clear();
    LongLink.clear();
    PaxSize = -1;
    Offset = DataOffset + RoundUpToBlock(Size);
  }
  for (auto& Item : Items) List.Add(std::move(Item));
}

void TZpTarReader::CopyMember(TZpArchive& Archive, const TZpTarItem& Item, TStream& Out) {
  if (Item.IsDirectory()) return;
  if (!Item.IsRegularFile()) throw EZpTarBadOp();
  std::vector<uint8_t> Buffer(static_cast<size_t>(std::min<int64_t>(CopyChunk, std::max<int64_t>(Item.UncompressedSize(), 1))));
  FTar.SetPosition(Item.DataOffset());
  const int64_t Total = Item.UncompressedSize();
  for (int64_t Done = 0; Done < Total;) {
    const auto Count = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Buffer.size()), Total - Done));
    FTar.ReadBuffer(Buffer.data(), Count);
    Out.WriteBuffer(Buffer.data(), Count);
    Done += Count;
    Archive.DoInflateProgress(PercentOf(Done, Total));
  }
}

void TZpTarReader::ExtractMember(TZpArchive& Archive, const TZpTarItem& Item, const String& NewName) {
  if (Item.IsDirectory()) {
    ForceDirectoryPath(NewName);
    return;
  }
  if (!Item.IsRegularFile()) throw EZpTarBadOp();
  WriteExtractedFile(NewName, Item.LastModTimeAsDateTime(), [&](TStream& Out) { CopyMember(Archive, Item, Out); });
}

void WriteExtractedFile(const String& NewName, TDateTime ModTime, const std::function<void(TStream& Out)>& Produce) {
  try {
    TFileStream Out(NewName, fmCreate);
    Produce(Out);
    if (ModTime != 0.0) SetHandleModTime(Out.Handle(), ModTime);
  } catch (...) {
    RemoveFile(NewName);
    throw;
  }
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
  // A tar keeps no checksum of the data; the test proves that all of it is there. Links and
  // devices have no data to test.
  const auto& Item = static_cast<const TZpTarItem&>(*FItemList->Get(Index));
  if (!Item.IsRegularFile()) return;
  TZpBitBucketStream Sink(32768);
  TZpTarReader(*FStream).CopyMember(*this, Item, Sink);
}

}  // namespace zp
