// Stream wrappers around the dependency decoders for ZIP methods 12 (bzip2, libbz2), 14 (LZMA, the
// LZMA SDK's LzmaDec), 97 (WavPack, libwavpack) and 98 (PPMd variant I, the LZMA SDK's Ppmd8).
//
// Common to all four:
// - The compressed bytes come from a source stream the caller owns, read from where it stands, in
//   blocks of 64 KiB, strictly in order: the source is never seeked (it may be the decrypting
//   stream, whose keys only move forwards). Only what a block read returned is used, so the bounded
//   input window of an entry is the natural end of its data.
// - Decoded bytes go to the caller's target with WriteBuffer, so a target that takes fewer bytes
//   than offered raises EWriteError.
// - Bad data raise EZpZipCorruptData (code 30, "Cannot extract file - corrupt compressed data: %s",
//   the detail naming the decoder and the fault): damaged data, data that end before the stream
//   does, a stream that ends before the entry's size, parameters out of range. A failed allocation
//   raises EOutOfMemory. Nothing ever loops without reading input or producing output, and no
//   decoder writes more than the entry's size (where the call is given one).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "archive/exceptions.h"
#include "platform/streams.h"

namespace zp {

// What the bzip2 stream raises when libbz2 finds its data damaged, which is also its answer to a
// block or stream CRC that does not match (bzip2 -t calls each such case a data integrity error);
// to every caller that does not look for it, one more EZpZipCorruptData.
class EZpBzip2DataError : public EZpZipCorruptData {
public:
  using EZpZipCorruptData::EZpZipCorruptData;
};

// Read-only stream of the bytes that bzip2 data from Source decode to. Source is not owned and must
// outlive this stream.
//
// - Read: up to Count decoded bytes; fewer only at the end of the data. It decodes ahead of the
//   caller by up to 64 KiB and, once it has handed out a stream's last byte, on to the stream's end
//   mark: a caller that stops after exactly the entry's size has had the stream's end checked too.
//   After the end of a bzip2 stream, input is looked at again only when the caller wants more: when
//   more follows, it is decoded as a concatenated bzip2 stream; otherwise Read answers 0. What
//   follows a stream without a bzip2 stream header ("BZh1" to "BZh9") ends the data, as bzip2
//   ignores trailing garbage. Input that ends inside a stream and a first stream that is not bzip2
//   raise EZpZipCorruptData, damaged data (a block's CRC is known once the block is out)
//   EZpBzip2DataError.
// - Seek: only position queries (Offset 0 from soCurrent) answer, with the number of bytes decoded
//   so far; any other seek raises EStreamError "TBZDecompressionStream.Seek: the stream cannot seek".
// - Write: raises EStreamError "TBZDecompressionStream.Write: the stream is read-only".
class TBZDecompressionStream : public TStream {
public:
  explicit TBZDecompressionStream(TStream& Source);
  ~TBZDecompressionStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Decodes the LZMA stream that follows the ZIP LZMA properties header (Properties are the property
// bytes of that header, of which the first five are used) from InStream and writes exactly
// UncompressedSize bytes to OutStream. Then it looks at what follows without writing anything:
// with EndMarker (ZIP flag bit 1) the end marker must come next; without it the data may end
// there or carry a marker, but no further byte may decode.
//
// The dictionary is a window this call sizes itself: the dictionary size of the properties, but
// never more than UncompressedSize (floor 4 KiB), and it grows with the output, so a header that
// claims 4 GiB for a tiny entry costs a tiny window.
//
// Raises EZpZipCorruptData for fewer than five property bytes, unsupported properties (lc, lp, pb
// out of range), a negative UncompressedSize, damaged data, input that ends before
// UncompressedSize bytes are out, an end marker before that, data that go on past it, and, with
// EndMarker, a marker that is missing or cut short.
void DecodeLzmaStream(std::span<const uint8_t> Properties, TStream& InStream, int64_t UncompressedSize,
                      bool EndMarker, TStream& OutStream);

// Decodes a WavPack-compressed entry (the bytes of a .wv file) back into the original file: the
// wrapper's header (the RIFF header of a WAV file), the samples at their stored width and sign
// (8-bit unsigned, 16, 24 and 32-bit little-endian signed, 32-bit float; big-endian and unsigned
// words when the wrapper says so) and the wrapper's trailer. The source is read through a sequential
// reader that refuses every seek.
//
// UncompressedSize, when not negative, bounds the output: a few bytes of WavPack may announce any
// number of silent samples, so the entry's size is the limit (negative: no limit).
//
// Raises EZpZipCorruptData when the data are not WavPack, a block fails its checksum, the samples
// end before the count that the first block announces, the file would grow past UncompressedSize,
// or the file holds DSD audio or channels that were reordered from the source file (neither
// restores the original bytes).
void DecodeWavPackStream(TStream& InStream, TStream& OutStream, int64_t UncompressedSize = -1);

// Reads the 2-byte PPMd parameter word (little-endian: bits 0-3 model order - 1, bits 4-11 model
// memory in MiB - 1, bits 12-15 restoration method), then decodes PPMd variant I, writes exactly
// UncompressedSize bytes to OutStream and reads the end mark that must follow them.
//
// Raises EReadError when the parameter word is cut short; EZpZipCorruptData for an order below 2
// (orders run from 2 to 16, the memory from 1 to 256 MiB by construction of the word), a
// restoration method other than 0 (restart) or 1 (cut off), a negative UncompressedSize, damaged
// data, an end mark before UncompressedSize bytes, a further symbol in place of the end mark after
// them, and any read past the input's end (the decoder asking for bytes the entry does not have),
// which is never turned into output.
void DecodePpmdStream(TStream& InStream, TStream& OutStream, int64_t UncompressedSize);

}  // namespace zp
