// Character sets of archive entry names.
#include "archive/charset.h"

#include <array>

#include "platform/codepages.h"

namespace zp {

namespace {

// ---- letter tables of IsLikelyOemName ----

// A set of byte values: bit (b mod 8) of byte (b div 8) stands for b.
using TByteSet = std::array<uint8_t, 32>;

constexpr int HexValue(char C) {
  return C >= '0' && C <= '9' ? C - '0' : C >= 'A' && C <= 'F' ? C - 'A' + 10 : throw "bad hex digit";
}

// Builds a set from its written form: hexadecimal values and ranges separated by ", " ("8A, 9E-9F").
constexpr TByteSet MakeByteSet(std::string_view Text) {
  TByteSet Set{};
  size_t P = 0;
  while (P < Text.size()) {
    const int Low = HexValue(Text[P]) * 16 + HexValue(Text[P + 1]);
    int High = Low;
    P += 2;
    if (P < Text.size() && Text[P] == '-') {
      High = HexValue(Text[P + 1]) * 16 + HexValue(Text[P + 2]);
      P += 3;
    }
    for (int B = Low; B <= High; ++B) Set[static_cast<size_t>(B / 8)] |= static_cast<uint8_t>(1u << (B % 8));
    while (P < Text.size() && (Text[P] == ',' || Text[P] == ' ')) ++P;
  }
  return Set;
}

constexpr bool InSet(const TByteSet& Set, uint8_t B) { return (Set[B / 8] >> (B % 8) & 1) != 0; }

struct TOemLetters {
  uint32_t OemCodePage;
  TByteSet AnsiLetters;  // letters of the ANSI code page that goes with this OEM code page
  TByteSet OemLetters;   // letters of the OEM code page itself
};

// Bytes from 128 up that are letters. The small differences between rows (B5 in the 437 ANSI set
// but not the 850 one, for instance) are part of the data.
constexpr std::array<TOemLetters, 10> OemLetterTable{{
    {437, MakeByteSet("8A, 8C, 8E, 9A, 9C, 9E-9F, B5, C0-D6, D8-F6, F8-FF"),  // ANSI 1252
     MakeByteSet("80-9A, A0-A5, E0-EB, ED-EE")},
    {720, MakeByteSet("81, 8A, 8C-90, 98, 9A, 9C, 9F, AA, B5, C0-D6, D8-EF, F4, F9, FB-FC, FF"),  // ANSI 1256
     MakeByteSet("82-83, 85, 87-8C, 93, 95-9B, 9D-AD, E0-EF")},
    {737, MakeByteSet("A2, B5, B8-BA, BC, BE-D1, D3-FE"),  // ANSI 1253
     MakeByteSet("80-AF, E0-F0, F4-F5")},
    {775, MakeByteSet("A8, AA, AF, B8, BA, BF-D6, D8-F6, F8-FE"),  // ANSI 1257
     MakeByteSet("80-95, 97-9B, 9D, A0-A5, AD, B5-B8, BD-BE, C6-C7, CF-D8, E0-EE")},
    {850, MakeByteSet("8A, 8C, 8E, 9A, 9C, 9E-9F, C0-D6, D8-F6, F8-FF"),  // ANSI 1252
     MakeByteSet("80-9B, 9D, A0-A5, B5-B7, C6-C7, D0-D8, DE, E0-ED")},
    {852, MakeByteSet("8A, 8C-8F, 9A, 9C-9F, A3, A5, AA, AF, B3, B9-BA, BC, BE-D6, D8-F6, F8-FE"),  // ANSI 1250
     MakeByteSet("80-9D, 9F-A9, AB-AD, B5-B8, BD-BE, C6-C7, D0-D8, DD-DE, E0-EE, FB-FD")},
    {855, MakeByteSet("80-81, 83, 8A, 8C-90, 9A, 9C-9F, A1-A3, A5, A8, AA, AF, B2-B4, B8, BA, BC-FF"),  // ANSI 1251
     MakeByteSet("80-AD, B5-B8, BD-BE, C6-C7, D0-D8, DD-DE, E0-EE, F1-FC")},
    {857, MakeByteSet("8A, 8C, 9A, 9C, 9F, C0-D6, D8-F6, F8-FF"),  // ANSI 1254
     MakeByteSet("80-9B, 9D-A7, B5-B7, C6-C7, D2-D4, D6-D8, DE, E0-E6, E9-ED")},
    {862, MakeByteSet("B5, D4-D6, E0-FA"),  // ANSI 1255
     MakeByteSet("80-9A, A0-A5, E0-EB, ED-EE")},
    {866, MakeByteSet("80-81, 83, 8A, 8C-90, 9A, 9C-9F, A1-A3, A5, A8, AA, AF, B2-B5, B8, BA, BC-FF"),  // ANSI 1251
     MakeByteSet("80-AF, E0-F7")},
}};

static_assert(InSet(OemLetterTable[0].AnsiLetters, 0xB5) && !InSet(OemLetterTable[4].AnsiLetters, 0xB5),
              "the 437 ANSI set holds B5, the 850 one does not");
static_assert(OemLetterTable[8].OemLetters == OemLetterTable[0].OemLetters, "862 and 437 share their OEM letters");

const TOemLetters* LettersFor(uint32_t OemCodePage) {
  for (const auto& Row : OemLetterTable)
    if (Row.OemCodePage == OemCodePage) return &Row;
  return nullptr;
}

}  // namespace

TZpNameCharset DetectNameCharset(std::string_view Raw) {
  int Pending = 0;
  bool High = false;
  for (const char C : Raw) {
    const uint8_t B = static_cast<uint8_t>(C);
    if (B >= 0x80) High = true;
    if (Pending > 0) {
      if (B < 0x80 || B > 0xBF) return ncEightBit;
      --Pending;
    } else if (B < 0x80) {
      // plain ASCII
    } else if (B <= 0xC1) {
      return ncEightBit;  // a continuation byte without a lead, or the overlong leads C0 and C1
    } else if (B <= 0xDF) {
      Pending = 1;
    } else if (B <= 0xEF) {
      Pending = 2;
    } else if (B <= 0xF4) {
      Pending = 3;
    } else {
      return ncEightBit;
    }
  }
  if (!High) return ncAscii;
  return Pending == 0 ? ncUtf8 : ncEightBit;
}

bool IsLikelyOemName(std::string_view Raw) {
  const TOemLetters* Letters = LettersFor(GetOEMCP());
  if (Letters == nullptr) return false;
  bool AllAnsi = true;
  bool AllOem = true;
  for (const char C : Raw) {
    const uint8_t B = static_cast<uint8_t>(C);
    if (B < 0x80) continue;
    if (AllAnsi) AllAnsi = InSet(Letters->AnsiLetters, B);
    if (AllOem) AllOem = InSet(Letters->OemLetters, B);
    if (!AllAnsi && !AllOem) break;
  }
  return AllOem && !AllAnsi;
}

String DecodeEightBitName(std::string_view Raw) { return IsLikelyOemName(Raw) ? OemToChar(Raw) : AnsiToString(Raw); }

void DecodeRawName(std::string_view Raw, String& Name) {
  Name.clear();
  switch (DetectNameCharset(Raw)) {
    case ncAscii:
      Name = AsciiToString(Raw);
      break;
    case ncUtf8:
      Name = Utf8ToString(Raw);
      break;
    case ncEightBit:
      Name = DecodeEightBitName(Raw);
      break;
  }
}

}  // namespace zp
