// Test-side writer of ZIP records, field by field, for inputs no real tool produces: wrong
// signatures, escaped sizes, Unicode name records, stray end records inside comments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/streams.h"

namespace zp::test {

// Little-endian byte string under construction. Every record method below lists its fields in
// file order, one commented line each.
class ZipBuilder {
public:
  ZipBuilder& U8(uint8_t V) {
    FBytes.push_back(static_cast<char>(V));
    return *this;
  }
  ZipBuilder& U16(uint16_t V) { return U8(static_cast<uint8_t>(V)).U8(static_cast<uint8_t>(V >> 8)); }
  ZipBuilder& U32(uint32_t V) { return U16(static_cast<uint16_t>(V)).U16(static_cast<uint16_t>(V >> 16)); }
  ZipBuilder& U64(uint64_t V) { return U32(static_cast<uint32_t>(V)).U32(static_cast<uint32_t>(V >> 32)); }
  ZipBuilder& Bytes(std::string_view B) {
    FBytes.append(B);
    return *this;
  }
  ZipBuilder& Fill(size_t Count, char C) {
    FBytes.append(Count, C);
    return *this;
  }

  size_t Size() const { return FBytes.size(); }
  const std::string& Data() const { return FBytes; }

  // The values of one entry, as both header kinds carry them.
  struct Entry {
    std::string Name;          // raw name bytes
    std::string Extra;         // raw extra field block
    std::string Comment;       // raw file comment (central record only)
    uint32_t Signature = 0;    // 0: the header kind's own signature
    uint16_t MadeBy = 20;      // version made by: host in the high byte
    uint16_t Needed = 20;      // version needed to extract
    uint16_t Flags = 0;        // general purpose bit flag
    uint16_t Method = 0;       // compression method
    uint16_t Time = 0;         // DOS time
    uint16_t Date = 0;         // DOS date
    uint32_t Crc = 0;          // CRC-32
    uint32_t CompSize = 0;     // compressed size (0xFFFFFFFF: in the Zip64 record)
    uint32_t UncompSize = 0;   // uncompressed size (likewise)
    uint16_t Disk = 0;         // disk number start (0xFFFF: in the Zip64 record)
    uint16_t IntAttr = 0;      // internal attributes
    uint32_t ExtAttr = 0;      // external attributes
    uint32_t Offset = 0;       // local header offset (0xFFFFFFFF: in the Zip64 record)
  };

  // The run both headers hold in the same order, from the version needed to the extra field length.
  ZipBuilder& SharedHeaderFields(const Entry& E) {
    U16(E.Needed);                                     // version needed to extract
    U16(E.Flags);                                      // general purpose bit flag
    U16(E.Method);                                     // compression method
    U16(E.Time);                                       // last modification time
    U16(E.Date);                                       // last modification date
    U32(E.Crc);                                        // CRC-32
    U32(E.CompSize);                                   // compressed size
    U32(E.UncompSize);                                 // uncompressed size
    U16(static_cast<uint16_t>(E.Name.size()));         // file name length
    return U16(static_cast<uint16_t>(E.Extra.size())); // extra field length
  }

  ZipBuilder& LocalHeader(const Entry& E) {
    U32(E.Signature ? E.Signature : 0x04034B50);       // signature "PK\3\4"
    SharedHeaderFields(E);                             // version needed .. extra field length
    Bytes(E.Name);                                     // file name
    return Bytes(E.Extra);                             // extra field
  }

  ZipBuilder& CentralHeader(const Entry& E) {
    U32(E.Signature ? E.Signature : 0x02014B50);       // signature "PK\1\2"
    U16(E.MadeBy);                                     // version made by
    SharedHeaderFields(E);                             // version needed .. extra field length
    U16(static_cast<uint16_t>(E.Comment.size()));      // file comment length
    U16(E.Disk);                                       // disk number start
    U16(E.IntAttr);                                    // internal file attributes
    U32(E.ExtAttr);                                    // external file attributes
    U32(E.Offset);                                     // relative offset of local header
    Bytes(E.Name);                                     // file name
    Bytes(E.Extra);                                    // extra field
    return Bytes(E.Comment);                           // file comment
  }

  // CommentLength < 0: the comment's own length; otherwise the value written, whatever follows.
  ZipBuilder& EndRecord(uint16_t Disk, uint16_t StartDisk, uint16_t EntriesOnDisk, uint16_t TotalEntries,
                        uint32_t DirSize, uint32_t DirOffset, std::string_view Comment = {}, int32_t CommentLength = -1) {
    U32(0x06054B50);                                   // signature "PK\5\6"
    U16(Disk);                                         // number of this disk
    U16(StartDisk);                                    // disk where the central directory starts
    U16(EntriesOnDisk);                                // entries on this disk
    U16(TotalEntries);                                 // entries in total
    U32(DirSize);                                      // size of the central directory
    U32(DirOffset);                                    // offset of the central directory
    U16(static_cast<uint16_t>(CommentLength < 0 ? Comment.size() : static_cast<size_t>(CommentLength)));  // comment length
    return Bytes(Comment);                             // archive comment
  }

  ZipBuilder& Zip64EndRecord(uint32_t Disk, uint32_t StartDisk, uint64_t EntriesOnDisk, uint64_t TotalEntries,
                             uint64_t DirSize, uint64_t DirOffset) {
    U32(0x06064B50);                                   // signature "PK\6\6"
    U64(44);                                           // size of the rest of the record
    U16(45);                                           // version made by
    U16(45);                                           // version needed to extract
    U32(Disk);                                         // number of this disk
    U32(StartDisk);                                    // disk where the central directory starts
    U64(EntriesOnDisk);                                // entries on this disk
    U64(TotalEntries);                                 // entries in total
    U64(DirSize);                                      // size of the central directory
    return U64(DirOffset);                             // offset of the central directory
  }

  ZipBuilder& Zip64Locator(uint32_t RecordDisk, uint64_t RecordOffset, uint32_t TotalDisks) {
    U32(0x07064B50);                                   // signature "PK\6\7"
    U32(RecordDisk);                                   // disk holding the Zip64 end record
    U64(RecordOffset);                                 // offset of the Zip64 end record
    return U32(TotalDisks);                            // total number of disks
  }

  // One extra-field record: header ID, data size, data.
  static std::string ExtraRecord(uint16_t Id, std::string_view Data) {
    ZipBuilder B;
    B.U16(Id);                                         // header ID
    B.U16(static_cast<uint16_t>(Data.size()));         // data size
    B.Bytes(Data);                                     // data
    return B.Data();
  }

private:
  std::string FBytes;
};

// A memory stream holding Bytes, positioned at 0.
inline std::unique_ptr<TMemoryStream> MemoryStreamOf(std::string_view Bytes) {
  auto Stream = std::make_unique<TMemoryStream>();
  if (!Bytes.empty()) Stream->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream->SetPosition(0);
  return Stream;
}

// The stream's whole content as bytes.
inline std::string BytesOf(TMemoryStream& Stream) {
  return std::string(reinterpret_cast<const char*>(Stream.Data().data()), Stream.Data().size());
}

}  // namespace zp::test
