// The legacy decoders of ZIP methods 1 to 6 (shrink, reduce, implode) behind one helper per entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/zip_records.h"
#include "platform/streams.h"

namespace zp {

class TZpSlidingWindowStream;

// Decodes one entry's compressed bytes (already decrypted) from InputStream into OutputStream,
// which keeps the CRC-32 and the progress. Neither stream is owned.
//
// - Output goes to OutputStream from where it stands when Execute starts, for every method.
//   Methods 2 to 6 read their earlier output back through a sliding window stream over it.
// - Execute hands on everything decoded, also when it fails; a target that takes fewer bytes than
//   offered raises the platform's EWriteError ("Stream write error").
// - Input that ends early ends the entry quietly (the caller's CRC-32 comparison sees the damage);
//   data that break a limit of their method raise EZpZipCorruptData; a method outside 1 to 6 raises
//   EZpZipInvalidMethod.
// - Reduce and implode have no end mark and stop at the expected size: a whole byte of input left
//   over then raises EZpZipCorruptData ("... the data go on past the entry's size"). The unused
//   bits of the byte that holds the last symbol's end are padding.
// - Work and memory are bounded by the input: no code chain, table or copy grows beyond its table.
class TZpUnzipHelper {
public:
  TZpUnzipHelper(TStream& InputStream, TStream& OutputStream);
  ~TZpUnzipHelper();
  TZpUnzipHelper(const TZpUnzipHelper&) = delete;
  TZpUnzipHelper& operator=(const TZpUnzipHelper&) = delete;

  // The expected size: reduce and implode stop there; shrink decodes until its input ends.
  int64_t UnCompressedSize() const { return FUnCompressedSize; }
  void SetUnCompressedSize(int64_t Value) { FUnCompressedSize = Value; }
  uint8_t CompressionMethod() const { return FCompressionMethod; }
  void SetCompressionMethod(uint8_t Value) { FCompressionMethod = Value; }
  TZpZipDictionarySize DictionarySize() const { return FDictionarySize; }
  void SetDictionarySize(TZpZipDictionarySize Value) { FDictionarySize = Value; }
  uint8_t ShannonFanoTreeCount() const { return FShannonFanoTreeCount; }
  void SetShannonFanoTreeCount(uint8_t Value) { FShannonFanoTreeCount = Value; }

  // Decodes the whole entry.
  void Execute();

private:
  static constexpr int32_t InBufSize = 4096;
  static constexpr uint32_t OutBufSize = 32768;

  // One Shannon-Fano tree of the implode method: N entries sorted by bit length, then value, each
  // with its code bit-reversed (first bit in bit 0), plus a decode table of 2^MaxLength slots that
  // answers, for the next MaxLength input bits, the entry the bit-by-bit search would stop at.
  struct TZpShannonFanoEntry {
    uint16_t Code = 0;
    uint8_t Value = 0;
    uint8_t BitLength = 0;  // 0: not described by the stored lengths, never matches
  };
  struct TZpShannonFanoTree {
    int16_t Count = 0;
    std::array<TZpShannonFanoEntry, 256> Entries{};
    uint8_t MaxLength = 0;
    // Slot layout: bits 0-7 value, bits 8-15 bit length; NoMatch where no code is a prefix of the
    // slot's bits (the search then reads MaxLength bits and answers 0).
    std::vector<uint16_t> Table;
  };

  // Bit input.
  void FillInBuf();
  void RefillBits();
  uint32_t GetBits(uint8_t N);
  void DropBits(uint8_t N);
  bool InputLeft();
  // Output.
  void WriteOutByte(uint8_t B) {
    FOutBuf[FOutPos++] = B;
    if (FOutPos == OutBufSize || static_cast<int64_t>(FOutSent + FOutPos) == FUnCompressedSize) FlushOutBuf();
  }
  void FlushOutBuf();
  int64_t OutPosition() const { return FOutSent + FOutPos; }
  void CopyOutBytes(int64_t Distance, int32_t Length);
  // Decoders.
  void Unshrink();
  void Unreduce();
  static uint8_t FollowerIndexBits(uint8_t N);
  void Explode();
  void BuildShannonFanoTree(TZpShannonFanoTree& Tree, int16_t N);
  void ReadShannonFanoLengths(TZpShannonFanoTree& Tree);
  static void SortShannonFanoTree(TZpShannonFanoTree& Tree);
  static void GenerateShannonFanoCodes(TZpShannonFanoTree& Tree);
  static void ReverseCodeBits(uint16_t& Code);
  static void BuildShannonFanoTable(TZpShannonFanoTree& Tree);
  uint8_t DecodeShannonFano(const TZpShannonFanoTree& Tree);

  TStream* FOutWriter = nullptr;  // FOutStream for method 1, the window over it for methods 2 to 6
  TStream* FOutStream;
  int64_t FUnCompressedSize = 0;
  uint8_t FCompressionMethod = cmDeflated;
  TZpZipDictionarySize FDictionarySize = dsInvalid;
  uint8_t FShannonFanoTreeCount = 0;
  std::unique_ptr<uint8_t[]> FOutBuf;  // OutBufSize bytes
  int64_t FOutSent = 0;                // bytes already handed to FOutWriter
  uint32_t FOutPos = 0;                // bytes waiting in FOutBuf
  std::unique_ptr<TZpSlidingWindowStream> FWindow;

  // Input: FInBuf holds FInCnt bytes of the last block read, FInPos the index of the next one. Once a
  // read finds nothing left (FInDrained), every further byte is filler: FInBuf[0], the first byte of
  // the last block read (0 when nothing was ever read).
  //
  // Bits: FBitBuf holds FBitCount unused bits, the next one in bit 0, bytes in stream order, each
  // least significant bit first. The top FFillerBits of them are filler. FInEof turns true when a
  // GetBits/DropBits hands out a filler bit, i.e. when the decoder asked for more than the input had;
  // the decoders test it between symbols and stop.
  std::array<uint8_t, InBufSize> FInBuf{};
  int32_t FInPos = 0;
  int32_t FInCnt = 0;
  bool FInDrained = false;
  bool FInEof = false;
  uint64_t FBitBuf = 0;
  uint32_t FBitCount = 0;
  uint32_t FFillerBits = 0;
  TStream* FZStream;
};

}  // namespace zp
