// The LZMA decoder of ZIP method 14 over the LZMA SDK's LzmaDec, with a dictionary window of our own.
#include <LzmaDec.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/exceptions.h"
#include "unzip/pack_decoders.h"
#include "unzip/pack_input.h"

namespace zp {

namespace {

// The decoder's probability tables; the dictionary is never the SDK's (LzmaDec_AllocateProbs only).
struct TLzmaProbs {
  CLzmaDec Dec;
  TLzmaProbs() { LzmaDec_Construct(&Dec); }
  ~TLzmaProbs() { LzmaDec_FreeProbs(&Dec, &GZpSdkAlloc); }
  TLzmaProbs(const TLzmaProbs&) = delete;
  TLzmaProbs& operator=(const TLzmaProbs&) = delete;
};

constexpr size_t MinWindow = 4096;              // the SDK's smallest dictionary
constexpr size_t FirstWindow = 256 * 1024;      // the window starts here and doubles as output grows
constexpr uint64_t MaxStep = 1024 * 1024;       // output of one decoder call, written in one piece

// After the entry's last byte: the decoder looks at the next symbol without making a byte of it.
// It must be the end marker when flag bit 1 announced one; without the flag the data may also just
// end there (the range coder then holds nothing more), but a symbol that would be another byte
// means the data go on past the entry's size.
void CheckLzmaEnd(CLzmaDec& Dec, TZpPackInput& Input, bool EndMarker) {
  for (;;) {
    const auto In = Input.Available();
    SizeT InLen = In.size();
    ELzmaStatus Status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes Result = LzmaDec_DecodeToDic(&Dec, Dec.dicPos, In.data(), &InLen, LZMA_FINISH_END, &Status);
    Input.Consume(InLen);
    if (Result != SZ_OK) RaiseCorruptData(u"LZMA data go on past the entry's size");
    switch (Status) {
      case LZMA_STATUS_FINISHED_WITH_MARK:
        return;
      case LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK:
        if (EndMarker) RaiseCorruptData(u"LZMA end marker missing after the entry's size");
        return;
      case LZMA_STATUS_NEEDS_MORE_INPUT:
        if (In.empty()) {
          if (EndMarker) RaiseCorruptData(u"LZMA data end before their end marker");
          return;
        }
        if (InLen == 0) RaiseCorruptData(u"LZMA decoder made no progress");
        break;
      default:
        RaiseCorruptData(u"LZMA data are damaged");
    }
  }
}

}  // namespace

void DecodeLzmaStream(std::span<const uint8_t> Properties, TStream& InStream, int64_t UncompressedSize,
                      bool EndMarker, TStream& OutStream) {
  if (Properties.size() < LZMA_PROPS_SIZE) RaiseCorruptData(u"LZMA properties shorter than 5 bytes");
  if (UncompressedSize < 0) RaiseCorruptData(u"LZMA entry with a negative size");
  CLzmaProps Props;
  if (LzmaProps_Decode(&Props, Properties.data(), LZMA_PROPS_SIZE) != SZ_OK)
    RaiseCorruptData(u"unsupported LZMA properties");

  TLzmaProbs Probs;
  const SRes Alloc = LzmaDec_AllocateProbs(&Probs.Dec, Properties.data(), LZMA_PROPS_SIZE, &GZpSdkAlloc);
  if (Alloc == SZ_ERROR_MEM) throw EOutOfMemory(u"DecodeLzmaStream: out of memory");
  if (Alloc != SZ_OK) RaiseCorruptData(u"unsupported LZMA properties");
  CLzmaDec& Dec = Probs.Dec;

  // Every distance the decoder accepts is below min(dictionary size, bytes decoded so far), and no
  // more than UncompressedSize bytes are ever decoded: a window of that minimum never loses a byte
  // a match may still reach. Until the window reaches Target it only grows (no wrap happened yet,
  // so positions in it are positions in the output); then it wraps as a ring.
  const uint64_t Target = std::max<uint64_t>(
      MinWindow, std::min<uint64_t>(Props.dicSize, static_cast<uint64_t>(UncompressedSize)));
  if (Target > SIZE_MAX) throw EOutOfMemory(u"DecodeLzmaStream: dictionary too large");
  std::vector<uint8_t> Window;
  try {
    Window.resize(static_cast<size_t>(std::min<uint64_t>(Target, FirstWindow)));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(u"DecodeLzmaStream: out of memory");
  }
  Dec.dic = Window.data();
  Dec.dicBufSize = Window.size();
  LzmaDec_Init(&Dec);

  TZpPackInput Input(InStream);
  uint64_t Left = static_cast<uint64_t>(UncompressedSize);
  while (Left > 0) {
    if (Dec.dicPos == Dec.dicBufSize) {
      if (Window.size() < Target) {
        try {
          Window.resize(static_cast<size_t>(std::min<uint64_t>(Target, uint64_t{Window.size()} * 2)));
        } catch (const std::bad_alloc&) {
          throw EOutOfMemory(u"DecodeLzmaStream: out of memory");
        }
        Dec.dic = Window.data();
        Dec.dicBufSize = Window.size();
      } else {
        Dec.dicPos = 0;
      }
    }
    const size_t Start = Dec.dicPos;
    const size_t Limit =
        Start + static_cast<size_t>(std::min<uint64_t>({Dec.dicBufSize - Start, Left, MaxStep}));
    const auto In = Input.Available();
    SizeT InLen = In.size();
    ELzmaStatus Status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes Result = LzmaDec_DecodeToDic(&Dec, Limit, In.data(), &InLen, LZMA_FINISH_ANY, &Status);
    Input.Consume(InLen);
    const size_t Made = Dec.dicPos - Start;
    if (Made > 0) {
      OutStream.WriteBuffer(Window.data() + Start, static_cast<int32_t>(Made));
      Left -= Made;
    }
    if (Result != SZ_OK) RaiseCorruptData(u"LZMA data are damaged");
    if (Left == 0) break;
    if (Status == LZMA_STATUS_FINISHED_WITH_MARK) RaiseCorruptData(u"LZMA end marker before the entry's size");
    if (InLen == 0 && Made == 0) {
      if (In.empty()) RaiseCorruptData(u"LZMA data end before the entry's size");
      RaiseCorruptData(u"LZMA decoder made no progress");
    }
  }
  CheckLzmaEnd(Dec, Input, EndMarker);
}

}  // namespace zp
