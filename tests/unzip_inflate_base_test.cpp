// Tests of the Inflate engine's shared declarations: the options object's setter rules and presets,
// the exception messages, the text log and the node allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "platform/codepages.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/test_support.h"
#include "unzip/inflate_base.h"

namespace zp {
namespace {

std::string Utf8(const String& S) { return StringToUtf8(S); }

// A fresh helper reports the letter 'n' with lengths 8, 32 and 16, while SetPKZipOption(u'n') in
// PresetLetters gives 16, 32 and 24, so the letter here only names the starting state.
TEST(DeflateHelper, Defaults) {
  TZpDeflateHelper H;
  EXPECT_EQ(H.AmpleLength(), 8);
  EXPECT_EQ(H.ChainLength(), 32);
  EXPECT_EQ(H.MaxLazyLength(), 16);
  EXPECT_EQ(H.Options(), 0x0F);
  EXPECT_EQ(H.PartialSize(), 0);
  EXPECT_EQ(H.StreamSize(), 0);
  EXPECT_EQ(H.WindowSize(), 32768);
  EXPECT_EQ(H.PKZipOption(), u'n');
  EXPECT_TRUE(H.LogFile().empty());
  EXPECT_FALSE(H.OnProgressStep());
}

TEST(DeflateHelper, LengthSettersClampAndMarkTheOptionChanged) {
  struct Case {
    int32_t Value;
    int32_t Stored;
    char16_t Letter;
  } Cases[] = {{8, 8, u'n'} /* equal to the current: nothing */, {3, 4, u'?'}, {-1, -1, u'?'}, {-2, 4, u'?'},
               {100, 100, u'?'}};
  // Values below 4 are raised to 4 except -1, which is stored as is (3 gives 4, -2 gives 4); any
  // change turns the letter into '?', while setting the value already held keeps 'n'.
  for (const Case& C : Cases) {
    TZpDeflateHelper H;
    H.SetAmpleLength(C.Value);
    EXPECT_EQ(H.AmpleLength(), C.Stored) << C.Value;
    EXPECT_EQ(H.PKZipOption(), C.Letter) << C.Value;
  }
  TZpDeflateHelper H;
  H.SetChainLength(0);
  EXPECT_EQ(H.ChainLength(), 4);
  H.SetMaxLazyLength(2);
  EXPECT_EQ(H.MaxLazyLength(), 4);
  EXPECT_EQ(H.PKZipOption(), u'?');
  // SetOptions follows the same rule: 0x0F is already in force and keeps 'n', 0x1F differs and
  // gives '?'.
  TZpDeflateHelper O;
  O.SetOptions(0x0F);
  EXPECT_EQ(O.PKZipOption(), u'n');
  O.SetOptions(0x1F);
  EXPECT_EQ(O.PKZipOption(), u'?');
}

TEST(DeflateHelper, WindowSizeRounding) {
  struct Case {
    int32_t Options, Value, Stored;
  } Cases[] = {{0x0F, 1, 1024}, {0x0F, 1024, 1024}, {0x0F, 1025, 2048}, {0x0F, 40000, 32768},
               {0x1F, 40000, 65536}, {0x0F, 0, 0}, {0x0F, -1500, 0}};
  // Sizes round up to a multiple of 1024 and are capped by the options, 32768 under 0x0F and 65536
  // under 0x1F; 1025 gives 2048, and 0 or a negative value gives 0.
  for (const Case& C : Cases) {
    TZpDeflateHelper H;
    H.SetOptions(C.Options);
    H.SetPKZipOption(u'x');  // the letter must survive a window change
    H.SetWindowSize(C.Value);
    EXPECT_EQ(H.WindowSize(), C.Stored) << C.Value;
    EXPECT_EQ(H.PKZipOption(), u'x');
  }
}

TEST(DeflateHelper, PresetLetters) {
  struct Case {
    char16_t Letter;
    int32_t StartOptions, Options, Ample, Chain, Lazy;
    char16_t Stored;
  } Cases[] = {
      {u'0', 0x1F, 0x11, 8, 32, 16, u'0'},    {u'2', 0x10, 0x1F, 8, 32, 16, u'2'},
      {u'f', 0x10, 0x17, 4, 32, 6, u'f'},     {u'F', 0x10, 0x17, 4, 32, 6, u'f'},
      {u'n', 0x10, 0x1F, 16, 32, 24, u'n'},   {u's', 0x08, 0x0F, 4, 4, 4, u's'},
      {u'x', 0x00, 0x0F, 64, 4096, 258, u'x'}, {u'q', 0x00, 0x00, 8, 32, 16, u'?'},
  };
  // Each preset rewrites only the low four option bits and keeps bit 0x10, so 'f' from 0x10 gives
  // 0x17; upper case folds to lower ('F' stores 'f'), and the unknown 'q' changes nothing, leaving
  // the '?' that SetOptions set.
  for (const Case& C : Cases) {
    TZpDeflateHelper H;
    H.SetOptions(C.StartOptions);  // also turns the letter into "?"
    H.SetPKZipOption(C.Letter);
    EXPECT_EQ(H.Options(), C.Options) << static_cast<char>(C.Letter);
    EXPECT_EQ(H.AmpleLength(), C.Ample) << static_cast<char>(C.Letter);
    EXPECT_EQ(H.ChainLength(), C.Chain) << static_cast<char>(C.Letter);
    EXPECT_EQ(H.MaxLazyLength(), C.Lazy) << static_cast<char>(C.Letter);
    EXPECT_EQ(H.PKZipOption(), C.Stored) << static_cast<char>(C.Letter);
  }
  // The letter already in force changes nothing, so the defaults are not the "n" preset.
  TZpDeflateHelper H;
  // Upper-case 'N' counts as the 'n' already in force.
  H.SetPKZipOption(u'N');
  EXPECT_EQ(H.AmpleLength(), 8);
  EXPECT_EQ(H.MaxLazyLength(), 16);
}

TEST(DeflateHelper, AssignCopiesSettingsButNotResults) {
  TZpDeflateHelper A;
  A.SetOptions(0x50);
  A.SetPartialSize(123);
  A.SetStreamSize(-1);
  A.SetLogFile(u"log.txt");
  A.SetWindowSize(4096);
  A.SetNormalSize(77);
  A.SetCompressedSize(66);
  int Calls = 0;
  // B's handler calls this lambda, so Calls, captured by reference, counts B's call.
  A.SetOnProgressStep([&](int32_t) { ++Calls; });
  TZpDeflateHelper B;
  B.Assign(A);
  EXPECT_EQ(B.Options(), 0x50);
  EXPECT_EQ(B.PartialSize(), 123);
  EXPECT_EQ(B.StreamSize(), -1);
  EXPECT_EQ(Utf8(B.LogFile()), "log.txt");
  EXPECT_EQ(B.WindowSize(), 4096);
  EXPECT_EQ(B.PKZipOption(), u'?');
  // The sizes are results of a run and keep B's zeros although A set 77 and 66.
  EXPECT_EQ(B.NormalSize(), 0);
  EXPECT_EQ(B.CompressedSize(), 0);
  B.OnProgressStep()(5);
  EXPECT_EQ(Calls, 1);
}

TEST(InflateExceptions, Messages) {
  // The plain constructor wraps the cause in fixed text; CreateUnknown joins its two parts as
  // "where: what".
  EXPECT_EQ(Utf8(EZpInflateError(u"cause").Message()),
            "Inflate error, possibly a corrupted compressed stream. (Internal cause: cause)");
  EXPECT_EQ(Utf8(EZpInflateError::CreateUnknown(u"Read", u"disk gone").Message()), "Read: disk gone");
  EXPECT_EQ(Utf8(EZpDeflateError(u"cause").Message()), "Deflate error. (Internal cause: cause)");
  EXPECT_EQ(Utf8(EZpDeflateError::CreateUnknown(u"A", u"B").Message()), "A: B");
  EXPECT_TRUE(EZpPartSizedInflate(String()).Message().empty());
  try {
    // RaiseInflateError throws the internal error, whose message is the bare cause with no
    // wrapping text.
    RaiseInflateError("some cause");
  } catch (const EZpInternalInflateError& E) {
    EXPECT_EQ(Utf8(E.Message()), "some cause");
    EXPECT_EQ(E.ClassName(), "EZpInternalInflateError");
  }
  // All six descend straight from the platform's Exception, outside the archive's tree.
  const Exception* P = nullptr;
  EZpAbortProgress Abort(u"x");
  P = &Abort;
  EXPECT_NE(dynamic_cast<const EZpAbortProgress*>(P), nullptr);
  static_assert(std::is_base_of_v<Exception, EZpInternalDeflateError>);
}

std::string ReadFile(const std::filesystem::path& P) {
  std::ifstream F(P, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
}

TEST(Logger, BuffersLinesAndFlushesOnClose) {
  // ANSI code page 1252 makes é the single byte 0xE9 in the file; the override is reset at the
  // end.
  SetCodePageOverride(std::nullopt, 1252);
  test::TempDir Dir;
  const auto Path = Dir.Path() / "run.log";
  {
    TZpLogger L(Dir.Lib("run.log"));
    L.WriteLine(u"first");
    L.WriteStr(u"caf\u00e9 ");
    L.SetLineDelimiter(ldLF);
    L.WriteLine(u"");
    // 13 bytes: "first" with CRLF (7), since the delimiter is still CRLF then, "café " (5), then
    // LF (1).
    EXPECT_EQ(L.Seek(0, soCurrent), 13);  // nothing on disk yet, 13 bytes buffered
    EXPECT_EQ(std::filesystem::file_size(Path), 0u);
    const std::string Big(5000, 'b');
    EXPECT_EQ(L.Write(Big.data(), 5000), 5000);  // passes the buffer: the first 4096 reach the file
    EXPECT_EQ(std::filesystem::file_size(Path), 4096u);
    // 5013 = 13 + 5000, of which 4096 are on disk and 917 still buffered until the logger is
    // destroyed.
    EXPECT_EQ(L.Seek(0, soEnd), 5013);
  }
  const std::string Log = ReadFile(Path);
  EXPECT_EQ(Log.substr(0, 13), "first\r\ncaf\xE9 \n");  // ANSI code page 1252
  EXPECT_EQ(Log.size(), 5013u);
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
  // Seek(0, soCurrent) and Seek(0, soEnd) were answered above as position queries; a nonzero
  // offset, and even offset 0 from the beginning, is refused.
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

// Nodes are rounded up to a multiple of 4, at least 8; a page takes 8188 div node size of them and
// is 8192 bytes, but when only one fits the page is node size + 4, so 4096 gives 4100 while 4092
// fits twice.
TEST(NodeManager, PageArithmetic) {
  struct Case {
    uint32_t Asked, NodeSize, PerPage, PageSize;
  } Cases[] = {
      {1, 8, 1023, 8192},     // never smaller than the free-list link
      {12, 12, 682, 8192},    // 8188 div 12
      {13, 16, 511, 8192},    // rounded up to a multiple of 4
      {4094, 4096, 1, 4100},  // 8188 div 4096 = 1: one node a page of node size + 4
      {4092, 4092, 2, 8192},
      {10000, 10000, 1, 10004},
  };
  for (const Case& C : Cases) {
    TZpNodeManager M(C.Asked);
    EXPECT_EQ(M.NodeSize(), C.NodeSize) << C.Asked;
    EXPECT_EQ(M.NodesPerPage(), C.PerPage) << C.Asked;
    EXPECT_EQ(M.PageSize(), C.PageSize) << C.Asked;
  }
}

TEST(NodeManager, HandsOutDistinctNodesAndReusesFreedOnes) {
  // 24-byte nodes fit 341 to a page (8188 div 24), so the 685 allocations below need exactly 3
  // pages.
  TZpNodeManager M(24);
  std::set<void*> Seen;
  void* Last = nullptr;
  for (uint32_t i = 0; i < M.NodesPerPage() * 2 + 3; ++i) {
    void* N = M.AllocNodeClear();
    ASSERT_TRUE(Seen.insert(N).second);
    for (uint32_t b = 0; b < M.NodeSize(); ++b) ASSERT_EQ(static_cast<unsigned char*>(N)[b], 0);
    // Filling each node with 0xAB lets the loop's zero check catch any handed-out node that was
    // not cleared.
    std::memset(N, 0xAB, M.NodeSize());
    Last = N;
  }
  EXPECT_EQ(M.PageCount(), 3u);
  // A null node is accepted and frees nothing.
  M.FreeNode(nullptr);
  M.FreeNode(Last);
  // The freed node is handed back first, with no new page added.
  EXPECT_EQ(M.AllocNode(), Last);
  EXPECT_EQ(M.PageCount(), 3u);
}

}  // namespace
}  // namespace zp
