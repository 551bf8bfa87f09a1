// The PPMd variant I decoder of ZIP method 98 over the LZMA SDK's Ppmd8.
#include <Ppmd8.h>

#include <algorithm>
#include <vector>

#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "unzip/pack_decoders.h"
#include "unzip/pack_input.h"

namespace zp {

namespace {

// The byte source Ppmd8 pulls from. The SDK's interface has no way to say "no more bytes", so a read
// past the end answers 0 and is remembered; the caller checks after every symbol and never lets a
// symbol decoded from such a byte through.
struct TPpmdByteIn {
  IByteIn Vt;  // first member: the SDK hands back a pointer to it
  TZpPackInput* Input;
  bool ReadPastEnd = false;

  static Byte ReadOne(IByteInPtr P) {
    auto* Self = const_cast<TPpmdByteIn*>(reinterpret_cast<const TPpmdByteIn*>(P));
    const int B = Self->Input->ReadByte();
    if (B >= 0) return static_cast<Byte>(B);
    Self->ReadPastEnd = true;
    return 0;
  }
};

struct TPpmdModel {
  CPpmd8 Model;
  TPpmdModel() { Ppmd8_Construct(&Model); }
  ~TPpmdModel() { Ppmd8_Free(&Model, &GZpSdkAlloc); }
  TPpmdModel(const TPpmdModel&) = delete;
  TPpmdModel& operator=(const TPpmdModel&) = delete;
};

constexpr size_t OutBlockSize = 64 * 1024;

}  // namespace

void DecodePpmdStream(TStream& InStream, TStream& OutStream, int64_t UncompressedSize) {
  uint8_t Word[2];
  InStream.ReadBuffer(Word, 2);
  const unsigned Parameters = LoadLE16(Word);
  const unsigned Order = (Parameters & 0x0F) + 1;
  const uint32_t MemoryMiB = ((Parameters >> 4) & 0xFF) + 1;  // 1 to 256 by construction
  const unsigned Restore = Parameters >> 12;
  if (Order < PPMD8_MIN_ORDER) RaiseCorruptData(u"PPMd model order below 2");
  static_assert(PPMD8_MAX_ORDER == 16, "a 4-bit order field never exceeds the decoder's maximum");
  if (Restore != PPMD8_RESTORE_METHOD_RESTART && Restore != PPMD8_RESTORE_METHOD_CUT_OFF)
    RaiseCorruptData(u"unknown PPMd model restoration method");
  if (UncompressedSize < 0) RaiseCorruptData(u"PPMd entry with a negative size");

  TPpmdModel Ppmd;
  if (!Ppmd8_Alloc(&Ppmd.Model, MemoryMiB << 20, &GZpSdkAlloc)) throw EOutOfMemory(u"DecodePpmdStream: out of memory");
  TZpPackInput Input(InStream);
  TPpmdByteIn ByteIn{{TPpmdByteIn::ReadOne}, &Input};
  Ppmd.Model.Stream.In = &ByteIn.Vt;
  if (!Ppmd8_Init_RangeDec(&Ppmd.Model) || ByteIn.ReadPastEnd) RaiseCorruptData(u"PPMd data are damaged");
  Ppmd8_Init(&Ppmd.Model, Order, Restore);

  std::vector<uint8_t> Block(static_cast<size_t>(std::min<int64_t>(UncompressedSize, OutBlockSize)));
  int64_t Left = UncompressedSize;
  while (Left > 0) {
    const auto Count = static_cast<size_t>(std::min<int64_t>(Left, static_cast<int64_t>(Block.size())));
    for (size_t I = 0; I < Count; ++I) {
      const int Symbol = Ppmd8_DecodeSymbol(&Ppmd.Model);
      if (ByteIn.ReadPastEnd) RaiseCorruptData(u"PPMd data end before the entry's size");
      if (Symbol == PPMD8_SYM_END) RaiseCorruptData(u"PPMd end mark before the entry's size");
      if (Symbol < 0) RaiseCorruptData(u"PPMd data are damaged");
      Block[I] = static_cast<uint8_t>(Symbol);
    }
    OutStream.WriteBuffer(Block.data(), static_cast<int32_t>(Count));
    Left -= static_cast<int64_t>(Count);
  }
  // The end mark closes the data right after the entry's last byte.
  const int Last = Ppmd8_DecodeSymbol(&Ppmd.Model);
  if (ByteIn.ReadPastEnd) RaiseCorruptData(u"PPMd data end before their end mark");
  if (Last >= 0) RaiseCorruptData(u"PPMd data go on past the entry's size");
  if (Last != PPMD8_SYM_END) RaiseCorruptData(u"PPMd data are damaged");
}

}  // namespace zp
