// Tests of the Huffman decode tables of Inflate, through Inflate itself: codes written bit by bit
// from the worked example of RFC 1951, every fixed code, every length and distance code at both ends
// of its range, long codes that reach the subtables, and the sets that are not complete. zlib decodes
// every stream too, except where the two are known to differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/deflate_bit_writer.h"
#include "tests/inflate_test_support.h"

namespace zp {
namespace {

using namespace test;

// The code-length code of RFC 1951 section 3.2.2's example (A..H with lengths 3,3,3,3,3,2,4,4) as
// the literal code of 'A'..'H', one bit deeper so that the end of block can take the code 0. The
// codes are written as the RFC lists them, behind a 1: F 00, A 010 .. E 110, G 1110, H 1111.
TEST(HuffmanTables, WorkedExampleOfTheRfc) {
  std::vector<int> Lit(257, 0);
  const int Lengths[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  for (int i = 0; i < 8; ++i) Lit[static_cast<size_t>('A' + i)] = Lengths[i] + 1;
  Lit[256] = 1;
  DeflateBitWriter W;
  WriteDynamicHeader(W, true, Lit, std::vector<int>(1, 0));  // no distance code at all
  const struct {
    char Symbol;
    uint32_t Code;
    int Length;
  } Codes[] = {{'F', 0b100, 3},  {'A', 0b1010, 4}, {'B', 0b1011, 4},   {'C', 0b1100, 4},
               {'D', 0b1101, 4}, {'E', 0b1110, 4}, {'G', 0b11110, 5}, {'H', 0b11111, 5}};
  std::string Expected;
  for (int Round = 0; Round < 3; ++Round)
    for (const auto& C : Codes) {
      W.Code(C.Code, C.Length);
      Expected += C.Symbol;
    }
  W.Code(0, 1);  // end of block
  ExpectDecodesAsZlib(W.Data(), Expected);
}

TEST(HuffmanTables, EveryFixedLiteral) {
  DeflateBitWriter W;
  W.Put(1, 1).Put(1, 2);  // BFINAL, BTYPE: fixed
  std::string Expected;
  for (int Pass = 0; Pass < 2; ++Pass)
    for (uint32_t C = 0; C < 256; ++C) {
      W.FixedLitLen(C);
      Expected += static_cast<char>(C);
    }
  W.FixedLitLen(256);
  ExpectDecodesAsZlib(W.Data(), Expected);
}

// Each length code with the smallest and the largest value of its extra bits, in a fixed block and
// in a dynamic one.
TEST(HuffmanTables, EveryLengthCodeAtBothEnds) {
  std::vector<uint32_t> Lengths;
  for (uint32_t Sym = 257; Sym <= 285; ++Sym)
    for (uint32_t L = 3; L <= 258; ++L)
      if (LengthCode(L).Symbol == Sym && (Lengths.empty() || LengthCode(Lengths.back()).Symbol != Sym)) Lengths.push_back(L);
  for (uint32_t Sym = 257; Sym <= 285; ++Sym)
    for (uint32_t L = 258; L >= 3; --L)
      if (LengthCode(L).Symbol == Sym) {
        Lengths.push_back(L);
        break;
      }
  ASSERT_EQ(Lengths.size(), 58u);
  for (const bool Dynamic : {false, true}) {
    SCOPED_TRACE(Dynamic ? "dynamic" : "fixed");
    DeflateBitWriter W;
    std::string Expected = "abc";
    DynamicCodes C;
    if (Dynamic) {
      C = WriteDynamicHeader(W, true, CompleteLitLens(), CompleteDistLens(30));
    } else {
      W.Put(1, 1).Put(1, 2);
    }
    for (char Ch : std::string("abc")) Dynamic ? C.Literal(W, static_cast<uint8_t>(Ch)) : (void)W.FixedLitLen(static_cast<uint8_t>(Ch));
    for (uint32_t L : Lengths) {
      Dynamic ? C.Copy(W, L, 3) : (void)FixedCopy(W, L, 3);
      AppendCopy(Expected, L, 3);
    }
    Dynamic ? C.Literal(W, 256) : (void)W.FixedLitLen(256);
    ExpectDecodesAsZlib(W.Data(), Expected);
  }
}

// Each distance code with the smallest and the largest value of its extra bits, behind 32 KiB of
// stored history.
TEST(HuffmanTables, EveryDistanceCodeAtBothEnds) {
  const std::string History = PseudoRandom(32768, 17);
  std::string Expected = History;
  DeflateBitWriter W;
  W.Put(1, 1).Put(1, 2);
  uint32_t Base = 1;
  for (uint32_t Idx = 0; Idx < 30; ++Idx) {
    const uint32_t Extra = Idx < 4 ? 0 : (Idx - 2) / 2;
    for (uint32_t D : {Base, Base + (1u << Extra) - 1}) {
      ASSERT_EQ(DistanceCode(D).Symbol, Idx);
      FixedCopy(W, 4 + Idx % 5, D);
      AppendCopy(Expected, 4 + Idx % 5, D);
    }
    Base += 1u << Extra;
  }
  ASSERT_EQ(Base, 32769u);
  W.FixedLitLen(256);
  ExpectDecodesAsZlib(StoredBlocks(History, false) + W.Data(), Expected);
}

// A complete code over Symbols (each used at least once) with lengths up to 15: a random full
// binary tree, made by splitting random leaves that are not yet 15 deep.
std::vector<int> RandomCompleteCode(std::mt19937& G, const std::vector<uint32_t>& Symbols, size_t Alphabet) {
  std::vector<int> Depths = {0};
  while (Depths.size() < Symbols.size()) {
    const size_t i = G() % Depths.size();
    if (Depths[i] >= 15) continue;
    ++Depths[i];
    Depths.push_back(Depths[i]);
  }
  std::vector<int> Lens(Alphabet, 0);
  for (size_t i = 0; i < Symbols.size(); ++i) Lens[Symbols[i]] = Depths[i];
  return Lens;
}

// Long codes go through the second level of the tables (literal codes above 11 bits, distance codes
// above 8): random complete codes with deep trees, each symbol of the data drawn from them.
TEST(HuffmanTables, LongCodesReachTheSubtables) {
  std::mt19937 G(29);
  const std::string History = PseudoRandom(32768, 31);
  // The smallest length and distance of each symbol, found through the test's own encoder.
  std::vector<uint32_t> LengthBase(29, 0), DistBase(30, 0);
  for (uint32_t L = 258; L >= 3; --L) LengthBase[LengthCode(L).Symbol - 257] = L;
  for (uint32_t D = 32768; D >= 1; --D) DistBase[DistanceCode(D).Symbol] = D;
  int LongLit = 0, LongDist = 0;  // rounds whose codes reach a subtable
  for (int Round = 0; Round < 40; ++Round) {
    SCOPED_TRACE(Round);
    std::vector<uint32_t> LitSymbols = {256};
    for (uint32_t S = 0; S < 286; ++S)
      if (S != 256 && G() % 3 != 0) LitSymbols.push_back(S);
    std::vector<uint32_t> DistSymbols;
    for (uint32_t S = 0; S < 30; ++S)
      if (G() % 4 != 0) DistSymbols.push_back(S);
    if (DistSymbols.size() < 2) DistSymbols = {0, 29};
    const std::vector<int> LitLens = RandomCompleteCode(G, LitSymbols, 286);
    const std::vector<int> DistLens = RandomCompleteCode(G, DistSymbols, 30);
    LongLit += *std::max_element(LitLens.begin(), LitLens.end()) > 11;
    LongDist += *std::max_element(DistLens.begin(), DistLens.end()) > 8;
    DeflateBitWriter W;
    const DynamicCodes C = WriteDynamicHeader(W, true, LitLens, DistLens);
    std::string Expected = History;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t Sym = LitSymbols[1 + G() % (LitSymbols.size() - 1)];
      if (Sym < 256) {
        C.Literal(W, Sym);
        Expected += static_cast<char>(Sym);
        continue;
      }
      // A length of this symbol and a distance of a drawn distance symbol, extra bits at random
      // (but 284 short of 258, which plain Deflate writes as 285).
      const SymbolCode L = LengthCode(LengthBase[Sym - 257]);
      uint32_t Length = LengthBase[Sym - 257] + (L.ExtraBits > 0 ? G() % (1u << L.ExtraBits) : 0);
      if (Sym == 284 && Length == 258) Length = 257;
      const uint32_t DSym = DistSymbols[G() % DistSymbols.size()];
      const SymbolCode D = DistanceCode(DistBase[DSym]);
      const uint32_t Dist = DistBase[DSym] + (D.ExtraBits > 0 ? G() % (1u << D.ExtraBits) : 0);
      C.Copy(W, Length, Dist);
      AppendCopy(Expected, Length, Dist);
    }
    C.Literal(W, 256);
    ExpectDecodesAsZlib(StoredBlocks(History, false) + W.Data(), Expected);
  }
  EXPECT_GE(LongLit, 20);
  EXPECT_GE(LongDist, 10);
}

// Sets of lengths that are not complete codes. zlib refuses over-subscribed sets and incomplete
// literal codes; here a later symbol takes over the bit patterns it shares with an earlier one, and
// a pattern no symbol reaches is a fault only when it is read.
TEST(HuffmanTables, IncompleteAndOverSubscribedSets) {
  struct Case {
    const char* Name;
    std::vector<int> LitLens;
    std::vector<std::pair<uint32_t, int>> Codes;  // bit patterns written after the header
    std::string Expected;
    std::string Cause;
    bool ZlibAccepts;
  };
  auto Lits = [](std::initializer_list<std::pair<uint32_t, int>> L) {
    std::vector<int> V(257, 0);
    for (auto [Sym, Len] : L) V[Sym] = Len;
    return V;
  };
  const std::vector<Case> Cases = {
      // 'a' 0, 'b' 1 and the end of block 10 of one bit: the end of block takes the pattern 0.
      {"three one-bit codes", Lits({{'a', 1}, {'b', 1}, {256, 1}}), {{1, 1}, {1, 1}, {0, 1}}, "bb", "", false},
      // 'a' 0 and the end of block 10: the pattern 11 has no symbol.
      {"incomplete, unused pattern never read", Lits({{'a', 1}, {256, 2}}), {{0, 1}, {0b10, 2}}, "a", "", false},
      {"incomplete, unused pattern read", Lits({{'a', 1}, {256, 2}}), {{0, 1}, {0b11, 2}}, "a",
       "decoded an invalid length symbol: greater than 285 [DecodeData]", false},
      // Only literals: a block without any distance code is complete enough for zlib too.
      {"no distance code", Lits({{'a', 1}, {256, 1}}), {{0, 1}, {0, 1}, {1, 1}}, "aa", "", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    DeflateBitWriter W;
    WriteDynamicHeader(W, true, C.LitLens, std::vector<int>(1, 0));
    for (auto [Code, Len] : C.Codes) W.Code(Code, Len);
    const std::string Stream = W.Data();
    const InflateRun R = RunInflate(Stream, Plain);
    EXPECT_EQ(R.Error, C.Cause.empty() ? "" : InflateMessage(C.Cause));
    EXPECT_EQ(R.Output, C.Expected);
#ifdef ZP_TEST_HAVE_ZLIB
    const ZlibRun Z = ZlibInflateRaw(Stream);
    EXPECT_EQ(Z.Ok, C.ZlibAccepts);
    if (Z.Ok) {
      EXPECT_EQ(Z.Output, C.Expected);
    }
#endif
  }
}

}  // namespace
}  // namespace zp
