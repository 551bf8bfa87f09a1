// The gzip archive: header, Inflate, and the trailer's CRC-32 and size.
#include "components/gzip_archive.h"

#include <array>

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "platform/byte_order.h"
#include "platform/file_names.h"
#include "unzip/inflate.h"
#include "unzip/inflate_options.h"

namespace zp {

namespace {

// RFC 1952 section 2.3.1: the header flags.
constexpr uint8_t FlagText = 0x01;
constexpr uint8_t FlagHeaderCRC = 0x02;
constexpr uint8_t FlagExtra = 0x04;
constexpr uint8_t FlagName = 0x08;
constexpr uint8_t FlagComment = 0x10;
constexpr uint8_t FlagReserved = 0xE0;
constexpr int32_t TrailerSize = 8;  // CRC-32, then ISIZE (the size modulo 2^32)
constexpr size_t NameLimit = 4096;

[[noreturn]] void RaiseGzipInvalid() { throw EZpGzipInvalid(); }


// Reads exactly Count bytes or raises EZpGzipInvalid.
void ReadExactly(TStream& Stream, void* Buffer, int32_t Count) {
  if (Stream.ReadAtMost(Buffer, Count) < Count) RaiseGzipInvalid();
}

// A zero-terminated header field in ISO 8859-1, at most NameLimit characters kept.
String ReadZeroTerminated(TStream& Stream) {
  String Text;
  for (;;) {
    uint8_t C = 0;
    ReadExactly(Stream, &C, 1);
    if (C == 0) return Text;
    if (Text.size() < NameLimit) Text.push_back(static_cast<char16_t>(C));
  }
}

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

}  // namespace

TZpGzipArchive::THeader TZpGzipArchive::ReadHeader() {
  TStream& Stream = *FStream;
  Stream.SetPosition(0);
  std::array<uint8_t, 10> Fixed{};
  ReadExactly(Stream, Fixed.data(), 10);
  if (Fixed[0] != 0x1F || Fixed[1] != 0x8B || Fixed[2] != 8 || (Fixed[3] & FlagReserved) != 0) RaiseGzipInvalid();
  const uint8_t Flags = Fixed[3];
  THeader Header;
  Header.MTime = LoadLE32(&Fixed[4]);
  if (Flags & FlagExtra) {
    uint8_t Length[2];
    ReadExactly(Stream, Length, 2);
    const int64_t Skip = LoadLE16(Length);
    if (Stream.Position() + Skip > Stream.Size()) RaiseGzipInvalid();
    Stream.Seek(Skip, soCurrent);
  }
  if (Flags & FlagName) Header.Name = ReadZeroTerminated(Stream);
  if (Flags & FlagComment) ReadZeroTerminated(Stream);
  if (Flags & FlagHeaderCRC) {
    uint8_t HeaderCRC[2];
    ReadExactly(Stream, HeaderCRC, 2);
  }
  static_cast<void>(FlagText);
  Header.DataOffset = Stream.Position();
  if (Header.DataOffset + TrailerSize > Stream.Size()) RaiseGzipInvalid();
  return Header;
}

std::unique_ptr<TZpArchiveItem> TZpGzipArchive::ReadContentItem() {
  const THeader Header = ReadHeader();
  TStream& Stream = *FStream;
  const int64_t Size = Stream.Size();
  uint8_t Trailer[TrailerSize];
  Stream.SetPosition(Size - TrailerSize);
  ReadExactly(Stream, Trailer, TrailerSize);

  auto Item = std::make_unique<TZpArchiveItem>();
  // Only the bare name counts: a stored path is not the archive's to choose.
  String Name = ExtractFileName(Header.Name, AnyPathDelimiters);
  if (Name.empty() || Name == u"." || Name == u"..")
    Name = ContentNameFromArchiveName({u".gz", u"-gz", u".z"}, {u".tgz", u".taz"});
  Item->SetFileName(Name);
  Item->SetCRC32(static_cast<int32_t>(LoadLE32(Trailer)));
  Item->SetUncompressedSize(LoadLE32(Trailer + 4));
  Item->SetCompressedSize(Size - Header.DataOffset - TrailerSize);
  if (Header.MTime != 0)
    Item->SetLastModTimeAsDateTime(UnixTimeToDateTime(static_cast<int32_t>(std::min<uint32_t>(Header.MTime, INT32_MAX))));
  return Item;
}

void TZpGzipArchive::DecodeContent(TStream& Out) {
  const THeader Header = ReadHeader();
  TStream& Stream = *FStream;
  const int64_t CompressedSize = Stream.Size() - Header.DataOffset - TrailerSize;
  TZpDeflateHelper Helper;
  Helper.SetStreamSize(CompressedSize);
  Helper.SetOnProgressStep([this](int32_t Percent) { ReportDecodeProgress(Percent); });
  TCountingStream Counted(Out);
  Stream.SetPosition(Header.DataOffset);
  const auto CRC = static_cast<uint32_t>(Inflate(&Stream, &Counted, &Helper));
  // Right behind the deflate data: the trailer, and nothing after it.
  uint8_t Trailer[TrailerSize];
  ReadExactly(Stream, Trailer, TrailerSize);
  if (Stream.Position() != Stream.Size()) RaiseGzipInvalid();
  if (LoadLE32(Trailer) != CRC) throw EZpGzipBadCRC();
  if (LoadLE32(Trailer + 4) != static_cast<uint32_t>(Counted.Count())) throw EZpGzipBadFileSize();
}

}  // namespace zp
