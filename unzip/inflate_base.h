// Shared declarations of the Inflate engine: the options object of a run, the exceptions of
// inflating and deflating, the optional text log, a node allocator, and the Deflate code tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "archive/exceptions.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Progress of a run in percent of the compressed input read so far.
using TZpProgressStep = std::function<void(int32_t aPercentDone)>;

// Option bits of TZpDeflateHelper::Options that Inflate reads; the low four bits and the lazy bit
// belong to the compressor.
inline constexpr int32_t ZpDfOptionDeflate64 = 0x10;
inline constexpr int32_t ZpDfOptionAdler32 = 0x20;
inline constexpr int32_t ZpDfOptionTestOnly = 0x40000000;

// Options and results of one inflate (or deflate) run. Inflate works on a private copy and writes
// back only NormalSize and CompressedSize.
class TZpDeflateHelper {
public:
  TZpDeflateHelper() = default;

  // Copies every setting, not the two results.
  void Assign(const TZpDeflateHelper& aHelper);

  int32_t AmpleLength() const { return FAmpleLength; }
  void SetAmpleLength(int32_t aValue);
  int32_t ChainLength() const { return FChainLength; }
  void SetChainLength(int32_t aValue);
  const String& LogFile() const { return FLogFile; }
  void SetLogFile(String aValue) { FLogFile = std::move(aValue); }
  int32_t MaxLazyLength() const { return FMaxLazy; }
  void SetMaxLazyLength(int32_t aValue);
  int32_t Options() const { return FOptions; }
  void SetOptions(int32_t aValue);
  int64_t PartialSize() const { return FPartSize; }
  void SetPartialSize(int64_t aValue) { FPartSize = aValue; }
  char16_t PKZipOption() const { return FZipOption; }
  void SetPKZipOption(char16_t aValue);
  int64_t StreamSize() const { return FStreamSize; }
  void SetStreamSize(int64_t aValue) { FStreamSize = aValue; }
  int32_t WindowSize() const { return FWindowSize; }
  void SetWindowSize(int32_t aValue);
  int64_t CompressedSize() const { return FSizeCompressed; }
  void SetCompressedSize(int64_t aValue) { FSizeCompressed = aValue; }
  int64_t NormalSize() const { return FSizeNormal; }
  void SetNormalSize(int64_t aValue) { FSizeNormal = aValue; }
  const TZpProgressStep& OnProgressStep() const { return FOnProgressStep; }
  void SetOnProgressStep(TZpProgressStep aValue) { FOnProgressStep = std::move(aValue); }

private:
  // The three compressor lengths share one rule; Field is the one being set.
  void SetLengthSetting(int32_t& Field, int32_t aValue);

  int32_t FAmpleLength = 8;
  int32_t FChainLength = 32;
  String FLogFile;
  int32_t FMaxLazy = 16;
  TZpProgressStep FOnProgressStep;
  int32_t FOptions = 0x0F;
  int64_t FPartSize = 0;
  int64_t FSizeCompressed = 0;
  int64_t FSizeNormal = 0;
  int64_t FStreamSize = 0;
  int32_t FWindowSize = 32768;
  char16_t FZipOption = u'n';
};

// The exceptions of inflating and deflating descend straight from Exception and carry no code;
// EZpAbortProgress, which Inflate raises too, lives with the archive's exceptions.
ZP_DECLARE_EXCEPTION(EZpPartSizedInflate, Exception);
ZP_DECLARE_EXCEPTION(EZpInternalInflateError, Exception);
ZP_DECLARE_EXCEPTION(EZpInternalDeflateError, Exception);

class EZpInflateError : public Exception {
public:
  explicit EZpInflateError(const String& aMsg);
  EZpInflateError(const String& aMsg, const String& aErrorMsg);
  static EZpInflateError CreateUnknown(const String& aMsg, const String& aErrorMsg) {
    return EZpInflateError(aMsg, aErrorMsg);
  }
};

class EZpDeflateError : public Exception {
public:
  explicit EZpDeflateError(const String& aMsg);
  EZpDeflateError(const String& aMsg, const String& aErrorMsg);
  static EZpDeflateError CreateUnknown(const String& aMsg, const String& aErrorMsg) {
    return EZpDeflateError(aMsg, aErrorMsg);
  }
};

// Every fault of compressed data goes through here, so each check reads as one line.
[[noreturn]] void RaiseInflateError(const char* aCause);

enum TZpLineDelimiter : uint8_t { ldCRLF, ldLF };

// A write-only, buffered text log file. The file is created anew (truncated) by the constructor.
// - Write buffers 4096 bytes and answers how many bytes it took (fewer when the file refuses).
// - Read is refused: EAssertionFailed "TZpLogger.Read: loggers are write-only, no reading allowed".
// - Seek answers only the position query (offset 0 from soCurrent or soEnd: the file's position
//   plus the bytes still buffered); anything else is refused with
//   "TZpLogger.Seek: loggers are write-only, no seeking allowed".
// - Close writes the buffer and closes the file and may raise; the destructor does the same but
//   swallows failures, since a destructor must not throw.
class TZpLogger : public TStream {
public:
  explicit TZpLogger(const String& aLogName);
  ~TZpLogger() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  void WriteLine(const String& S);
  void WriteStr(const String& S);
  void Close();

  TZpLineDelimiter LineDelimiter() const { return FLineDelim; }
  void SetLineDelimiter(TZpLineDelimiter aValue) { FLineDelim = aValue; }

  static constexpr int32_t BufferSize = 4096;

private:
  bool FlushLogBuffer();

  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FCurPos = 0;  // bytes in FBuffer
  TZpLineDelimiter FLineDelim = ldCRLF;
  std::unique_ptr<TFileStream> FStream;
};

// Fixed-size nodes carved out of pages, with a free list threaded through the free nodes. Pages
// begin with a link slot of 4 bytes (the page arithmetic counts it; the pages themselves are owned
// by FPages), the nodes follow.
class TZpNodeManager {
public:
  explicit TZpNodeManager(uint32_t aNodeSize);
  TZpNodeManager(const TZpNodeManager&) = delete;
  TZpNodeManager& operator=(const TZpNodeManager&) = delete;

  void* AllocNode();
  void* AllocNodeClear();
  void FreeNode(void* aNode);

  uint32_t NodeSize() const { return FNodeSize; }
  uint32_t NodesPerPage() const { return FNodesPerPage; }
  uint32_t PageSize() const { return FPageSize; }
  size_t PageCount() const { return FPages.size(); }

private:
  void AllocNewPage();

  // A free node keeps the address of the next free node in its first bytes; nodes are at least
  // pointer-sized so that this fits on every target.
  void* FFreeList = nullptr;
  uint32_t FNodeSize;
  uint32_t FNodesPerPage;
  uint32_t FPageSize;
  std::vector<std::unique_ptr<std::byte[]>> FPages;
};

// The code tables of Deflate, named for the RFC 1951 sections they come from, with the Deflate64
// entries added: length symbol 285 is base 3 with 16 extra bits there, and distance symbols 30 and
// 31 exist.
namespace rfc1951_3_2_5 {
// Length symbols 257..285. Plain Deflate gives 285 the length 258 in the decoder, not through here.
inline constexpr std::array<uint16_t, 29> LengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Length symbols 257..287; 286 and 287 never decode to a length.
inline constexpr std::array<uint8_t, 31> LengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
inline constexpr std::array<uint16_t, 32> DistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr std::array<uint8_t, 32> DistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
}  // namespace rfc1951_3_2_5

namespace rfc1951_3_2_7 {
// The order in which a dynamic block lists the code lengths of the code-length alphabet.
inline constexpr std::array<uint8_t, 19> CodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
}  // namespace rfc1951_3_2_7

using rfc1951_3_2_5::DistanceBase;
using rfc1951_3_2_5::DistanceExtraBits;
using rfc1951_3_2_5::LengthBase;
using rfc1951_3_2_5::LengthExtraBits;
using rfc1951_3_2_7::CodeLengthOrder;

// Masks of the n low bits, n = 0..32.
inline constexpr std::array<uint32_t, 33> BitMask = [] {
  std::array<uint32_t, 33> M{};
  for (int i = 0; i < 32; ++i) M[i] = (1u << i) - 1u;
  M[32] = 0xFFFFFFFFu;
  return M;
}();

static_assert(DistanceBase[29] + (1u << DistanceExtraBits[29]) - 1 == 32768);
static_assert(DistanceBase[31] + (1u << DistanceExtraBits[31]) - 1 == 65536);
static_assert(LengthBase[27] + (1u << LengthExtraBits[27]) - 1 == 258);

}  // namespace zp
