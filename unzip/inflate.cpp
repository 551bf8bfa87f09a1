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
void ReadLitDistCodeLengths(TZpDfInBitStream& In, const TZpDfDecodeHuffmanTree& Tree, std::array<int32_t, 318>& L,
                            int32_t Wanted) {
  L.fill(0);
  const int32_t Bits = Tree.LookupBitLength();
  int32_t i = 0;
  while (i < Wanted) {
    const auto Peeked = static_cast<uint32_t>(In.PeekBits(Bits + 7));
    const auto E = static_cast<uint32_t>(Tree.Decode(static_cast<int32_t>(Peeked & ((1u << Bits) - 1u))));
    const uint32_t Sym = E & 0xFFFFu;
    const auto Len = static_cast<int32_t>((E >> 16) & 0xFFu);
    if (Sym > 18) RaiseInflateError("decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}");
    if (Len < 1 || Len > Bits) RaiseInflateError("decoded a code length out of range {ReadLitDistCodeLengths}");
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

// Symbols of one block. Fast (Careful false) runs while at least 32 input bytes lie ahead and more
// than three bytes lie before the output limit: every refill then brings the bit buffer to 56 bits
// or more, so no symbol can run out of input, and the literals of one round (at most three, the
// round's only stores before its copy) cannot reach the limit, so the end checks fall away and the
// limit is tested once per copy. It answers false when it leaves that region. Careful handles the
// bytes near the end of the read buffer and near the limit with every check, until both are
// plentiful again (then it answers false). Both answer true after the end-of-block symbol.
//
// Each round starts with the main-table entry of its first symbol already looked up, and the entry
// of the next round is looked up before the copy that ends a round, so the table load overlaps the
// copy. The bit state and the write position live in locals and go back to their owners before
// anything else runs. The steps on them are macros, not lambdas: closures that capture the locals
// by reference (and each other) make the compiler keep the locals in memory, stored and reloaded
// around every output byte, which costs a third of the speed.
template <bool Careful>
bool DecodeSymbols(TZpDfInBitStream& In, TZpDfOutputWindow& Out, const TZpDfDecodeTable& LitTable,
                   const TZpDfDecodeTable& DistTable) {
  constexpr ptrdiff_t FastMargin = 32;  // three refills of up to 7 bytes and a word load
  constexpr ptrdiff_t LiteralRun = 3;   // literals stored in one round without a limit check
  uint64_t BitBuf = In.FBitBuffer;
  uint32_t BitsLeft = In.FBitsLeft;
  const uint8_t* InPos = In.FBufPos;
  const uint8_t* InEnd = In.FBufEnd;
  uint8_t* const Base = Out.Base();
  uint8_t* OutPos = Out.Current();
  uint8_t* Limit = Out.Limit();
  const uint32_t* const Lit = LitTable.Entries();
  const uint32_t* const Dist = DistTable.Entries();
  const uint32_t LitMask = LitTable.MainMask();
  const uint32_t DistMask = DistTable.MainMask();

  // The entry a link of a main table points to.
  auto SubEntry = [](const uint32_t* T, uint32_t Link, uint64_t Bits) {
    return T[dfentry::Value(Link) + ((Bits >> dfentry::Consumed(Link)) & ((1u << dfentry::CodeLen(Link)) - 1u))];
  };
  // Base plus the extra bits that follow the code, of a length or distance entry E. The flag bits
  // above the code length are clear in such an entry, so the shift may take the six bits from
  // bit 8 on (which is what the shift instruction keeps anyway).
  auto ValueOf = [](uint32_t E, uint64_t Bits) {
    return dfentry::Value(E) + static_cast<uint32_t>((Bits & ((uint64_t{1} << dfentry::Consumed(E)) - 1)) >> ((E >> 8) & 0x3Fu));
  };

#define ZP_SAVE()             \
  do {                        \
    In.FBitBuffer = BitBuf;   \
    In.FBitsLeft = BitsLeft;  \
    In.FBufPos = InPos;       \
    Out.SetCurrent(OutPos);   \
  } while (false)
  // Fast leaves when input or room runs low; Careful goes back once both are plentiful again.
#define ZP_PLENTY() (InEnd - InPos >= FastMargin && Limit - OutPos > LiteralRun)
  // At least 56 bits afterwards, unless the input is used up (then the bits above BitsLeft are 0).
  // The bits already held stay as they are, so an entry looked up before stays valid.
#define ZP_REFILL()                                  \
  do {                                               \
    if (!Careful || InEnd - InPos >= 8) {            \
      BitBuf |= LoadLE64(InPos) << BitsLeft;         \
      InPos += (63 - BitsLeft) >> 3;                 \
      BitsLeft |= 56;                                \
    } else {                                         \
      ZP_SAVE();                                     \
      In.Refill();                                   \
      BitBuf = In.FBitBuffer;                        \
      BitsLeft = In.FBitsLeft;                       \
      InPos = In.FBufPos;                            \
      InEnd = In.FBufEnd;                            \
    }                                                \
  } while (false)
  // Consumes n bits; only the careful loop can meet the end of the input here.
#define ZP_CONSUME(n)                                                                       \
  do {                                                                                      \
    const uint32_t Count_ = (n);                                                            \
    if (Careful && Count_ > BitsLeft) [[unlikely]] {                                        \
      ZP_SAVE();                                                                            \
      RaiseInflateError("no more compressed data in stream [TZpDfInBitStream.DiscardBits]"); \
    }                                                                                       \
    BitBuf >>= Count_;                                                                      \
    BitsLeft -= Count_;                                                                     \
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
  uint32_t E = Lit[BitBuf & LitMask];
  for (;;) {
    if ((E & dfentry::Literal) != 0) {
      // Up to three literals per refill: each takes at most 15 of the 56 bits (the careful loop
      // refills before each).
      uint32_t Literal = dfentry::Value(E);
      ZP_CONSUME(dfentry::Consumed(E));
      if (Careful) ZP_REFILL();
      E = Lit[BitBuf & LitMask];
      ZP_EMIT(Literal);
      if ((E & dfentry::Literal) != 0) {
        Literal = dfentry::Value(E);
        ZP_CONSUME(dfentry::Consumed(E));
        if (Careful) ZP_REFILL();
        E = Lit[BitBuf & LitMask];
        ZP_EMIT(Literal);
        if ((E & dfentry::Literal) != 0) {
          Literal = dfentry::Value(E);
          ZP_CONSUME(dfentry::Consumed(E));
          ZP_REFILL();
          E = Lit[BitBuf & LitMask];
          ZP_EMIT(Literal);
          goto NextRound;
        }
      }
      // A length code and its extra bits need up to 31 bits; at least 26 are left, and a refill
      // keeps the bits that E was looked up with.
      if (BitsLeft < 31) ZP_REFILL();
    }
    if ((E & dfentry::Exceptional) != 0) [[unlikely]] {
      if ((E & dfentry::Subtable) != 0) {
        E = SubEntry(Lit, E, BitBuf);
        if ((E & dfentry::Literal) != 0) {
          ZP_CONSUME(dfentry::Consumed(E));
          ZP_EMIT(dfentry::Value(E));
          ZP_REFILL();
          E = Lit[BitBuf & LitMask];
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
      const uint32_t Length = ValueOf(E, BitBuf);
      ZP_CONSUME(dfentry::Consumed(E));
      if (BitsLeft < 29) ZP_REFILL();  // a distance code and its extra bits take at most 15 + 14
      E = Dist[BitBuf & DistMask];
      if ((E & dfentry::Exceptional) != 0) [[unlikely]] {
        if ((E & dfentry::Subtable) != 0) E = SubEntry(Dist, E, BitBuf);
        if ((E & dfentry::Exceptional) != 0) {
          ZP_SAVE();
          RaiseExceptionalEntry(dfentry::Value(E));
        }
      }
      const uint32_t Distance = ValueOf(E, BitBuf);
      ZP_CONSUME(dfentry::Consumed(E));
      if (Distance > static_cast<uint32_t>(OutPos - Base)) [[unlikely]] {
        ZP_SAVE();
        RaiseInflateError("distance reaches before the first byte of output [DecodeData]");
      }
      ZP_REFILL();
      E = Lit[BitBuf & LitMask];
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
  static constexpr std::array<uint8_t, 1> NoExtraBits{0};
  TZpDfDecodeHuffmanTree CodeLengthTree(19, 7, huDecoding);
  CodeLengthTree.Build(Lengths, 0, 19, NoExtraBits, 65535);
  ReadLitDistCodeLengths(In, CodeLengthTree, Lengths, HLit + HDist);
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
  // (which gives back what it read ahead), then the log. A failure here replaces the first one.
  if (Out) Out->Close();
  Out.reset();
  if (In) In->Finish();
  In.reset();
  if (Log) Log->Close();
  Log.reset();
  if (Failure) std::rethrow_exception(Failure);

  if (aHelper != nullptr) {
    if (!TestOnly) aHelper->SetNormalSize(aDest->Position() - DestStart);
    aHelper->SetCompressedSize(aSource->Position() - SourceStart);
  }
  return static_cast<int32_t>(Result);
}

}  // namespace zp
