// Fuzz target of Inflate: arbitrary bytes as a raw Deflate (or Deflate64) stream into a bounded
// sink; for plain Deflate, whenever zlib accepts the input, the output and the bytes consumed must be
// zlib's. Input layout: the first byte's low bit picks Deflate64, the rest is the stream.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "unzip/inflate.h"
#include "unzip/inflate_errors.h"
#include "unzip/inflate_options.h"

namespace {

constexpr int64_t SinkLimit = 1 << 20;

struct ZlibResult {
  bool Ok = false;
  std::string Output;
  size_t Consumed = 0;
};

ZlibResult ZlibInflate(const uint8_t* Data, size_t Size) {
  ZlibResult R;
  z_stream Z{};
  if (inflateInit2(&Z, -15) != Z_OK) return R;
  Z.next_in = const_cast<Bytef*>(Data);
  Z.avail_in = static_cast<uInt>(Size);
  std::vector<unsigned char> Buf(1 << 16);
  int Rc;
  do {
    Z.next_out = Buf.data();
    Z.avail_out = static_cast<uInt>(Buf.size());
    Rc = inflate(&Z, Z_NO_FLUSH);
    R.Output.append(reinterpret_cast<char*>(Buf.data()), Buf.size() - Z.avail_out);
  } while (Rc == Z_OK && R.Output.size() <= static_cast<size_t>(SinkLimit) * 2 && (Z.avail_in > 0 || Z.avail_out == 0));
  R.Ok = Rc == Z_STREAM_END;
  R.Consumed = Size - Z.avail_in;
  inflateEnd(&Z);
  return R;
}

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "inflate_fuzz: %s\n", What);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const bool Deflate64 = (Data[0] & 1) != 0;
  const uint8_t* Stream = Data + 1;
  const size_t StreamSize = Size - 1;

  zp::TMemoryStream Src;
  if (StreamSize > 0) Src.Write(Stream, static_cast<int32_t>(StreamSize));
  Src.SetPosition(0);
  zp::TMemoryStream Dst;
  zp::TZpDeflateHelper H;
  H.SetOptions(Deflate64 ? 0x1F : 0x0F);
  H.SetPartialSize(SinkLimit);
  bool Ok = true;
  uint32_t Crc = 0;
  try {
    Crc = static_cast<uint32_t>(zp::Inflate(&Src, &Dst, &H));
  } catch (const zp::EZpInflateError&) {
    Ok = false;
  }
  const std::string Ours(Dst.Data().begin(), Dst.Data().end());
  Check(Src.Position() <= static_cast<int64_t>(StreamSize), "the source was left beyond its end");
  if (Deflate64) return 0;

  const ZlibResult Z = ZlibInflate(Stream, StreamSize);
  if (!Z.Ok) return 0;
  Check(Ok, "zlib accepts a stream that Inflate refuses");
  if (static_cast<int64_t>(Z.Output.size()) < SinkLimit) {
    Check(Ours == Z.Output, "output differs from zlib's");
    Check(H.CompressedSize() == static_cast<int64_t>(Z.Consumed), "bytes consumed differ from zlib's");
    Check(Crc == static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Z.Output.data()), static_cast<uInt>(Z.Output.size()))),
          "checksum differs from zlib's output");
  } else {
    // Stopped at the partial size: a prefix of zlib's output, at least the partial size long.
    Check(static_cast<int64_t>(Ours.size()) >= SinkLimit && Ours.size() <= Z.Output.size() &&
              std::memcmp(Ours.data(), Z.Output.data(), Ours.size()) == 0,
          "partial output is not a prefix of zlib's");
  }
  return 0;
}
