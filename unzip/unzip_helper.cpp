// The legacy decoders of ZIP methods 1 to 5 (shrink, reduce) with the bit input and byte output that
// they share with the implode decoder (explode.cpp).
#include "unzip/unzip_helper.h"

#include <algorithm>
#include <exception>

#include "archive/exceptions.h"
#include "platform/exceptions.h"
#include "unzip/sliding_window_stream.h"
#include "unzip/unzip_streams.h"

namespace zp {

TZpUnzipHelper::TZpUnzipHelper(TStream& InputStream, TStream& OutputStream)
    : FOutStream(&OutputStream), FOutBuf(std::make_unique<uint8_t[]>(OutBufSize)), FZStream(&InputStream) {}

TZpUnzipHelper::~TZpUnzipHelper() = default;

void TZpUnzipHelper::Execute() {
  FInPos = 0;
  FInCnt = 0;
  FInDrained = false;
  FInEof = false;
  FBitBuf = 0;
  FBitCount = 0;
  FFillerBits = 0;
  FOutSent = 0;
  FOutPos = 0;
  // Reduce and implode read their earlier output back through a window, and they have no end mark
  // of their own: they stop at the expected size.
  const bool EndsAtSize = FCompressionMethod >= cmReduced1 && FCompressionMethod <= cmImploded;
  if (EndsAtSize) FWindow = std::make_unique<TZpSlidingWindowStream>(*FOutStream);
  FOutWriter = EndsAtSize ? static_cast<TStream*>(FWindow.get()) : FOutStream;
  try {
    switch (FCompressionMethod) {
      case cmShrunk: Unshrink(); break;
      case cmReduced1:
      case cmReduced2:
      case cmReduced3:
      case cmReduced4: Unreduce(); break;
      case cmImploded: Explode(); break;
      default: throw EZpZipInvalidMethod();
    }
    // Their writers end the data in the byte that holds the last symbol's last bit: no reduced or
    // imploded entry we have seen, from PKZIP 0.80 and 1.10, hwzip or any other writer, leaves a
    // whole byte after it. A byte more is data that go on past the entry's size (an entry recorded
    // as empty over real data, or one recorded too short), which stopping at the size would hide.
    if (EndsAtSize && InputLeft()) RaiseDataGoOnPastSize();
  } catch (...) {
    // Hand on what was decoded before the failure; a second failure on the way out must not hide
    // the first.
    try {
      FlushOutBuf();
      if (FWindow) FWindow->Flush();
    } catch (...) {
    }
    FWindow.reset();
    throw;
  }
  FlushOutBuf();
  if (FWindow) FWindow->Flush();
  FWindow.reset();
}

// --- Bit input ---

void TZpUnzipHelper::FillInBuf() {
  FInCnt = FInDrained ? 0 : std::max(FZStream->Read(FInBuf.data(), InBufSize), 0);
  FInDrained = FInCnt == 0;
  FInPos = 0;
}

void TZpUnzipHelper::RefillBits() {
  // At least 57 bits afterwards, so one refill serves any request of up to 16 bits.
  while (FBitCount <= 56) {
    if (FInPos >= FInCnt) FillInBuf();
    uint8_t Byte;
    if (FInPos < FInCnt) {
      Byte = FInBuf[static_cast<size_t>(FInPos++)];
    } else {
      Byte = FInBuf[0];
      FFillerBits += 8;
    }
    FBitBuf |= uint64_t{Byte} << FBitCount;
    FBitCount += 8;
  }
}

void TZpUnzipHelper::DropBits(uint8_t N) {
  FBitBuf >>= N;
  FBitCount -= N;
  if (FBitCount < FFillerBits) {
    FInEof = true;
    FFillerBits = FBitCount;
  }
}

// Whether a whole byte of input lies beyond the bits the decoder has taken: in the bit buffer (which
// holds up to eight bytes fetched ahead), in the input block, or still in the stream.
bool TZpUnzipHelper::InputLeft() {
  if (FBitCount - FFillerBits >= 8 || FInPos < FInCnt) return true;
  if (FInDrained) return false;
  FillInBuf();
  return FInCnt > 0;
}

uint32_t TZpUnzipHelper::GetBits(uint8_t N) {
  if (FBitCount < N) RefillBits();
  const auto Result = static_cast<uint32_t>(FBitBuf & ((uint64_t{1} << N) - 1));
  DropBits(N);
  return Result;
}

// --- Output ---

void TZpUnzipHelper::FlushOutBuf() {
  if (FOutPos == 0) return;
  const auto Count = static_cast<int32_t>(FOutPos);
  FOutSent += Count;
  FOutPos = 0;
  // A target that takes less (a full disk) must not leave a short file behind a matching CRC-32:
  // the output stream checksums every byte it is offered.
  if (FOutWriter->Write(FOutBuf.get(), Count) != Count) throw EWriteError(SWriteError);
}

// Appends Length bytes copied from Distance bytes back, one at a time, so that a copy shorter in
// distance than in length repeats what it has just written. Bytes before the start of the output
// read as zeros; bytes already handed on come back through the window in runs, which stay valid
// however often the copy flushes, since a flush only adds to them.
void TZpUnzipHelper::CopyOutBytes(int64_t Distance, int32_t Length) {
  int64_t Source = OutPosition() - Distance;
  uint8_t Run[512];
  while (Length > 0) {
    if (Source < 0) {
      const auto N = static_cast<int32_t>(std::min<int64_t>(Length, -Source));
      for (int32_t I = 0; I < N; ++I) WriteOutByte(0);
      Source += N;
      Length -= N;
    } else if (Source < FOutSent) {
      const auto N = static_cast<int32_t>(std::min<int64_t>({Length, FOutSent - Source, int64_t{sizeof Run}}));
      FOutWriter->Seek(Source, soBeginning);
      FOutWriter->ReadBuffer(Run, N);
      FOutWriter->Seek(FOutSent, soBeginning);
      for (int32_t I = 0; I < N; ++I) WriteOutByte(Run[I]);
      Source += N;
      Length -= N;
    } else {
      WriteOutByte(FOutBuf[static_cast<size_t>(Source - FOutSent)]);
      ++Source;
      --Length;
    }
  }
}

// --- Method 1: shrinking ---

void TZpUnzipHelper::Unshrink() {
  constexpr uint16_t FreeCode = 0xFFFF;
  constexpr uint32_t ControlCode = 256;
  constexpr uint32_t TableSize = 8192;  // codes of up to 13 bits
  constexpr uint8_t MaxCodeSize = 13;
  std::vector<uint16_t> Parent(TableSize, FreeCode);
  std::vector<uint8_t> Suffix(TableSize, 0);
  std::vector<uint8_t> Stack(TableSize);
  for (uint32_t C = 0; C < 256; ++C) {
    Parent[C] = 0;
    Suffix[C] = static_cast<uint8_t>(C);
  }
  const auto IsFree = [&](uint32_t Code) { return Parent[Code] == FreeCode; };
  uint8_t CodeSize = 9;
  uint32_t NextFree = 257;
  const auto AdvanceNextFree = [&](uint32_t From) {
    NextFree = From;
    while (NextFree < TableSize && !IsFree(NextFree)) ++NextFree;
  };

  uint32_t OldCode = GetBits(CodeSize);
  if (FInEof) return;
  if (OldCode > 255) throw EZpZipCorruptData(u"shrunk data: the first code is not a literal");
  uint8_t First = static_cast<uint8_t>(OldCode);
  WriteOutByte(First);

  std::vector<uint8_t> Marked(TableSize);
  while (!FInEof) {
    uint32_t Code = GetBits(CodeSize);
    while (Code == ControlCode && !FInEof) {
      const uint32_t SubCode = GetBits(CodeSize);
      if (SubCode == 1) {
        if (CodeSize == MaxCodeSize) throw EZpZipCorruptData(u"shrunk data: a code wider than 13 bits");
        ++CodeSize;
      } else if (SubCode == 2) {
        // Partial clear: free every leaf among the codes below the next free one.
        std::fill(Marked.begin() + 257, Marked.begin() + NextFree, uint8_t{1});
        for (uint32_t C = 257; C < NextFree; ++C)
          if (Parent[C] >= 257) Marked[Parent[C]] = 0;
        for (uint32_t C = 257; C < NextFree; ++C)
          if (Marked[C]) {
            Parent[C] = FreeCode;
            Marked[C] = 0;
          }
        AdvanceNextFree(257);
      }
      Code = GetBits(CodeSize);
    }
    if (FInEof) break;

    const uint32_t NewCode = Code;
    uint32_t Depth = 0;
    const auto Push = [&](uint8_t B) {
      // Sound data never need more than the table: a longer chain runs in a loop through free codes.
      if (Depth == TableSize) throw EZpZipCorruptData(u"shrunk data: a code chain that never reaches a literal");
      Stack[Depth++] = B;
    };
    if (IsFree(Code)) {
      Push(First);  // KwKwK: the code being defined is the previous string plus its first byte
      Code = OldCode;
    }
    while (Code >= 257) {
      if (IsFree(Code)) {
        Push(First);
        Code = OldCode;
      } else {
        Push(Suffix[Code]);
        Code = Parent[Code];
      }
    }
    First = Suffix[Code];
    WriteOutByte(First);
    while (Depth > 0) WriteOutByte(Stack[--Depth]);

    if (NextFree < TableSize) {
      Parent[NextFree] = static_cast<uint16_t>(OldCode);
      Suffix[NextFree] = First;
      AdvanceNextFree(NextFree + 1);
    }
    OldCode = NewCode;
  }
}

// --- Methods 2 to 5: reducing ---

uint8_t TZpUnzipHelper::FollowerIndexBits(uint8_t N) {
  uint8_t Bits = 1;
  while (Bits < 8 && (1u << Bits) < N) ++Bits;
  return Bits;
}

void TZpUnzipHelper::Unreduce() {
  constexpr uint8_t DLE = 144;
  constexpr uint8_t MaxFollowers = 32;
  struct TFollowerSet {
    uint8_t Count = 0;
    uint8_t IndexBits = 0;
    std::array<uint8_t, MaxFollowers> Bytes{};
  };
  std::vector<TFollowerSet> Sets(256);
  for (int X = 255; X >= 0; --X) {
    TFollowerSet& Set = Sets[static_cast<size_t>(X)];
    const auto Count = static_cast<uint8_t>(GetBits(6));
    if (FInEof) return;  // the data ended inside the sets: nothing to decode
    if (Count > MaxFollowers) throw EZpZipCorruptData(u"reduced data: a follower set of more than 32 bytes");
    Set.Count = Count;
    Set.IndexBits = FollowerIndexBits(Count);
    for (uint8_t I = 0; I < Count; ++I) Set.Bytes[I] = static_cast<uint8_t>(GetBits(8));
  }

  const int Factor = FCompressionMethod - cmReduced1 + 1;
  const uint8_t LengthMask = static_cast<uint8_t>(0xFF >> Factor);
  uint8_t Last = 0;
  int State = 0;
  uint8_t V = 0;
  int32_t Length = 0;
  while (!FInEof && OutPosition() < FUnCompressedSize) {
    const TFollowerSet& Set = Sets[Last];
    uint8_t C;
    if (Set.Count == 0 || GetBits(1) == 1) {
      C = static_cast<uint8_t>(GetBits(8));
    } else {
      const uint32_t Index = GetBits(Set.IndexBits);
      if (Index >= Set.Count && !FInEof) throw EZpZipCorruptData(u"reduced data: a follower index beyond its set");
      C = Set.Bytes[Index % MaxFollowers];
    }
    Last = C;
    if (FInEof) break;
    switch (State) {
      case 0:
        if (C == DLE)
          State = 1;
        else
          WriteOutByte(C);
        break;
      case 1:
        if (C == 0) {
          WriteOutByte(DLE);
          State = 0;
        } else {
          V = C;
          Length = V & LengthMask;
          State = Length == LengthMask ? 2 : 3;
        }
        break;
      case 2:
        Length += C;
        State = 3;
        break;
      default: {
        if (Factor < 1 || Factor > 4) throw EZpZipInvalidFactor();
        const int64_t Distance = ((V >> (8 - Factor)) & ((1 << Factor) - 1)) * 256 + C + 1;
        CopyOutBytes(Distance, Length + 3);
        State = 0;
        break;
      }
    }
  }
}

}  // namespace zp
