// Code-page services: pinned code pages, conversions both ways, and the strict mode's report.
#include "platform/codepages.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace zp {
namespace {

class CodePages : public ::testing::Test {
protected:
  void TearDown() override { SetCodePageOverride(std::nullopt, std::nullopt); }
};

TEST_F(CodePages, PinnedCodePagesAndDefaults) {
  SetCodePageOverride(850, 1250);
  EXPECT_EQ(GetOEMCP(), 850u);
  EXPECT_EQ(GetACP(), 1250u);
  SetCodePageOverride(std::nullopt, std::nullopt);
#ifndef _WIN32
  EXPECT_EQ(GetOEMCP(), 437u);  // an English Windows
  EXPECT_EQ(GetACP(), 1252u);
#endif
  // Unpinned, OemToChar is the system's own converter (OemToCharBuffW on Windows).
  if (GetOEMCP() == 437) {
    EXPECT_EQ(OemToChar(std::string_view("\x82\0\x9a", 3)), String(u"\u00e9\0\u00dc", 3));
  }
}

TEST_F(CodePages, Utf8NeverYieldsWhatWasNotThere) {
  // Overlong forms of "/" and ".", a surrogate and a value past U+10FFFF.
  for (const char* Raw : {"\xC0\xAF", "\xE0\x80\xAF", "\xE0\x80\xAE", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    const String Text = MultiByteToWide(CP_UTF8_VALUE, Raw);
    EXPECT_FALSE(Text.empty());
    EXPECT_EQ(Text.find_first_of(u"/\\."), String::npos) << Raw;
  }
}

TEST_F(CodePages, BytesToText) {
  struct Case {
    uint32_t CodePage;
    const char* Bytes;
    const char16_t* Text;
  };
  const Case Cases[] = {
      {850, "\x82", u"\u00e9"},           {437, "\x9b", u"\u00a2"},       {1252, "\x80\xe9", u"\u20ac\u00e9"},
      {1251, "\xc0", u"\u0410"},          {866, "\x80", u"\u0410"},       {65001, "\xc3\xa8", u"\u00e8"},
      {1250, "\x8a", u"\u0160"},          {852, "\xe6", u"\u0160"},
  };
  for (const auto& C : Cases) EXPECT_EQ(MultiByteToWide(C.CodePage, C.Bytes), C.Text) << C.CodePage;
  EXPECT_EQ(MultiByteToWide(1252, ""), u"");
}

TEST_F(CodePages, TextToBytesStrictAndBestFit) {
  struct Case {
    uint32_t CodePage;
    const char16_t* Text;
    bool NoBestFit;
    const char* Bytes;
    bool UsedDefault;
  };
  const Case Cases[] = {
      {1252, u"\u00e9", true, "\xe9", false},
      {850, u"\u00e9", true, "\x82", false},
      {1252, u"a\u0101b", true, "a?b", true},    // a-macron: not in 1252
      {1252, u"a\u0101b", false, "aab", false},  // best fit: the plain letter
      {1252, u"\u4e00", false, "?", true},       // no substitute either way
      {1252, u"\U0001F600", true, "??", true},   // one default per UTF-16 unit, as Windows
      {437, u"\u0160", false, "S", false},
      {65001, u"\u00e9", true, "\xc3\xa9", false},
      {1252, u"", true, "", false},
  };
  for (const auto& C : Cases) {
    bool Used = !C.UsedDefault;
    EXPECT_EQ(WideToMultiByte(C.CodePage, C.Text, C.NoBestFit, &Used), C.Bytes) << StringToUtf8(C.Text);
    EXPECT_EQ(Used, C.UsedDefault) << StringToUtf8(C.Text);
  }
}

TEST_F(CodePages, SystemCodePagesFollowThePins) {
  SetCodePageOverride(850, 1251);
  EXPECT_EQ(WideToMultiByte(CP_OEMCP_VALUE, u"\u00e9", true), "\x82");
  EXPECT_EQ(WideToMultiByte(CP_ACP_VALUE, u"\u0410", true), "\xc0");
  // One character per byte, zero bytes included.
  EXPECT_EQ(OemToChar(std::string_view("\x82\0A", 3)), String(u"\u00e9\0A", 3));
  EXPECT_EQ(AnsiToString("\xc0"), u"\u0410");
  EXPECT_EQ(StringToAnsi(u"\u0410\u0411"), "\xc0\xc1");
  SetCodePageOverride(437, 1252);
  EXPECT_EQ(StringToAnsi(u"\u00e0\u20ac"), "\xe0\x80");
  EXPECT_EQ(AnsiToString("\xe0\x80"), u"\u00e0\u20ac");
  EXPECT_EQ(OemToChar("\x82"), u"\u00e9");
}

}  // namespace
}  // namespace zp
