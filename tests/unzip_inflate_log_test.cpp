// Tests of the text log of an Inflate run: buffering, line delimiters and what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/codepages.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/strings.h"
#include "tests/test_support.h"
#include "unzip/inflate_log.h"

namespace zp {
namespace {

// Checks that TZpLogger turns text into bytes through the ANSI code page and holds output in a
// buffer until the buffer overflows or the logger is destroyed. It also checks that it asserts on
// Read, on the three seeks tried in the second test, and on an empty file name. The first test
// pins code page 1252 through the override so that the byte of "é" is known, and clears the
// override at its end.
std::string Utf8(const String& S) { return StringToUtf8(S); }

TEST(Logger, BuffersLinesAndFlushesOnClose) {
  SetCodePageOverride(std::nullopt, 1252);
  test::TempDir Dir;
  const auto Path = Dir.Path() / "run.log";
  {
    TZpLogger L(Dir.Lib("run.log"));
    L.WriteLine(u"first");
    L.WriteStr(u"caf\u00e9 ");
    L.SetLineDelimiter(ldLF);
    L.WriteLine(u"");
    // 13 is "first" (5) plus CRLF (2), "café " as five single bytes in 1252, and the single LF set
    // just before the empty line. The same call at offset 0 from soCurrent is refused once the
    // test below tries it with offset 1.
    EXPECT_EQ(L.Seek(0, soCurrent), 13);  // nothing on disk yet, 13 bytes buffered
    EXPECT_EQ(std::filesystem::file_size(Path), 0u);
    const std::string Big(5000, 'b');
    EXPECT_EQ(L.Write(Big.data(), 5000), 5000);  // passes the buffer: the first 4096 reach the file
    EXPECT_EQ(std::filesystem::file_size(Path), 4096u);
    // The end position counts buffered bytes as well: 13 + 5000 = 5013, while the file itself
    // still holds 4096.
    EXPECT_EQ(L.Seek(0, soEnd), 5013);
  }
  const std::string Log = test::ReadFileBytes(Path);
  EXPECT_EQ(Log.substr(0, 13), "first\r\ncaf\xE9 \n");  // ANSI code page 1252
  EXPECT_EQ(Log.size(), 5013u);
  // Resets the override so later tests do not inherit code page 1252.
  SetCodePageOverride(std::nullopt, std::nullopt);
}

TEST(Logger, RefusesReadingSeekingAndAnEmptyName) {
  test::TempDir Dir;
  TZpLogger L(Dir.Lib("x.log"));
  char B[4];
  try {
    L.Read(B, 4);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(Utf8(E.Message()), "TZpLogger.Read: loggers are write-only, no reading allowed");
  }
  for (auto [Offset, Origin] : {std::pair<int64_t, TSeekOrigin>{0, soBeginning}, {1, soCurrent}, {-1, soEnd}}) {
    try {
      L.Seek(Offset, Origin);
      FAIL();
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(Utf8(E.Message()), "TZpLogger.Seek: loggers are write-only, no seeking allowed");
    }
  }
  try {
    TZpLogger Empty(u"");
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(Utf8(E.Message()), "TZpLogger.Create: a filename must be provided for the logger");
  }
}

}  // namespace
}  // namespace zp
