// Text helpers: Format directives, UTF-8 conversion (valid and hostile input), ASCII helpers, file-name splitting.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/exceptions.h"
#include "platform/file_names.h"
#include "platform/strings.h"
#include "tests/test_support.h"

namespace zp {
namespace {

// Each case runs Format once and compares the whole result. %x prints only the low 32 bits, so -1
// gives eight F digits. Precision on %d zero-pads after the sign (-5 with %.3d gives -005) and
// never cuts a longer number. Precision on %s truncates instead. An index such as %1: picks an
// argument regardless of the order of the directives.
TEST(PlatformFormat, DirectivesTable) {
  struct Case {
    const char* name;
    std::u16string_view fmt;
    std::initializer_list<FormatArg> args;
    std::u16string_view expected;
  };
  const Case Cases[] = {
      {"plain %d", u"n=%d", {int64_t(42)}, u"n=42"},
      {"negative %d", u"%d", {int64_t(-7)}, u"-7"},
      {"int64 %d", u"%d", {int64_t(INT64_MIN)}, u"-9223372036854775808"},
      {"%s", u"[%s]", {String(u"abc")}, u"[abc]"},
      {"%x uppercase", u"%x", {int64_t(0xBEEF)}, u"BEEF"},
      {"%x of -1 is 32-bit", u"%x", {int64_t(-1)}, u"FFFFFFFF"},
      {"%% escapes", u"100%%", {}, u"100%"},
      {"%3.3d volume label", u"PKBACK# %3.3d", {int64_t(7)}, u"PKBACK# 007"},
      {"%3.3d keeps longer numbers", u"%3.3d", {int64_t(1234)}, u"1234"},
      {"%.2d zero pads", u"%.2d", {int64_t(5)}, u"05"},
      {"%.3d negative", u"%.3d", {int64_t(-5)}, u"-005"},
      {"width pads left", u"%5d|", {int64_t(42)}, u"   42|"},
      {"- left-justifies", u"%-5d|", {int64_t(42)}, u"42   |"},
      {"%-6s", u"%-6s|", {String(u"ab")}, u"ab    |"},
      {"%4s", u"%4s", {String(u"ab")}, u"  ab"},
      {"%.2s truncates", u"%.2s", {String(u"abcdef")}, u"ab"},
      {"%4x", u"%4x", {int64_t(255)}, u"  FF"},
      {"upper-case directive", u"%D", {int64_t(3)}, u"3"},
      {"index picks argument", u"%1:s %0:s", {String(u"a"), String(u"b")}, u"b a"},
      {"several arguments", u"%s has %d items", {String(u"x.zip"), int64_t(3)}, u"x.zip has 3 items"},
  };
  // The case name goes into the failure message, so a failing row of the table can be told from
  // the others.
  for (const auto& C : Cases) EXPECT_EQ(Format(C.fmt, C.args), String(C.expected)) << C.name;
}

// Each row must raise EConvertError, and only a fragment of its message is checked. The cases are
// a type mismatch, an unknown letter, a percent sign with nothing after it, too few arguments and
// an index past the list. A missing argument's message quotes the whole format string.
TEST(PlatformFormat, BadDirectivesRaiseConvertError) {
  struct Case {
    const char* name;
    std::u16string_view fmt;
    std::initializer_list<FormatArg> args;
    std::u16string_view messagePart;
  };
  const Case Cases[] = {
      {"string for %d", u"%d", {String(u"x")}, u"invalid or incompatible"},
      {"integer for %s", u"%s", {int64_t(1)}, u"invalid or incompatible"},
      {"missing argument", u"%d and %d", {int64_t(1)}, u"No argument for format '%d and %d'"},
      {"unknown directive", u"%q", {int64_t(1)}, u"invalid or incompatible"},
      {"lone percent at end", u"50%", {}, u"invalid or incompatible"},
      {"index past the arguments", u"%3:d", {int64_t(1)}, u"No argument"},
  };
  for (const auto& C : Cases) {
    try {
      Format(C.fmt, C.args);
      // ADD_FAILURE, not FAIL, so the loop goes on to check the remaining rows after one of them
      // does not throw.
      ADD_FAILURE() << C.name << ": no exception";
    } catch (const EConvertError& E) {
      EXPECT_NE(E.Message().find(C.messagePart), String::npos) << C.name << ": " << E.what();
    }
  }
}

// The text mixes 1-, 2-, 3- and 4-byte forms, so both directions of the conversion must agree at
// every length boundary.
TEST(PlatformUtf8, RoundTripAcrossAllLengths) {
  // 1-, 2-, 3- and 4-byte forms, including the last code point and the characters around surrogates.
  const String Text = u"A\u00E9\u20AC\uD7FF\uE000\uFFFD\U0001F600\U0010FFFF";
  // Characters above U+FFFF are held as a surrogate pair and must come out as one 4-byte sequence,
  // not as two encoded surrogates.
  const std::string Utf8 = StringToUtf8(Text);
  EXPECT_EQ(Utf8, "A\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(Utf8ToString(Utf8), Text);
}

// A truncated but well-begun sequence (E2 82 before an ASCII byte) collapses into a single U+FFFD.
// A byte that can never start or continue a valid sequence at that point gives one U+FFFD each,
// which is why the overlong and surrogate forms give one per byte.
TEST(PlatformUtf8, InvalidSequencesBecomeReplacementPerMaximalSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string_view expected;
  };
  const Case Cases[] = {
      {"overlong slash C0 AF", "a\xC0\xAF" "b", u"a\uFFFD\uFFFDb"},
      {"overlong slash E0 80 AF", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong slash F0 80 80 AF", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate ED A0 80", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"lone continuation", "\x80x", u"\uFFFDx"},
      {"truncated 3-byte is one subpart", "\xE2\x82x", u"\uFFFDx"},
      {"truncated at end", "x\xF0\x9F\x98", u"x\uFFFD"},
      {"lead then ASCII", "\xC3" "A", u"\uFFFDA"},
      {"FF byte", "\xFF", u"\uFFFD"},
  };
  for (const auto& C : Cases) {
    const String Got = Utf8ToString(C.in);
    EXPECT_EQ(Got, String(C.expected)) << C.name;
    // None of the overlong forms of a slash may decode to a real slash.
    EXPECT_EQ(Got.find(u'/'), String::npos) << C.name;
  }
}

TEST(PlatformUtf8, RandomBytesDecodeToWellFormedText) {
  // Whatever the bytes, the decoded text is well-formed UTF-16, and decoding is idempotent through
  // a round trip; bytes that were valid UTF-8 come back unchanged.
  std::mt19937 Rng(12345);
  for (int Round = 0; Round < 2000; ++Round) {
    // Each round's input is 0 to 23 bytes long, and an empty input is included.
    std::string Bytes(Rng() % 24, '\0');
    for (auto& B : Bytes) {
      // Favour the bytes where the rules live: leads, continuations and their edges.
      static constexpr unsigned char Interesting[] = {0x2F, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                                      0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
      // About half the bytes come from the Interesting list and the rest are uniform over 0-255.
      B = static_cast<char>(Rng() % 2 ? Interesting[Rng() % sizeof(Interesting)] : Rng() % 256);
    }
    const String Text = Utf8ToString(Bytes);
    // Well-formed UTF-16 means every high surrogate is directly followed by a low one, which the
    // loop then skips past. A low surrogate met on its own fails the round.
    for (size_t I = 0; I < Text.size(); ++I) {
      const char16_t C = Text[I];
      if (C >= 0xD800 && C <= 0xDBFF) {
        ASSERT_TRUE(I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) << Round;
        ++I;
      } else {
        ASSERT_FALSE(C >= 0xDC00 && C <= 0xDFFF) << Round;
      }
    }
    const std::string Again = StringToUtf8(Text);
    // Re-decoding the encoded text must give the same text, so the replacement characters survive
    // a round trip.
    ASSERT_EQ(Utf8ToString(Again), Text) << Round;
    // With no U+FFFD in the text, every byte decoded cleanly, so re-encoding must give back
    // exactly the input bytes.
    if (Text.find(u'\uFFFD') == String::npos) {
      ASSERT_EQ(Again, Bytes) << Round;
    }
  }
}

// Encoding also replaces surrogates that lack a partner: a lone low one, or a high one with
// nothing after it.
TEST(PlatformUtf8, UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(StringToUtf8(String(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(StringToUtf8(String(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  EXPECT_EQ(StringToUtf8(String(1, char16_t(0xD83D))), "\xEF\xBF\xBD");  // high surrogate at the end
}

// Case mapping touches only ASCII letters, so accented letters keep their case and SameText does
// not match them. Trim also strips control characters such as \x01, not only blanks. CompareText
// ignores case, and a shorter prefix sorts first.
TEST(PlatformText, AsciiHelpers) {
  EXPECT_EQ(IntToStr(-123), u"-123");
  EXPECT_EQ(UpperCase(u"abc\u00E9Z"), u"ABC\u00E9Z");  // only ASCII letters change
  EXPECT_EQ(LowerCase(u"ABC\u00C9z"), u"abc\u00C9z");
  EXPECT_EQ(Trim(u" \t\r\nx y\x01 "), u"x y");
  EXPECT_EQ(TrimLeft(u"  x "), u"x ");
  EXPECT_EQ(TrimRight(u"  x "), u"  x");
  EXPECT_EQ(Trim(u"   "), u"");
  EXPECT_EQ(CompareText(u"abc", u"ABC"), 0);
  EXPECT_LT(CompareText(u"abc", u"abd"), 0);
  EXPECT_GT(CompareText(u"abcd", u"ABC"), 0);
  EXPECT_LT(CompareText(u"ab", u"abc"), 0);
  EXPECT_TRUE(SameText(u"File.ZIP", u"file.zip"));
  EXPECT_FALSE(SameText(u"\u00E9", u"\u00C9"));
}

// The delimiter set decides which characters end the folder part. With the Windows set a slash
// stays part of the name. The extension is searched only in the name part, so a dot inside a
// folder gives an empty extension. PathSeparators do not treat the colon as a delimiter.
TEST(PlatformFileNames, SplitByDelimiterSet) {
  struct Case {
    const char* name;
    std::u16string_view path;
    std::u16string_view delimiters;
    std::u16string_view folder, file, ext;
  };
  const Case Cases[] = {
      {"full path", u"C:\\dir\\a.txt", WindowsPathDelimiters, u"C:\\dir\\", u"a.txt", u".txt"},
      {"drive-relative", u"C:a.txt", WindowsPathDelimiters, u"C:", u"a.txt", u".txt"},
      {"bare name", u"a.tar.gz", WindowsPathDelimiters, u"", u"a.tar.gz", u".gz"},
      {"slash is a name character", u"dir/a.txt", WindowsPathDelimiters, u"", u"dir/a.txt", u".txt"},
      {"slash delimits", u"dir/a.txt", AnyPathDelimiters, u"dir/", u"a.txt", u".txt"},
      {"dot in a folder only", u"d.x\\name", WindowsPathDelimiters, u"d.x\\", u"name", u""},
      {"dot in a folder, slash", u"d.x/name", AnyPathDelimiters, u"d.x/", u"name", u""},
      {"trailing dot", u"name.", WindowsPathDelimiters, u"", u"name.", u"."},
      {"colon ends no module path", u"\\\\?\\C:\\p\\app.exe", PathSeparators, u"\\\\?\\C:\\p\\", u"app.exe", u".exe"},
      {"colon kept in name", u"C:x", PathSeparators, u"", u"C:x", u""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.name);
    EXPECT_EQ(ExtractFilePath(C.path, C.delimiters), C.folder);
    EXPECT_EQ(ExtractFileName(C.path, C.delimiters), C.file);
    EXPECT_EQ(ExtractFileExt(C.path, C.delimiters), C.ext);
    // The expected path is the input with its extension cut off plus ".01". For example "a.tar.gz"
    // becomes "a.tar.01" and "d.x\\name" becomes "d.x\\name.01".
    EXPECT_EQ(ChangeFileExt(C.path, u".01", C.delimiters),
              String(C.path.substr(0, C.path.size() - C.ext.size())) + u".01");
  }
}

// The names Windows reserves for its devices, as its file naming rules list them: in any case, and
// with an extension ("NUL.txt and NUL.tar.gz are both equivalent to NUL"); in any folder of a path.
TEST(PlatformFileNames, WindowsDeviceNames) {
  struct Case {
    std::u16string_view path;
    bool device;
  };
  const Case Cases[] = {
      {u"CON", true},         {u"prn", true},          {u"Aux", true},           {u"NUL", true},
      {u"com1", true},        {u"COM9", true},         {u"lpt1", true},          {u"LPT0", true},
      {u"COM\u00B9", true},   {u"LPT\u00B3", true},    {u"nul.txt", true},       {u"NUL.tar.gz", true},
      {u"aux .txt", true},    {u"con.", true},         {u"a\\con\\b.txt", true}, {u"a/COM1.log", true},
      {u"CONSOLE", false},    {u"con1", false},        {u"COM10", false},        {u"LPT", false},
      {u"xnul", false},       {u"nul_x.txt", false},   {u"a.nul", false},        {u"a\\b\\c.txt", false},
      {u"", false},           {u"COM\u00B4", false},
  };
  // The rows show a space before the extension and a trailing dot still match the device. A digit
  // suffix must be a single character, so COM10 and con1 do not match.
  for (const auto& C : Cases) EXPECT_EQ(NamesWindowsDevice(C.path), C.device) << StringToUtf8(C.path);
}

// The trailing separator is dropped except at a drive root, which keeps its backslash. A bare
// leading backslash leaves an empty folder.
TEST(PlatformFileNames, FolderOfATargetPath) {
  struct Case {
    std::u16string_view path, dir;
  };
  const Case Cases[] = {
      {u"C:\\inst\\docs\\a.txt", u"C:\\inst\\docs"},
      {u"C:\\a.txt", u"C:\\"},  // a file in a drive's root lies in the root
      {u"C:a.txt", u"C:"},
      {u"a.txt", u""},
      {u"\\a.txt", u""},
      {u"docs\\a.txt", u"docs"},
  };
  for (const auto& C : Cases) EXPECT_EQ(ExtractFileDir(C.path), C.dir) << StringToUtf8(C.path);
}

// what() is the UTF-8 form of the message and follows SetMessage. ClassName reports the most
// derived class even through a base reference.
TEST(PlatformExceptions, MessageAndClassName) {
  EFOpenError E(u"Cannot open file \"\u00E9\"");
  EXPECT_EQ(std::string(E.what()), "Cannot open file \"\xC3\xA9\"");
  EXPECT_EQ(E.ClassName(), "EFOpenError");
  E.SetMessage(u"other");
  EXPECT_EQ(std::string(E.what()), "other");
  const Exception& Base = E;
  EXPECT_EQ(Base.ClassName(), "EFOpenError");
  EXPECT_EQ(EInOutError(u"x", 5).ClassName(), "EInOutError");
}

}  // namespace
}  // namespace zp
