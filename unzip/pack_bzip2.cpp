// The bzip2 decompression stream over libbz2.
#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/exceptions.h"
#include "unzip/pack_decoders.h"
#include "unzip/pack_input.h"

namespace zp {

namespace {
constexpr size_t OutBlockSize = 64 * 1024;
}

// Decoded bytes are made ahead into a block of our own. Invariant after every Read: either
// FOut[FOutPos, FOutEnd) holds at least one decoded byte not yet handed out, or the current bzip2
// stream has reached its end-of-stream mark (and its combined CRC checked out), or what follows the
// last stream turned out to be no stream. A caller that stops
// reading after the entry's last byte has therefore had the whole stream checked: its last block's
// CRC, its end mark and the data in between, so a stream cut short or damaged near its end raises.
struct TBZDecompressionStream::TState {
  explicit TState(TStream& Source) : Input(Source), Out(OutBlockSize) { Start(); }
  ~TState() { BZ2_bzDecompressEnd(&Z); }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  void Start() {
    std::memset(&Z, 0, sizeof Z);
    const int Result = BZ2_bzDecompressInit(&Z, 0, 0);
    if (Result == BZ_MEM_ERROR) throw EOutOfMemory(u"TBZDecompressionStream: out of memory");
    if (Result != BZ_OK) RaiseCorruptData(u"bzip2 decoder refused to start");
    StreamEnded = false;
  }

  // Decodes into the empty block until it is full or the stream ends.
  void Fill() {
    OutPos = OutEnd = 0;
    while (OutEnd < Out.size() && !StreamEnded) {
      const auto In = Input.Available();
      if (In.empty()) RaiseCorruptData(u"bzip2 data end before the end of the stream");
      const unsigned InSize = static_cast<unsigned>(std::min<size_t>(In.size(), std::numeric_limits<unsigned>::max()));
      const auto Room = static_cast<unsigned>(Out.size() - OutEnd);
      Z.next_in = const_cast<char*>(reinterpret_cast<const char*>(In.data()));
      Z.avail_in = InSize;
      Z.next_out = reinterpret_cast<char*>(Out.data() + OutEnd);
      Z.avail_out = Room;
      const int Result = BZ2_bzDecompress(&Z);
      const unsigned Used = InSize - Z.avail_in;
      const unsigned Made = Room - Z.avail_out;
      Input.Consume(Used);
      OutEnd += Made;
      if (Result == BZ_STREAM_END) {
        StreamEnded = true;
        AnyStreamDone = true;
      } else if (Result == BZ_MEM_ERROR) {
        throw EOutOfMemory(u"TBZDecompressionStream: out of memory");
      } else if (Result == BZ_DATA_ERROR_MAGIC) {
        // After a whole stream, bytes that do not begin another one are trailing garbage.
        if (AnyStreamDone) {
          StreamEnded = true;
          AfterLastStream = true;
          return;
        }
        RaiseCorruptData(u"not bzip2 data");
      } else if (Result == BZ_DATA_ERROR) {
        throw EZpBzip2DataError(String(u"bzip2 data are damaged"));
      } else if (Result != BZ_OK) {
        RaiseCorruptData(u"bzip2 data are damaged");
      } else if (Used == 0 && Made == 0) {
        // libbz2 takes input or gives output while both have room; anything else would spin.
        RaiseCorruptData(u"bzip2 decoder made no progress");
      }
    }
  }

  TZpPackInput Input;
  bz_stream Z;
  std::vector<uint8_t> Out;
  size_t OutPos = 0;
  size_t OutEnd = 0;
  bool StreamEnded = false;    // the current bzip2 stream reached its end-of-stream mark
  bool AnyStreamDone = false;  // a stream reached its end mark, so what follows may be garbage
  // What followed the last stream is not another one (set together with StreamEnded): the end.
  bool AfterLastStream = false;
  int64_t Position = 0;        // decoded bytes handed out
};

TBZDecompressionStream::TBZDecompressionStream(TStream& Source) : FState(std::make_unique<TState>(Source)) {}

TBZDecompressionStream::~TBZDecompressionStream() = default;

int32_t TBZDecompressionStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  TState& S = *FState;
  auto* Target = static_cast<uint8_t*>(Buffer);
  int32_t Done = 0;
  while (Done < Count) {
    if (S.OutPos == S.OutEnd) {
      if (S.StreamEnded) {
        // Another stream may follow (bzip2 data may be concatenated); without more input this is
        // the end. Only a caller who wants more bytes makes us look.
        if (S.AfterLastStream || S.Input.Available().empty()) break;
        BZ2_bzDecompressEnd(&S.Z);
        S.Start();
      }
      S.Fill();
      continue;
    }
    const size_t N = std::min(S.OutEnd - S.OutPos, static_cast<size_t>(Count - Done));
    std::memcpy(Target + Done, S.Out.data() + S.OutPos, N);
    S.OutPos += N;
    Done += static_cast<int32_t>(N);
  }
  if (S.OutPos == S.OutEnd && !S.StreamEnded) S.Fill();
  S.Position += Done;
  return Done;
}

int32_t TBZDecompressionStream::Write(const void*, int32_t) {
  throw EStreamError(u"TBZDecompressionStream.Write: the stream is read-only");
}

int64_t TBZDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (Offset == 0 && Origin == soCurrent) return FState->Position;
  throw EStreamError(u"TBZDecompressionStream.Seek: the stream cannot seek");
}

}  // namespace zp
