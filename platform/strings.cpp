// UTF-16 text helpers of the runtime: conversions, Format and the ASCII-only text functions.
#include "platform/strings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/exceptions.h"

namespace zp {

namespace {

constexpr char16_t ReplacementChar = 0xFFFD;

bool IsContinuation(unsigned char C) { return (C & 0xC0) == 0x80; }

// U+1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give D83D and its low ten bits 0x200 give
// DE00.
void AppendUtf16(String& Out, uint32_t Cp) {
  if (Cp < 0x10000) {
    Out.push_back(static_cast<char16_t>(Cp));
  } else {
    Cp -= 0x10000;
    Out.push_back(static_cast<char16_t>(0xD800 + (Cp >> 10)));
    Out.push_back(static_cast<char16_t>(0xDC00 + (Cp & 0x3FF)));
  }
}

// Each branch emits the UTF-8 form for its range of code points; U+00E9 gives C3 A9.
void AppendUtf8(std::string& Out, uint32_t Cp) {
  if (Cp < 0x80) {
    Out.push_back(static_cast<char>(Cp));
  } else if (Cp < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  } else if (Cp < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  }
}

}  // namespace

// Well-formed sequences follow the Unicode table of valid byte ranges; an ill-formed sequence is
// replaced by one U+FFFD per maximal subpart, so overlong forms and encoded surrogates never turn
// into the character they imitate (C0 AF is not "/").
bool TryUtf8ToString(std::string_view Utf8, String& Out) {
  Out.clear();
  bool WellFormed = true;
  // The UTF-16 result never has more units than the input has bytes, since a 4-byte sequence gives
  // only 2 units, so this reserve always suffices.
  Out.reserve(Utf8.size());
  const size_t N = Utf8.size();
  size_t I = 0;
  while (I < N) {
    const auto B0 = static_cast<unsigned char>(Utf8[I]);
    if (B0 < 0x80) {
      Out.push_back(B0);
      ++I;
      continue;
    }
    int Need;
    uint32_t Cp;
    unsigned char Lo = 0x80, Hi = 0xBF;  // allowed range of the second byte
    // Lead bytes 80 to C1 and F5 to FF match no branch and each gives one U+FFFD.
    if (B0 >= 0xC2 && B0 <= 0xDF) {
      Need = 1; Cp = B0 & 0x1F;
    } else if (B0 >= 0xE0 && B0 <= 0xEF) {
      Need = 2; Cp = B0 & 0x0F;
      // After E0 the second byte must be A0 or more, excluding overlong three-byte forms; after ED
      // it stops at 9F, so the surrogates D800 to DFFF cannot be encoded.
      if (B0 == 0xE0) Lo = 0xA0;
      if (B0 == 0xED) Hi = 0x9F;
    } else if (B0 >= 0xF0 && B0 <= 0xF4) {
      Need = 3; Cp = B0 & 0x07;
      // After F0 the second byte must be 90 or more, excluding overlong four-byte forms; after F4
      // it stops at 8F, so nothing above U+10FFFF decodes.
      if (B0 == 0xF0) Lo = 0x90;
      if (B0 == 0xF4) Hi = 0x8F;
    } else {
      Out.push_back(ReplacementChar);
      WellFormed = false;
      ++I;
      continue;
    }
    size_t J = I + 1;
    bool Ok = true;
    for (int K = 0; K < Need; ++K, ++J) {
      if (J >= N) { Ok = false; break; }
      const auto B = static_cast<unsigned char>(Utf8[J]);
      // Only the second byte has a narrowed range; every later byte just has to be a continuation
      // byte.
      const bool InRange = K == 0 ? (B >= Lo && B <= Hi) : IsContinuation(B);
      if (!InRange) { Ok = false; break; }
      Cp = (Cp << 6) | (B & 0x3F);
    }
    if (Ok) {
      AppendUtf16(Out, Cp);
    } else {
      Out.push_back(ReplacementChar);  // the bytes I..J-1 are the maximal subpart
      WellFormed = false;
    }
    // J stops at the first byte that did not fit, so that byte is read again as a lead: E2 82 41
    // gives one U+FFFD and then A.
    I = J;
  }
  return WellFormed;
}

String Utf8ToString(std::string_view Utf8) {
  String Out;
  TryUtf8ToString(Utf8, Out);
  return Out;
}

std::string StringToUtf8(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  const size_t N = Text.size();
  for (size_t I = 0; I < N; ++I) {
    const uint32_t C = Text[I];
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives U+1F600,
    // four bytes in UTF-8.
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < N && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      AppendUtf8(Out, 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00));
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      // An unpaired surrogate is written as U+FFFD, the bytes EF BF BD.
      AppendUtf8(Out, ReplacementChar);
    } else {
      AppendUtf8(Out, C);
    }
  }
  return Out;
}

String AsciiToString(std::string_view Ascii) {
  String Out;
  Out.reserve(Ascii.size());
  // The unsigned char cast keeps bytes 80 to FF at U+0080 to U+00FF instead of letting them
  // sign-extend.
  for (char C : Ascii) Out.push_back(static_cast<unsigned char>(C));
  return Out;
}

namespace {

[[noreturn]] void RaiseFormatError(std::u16string_view Fmt) {
  throw EConvertError(u"Format '" + String(Fmt) + u"' invalid or incompatible with argument");
}

[[noreturn]] void RaiseArgumentMissing(std::u16string_view Fmt) {
  throw EConvertError(u"No argument for format '" + String(Fmt) + u"'");
}

String Digits(uint64_t V, unsigned Base) {
  String S;
  do {
    const unsigned D = static_cast<unsigned>(V % Base);
    // Digit values above 9 become capital letters, so 255 in base 16 is FF; the do-while makes 0
    // print as "0".
    S.push_back(static_cast<char16_t>(D < 10 ? u'0' + D : u'A' + D - 10));
    V /= Base;
  } while (V != 0);
  std::reverse(S.begin(), S.end());
  return S;
}

}  // namespace

String Format(std::u16string_view Fmt, std::initializer_list<FormatArg> Args) {
  const FormatArg* ArgList = Args.begin();
  const size_t ArgCount = Args.size();
  size_t NextArg = 0;
  String Out;
  const size_t N = Fmt.size();
  size_t I = 0;

  auto NextInteger = [&]() -> int64_t {
    if (NextArg >= ArgCount) RaiseArgumentMissing(Fmt);
    // get_if answers null when the argument holds a string, which is a format error rather than a
    // conversion.
    const auto* V = std::get_if<int64_t>(&ArgList[NextArg++]);
    if (V == nullptr) RaiseFormatError(Fmt);
    return *V;
  };
  // Reads a decimal number; bounded so that a long run of digits cannot overflow.
  auto ReadNumber = [&](size_t& Pos) -> int {
    int V = 0;
    while (Pos < N && Fmt[Pos] >= u'0' && Fmt[Pos] <= u'9') {
      // The check comes before the multiply, so no value much beyond a million is ever formed and
      // int cannot overflow.
      if (V > 100000) RaiseFormatError(Fmt);
      V = V * 10 + (Fmt[Pos] - u'0');
      ++Pos;
    }
    return V;
  };

  while (I < N) {
    const char16_t C = Fmt[I];
    if (C != u'%') {
      Out.push_back(C);
      ++I;
      continue;
    }
    ++I;
    // A lone % at the end of Fmt is invalid.
    if (I >= N) RaiseFormatError(Fmt);
    if (Fmt[I] == u'%') {
      Out.push_back(u'%');
      ++I;
      continue;
    }
    // %[index:][-][width][.prec]type
    size_t P = I;
    if (P < N && Fmt[P] >= u'0' && Fmt[P] <= u'9') {
      size_t Q = P;
      const int Index = ReadNumber(Q);
      // Digits are an argument index only when a colon follows, and later specifiers continue
      // after it: "%1:s %s" takes arguments 1 and 2; otherwise P stays and the same digits are
      // read again as the width, as in "%5d".
      if (Q < N && Fmt[Q] == u':') {
        NextArg = static_cast<size_t>(Index);
        P = Q + 1;
      }
    }
    bool LeftJustify = false;
    if (P < N && Fmt[P] == u'-') {
      LeftJustify = true;
      ++P;
    }
    int64_t Width = -1;
    if (P < N && Fmt[P] == u'*') {
      // An asterisk takes the width from the next argument, which must be an integer.
      Width = NextInteger();
      ++P;
    } else if (P < N && Fmt[P] >= u'0' && Fmt[P] <= u'9') {
      Width = ReadNumber(P);
    }
    int64_t Prec = -1;
    if (P < N && Fmt[P] == u'.') {
      ++P;
      if (P < N && Fmt[P] == u'*') {
        Prec = NextInteger();
        ++P;
      } else {
        Prec = ReadNumber(P);
      }
    }
    if (P >= N) RaiseFormatError(Fmt);
    const char16_t Type = AsciiLower(Fmt[P]);
    I = P + 1;
    // Guard against absurd widths from '*' arguments.
    if (Width > 100000 || Prec > 100000) RaiseFormatError(Fmt);

    String Field;
    switch (Type) {
      case u'd':
      case u'u':
      case u'x': {
        const int64_t V = NextInteger();
        bool Negative = false;
        uint64_t Magnitude;
        if (Type == u'd') {
          Negative = V < 0;
          // Negating through unsigned arithmetic keeps INT64_MIN from overflowing; its magnitude
          // 2^63 fits in uint64_t.
          Magnitude = Negative ? uint64_t(0) - static_cast<uint64_t>(V) : static_cast<uint64_t>(V);
        } else if (V < 0 && V >= INT32_MIN) {
          // Integers of the messages are 32-bit: -1 prints as FFFFFFFF, as the runtime does.
          Magnitude = static_cast<uint32_t>(static_cast<int32_t>(V));
        } else {
          // Below INT32_MIN, %u and %x print the full 64-bit two's complement pattern.
          Magnitude = static_cast<uint64_t>(V);
        }
        Field = Digits(Magnitude, Type == u'x' ? 16 : 10);
        // Precision pads with zeros before the sign is added: %.3d of -7 gives "-007".
        if (Prec > static_cast<int64_t>(Field.size())) Field.insert(0, static_cast<size_t>(Prec) - Field.size(), u'0');
        if (Negative) Field.insert(Field.begin(), u'-');
        break;
      }
      case u's': {
        if (NextArg >= ArgCount) RaiseArgumentMissing(Fmt);
        const auto* V = std::get_if<String>(&ArgList[NextArg++]);
        if (V == nullptr) RaiseFormatError(Fmt);
        Field = *V;
        // For %s the precision cuts the string: %.2s of "abc" gives "ab".
        if (Prec >= 0 && static_cast<size_t>(Prec) < Field.size()) Field.resize(static_cast<size_t>(Prec));
        break;
      }
      default:
        RaiseFormatError(Fmt);
    }
    // Width pads with spaces on the left, or on the right after "-": %-4d of 7 gives "7" and three
    // spaces.
    if (Width > static_cast<int64_t>(Field.size())) {
      const size_t Pad = static_cast<size_t>(Width) - Field.size();
      if (LeftJustify) Field.append(Pad, u' ');
      else Field.insert(0, Pad, u' ');
    }
    Out += Field;
  }
  return Out;
}

String IntToStr(int64_t Value) { return Format(u"%d", {Value}); }

String UpperCase(std::u16string_view S) {
  String Out(S);
  for (auto& C : Out) C = AsciiUpper(C);
  return Out;
}

String LowerCase(std::u16string_view S) {
  String Out(S);
  for (auto& C : Out) C = AsciiLower(C);
  return Out;
}

String Trim(std::u16string_view S) { return TrimRight(TrimLeft(S)); }

String TrimLeft(std::u16string_view S) {
  // Every code unit up to space counts as blank, so control characters such as tab and CR are
  // trimmed too.
  size_t I = 0;
  while (I < S.size() && S[I] <= u' ') ++I;
  return String(S.substr(I));
}

String TrimRight(std::u16string_view S) {
  size_t N = S.size();
  while (N > 0 && S[N - 1] <= u' ') --N;
  return String(S.substr(0, N));
}

int CompareText(std::u16string_view A, std::u16string_view B) {
  // Answers the difference of the first differing units after AsciiUpper; when one string is a
  // prefix of the other, the shorter sorts first.
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const int Ca = AsciiUpper(A[I]);
    const int Cb = AsciiUpper(B[I]);
    if (Ca != Cb) return Ca - Cb;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool SameText(std::u16string_view A, std::u16string_view B) { return CompareText(A, B) == 0; }

}  // namespace zp
