// Character sets of entry names: detection, the OEM judgement, decoding and encoding.
#include "archive/charset.h"

#include <gtest/gtest.h>

#include "platform/codepages.h"
#include "tests/test_support.h"

namespace zp {
namespace {

class Charset : public ::testing::Test {
protected:
  void TearDown() override { SetCodePageOverride(std::nullopt, std::nullopt); }
};

TEST_F(Charset, DetectNameCharset) {
  struct Case {
    const char* Name;
    std::string Raw;
    TZpNameCharset Expected;
  };
  const Case Cases[] = {
      {"empty", "", ncAscii},
      {"plain", "readme.txt", ncAscii},
      {"two-byte e grave", "\xC3\xA8", ncUtf8},
      {"lone 8A", "\x8A", ncEightBit},
      {"open sequence", "\xC3", ncEightBit},
      {"C0 lead", std::string("\xC0\x80", 2), ncEightBit},
      {"C1 lead", "\xC1\xBF", ncEightBit},
      {"overlong three-byte passes", "\xE0\x80\x80", ncUtf8},
      {"surrogate passes", "\xED\xA0\x80", ncUtf8},
      {"above U+10FFFF passes", "\xF4\x90\x80\x80", ncUtf8},
      {"F5 lead", "\xF5\x80\x80\x80", ncEightBit},
      {"continuation without lead", "a\x80", ncEightBit},
      {"lead then ASCII", "\xC3" "a", ncEightBit},
      {"four-byte emoji", "\xF0\x9F\x98\x80", ncUtf8},
      {"zero byte is ASCII", std::string("a\0b", 3), ncAscii},
  };
  for (const auto& C : Cases) EXPECT_EQ(DetectNameCharset(C.Raw), C.Expected) << C.Name;
}

TEST_F(Charset, IsLikelyOemName) {
  struct Case {
    uint32_t OemCodePage;
    const char* Raw;
    bool Expected;
  };
  const Case Cases[] = {
      {850, "\x82", true},       // e-acute in 850, not a letter in 1252
      {850, "\xE9", false},      // a letter in both
      {850, "\x82\xE9", true},   // all OEM letters, not all ANSI letters
      {850, "\x9C", false},      // a letter in 1252, a currency sign in 850
      {850, "abc", false},       // no high byte: both sets hold trivially
      {850, "\xB5", true},       // 850's A-acute; not in 850's ANSI set
      {437, "\xB5", false},      // a box-drawing part in 437; micro sign in 1252's set for 437
      {437, "\x82", true},
      {437, "\x9B", false},      // cent sign in 437, not a letter
      {437, "\x9D", false},      // yen sign in 437
      {862, "\x82", true},       // same OEM letters as 437
      {866, "\xB5", false},      // ANSI letter for 866, not an OEM letter
      {932, "\x82", false},      // no letter tables for 932
  };
  for (const auto& C : Cases) {
    SetCodePageOverride(C.OemCodePage, std::nullopt);
    EXPECT_EQ(IsLikelyOemName(C.Raw), C.Expected) << C.OemCodePage << " " << static_cast<int>(static_cast<uint8_t>(C.Raw[0]));
  }
}

TEST_F(Charset, DecodeRawName) {
  SetCodePageOverride(850, 1252);
  struct Case {
    const char* Name;
    std::string Raw;
    String Expected;
  };
  const Case Cases[] = {
      {"empty", "", u""},
      {"ASCII", "dir/file.txt", u"dir/file.txt"},
      {"UTF-8", "caff\xC3\xA8.txt", u"caff\u00e8.txt"},
      {"OEM", "caf\x82.txt", u"caf\u00e9.txt"},
      {"OEM with zero byte", std::string("\x82\0\x82", 3), String(u"\u00e9\0\u00e9", 3)},
      {"ANSI", "\x9C", u"\u0153"},
  };
  for (const auto& C : Cases) {
    String Name = u"junk";
    DecodeRawName(C.Raw, Name);
    EXPECT_EQ(Name, C.Expected) << C.Name;
  }
}

TEST_F(Charset, EncodeAndDecodeRoundTrip) {
  for (const uint32_t Oem : {850u, 437u}) {
    SetCodePageOverride(Oem, 1252);
    const String Names[] = {u"caf\u00e9.txt", u"\u00c7\u00fc\u00e9\u00e2", u"\u00e4\u00f6\u00fc"};
    for (const String& Name : Names) {
      bool UsedDefault = false;
      const std::string Bytes = WideToMultiByte(CP_OEMCP_VALUE, Name, true, &UsedDefault);
      ASSERT_FALSE(UsedDefault);
      String Back;
      DecodeRawName(Bytes, Back);
      EXPECT_EQ(Back, Name) << Oem << " " << StringToUtf8(Name);
    }
  }
}

TEST_F(Charset, Utf8NamesNeverGainSeparatorsOrDots) {
  struct Case {
    const char* Name;
    const char* Raw;
  };
  // Overlong and out-of-range forms of "/", "\" and "."; each must decode to replacements only.
  const Case Cases[] = {
      {"C0 AF", "\xC0\xAF"},         {"E0 80 AF", "\xE0\x80\xAF"},     {"F0 80 80 AF", "\xF0\x80\x80\xAF"},
      {"C1 9C", "\xC1\x9C"},         {"E0 81 9C", "\xE0\x81\x9C"},     {"E0 80 AE", "\xE0\x80\xAE"},
      {"surrogate", "\xED\xA0\x80"}, {"F4 90 80 80", "\xF4\x90\x80\x80"},
  };
  for (const auto& C : Cases) {
    for (const String& Name : {Utf8ToString(C.Raw), [&] {
                                 String N;
                                 DecodeRawName(C.Raw, N);
                                 return N;
                               }()}) {
      EXPECT_EQ(Name.find_first_of(u"/\\."), String::npos) << C.Name;
    }
  }
  EXPECT_EQ(Utf8ToString("\xE0\x80\xAF"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToString("a\xC3\xA8/\xF0\x9F\x98\x80"), u"a\u00e8/\U0001F600");
  EXPECT_EQ(Utf8ToString("\xC3"), u"\uFFFD");
}

}  // namespace
}  // namespace zp
