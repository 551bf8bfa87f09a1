// A small JSON reader for test expectations: objects, arrays, strings (UTF-8, \u escapes with
// surrogate pairs), numbers, true, false and null. Malformed text throws std::runtime_error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zp::test::json {

// Holds one parsed JSON value; Parse builds a tree of them by recursive descent, each private
// parser taking the text and a shared offset that it moves past whatever it consumed.
class Value {
public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind Type() const { return FKind; }
  bool IsNull() const { return FKind == Kind::Null; }
  // The accessors read their field whatever the kind, so a mismatched call gets that field's
  // default: AsBool on a string is false, AsNumber on an array is 0.
  bool AsBool() const { return FBool; }
  double AsNumber() const { return FNumber; }
  // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
  int64_t AsInt() const { return static_cast<int64_t>(FNumber); }
  const std::string& AsString() const { return FString; }
  const std::vector<Value>& Items() const { return FArray; }
  // Members in file order.
  const std::vector<std::pair<std::string, Value>>& Members() const { return FObject; }
  // The member named Key; a null value when there is none (or this is not an object).
  const Value& operator[](std::string_view Key) const {
    // A linear search where the first member with the name wins, so of duplicate keys only the
    // earliest is reachable here, though Members keeps them all.
    for (const auto& M : FObject)
      if (M.first == Key) return M.second;
    // A function-local static, so the returned reference stays valid after the call, for every
    // caller.
    static const Value Null;
    return Null;
  }
  bool Has(std::string_view Key) const {
    for (const auto& M : FObject)
      if (M.first == Key) return true;
    return false;
  }

  // The whole text must be a single value; whitespace may follow it, but anything else throws with
  // the offset where the extra text starts.
  static Value Parse(std::string_view Text) {
    size_t Pos = 0;
    Value V = ParseValue(Text, Pos);
    SkipSpace(Text, Pos);
    if (Pos != Text.size()) Fail("text after the value", Pos);
    return V;
  }

private:
  // Every parse error ends here, so callers see one exception type whose message names the problem
  // and its offset.
  [[noreturn]] static void Fail(const char* What, size_t Pos) {
    throw std::runtime_error(std::string("JSON: ") + What + " at offset " + std::to_string(Pos));
  }
  static void SkipSpace(std::string_view T, size_t& P) {
    while (P < T.size() && (T[P] == ' ' || T[P] == '\t' || T[P] == '\n' || T[P] == '\r')) ++P;
  }
  // substr clamps at the end of the text, so a word cut short, such as "tru" at the very end,
  // compares unequal and fails instead of reading past the end.
  static void Expect(std::string_view T, size_t& P, std::string_view Word) {
    if (T.substr(P, Word.size()) != Word) Fail("unexpected text", P);
    P += Word.size();
  }
  // Encodes one code point in 1 to 4 bytes chosen by its range; 0xE9 gives C3 A9, and 0x1F600
  // gives F0 9F 98 80.
  static void PutUtf8(std::string& Out, uint32_t C) {
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  static uint32_t Hex4(std::string_view T, size_t& P) {
    if (P + 4 > T.size()) Fail("short \\u escape", P);
    uint32_t V = 0;
    for (int I = 0; I < 4; ++I) {
      const char C = T[P++];
      V <<= 4;
      if (C >= '0' && C <= '9') V |= static_cast<uint32_t>(C - '0');
      else if (C >= 'a' && C <= 'f') V |= static_cast<uint32_t>(C - 'a' + 10);
      else if (C >= 'A' && C <= 'F') V |= static_cast<uint32_t>(C - 'A' + 10);
      else Fail("bad \\u escape", P);
    }
    return V;
  }
  static std::string ParseString(std::string_view T, size_t& P) {
    if (P >= T.size() || T[P] != '"') Fail("string expected", P);
    ++P;
    std::string Out;
    for (;;) {
      if (P >= T.size()) Fail("unterminated string", P);
      const char C = T[P++];
      if (C == '"') return Out;
      // Bytes other than quote and backslash, UTF-8 sequences included, are copied unchanged.
      if (C != '\\') {
        Out += C;
        continue;
      }
      if (P >= T.size()) Fail("unterminated escape", P);
      const char E = T[P++];
      switch (E) {
        case '"': Out += '"'; break;
        case '\\': Out += '\\'; break;
        case '/': Out += '/'; break;
        case 'b': Out += '\b'; break;
        case 'f': Out += '\f'; break;
        case 'n': Out += '\n'; break;
        case 'r': Out += '\r'; break;
        case 't': Out += '\t'; break;
        case 'u': {
          uint32_t Code = Hex4(T, P);
          // A high surrogate followed by another escape is tried as a pair; Q looks ahead, so P
          // moves on only when the second value is a low surrogate. D83D then DE00 gives 0x10000 +
          // (0x3D << 10) + 0x200 = 0x1F600. Otherwise the lone surrogate is encoded by itself and
          // the next escape is read on the next pass.
          if (Code >= 0xD800 && Code < 0xDC00 && T.substr(P, 2) == "\\u") {
            size_t Q = P + 2;
            const uint32_t Low = Hex4(T, Q);
            if (Low >= 0xDC00 && Low < 0xE000) {
              Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
              P = Q;
            }
          }
          PutUtf8(Out, Code);
          break;
        }
        default: Fail("unknown escape", P);
      }
    }
  }
  static Value ParseValue(std::string_view T, size_t& P) {
    SkipSpace(T, P);
    if (P >= T.size()) Fail("value expected", P);
    Value V;
    const char C = T[P];
    if (C == '{') {
      V.FKind = Kind::Object;
      ++P;
      SkipSpace(T, P);
      // An empty object needs this early check, since the member loop below demands a key.
      if (P < T.size() && T[P] == '}') {
        ++P;
        return V;
      }
      for (;;) {
        SkipSpace(T, P);
        std::string Key = ParseString(T, P);
        SkipSpace(T, P);
        Expect(T, P, ":");
        // Members are appended in text order, and a repeated key is kept as a second entry.
        V.FObject.emplace_back(std::move(Key), ParseValue(T, P));
        SkipSpace(T, P);
        // After a comma the loop asks for another key, so a trailing comma before } fails as
        // "string expected".
        if (P < T.size() && T[P] == ',') {
          ++P;
          continue;
        }
        Expect(T, P, "}");
        return V;
      }
    }
    if (C == '[') {
      V.FKind = Kind::Array;
      ++P;
      SkipSpace(T, P);
      if (P < T.size() && T[P] == ']') {
        ++P;
        return V;
      }
      for (;;) {
        V.FArray.push_back(ParseValue(T, P));
        SkipSpace(T, P);
        // After a trailing comma, ParseValue meets ] and, finding no number characters, fails as
        // "unexpected character".
        if (P < T.size() && T[P] == ',') {
          ++P;
          continue;
        }
        Expect(T, P, "]");
        return V;
      }
    }
    if (C == '"') {
      V.FKind = Kind::String;
      V.FString = ParseString(T, P);
      return V;
    }
    if (C == 't') {
      Expect(T, P, "true");
      V.FKind = Kind::Bool;
      V.FBool = true;
      return V;
    }
    if (C == 'f') {
      Expect(T, P, "false");
      V.FKind = Kind::Bool;
      return V;
    }
    // Null is the default kind of a fresh Value, so nothing more is set.
    if (C == 'n') {
      Expect(T, P, "null");
      return V;
    }
    // A number is the longest run of sign, digit, dot and exponent characters, handed to
    // std::stod; "1.5e3" gives 1500.
    const size_t Start = P;
    while (P < T.size() && (std::string_view("+-0123456789.eE").find(T[P]) != std::string_view::npos)) ++P;
    if (P == Start) Fail("unexpected character", P);
    V.FKind = Kind::Number;
    V.FNumber = std::stod(std::string(T.substr(Start, P - Start)));
    return V;
  }

  // Only the field matching FKind is filled in; the rest keep these defaults.
  Kind FKind = Kind::Null;
  bool FBool = false;
  double FNumber = 0;
  std::string FString;
  std::vector<Value> FArray;
  std::vector<std::pair<std::string, Value>> FObject;
};

}  // namespace zp::test::json
