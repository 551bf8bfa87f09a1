// Inflate: the driver and the block decoders.
#include "unzip/inflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>

#include "archive/exceptions.h"
#include "platform/exceptions.h"
#include "platform/strings.h"
#include "unzip/bit_reader.h"
#include "unzip/deflate_tables.h"
#include "unzip/huffman.h"
#include "unzip/inflate_errors.h"
#include "unzip/inflate_log.h"
#include "unzip/inflate_options.h"
#include "unzip/output_window.h"

namespace zp {

namespace {

constexpr int32_t StoredPiece = 16384;
constexpr int32_t MaxLiteralCodes = 286;
constexpr int32_t MaxDistanceCodes = 30;
constexpr int32_t MaxDistanceCodes64 = 32;

void InflateStoredBlock(TZpDfInBitStream& In, TZpDfOutputWindow& Out) {
  In.AlignToByte();
  uint8_t Header[4];
  In.ReadBuffer(Header, 4);
  const uint32_t Len = Header[0] | (static_cast<uint32_t>(Header[1]) << 8);     // LEN
  const uint32_t NLen = Header[2] | (static_cast<uint32_t>(Header[3]) << 8);    // NLEN
  if (NLen != (Len ^ 0xFFFFu))
    RaiseInflateError("invalid stored block (length and NOT length do not match) [InflateStoredBlock]");
  // Pieces of 16 KiB reach the window whole or not at all: a block cut short leaves the pieces
  // before the cut written and fails on the piece it cuts.
  auto Remaining = static_cast<int32_t>(Len);
  while (Remaining > 0) {
    const int32_t n = std::min(Remaining, StoredPiece);
    const uint8_t* P = In.TakeBytes(n);
    Out.AddBuffer(P, n);
    Remaining -= n;
  }
}

// Reads the run-length coded code lengths of the literal/length and distance codes. A repeat that
// runs past Wanted is accepted; its excess is dropped.
void ReadLitDistCodeLengths(TZpDfInBitStream& In, const TZpDfDecodeTable& Code, std::array<int32_t, 318>& L,
                            int32_t Wanted) {
  L.fill(0);
  const int32_t Bits = Code.MaxCodeLen();
  const uint32_t* const Entries = Code.Entries();
  const uint32_t Mask = Code.MainMask();
  int32_t i = 0;
  while (i < Wanted) {
    // A code of up to 7 bits and up to 7 extra bits.
    const auto Peeked = static_cast<uint32_t>(In.PeekBits(Bits + 7));
    const uint32_t E = Entries[Peeked & Mask];
    if ((E & dfentry::Exceptional) != 0) RaiseInflateError("decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}");
    const uint32_t Sym = dfentry::Value(E);
    const auto Len = static_cast<int32_t>(dfentry::CodeLen(E));
    if (Sym <= 15) {
      L[static_cast<size_t>(i++)] = static_cast<int32_t>(Sym);
      In.DiscardBits(Len);
      continue;
    }
    int32_t Count;
    int32_t Value = 0;
    int32_t Extra;
    if (Sym == 16) {
      if (i == 0) RaiseInflateError("repeat of the previous code length before any length {ReadLitDistCodeLengths}");
      Count = static_cast<int32_t>((Peeked >> Len) & 3u) + 3;
      Value = L[static_cast<size_t>(i - 1)];
      Extra = 2;
    } else if (Sym == 17) {
      Count = static_cast<int32_t>((Peeked >> Len) & 7u) + 3;
      Extra = 3;
    } else {
      Count = static_cast<int32_t>((Peeked >> Len) & 127u) + 11;
      Extra = 7;
    }
    const int32_t Stop = std::min(i + Count, Wanted);
    std::fill(L.begin() + i, L.begin() + Stop, Value);
    i += Count;
    In.DiscardBits(Len + Extra);
  }
}

[[noreturn]] void RaiseExceptionalEntry(uint32_t Kind) {
  switch (Kind) {
    case dfBadLengthSymbol:
      RaiseInflateError("decoded an invalid length symbol: greater than 285 [DecodeData]");
    case dfBadDistanceSymbol:
      RaiseInflateError("decoded an invalid distance symbol: greater than 29 [DecodeData]");
    default:
      RaiseInflateError("decoded an invalid distance symbol: greater than 31 [DecodeData]");
  }
}

// The fast loop's budget per round. A round decodes up to LiteralRun literals, or fewer literals
// and then a length with its distance; it refills at most FastRefills times (after the third
// literal, or before the length's extra bits, before the distance and after the distance), each
// taking at most MaxRefillBytes bytes, and the last refill loads a whole word.
constexpr ptrdiff_t LiteralRun = 3;
constexpr uint32_t FastRefills = 3;
constexpr ptrdiff_t FastMargin = 32;
constexpr uint32_t LengthBits = dfentry::MaxCodeBits + dfentry::MaxExtraBits;  // a length code and its extra bits
constexpr uint32_t DistanceBits = dfentry::MaxCodeBits + 14;                     // a distance code and its extra bits
static_assert(DistanceExtraBits.back() == 14 && LengthExtraBits[28] == dfentry::MaxExtraBits);
static_assert(FastRefills * TZpDfInBitStream::MaxRefillBytes + sizeof(uint64_t) <= FastMargin,
              "a fast round never loads a word beyond the bytes that lie ahead");
static_assert(LiteralRun * dfentry::MaxCodeBits <= TZpDfInBitStream::RefillBits,
              "the literals of one round fit one refill");
static_assert(LengthBits <= TZpDfInBitStream::RefillBits && DistanceBits <= TZpDfInBitStream::RefillBits,
              "one refill holds a whole length or a whole distance");

// Symbols of one block. Fast (Careful false) runs while at least FastMargin input bytes lie ahead
// and more than LiteralRun bytes lie before the output limit: every refill then brings the bit
// buffer to RefillBits or more, so no symbol can run out of input, and the literals of one round
// (the round's only stores before its copy) cannot reach the limit, so the end checks fall away and
// the limit is tested once per copy. It answers false when it leaves that region. Careful handles
// the bytes near the end of the read buffer and near the limit with every check, until both are
// plentiful again (then it answers false). Both answer true after the end-of-block symbol.
//
// Each round starts with the main-table entry of its first symbol already looked up, and the entry
// of the next round is looked up before the copy that ends a round, so the table load overlaps the
// copy. The bit state (TZpDfInBitStream::Load) and the write position live in locals and go back to
// their owners before anything else runs. The steps on them are macros, not lambdas: closures that
// capture the locals by reference (and each other) make the compiler keep the locals in memory,
// stored and reloaded around every output byte, which costs a third of the speed.
template <bool Careful>
bool DecodeSymbols(TZpDfInBitStream& In, TZpDfOutputWindow& Out, const TZpDfDecodeTable& LitTable,
                   const TZpDfDecodeTable& DistTable) {
  TZpDfInBitStream::TState Bits = In.Load();
  uint8_t* const Base = Out.Base();
  uint8_t* OutPos = Out.Current();
  uint8_t* Limit = Out.Limit();
  const uint32_t* const Lit = LitTable.Entries();
  const uint32_t* const Dist = DistTable.Entries();
  const uint32_t LitMask = LitTable.MainMask();
  const uint32_t DistMask = DistTable.MainMask();

#define ZP_SAVE()           \
  do {                      \
    In.Store(Bits);         \
    Out.SetCurrent(OutPos); \
  } while (false)
  // Fast leaves when input or room runs low; Careful goes back once both are plentiful again.
#define ZP_PLENTY() (Bits.End - Bits.Pos >= FastMargin && Limit - OutPos > LiteralRun)
  // At least RefillBits afterwards, unless the input is used up (then the bits above BitsLeft are
  // 0). The bits already held stay as they are, so an entry looked up before stays valid.
#define ZP_REFILL()                                                   \
  do {                                                                \
    if (!Careful || Bits.End - Bits.Pos >= 8) {                       \
      Bits.BitBuffer |= LoadLE64(Bits.Pos) << Bits.BitsLeft;          \
      Bits.Pos += (63 - Bits.BitsLeft) >> 3;                          \
      Bits.BitsLeft |= TZpDfInBitStream::RefillBits;                  \
    } else {                                                          \
      ZP_SAVE();                                                      \
      In.Refill();                                                    \
      Bits = In.Load();                                               \
    }                                                                 \
  } while (false)
  // Consumes n bits; only the careful loop can meet the end of the input here.
#define ZP_CONSUME(n)                                                                       \
  do {                                                                                      \
    const uint32_t Count_ = (n);                                                            \
    if (Careful && Count_ > Bits.BitsLeft) [[unlikely]] {                                   \
      ZP_SAVE();                                                                            \
      RaiseInflateError("no more compressed data in stream [TZpDfInBitStream.DiscardBits]"); \
    }                                                                                       \
    Bits.BitBuffer >>= Count_;                                                              \
    Bits.BitsLeft -= Count_;                                                                \
  } while (false)
#define ZP_AT_LIMIT()       \
  do {                      \
    ZP_SAVE();              \
    Out.OnLimit();          \
    OutPos = Out.Current(); \
    Limit = Out.Limit();    \
  } while (false)
  // Stores a literal; the fast loop needs no limit check (see above).
#define ZP_EMIT(Literal)                                           \
  do {                                                             \
    *OutPos++ = static_cast<uint8_t>(Literal);                     \
    if (Careful && OutPos >= Limit) [[unlikely]] ZP_AT_LIMIT();    \
  } while (false)

  if (ZP_PLENTY() == Careful) {
    ZP_SAVE();
    return false;
  }
  ZP_REFILL();
  uint32_t E = Lit[Bits.BitBuffer & LitMask];
  for (;;) {
    if ((E & dfentry::Literal) != 0) {
      // Up to LiteralRun literals per refill (the careful loop refills before each).
      uint32_t Literal = dfentry::Value(E);
      ZP_CONSUME(dfentry::Consumed(E));
      if (Careful) ZP_REFILL();
      E = Lit[Bits.BitBuffer & LitMask];
      ZP_EMIT(Literal);
      if ((E & dfentry::Literal) != 0) {
        Literal = dfentry::Value(E);
        ZP_CONSUME(dfentry::Consumed(E));
        if (Careful) ZP_REFILL();
        E = Lit[Bits.BitBuffer & LitMask];
        ZP_EMIT(Literal);
        if ((E & dfentry::Literal) != 0) {
          Literal = dfentry::Value(E);
          ZP_CONSUME(dfentry::Consumed(E));
          ZP_REFILL();
          E = Lit[Bits.BitBuffer & LitMask];
          ZP_EMIT(Literal);
          goto NextRound;
        }
      }
      // A length code and its extra bits need up to LengthBits; a refill keeps the bits that E was
      // looked up with.
      if (Bits.BitsLeft < LengthBits) ZP_REFILL();
    }
    if ((E & dfentry::Exceptional) != 0) [[unlikely]] {
      if ((E & dfentry::Subtable) != 0) {
        E = dfentry::SubEntry(Lit, E, Bits.BitBuffer);
        if ((E & dfentry::Literal) != 0) {
          ZP_CONSUME(dfentry::Consumed(E));
          ZP_EMIT(dfentry::Value(E));
          ZP_REFILL();
          E = Lit[Bits.BitBuffer & LitMask];
          goto NextRound;
        }
      }
      if ((E & dfentry::Exceptional) != 0) {
        if (dfentry::Value(E) != dfEndOfBlock) {
          ZP_SAVE();
          RaiseExceptionalEntry(dfentry::Value(E));
        }
        ZP_CONSUME(dfentry::Consumed(E));
        ZP_SAVE();
        return true;
      }
    }
    {
      const uint32_t Length = dfentry::ValueOf(E, Bits.BitBuffer);
      ZP_CONSUME(dfentry::Consumed(E));
      if (Bits.BitsLeft < DistanceBits) ZP_REFILL();
      E = Dist[Bits.BitBuffer & DistMask];
      if ((E & dfentry::Exceptional) != 0) [[unlikely]] {
        if ((E & dfentry::Subtable) != 0) E = dfentry::SubEntry(Dist, E, Bits.BitBuffer);
        if ((E & dfentry::Exceptional) != 0) {
          ZP_SAVE();
          RaiseExceptionalEntry(dfentry::Value(E));
        }
      }
      const uint32_t Distance = dfentry::ValueOf(E, Bits.BitBuffer);
      ZP_CONSUME(dfentry::Consumed(E));
      if (Distance > static_cast<uint32_t>(OutPos - Base)) [[unlikely]] {
        ZP_SAVE();
        RaiseInflateError("distance reaches before the first byte of output [DecodeData]");
      }
      ZP_REFILL();
      E = Lit[Bits.BitBuffer & LitMask];
      OutPos = DfCopyMatch(OutPos, Distance, Length);
      if (OutPos >= Limit) [[unlikely]] ZP_AT_LIMIT();
    }
  NextRound:
    if (ZP_PLENTY() == Careful) [[unlikely]] {
      ZP_SAVE();
      return false;
    }
  }
#undef ZP_SAVE
#undef ZP_PLENTY
#undef ZP_REFILL
#undef ZP_CONSUME
#undef ZP_AT_LIMIT
#undef ZP_EMIT
}

// The compressed data of one block, up to and including the end-of-block symbol.
void DecodeData(TZpDfInBitStream& In, TZpDfOutputWindow& Out, const TZpDfDecodeTable& LitTable,
                const TZpDfDecodeTable& DistTable) {
  while (!DecodeSymbols<false>(In, Out, LitTable, DistTable))
    if (DecodeSymbols<true>(In, Out, LitTable, DistTable)) return;
}

struct TDynamicTables {
  TZpDfDecodeTable CodeLength;
  TZpDfDecodeTable Literal;
  TZpDfDecodeTable Distance;
};

void InflateDynamicBlock(TZpDfInBitStream& In, TZpDfOutputWindow& Out, bool aDeflate64, TDynamicTables& Tables) {
  const int32_t HLit = In.ReadBits(5) + 257;
  const int32_t HDist = In.ReadBits(5) + 1;
  const int32_t HCLen = In.ReadBits(4) + 4;
  if (HLit > MaxLiteralCodes)
    RaiseInflateError("count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]");
  if (!aDeflate64 && HDist > MaxDistanceCodes)
    RaiseInflateError("count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]");
  static_assert(MaxLiteralCodes + MaxDistanceCodes64 == 318);
  std::array<int32_t, 318> Lengths{};
  for (int32_t i = 0; i < HCLen; ++i) Lengths[CodeLengthOrder[static_cast<size_t>(i)]] = In.ReadBits(3);
  Tables.CodeLength.Build(Lengths.data(), 19, tkCodeLength);
  ReadLitDistCodeLengths(In, Tables.CodeLength, Lengths, HLit + HDist);
  Tables.Literal.Build(Lengths.data(), HLit, aDeflate64 ? tkLiteralLength64 : tkLiteralLength);
  Tables.Distance.Build(Lengths.data() + HLit, HDist, aDeflate64 ? tkDistance64 : tkDistance);
  DecodeData(In, Out, Tables.Literal, Tables.Distance);
}

void InflateFixedBlock(TZpDfInBitStream& In, TZpDfOutputWindow& Out, bool aDeflate64) {
  const TZpDfStaticTrees& T = BuildStaticTrees();
  DecodeData(In, Out, aDeflate64 ? T.Literal64 : T.Literal, aDeflate64 ? T.Distance64 : T.Distance);
}

}  // namespace

int32_t Inflate(TStream* aSource, TStream* aDest, TZpDeflateHelper* aHelper) {
  ZpAssert(aSource != nullptr, u"Deflate: aSource stream cannot be nil");
  ZpAssert(aDest != nullptr, u"Deflate: aDest stream cannot be nil");

  uint32_t Result = 0;
  bool TestOnly = false;
  int64_t SourceStart = 0;
  int64_t DestStart = 0;
  std::unique_ptr<TZpLogger> Log;
  std::unique_ptr<TZpDfInBitStream> In;
  std::unique_ptr<TZpDfOutputWindow> Out;
  std::exception_ptr Failure;
  try {
    TZpDeflateHelper Helper;
    if (aHelper != nullptr) Helper.Assign(*aHelper);
    SourceStart = aSource->Position();
    DestStart = aDest->Position();
    if (!Helper.OnProgressStep()) {
      Helper.SetOnProgressStep(nullptr);
      Helper.SetStreamSize(0);
    } else if (Helper.StreamSize() == -1) {
      Helper.SetStreamSize(aSource->Size());
    }
    if (!Helper.LogFile().empty()) {
      Log = std::make_unique<TZpLogger>(Helper.LogFile());
      Log->WriteLine(u"INFLATING STREAM...");
      Log->WriteLine(u"Need to recompile the app with UseLogging turned on");
    }
    In = std::make_unique<TZpDfInBitStream>(aSource, Helper.OnProgressStep(), Helper.StreamSize());
    const bool Deflate64 = (Helper.Options() & ZpDfOptionDeflate64) != 0;
    const bool UseCRC32 = (Helper.Options() & ZpDfOptionAdler32) == 0;
    TestOnly = (Helper.Options() & ZpDfOptionTestOnly) != 0;
    Out = std::make_unique<TZpDfOutputWindow>(aDest, Deflate64, UseCRC32, Helper.PartialSize(), TestOnly, Log.get());

    TDynamicTables Tables;
    bool Final;
    do {
      Final = In->ReadBit();           // BFINAL
      switch (In->ReadBits(2)) {       // BTYPE
        case 0:
          InflateStoredBlock(*In, *Out);
          break;
        case 1:
          InflateFixedBlock(*In, *Out, Deflate64);
          break;
        case 2:
          InflateDynamicBlock(*In, *Out, Deflate64, Tables);
          break;
        default:
          RaiseInflateError("starting new block, but invalid block type [Inflate]");
      }
    } while (!Final);
    Result = Out->Checksum();
    if (TestOnly && aHelper != nullptr) aHelper->SetNormalSize(Out->Position());
  } catch (const EZpPartSizedInflate&) {
    Result = 0;
  } catch (const EZpAbortProgress&) {
    Result = 0;
  } catch (const EZpInternalInflateError& E) {
    if (Log) Log->WriteLine(Format(u"Internal exception raised: %s", {E.Message()}));
    Failure = std::make_exception_ptr(EZpInflateError(E.Message()));
  } catch (...) {
    Failure = std::current_exception();
  }

  // Release in this order: the window (which writes out what it holds), then the bit reader
  // (which gives back what it read ahead), then the log. A failure of the run itself says what went
  // wrong and stands: releasing after it may fail only for its sake (a give-back that a source
  // reading only forward, a set's span stream, refuses). A release that fails after a good run is
  // the failure.
  const auto Release = [&Failure](auto&& Step) {
    try {
      Step();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  };
  Release([&] {
    if (Out) Out->Close();
  });
  Out.reset();
  Release([&] {
    if (In) In->Finish();
  });
  In.reset();
  Release([&] {
    if (Log) Log->Close();
  });
  Log.reset();
  if (Failure) std::rethrow_exception(Failure);

  if (aHelper != nullptr) {
    if (!TestOnly) aHelper->SetNormalSize(aDest->Position() - DestStart);
    aHelper->SetCompressedSize(aSource->Position() - SourceStart);
  }
  return static_cast<int32_t>(Result);
}

}  // namespace zp
