// Tests of the Inflate helper object: its setter rules, presets and Assign.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/strings.h"
#include "unzip/inflate_options.h"

namespace zp {
namespace {

// Checks TZpDeflateHelper: its defaults, the clamping of its length setters, how window sizes
// round, the preset letters, and what Assign copies. The stored letter follows the settings. The
// defaults report 'n', a setter that changes a value reports '?', and a known letter sets options
// and all three lengths at once.
std::string Utf8(const String& S) { return StringToUtf8(S); }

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
  // Values below 4 become 4, except -1, which is kept. Larger values pass through. Any change from
  // the current 8 turns the letter into '?', and so does -1.
  for (const Case& C : Cases) {
    TZpDeflateHelper H;
    H.SetAmpleLength(C.Value);
    EXPECT_EQ(H.AmpleLength(), C.Stored) << C.Value;
    EXPECT_EQ(H.PKZipOption(), C.Letter) << C.Value;
  }
  TZpDeflateHelper H;
  H.SetChainLength(0);
  EXPECT_EQ(H.ChainLength(), 4);
  // The lazy length clamps the same way: 2 is stored as 4.
  H.SetMaxLazyLength(2);
  EXPECT_EQ(H.MaxLazyLength(), 4);
  EXPECT_EQ(H.PKZipOption(), u'?');
  TZpDeflateHelper O;
  O.SetOptions(0x0F);
  EXPECT_EQ(O.PKZipOption(), u'n');
  // 0x1F differs from the default 0x0F, so the letter falls to '?'.
  O.SetOptions(0x1F);
  EXPECT_EQ(O.PKZipOption(), u'?');
}

TEST(DeflateHelper, WindowSizeRounding) {
  struct Case {
    int32_t Options, Value, Stored;
  } Cases[] = {{0x0F, 1, 1024}, {0x0F, 1024, 1024}, {0x0F, 1025, 2048}, {0x0F, 40000, 32768},
               {0x1F, 40000, 65536}, {0x0F, 0, 0}, {0x0F, -1500, 0}};
  // Sizes round up to a power of two, with 1024 as the least: 1 gives 1024 and 1025 gives 2048.
  // The cap is 32768 unless option bit 0x10 is set, so 40000 gives 65536 only with 0x1F. Zero and
  // negatives store 0.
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
  // The resulting options depend on StartOptions: 'f' from 0x10 gives 0x17. 'F' is stored as 'f'.
  // The unknown 'q' leaves options and lengths as they were and stores '?'.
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
  // 'N' matches the current 'n' without regard to case, so the preset's 16 and 24 are not applied.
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
  A.SetOnProgressStep([&](int32_t) { ++Calls; });
  TZpDeflateHelper B;
  // NormalSize and CompressedSize are not copied, so B keeps 0. The letter is '?' because 0x50
  // differs from the defaults.
  B.Assign(A);
  EXPECT_EQ(B.Options(), 0x50);
  EXPECT_EQ(B.PartialSize(), 123);
  EXPECT_EQ(B.StreamSize(), -1);
  EXPECT_EQ(Utf8(B.LogFile()), "log.txt");
  EXPECT_EQ(B.WindowSize(), 4096);
  EXPECT_EQ(B.PKZipOption(), u'?');
  EXPECT_EQ(B.NormalSize(), 0);
  EXPECT_EQ(B.CompressedSize(), 0);
  // The copied handler still captures A's Calls by reference, so calling B's handler counts there.
  B.OnProgressStep()(5);
  EXPECT_EQ(Calls, 1);
}

}  // namespace
}  // namespace zp
