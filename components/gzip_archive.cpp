// The gzip archive: member headers, Inflate, and each trailer's CRC-32 and size.
#include "components/gzip_archive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "archive/crc32.h"
#include "archive/exceptions.h"
#include "archive/utils.h"
#include "archive/zip_records.h"
#include "platform/byte_order.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "unzip/inflate.h"
#include "unzip/inflate_options.h"

namespace zp {

namespace {

// RFC 1952 section 2.3.1: the member header.
constexpr uint8_t MagicId1 = 0x1F;
constexpr uint8_t MagicId2 = 0x8B;
constexpr uint8_t MethodDeflate = 8;
constexpr int32_t FixedHeaderSize = 10;  // ID1 ID2 CM FLG MTIME(4) XFL OS
constexpr uint8_t FlagHeaderCRC = 0x02;
constexpr uint8_t FlagExtra = 0x04;
constexpr uint8_t FlagName = 0x08;
constexpr uint8_t FlagComment = 0x10;
constexpr uint8_t FlagReserved = 0xE0;  // FTEXT (0x01) says nothing we use
constexpr int32_t TrailerSize = 8;      // CRC-32, then ISIZE (the size modulo 2^32)
// Characters at the end of FNAME kept for the item's name, which is its last component; the rest
// of a longer field is read and checked only.
constexpr size_t NameLimit = 4096;

[[noreturn]] void RaiseGzipInvalid() { throw EZpGzipInvalid(); }

// Reads a member header from where its stream stands, a block at a time, and runs the CRC-32 over
// every byte taken, for the FHCRC check. A field of any length (FNAME and FCOMMENT end only at
// their zero byte) costs one pass over its bytes. Reading past the header is harmless: the caller
// places the stream at the data afterwards.
//
// Invariant: FBlock[FPos, FEnd) holds the bytes read from the stream and not yet taken; FTaken
// counts the bytes taken so far.
class THeaderReader {
public:
  explicit THeaderReader(TStream& Stream) : FStream(Stream) {}

  // Exactly Count bytes, or EZpGzipInvalid.
  void Take(uint8_t* Buffer, size_t Count) {
    while (Count > 0) {
      const std::span<const uint8_t> Chunk = Ahead(Count);
      std::memcpy(Buffer, Chunk.data(), Chunk.size());
      Buffer += Chunk.size();
      Count -= Chunk.size();
    }
  }
  void Skip(size_t Count) {
    while (Count > 0) Count -= Ahead(Count).size();
  }
  // A zero-terminated field: the bytes before its zero, of which the last Limit are put in Tail
  // (when given).
  void TakeZeroTerminated(std::string* Tail, size_t Limit) {
    for (;;) {
      const std::span<const uint8_t> Chunk = Ahead(SIZE_MAX, /*UpToZero=*/true);
      const bool Ends = Chunk.back() == 0;
      if (Tail) {
        Tail->append(reinterpret_cast<const char*>(Chunk.data()), Chunk.size() - (Ends ? 1 : 0));
        // Trimmed in steps of at least Limit bytes, so a field of any length costs linear time.
        if (Tail->size() > 2 * Limit || (Ends && Tail->size() > Limit)) Tail->erase(0, Tail->size() - Limit);
      }
      if (Ends) return;
    }
  }
  // The finished CRC-32 of the bytes taken so far.
  uint32_t CRC() const { return ~FCRC; }
  int64_t Taken() const { return FTaken; }

private:
  // Most headers are a few dozen bytes: the first block is small, and each refill doubles it up to
  // the largest, so a long field still moves in large blocks.
  static constexpr size_t FirstBlockSize = 256;
  static constexpr size_t LargestBlockSize = 64 * 1024;

  // Takes up to Count bytes (with UpToZero: up to and including the first zero byte) from the
  // block, refilling it first when it is empty; never an empty span: EZpGzipInvalid at the end.
  std::span<const uint8_t> Ahead(size_t Count, bool UpToZero = false) {
    if (FPos == FEnd) {
      FBlock.resize(FBlock.empty() ? FirstBlockSize : std::min(2 * FBlock.size(), LargestBlockSize));
      FPos = 0;
      FEnd = static_cast<size_t>(std::max(FStream.Read(FBlock.data(), static_cast<int32_t>(FBlock.size())), 0));
      if (FEnd == 0) RaiseGzipInvalid();
    }
    size_t N = std::min(Count, FEnd - FPos);
    if (UpToZero) {
      const auto* Zero = static_cast<const uint8_t*>(std::memchr(FBlock.data() + FPos, 0, N));
      if (Zero) N = static_cast<size_t>(Zero - (FBlock.data() + FPos)) + 1;
    }
    const std::span<const uint8_t> Chunk(FBlock.data() + FPos, N);
    UpdateCrc32(FCRC, Chunk);
    FPos += N;
    FTaken += static_cast<int64_t>(N);
    return Chunk;
  }

  TStream& FStream;
  std::vector<uint8_t> FBlock;
  size_t FPos = 0;
  size_t FEnd = 0;
  int64_t FTaken = 0;
  uint32_t FCRC = 0xFFFFFFFFu;
};

// Passes writes on to the destination and counts them: the trailer's size is checked against it.
class TCountingStream : public TStream {
public:
  explicit TCountingStream(TStream& aDest) : FDest(aDest) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int32_t N = FDest.Write(Buffer, Count);
    if (N > 0) FCount += N;
    return N;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return Offset == 0 && Origin != soBeginning ? FCount : FDest.Seek(Offset, Origin);
  }
  int64_t Count() const { return FCount; }

private:
  TStream& FDest;
  int64_t FCount = 0;
};

// Counts what is written to it and runs the CRC-32 over it, keeping none of it: the listing's
// tally of a content decoded only to be measured.
class TTallyStream : public TStream {
public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    UpdateCrc32(FCRC, Buffer, Count);
    FCount += Count;
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FCount; }
  int64_t Count() const { return FCount; }
  uint32_t CRC() const { return ~FCRC; }

private:
  int64_t FCount = 0;
  uint32_t FCRC = 0xFFFFFFFFu;
};

// Whether nothing but zero bytes lie from Stream's position to its end.
bool OnlyZerosFollow(TStream& Stream) {
  std::array<uint8_t, 4096> Block;
  for (;;) {
    const int32_t Got = Stream.ReadAtMost(Block.data(), static_cast<int32_t>(Block.size()));
    if (Got <= 0) return true;
    if (std::any_of(Block.begin(), Block.begin() + Got, [](uint8_t B) { return B != 0; })) return false;
  }
}

}  // namespace

TZpGzipArchive::THeader TZpGzipArchive::ReadMemberHeader(TStream& Stream, int64_t Offset) {
  Stream.SetPosition(Offset);
  THeaderReader In(Stream);
  std::array<uint8_t, FixedHeaderSize> Fixed{};
  In.Take(Fixed.data(), Fixed.size());
  const uint8_t Flags = Fixed[3];
  if (Fixed[0] != MagicId1 || Fixed[1] != MagicId2 || Fixed[2] != MethodDeflate || (Flags & FlagReserved) != 0)
    RaiseGzipInvalid();
  THeader Header;
  Header.MTime = LoadLE32(&Fixed[4]);
  if (Flags & FlagExtra) {
    uint8_t Length[2];
    In.Take(Length, 2);
    In.Skip(LoadLE16(Length));
  }
  if (Flags & FlagName) {
    std::string Name;
    In.TakeZeroTerminated(&Name, NameLimit);
    for (char C : Name) Header.Name.push_back(static_cast<char16_t>(static_cast<uint8_t>(C)));
  }
  if (Flags & FlagComment) In.TakeZeroTerminated(nullptr, 0);
  if (Flags & FlagHeaderCRC) {
    // The low 16 bits of the CRC-32 of every header byte before it.
    const auto Computed = static_cast<uint16_t>(In.CRC() & 0xFFFF);
    uint8_t Stored[2];
    In.Take(Stored, 2);
    if (LoadLE16(Stored) != Computed) RaiseGzipInvalid();
  }
  Header.DataOffset = Offset + In.Taken();
  return Header;
}

const TZpGzipArchive::THeader& TZpGzipArchive::FirstHeader() {
  if (!FFirstHeader) {
    THeader Header = ReadMemberHeader(*FStream, 0);
    if (Header.DataOffset + TrailerSize > FStream->Size()) RaiseGzipInvalid();
    FFirstHeader = std::move(Header);
  }
  return *FFirstHeader;
}

std::unique_ptr<TZpArchiveItem> TZpGzipArchive::ReadContentItem() {
  const THeader& Header = FirstHeader();
  TStream& Stream = *FStream;
  const int64_t Size = Stream.Size();
  uint8_t Trailer[TrailerSize];
  Stream.SetPosition(Size - TrailerSize);
  if (Stream.ReadAtMost(Trailer, TrailerSize) < TrailerSize) RaiseGzipInvalid();

  uint32_t CRC = LoadLE32(Trailer);
  int64_t ContentSize = LoadLE32(Trailer + 4);
  int64_t End = Size;
  // The trailer at the file's end is the content's own for a file of one member, as gzip -l reads
  // it. Zero bytes at the end may be padding after the last member, though, which gzip takes and
  // which are no trailer: a file that ends in a zero byte (every content under 16 MiB does too, in
  // the high byte of its size) is decoded once to be measured, and lists the size and CRC-32 of
  // what gzip -dc gives, also across several members. Damaged content lists what came out before
  // the damage; its test and extraction meet the failure.
  if (Trailer[TrailerSize - 1] == 0) {
    TTallyStream Tally;
    FContentEnd.reset();
    DecodeUntilFailure(Tally);
    CRC = Tally.CRC();
    ContentSize = Tally.Count();
    End = FContentEnd.value_or(Size);
  }

  auto Item = std::make_unique<TZpArchiveItem>();
  // Only the bare name counts: a stored path is not the archive's to choose. The name is a hint
  // that gzip itself passes over: one that no file may have here goes the same way.
  String Name = ExtractFileName(Header.Name, AnyPathDelimiters);
  if (Name.empty() || Name == u"." || Name == u".." || HostPathHoldsForbiddenChar(Name) || HostPathNamesDevice(Name))
    Name = ContentNameFromArchiveName({u".gz", u"-gz", u".z"}, {u".tgz", u".taz"});
  Item->SetFileName(Name);
  Item->SetCRC32(static_cast<int32_t>(CRC));
  Item->SetUncompressedSize(ContentSize);
  Item->SetCompressedSize(End - Header.DataOffset - TrailerSize);
  if (Header.MTime != 0)
    Item->SetLastModTimeAsDateTime(UnixTimeToDateTime(static_cast<int32_t>(std::min<uint32_t>(Header.MTime, INT32_MAX))));
  return Item;
}

void TZpGzipArchive::DecodeContent(TStream& Out) {
  const int64_t Size = FStream->Size();
  int64_t DataOffset = FirstHeader().DataOffset;
  // Each member's decoder and the next member's header read ahead and come back: through a view
  // that keeps a block, a file of many small members costs a read per block, not several per
  // member.
  FStream->SetPosition(DataOffset);
  TZpReadAheadStream Stream(*FStream);
  for (;;) {
    TZpDeflateHelper Helper;
    Helper.SetStreamSize(Size);
    // Inflate ends a run whose progress handler asks to abort as if the data had ended: the abort
    // is kept here and leaves once Inflate is back, before the trailer is taken for a failed check.
    std::exception_ptr Aborted;
    Helper.SetOnProgressStep([&](int32_t) {
      try {
        ReportDecodeProgress(PercentOf(Stream.Position(), Size));
      } catch (const EZpAbortProgress&) {
        Aborted = std::current_exception();
        throw;
      }
    });
    TCountingStream Counted(Out);
    Stream.SetPosition(DataOffset);
    const auto CRC = static_cast<uint32_t>(Inflate(&Stream, &Counted, &Helper));
    if (Aborted) std::rethrow_exception(Aborted);
    // Right behind the deflate data: the member's trailer.
    uint8_t Trailer[TrailerSize];
    if (Stream.ReadAtMost(Trailer, TrailerSize) < TrailerSize) RaiseGzipInvalid();
    if (LoadLE32(Trailer) != CRC) throw EZpGzipBadCRC();
    if (LoadLE32(Trailer + 4) != static_cast<uint32_t>(Counted.Count())) throw EZpGzipBadFileSize();
    // What follows is another member, zeros to the file's end (padding, which gzip takes without a
    // word) or the end itself; anything else (a damaged member, garbage) would leave the content
    // short, and fails as gzip -t and GNU tar fail it.
    const int64_t Next = Stream.Position();
    uint8_t Magic[2] = {};
    const int32_t Got = Stream.ReadAtMost(Magic, 2);
    if (Got == 2 && Magic[0] == MagicId1 && Magic[1] == MagicId2) {
      DataOffset = ReadMemberHeader(Stream, Next).DataOffset;
      continue;
    }
    Stream.SetPosition(Next);
    if (!OnlyZerosFollow(Stream)) throw EZpGzipTrailingData(Next);
    FContentEnd = Next;
    return;
  }
}

bool TZpGzipArchive::IsCheckFailure(const EZpException& E) const {
  return dynamic_cast<const EZpGzipBadCRC*>(&E) != nullptr || dynamic_cast<const EZpGzipBadFileSize*>(&E) != nullptr;
}

}  // namespace zp
