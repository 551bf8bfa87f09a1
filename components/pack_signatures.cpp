// Signature checkers of the tar, gzip, bzip2 and cabinet formats.
#include "components/pack_signatures.h"

#include <array>
#include <cstring>

#include "platform/byte_order.h"

namespace zp {

namespace {

// Reads up to Count bytes from the start of Stream and puts the position back; answers how many.
int32_t PeekStart(TStream& Stream, uint8_t* Buffer, int32_t Count) {
  const int64_t Saved = Stream.Position();
  Stream.SetPosition(0);
  const int32_t Got = Stream.ReadAtMost(Buffer, Count);
  Stream.SetPosition(Saved);
  return Got;
}


// An octal field of a tar header: digits after optional blanks, ended by NUL, blank or the field's
// end. False for anything else (a base-256 checksum is not a thing).
bool ParseTarOctal(const uint8_t* Field, size_t Length, uint32_t& Value) {
  size_t I = 0;
  while (I < Length && Field[I] == ' ') ++I;
  bool Digits = false;
  Value = 0;
  for (; I < Length && Field[I] >= '0' && Field[I] <= '7'; ++I) {
    Value = Value * 8 + (Field[I] - '0');
    Digits = true;
    if (Value > 0xFFFFFF) return false;
  }
  for (; I < Length; ++I)
    if (Field[I] != 0 && Field[I] != ' ') return false;
  return Digits;
}

}  // namespace

bool IsTarHeaderBlock(const uint8_t* Block) {
  uint32_t Stored = 0;
  if (!ParseTarOctal(Block + 148, 8, Stored)) return false;
  // The checksum counts its own field as eight blanks; some writers summed signed bytes.
  uint32_t Unsigned = 8 * ' ';
  int32_t Signed = 8 * ' ';
  for (size_t I = 0; I < 512; ++I) {
    if (I >= 148 && I < 156) continue;
    Unsigned += Block[I];
    Signed += static_cast<int8_t>(Block[I]);
  }
  return Stored == Unsigned || static_cast<int32_t>(Stored) == Signed;
}

TZpArchiveType CheckTarStream(TStream& Stream) {
  std::array<uint8_t, 512> Block{};
  if (PeekStart(Stream, Block.data(), 512) < 512) return atUnknown;
  if (!IsTarHeaderBlock(Block.data())) return atUnknown;
  // An empty name field is a tar's too where the ustar magic (POSIX's or GNU's) vouches for the
  // header: the whole name may stand in the prefix (Python's tarfile writes a folder of 101 to 155
  // characters so), or the member has no name and GNU tar reads on past it. Without the magic the
  // checksum would be the only evidence, and a block that begins with zeros is how many binary
  // files begin: such a header must have a name.
  const bool UstarMagic = std::memcmp(Block.data() + 257, "ustar", 5) == 0;
  return Block[0] != 0 || UstarMagic ? atTar : atUnknown;
}

TZpArchiveType CheckGzipStream(TStream& Stream) {
  uint8_t Header[10];
  if (PeekStart(Stream, Header, 10) < 10) return atUnknown;
  const bool Valid = Header[0] == 0x1F && Header[1] == 0x8B && Header[2] == 8 && (Header[3] & 0xE0) == 0;
  return Valid ? atGzip : atUnknown;
}

TZpArchiveType CheckBzip2Stream(TStream& Stream) {
  static constexpr uint8_t BlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};  // pi
  static constexpr uint8_t EndMagic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};    // sqrt(pi)
  uint8_t Header[10];
  if (PeekStart(Stream, Header, 10) < 10) return atUnknown;
  if (Header[0] != 'B' || Header[1] != 'Z' || Header[2] != 'h' || Header[3] < '1' || Header[3] > '9')
    return atUnknown;
  const bool Marker = std::memcmp(Header + 4, BlockMagic, 6) == 0 || std::memcmp(Header + 4, EndMagic, 6) == 0;
  return Marker ? atBzip2 : atUnknown;
}

TZpArchiveType CheckCabStream(TStream& Stream) {
  // CFHEADER: signature, reserved, cbCabinet, reserved, coffFiles, reserved, versionMinor,
  // versionMajor, cFolders, cFiles, ...
  uint8_t Header[36];
  if (PeekStart(Stream, Header, 36) < 36) return atUnknown;
  if (std::memcmp(Header, "MSCF", 4) != 0 || LoadLE32(Header + 4) != 0) return atUnknown;
  const uint32_t CabinetSize = LoadLE32(Header + 8);
  const uint32_t FilesOffset = LoadLE32(Header + 16);
  if (Header[24] != 3 || Header[25] != 1) return atUnknown;
  if (CabinetSize < 36 || FilesOffset >= CabinetSize) return atUnknown;
  return atCab;
}

}  // namespace zp
