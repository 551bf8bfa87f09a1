// The writer's temporary store: memory below its limit, a swap file beyond it, the same bytes read
// back either way, and its "VMS: " refusals.
#include "archive/virtual_memory_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "tests/open_files.h"
#include "tests/test_support.h"

namespace zp {
namespace {

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>(I * 31 + Seed);
  return Bytes;
}

size_t FilesIn(const std::filesystem::path& Dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Dir), {}));
}

#ifdef _WIN32
constexpr bool SwapFileKeepsItsName = true;
#else
constexpr bool SwapFileKeepsItsName = false;
#endif

struct LimitCase {
  const char* Name;
  int64_t Limit;
  bool Swaps;
};

class VirtualMemoryStreamLimits : public testing::TestWithParam<LimitCase> {};

// The same writes (in pieces, over one another, past the end with a gap) read back the same,
// whether the content stays in memory, or moves to the swap file halfway.
TEST_P(VirtualMemoryStreamLimits, ReadsBackWhatWasWritten) {
#ifndef _WIN32
  const test::TNoUmask Unmasked;
#endif
  test::TempDir Dir;
  std::vector<uint8_t> Expected(9000, 0);
  {
    TZpVirtualMemoryStream S;
    S.SetSwapFileDirectory(Dir.Lib());
    S.SetMemoryLimit(GetParam().Limit);
    const auto A = Pattern(5000, 1);
    const auto B = Pattern(1000, 7);
    const auto C = Pattern(2000, 9);
    EXPECT_EQ(S.Write(A.data(), 5000), 5000);
    std::copy(A.begin(), A.end(), Expected.begin());
    EXPECT_EQ(S.Seek(2000, soBeginning), 2000);
    S.WriteBuffer(B.data(), 1000);  // over the middle
    std::copy(B.begin(), B.end(), Expected.begin() + 2000);
    EXPECT_EQ(S.Seek(2000, soEnd), 7000);
    S.WriteBuffer(C.data(), 2000);  // past the end: bytes 5000..6999 read as zeros
    std::copy(C.begin(), C.end(), Expected.begin() + 7000);

    EXPECT_EQ(S.Size(), 9000);
    EXPECT_EQ(S.Swapping(), GetParam().Swaps);
    // A crash must not leave the swap file behind: on POSIX it has no name in the folder;
    // Windows shows it until the last handle goes, which the system closes in a crash too.
    EXPECT_EQ(FilesIn(Dir.Path()), GetParam().Swaps && SwapFileKeepsItsName ? 1u : 0u);
    // It is open there all the same, and only to its owner from the moment it was made.
    const std::vector<test::OpenFile> Open = test::OpenFilesIn(Dir.Path());
    ASSERT_EQ(Open.size(), GetParam().Swaps ? 1u : 0u);
#ifndef _WIN32
    if (GetParam().Swaps) {
      EXPECT_EQ(Open[0].Mode, 0600u) << Open[0].Path;
    }
#endif

    std::vector<uint8_t> Got(9100, 0xEE);
    S.SetPosition(0);
    EXPECT_EQ(S.Read(Got.data(), 9100), 9000);  // fewer bytes only at the end
    Got.resize(9000);
    EXPECT_EQ(Got, Expected);
    EXPECT_EQ(S.Read(Got.data(), 10), 0);
    EXPECT_EQ(S.Seek(-1, soBeginning), -1);
    EXPECT_EQ(S.Position(), 9000);

    S.SetSize(100);
    EXPECT_EQ(S.Size(), 100);
    EXPECT_EQ(S.Position(), 100);
  }
  EXPECT_EQ(FilesIn(Dir.Path()), 0u) << "the swap file goes with the stream";
}

INSTANTIATE_TEST_SUITE_P(Limits, VirtualMemoryStreamLimits,
                         testing::Values(LimitCase{"InMemory", 1 << 20, false}, LimitCase{"Swapped", 4096, true},
                                         LimitCase{"SwappedAtOnce", 0, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A swap file that cannot be made says where it was to go and why: here the system's temporary
// folder, which the stream falls back on when it is given none, has gone.
TEST(VirtualMemoryStream, ASwapFileThatCannotBeMadeSaysWhereAndWhy) {
  test::TempDir Dir;
  const std::filesystem::path Gone = Dir.Path() / "gone";
  const test::TScopedTempFolder Temp(Gone);
  const String Folder = GetTempFolder();
  std::filesystem::remove(Gone);
  TZpVirtualMemoryStream S;
  S.SetMemoryLimit(0);
  try {
    S.WriteBuffer("x", 1);
    ADD_FAILURE() << "wrote";
  } catch (const EZpVMSErrorOpenSwap& E) {
    EXPECT_EQ(E.Message(), u"VMS: Cannot open swap file in \"" + Folder + u"\". " + SysErrorMessage(3));
    EXPECT_EQ(E.ErrorCode, 102);
  }
}

TEST(VirtualMemoryStream, RefusesAnUnknownOriginWithItsMessage) {
  TZpVirtualMemoryStream S;
  try {
    S.Seek(0, static_cast<TSeekOrigin>(7));
    FAIL() << "no exception";
  } catch (const EZpVMSInvalidOrigin& E) {
    EXPECT_EQ(E.Message(), u"VMS: invalid origin 7, should be 0, 1, 2");
    EXPECT_EQ(E.ErrorCode, 101);
  }
}

}  // namespace
}  // namespace zp
