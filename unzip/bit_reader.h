// The input side of Inflate: hands out a Deflate stream bit by bit (first bit of a byte = its least
// significant bit), reading the source in large blocks and keeping up to 63 bits in a 64-bit word.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/streams.h"
#include "unzip/inflate_options.h"
#include "unzip/work_buffer.h"

namespace zp {

// Bit reader over a source stream it does not own.
//
// Invariants (checked in debug builds):
// - FBuffer[0 .. FBufEnd) holds input bytes: what the source gave plus, once it has ended, the
//   FFakeCount (0..3) zero bytes that pad the input to a whole 32-bit word counted from the start
//   (or from the end of the last byte-aligned read). Those zero bytes count as input to the bit
//   reads, never to the byte-aligned ones; beyond them at least 8 more zero bytes follow, so a
//   word load near the end is always inside the buffer and reads zeros past the input.
// - FBufPos is the next byte not yet loaded into FBitBuffer; FBufEnd - FBufPos bytes are left.
// - FBitBuffer holds FBitsLeft (0..63) bits not yet consumed, next bit in bit 0. The bits above
//   FBitsLeft are the stream's following bits or zeros, never anything else, so loading the word
//   at FBufPos again may simply be or-ed in.
// - Up to 8 bytes before FBufPos survive a refill of the buffer, so that the whole bytes still in
//   FBitBuffer can be handed back for a byte-aligned read.
//
// A peek past the end of the input sees zero bits; consuming them fails with the internal inflate
// error "no more compressed data in stream [TZpDfInBitStream.<operation>]". Byte-aligned reads
// (ReadBuffer, TakeBytes: the stored blocks) never take the zero bytes of the end, so a stored
// block cut short fails instead of ending in zeros. Nothing is ever taken
// from the source beyond what its Read answered. Finish puts the source right behind the last byte
// of which a bit was consumed; the destructor only releases memory.
class TZpDfInBitStream {
public:
  static constexpr int32_t BlockSize = 65536;  // bytes asked of the source per refill
  static constexpr int32_t History = 8;
  static constexpr int32_t Slack = 16;

  TZpDfInBitStream(TStream* aStream, TZpProgressStep aOnProgress, int64_t aStreamSize);
  TZpDfInBitStream(const TZpDfInBitStream&) = delete;
  TZpDfInBitStream& operator=(const TZpDfInBitStream&) = delete;

  int32_t PeekBits(int32_t aCount);
  void DiscardBits(int32_t aCount);
  bool ReadBit();
  int32_t ReadBits(int32_t aCount);
  void AlignToByte();
  // Copies aCount bytes of a byte-aligned stream.
  void ReadBuffer(void* aBuffer, int32_t aCount);
  // Makes aCount (at most BlockSize) bytes of a byte-aligned stream available in one piece and
  // consumes them; the pointer stays valid until the next operation. All or nothing: at the end of
  // the input it raises the ReadBuffer error without consuming anything.
  const uint8_t* TakeBytes(int32_t aCount);
  // Input bytes consumed so far (counting the bytes of which any bit was consumed).
  int64_t BytesConsumed() const;

  // Gives back what was read ahead: seeks the source to the byte after the last byte of which at
  // least one bit was consumed. May raise what the source's Seek raises.
  void Finish();

  // Loads whole bytes into FBitBuffer until it holds at least RefillBits bits or the input is used
  // up (then FBitsLeft is what remains); fills the byte buffer from the source first when needed.
  void Refill();

  // The bit state as the decode loop works on it: it takes a copy with Load, steps it itself while
  // input is plentiful, and hands it back with Store before it calls anything else here. End is
  // only read: the reader alone moves it (Refill, the byte-aligned reads).
  struct TState {
    uint64_t BitBuffer;
    uint32_t BitsLeft;
    const uint8_t* Pos;
    const uint8_t* End;
  };
  TState Load() const { return {FBitBuffer, FBitsLeft, FBufPos, FBufEnd}; }
  void Store(const TState& aState) {
    FBitBuffer = aState.BitBuffer;
    FBitsLeft = aState.BitsLeft;
    FBufPos = aState.Pos;
  }

  // What a refill guarantees: a word load adds whole bytes while they fit below 64 bits, so from
  // any count 0..63 it reaches 56..63 bits (the count then equals BitsLeft | 56), taking at most
  // MaxRefillBytes bytes; a fast path may load the word at Pos whenever 8 bytes lie before End.
  static constexpr uint32_t RefillBits = 56;
  static constexpr uint32_t MaxRefillBytes = 7;

private:
  uint64_t FBitBuffer = 0;
  uint32_t FBitsLeft = 0;
  const uint8_t* FBufPos;
  const uint8_t* FBufEnd;

  [[noreturn]] static void RaiseNoMoreData(const char* aOperation);
  // Moves the unread bytes (and a little history) to the front and reads from the source until the
  // buffer is full or the source answers 0; then appends the zero bytes of the end.
  void FillBuffer();
  // Hands the whole bytes of FBitBuffer back to the byte buffer (the stream must be byte-aligned).
  void UngetWholeBytes();
  int64_t OffsetOf(const uint8_t* P) const { return FBufBase + (P - FBuffer.Data()); }
  // The end of what the source gave: byte-aligned reads stop here, the zero bytes of the end only
  // ever feed the bit reads.
  const uint8_t* SourceEnd() const { return FBufEnd - FFakeCount; }
  void CheckInvariants() const;

  TZpWorkBuffer FBuffer;
  int64_t FBufBase = 0;       // input offset of FBuffer[0]
  int64_t FTotalRead = 0;     // bytes the source gave
  int64_t FGridOrigin = 0;    // input offset from which the end is padded to whole words
  int64_t FByteCount = 0;     // bytes read, for progress
  int32_t FFakeCount = 0;
  bool FExhausted = false;    // the source answered 0
  TZpProgressStep FOnProgress;
  int32_t FPeekCount = 0;
  TStream* FStream;
  int64_t FStreamSize = 0;
};

namespace bitreader_detail {
constexpr bool RefillReachesItsBound() {
  for (uint32_t Left = 0; Left < 64; ++Left) {
    const uint32_t Bytes = (63 - Left) >> 3;
    const uint32_t After = Left + 8 * Bytes;
    if (After < TZpDfInBitStream::RefillBits || After > 63 || After != (Left | TZpDfInBitStream::RefillBits) ||
        Bytes > TZpDfInBitStream::MaxRefillBytes)
      return false;
  }
  return true;
}
}  // namespace bitreader_detail
static_assert(bitreader_detail::RefillReachesItsBound());
// The whole bytes the bit buffer can hold (63 bits: 7) survive a refill of the byte buffer, so they
// can be handed back for a byte-aligned read.
static_assert(TZpDfInBitStream::History >= 63 / 8);
// Past the end of the input come up to 3 zero bytes of padding and then the 8 zero bytes that a word
// load near the end reads: both fit the slack.
static_assert(TZpDfInBitStream::Slack + 4 >= 3 + 8);

}  // namespace zp
