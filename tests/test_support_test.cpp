// The test helpers that other suites take as their oracle: SHA-256 against the known answers of
// FIPS 180-2 (appendix B) and the NIST example values, the CRC-32 against its check value and zlib,
// the traditional cipher against an archive Info-ZIP encrypted, the bounded field readers, and the
// file helpers at depths past MAX_PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef ZP_TEST_HAVE_ZLIB
#include <zlib.h>
#endif

#include "tests/test_support.h"

namespace zp::test {
namespace {

// A tree whose deepest file lies past the 260 characters of MAX_PATH, as GNU tar's trees do below
// a deep checkout: listed whole, read, dated, and removed with its temporary folder. Made with the
// C++ library in the long-path form, which it takes at any depth.
TEST(DeepTrees, ListedReadAndRemovedPastMaxPath) {
  namespace fs = std::filesystem;
  fs::path Root;
  {
    TempDir Dir;
    Root = Dir.Path();
    std::string Folder;
    for (const char Letter : {'a', 'b', 'c', 'd', 'e'}) Folder += (Folder.empty() ? "" : "/") + std::string(60, Letter);
    const std::string File = Folder + "/deep.txt";
    ASSERT_GT(LibPath(Root / File).size(), 300u);
    fs::create_directories(LongPath(Root / Folder));
    std::ofstream(LongPath(Root / File), std::ios::binary) << "deep enough";
    // 2009-02-13 23:31:30 UTC, set through the C++ library rather than read back by the helper.
    constexpr int64_t Dated = 1234567890;
    fs::last_write_time(LongPath(Root / File),
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(Dated))));

    std::vector<std::string> Names;
    for (const TreeEntry& Entry : ListTree(Root)) {
      Names.push_back(Entry.Name);
      if (Entry.Name == File) {
        EXPECT_FALSE(Entry.IsFolder);
        EXPECT_EQ(Entry.Size, 11u);
        EXPECT_EQ(Entry.ModTime, Dated);
      }
    }
    std::sort(Names.begin(), Names.end());
    std::vector<std::string> Expected;
    for (size_t End = Folder.find('/'); End != std::string::npos; End = Folder.find('/', End + 1))
      Expected.push_back(Folder.substr(0, End));
    Expected.push_back(Folder);
    Expected.push_back(File);
    EXPECT_EQ(Names, Expected);
    EXPECT_EQ(ReadFileBytes(Root / File), "deep enough");
    // A path with ".." in it, as the shared fixtures' folder is named beside the checkout.
    EXPECT_EQ(ReadFileBytes(Root / Folder / ".." / fs::path(Folder).filename() / "deep.txt"), "deep enough");
  }
  EXPECT_FALSE(fs::exists(LongPath(Root)));
}

TEST(Sha256, KnownAnswers) {
  struct Case {
    const char* Name;
    std::string Message;
    const char* Digest;
  };
  const Case Cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks (448 bits)", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Sha256Hex(C.Message), C.Digest) << C.Name;
    // The same bytes in uneven pieces, crossing block boundaries at every offset.
    Sha256 H;
    size_t Pos = 0;
    for (size_t Piece = 1; Pos < C.Message.size(); Piece = Piece % 131 + 1) {
      const size_t Take = std::min(Piece, C.Message.size() - Pos);
      H.Update(std::string_view(C.Message).substr(Pos, Take));
      Pos += Take;
    }
    EXPECT_EQ(H.HexDigest(), C.Digest) << C.Name << " in pieces";
  }
}

TEST(Sha256, StartsOverAfterADigest) {
  Sha256 H;
  H.Update("abc");
  (void)H.HexDigest();
  H.Update("abc");
  EXPECT_EQ(H.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crc32, CheckValueEmptyInputAndContinuation) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("6789", Crc32("12345")), 0xCBF43926u);
  std::string Bytes;
  for (int I = 0; I < 5000; ++I) Bytes += static_cast<char>(I * 7919 >> 3);
#ifdef ZP_TEST_HAVE_ZLIB
  EXPECT_EQ(Crc32(Bytes), crc32(0L, reinterpret_cast<const Bytef*>(Bytes.data()), static_cast<uInt>(Bytes.size())));
#endif
}

TEST(LittleEndianFields, ReadInsideAndRefusePastTheEnd) {
  const std::string Bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  EXPECT_EQ(LE16(Bytes, 0), 0x0201u);
  EXPECT_EQ(LE32(Bytes, 4), 0x08070605u);
  EXPECT_EQ(LE64(Bytes, 0), 0x0807060504030201u);
  EXPECT_THROW(LE16(Bytes, 7), std::out_of_range);
  EXPECT_THROW(LE32(Bytes, 9), std::out_of_range);
  EXPECT_THROW(LE64(Bytes, 1), std::out_of_range);
}

// Info-ZIP encrypted the archive: its header decrypts, with the right password, to the check byte
// (the time's high byte, as Info-ZIP sets flag bit 3), and the password picked as refused does not.
TEST(TraditionalCipher, MatchesInfoZipAndPicksARefusedPassword) {
  const std::string Zip = ReadFileBytes(BuiltFixtures() / "decrypt" / "infozip_deflated.zip");
  if (Zip.empty()) GTEST_SKIP() << "zip missing; skipped";
  ASSERT_EQ(LE32(Zip, 0), 0x04034B50u);
  ASSERT_TRUE(LE16(Zip, 6) & 8);
  const uint8_t Check = static_cast<uint8_t>(LE16(Zip, 10) >> 8);
  const std::string Header = Zip.substr(30 + LE16(Zip, 26) + LE16(Zip, 28), 12);
  const auto LastPlainByte = [&](const std::string& Password) {
    TraditionalCipher Cipher(Password);
    uint8_t Last = 0;
    for (const char C : Header) Last = Cipher.Decrypt(static_cast<uint8_t>(C));
    return Last;
  };
  EXPECT_EQ(LastPlainByte("pw4Test"), Check);
  const String Refused = RefusedPassword(Zip, 0, LE32(Zip, 14));
  EXPECT_NE(LastPlainByte(StringToUtf8(Refused)), Check);
  // Encrypting is the inverse of decrypting.
  TraditionalCipher Encrypting("key"), Decrypting("key");
  for (const char C : std::string("plain text")) EXPECT_EQ(Decrypting.Decrypt(Encrypting.Encrypt(static_cast<uint8_t>(C))), static_cast<uint8_t>(C));
}

}  // namespace
}  // namespace zp::test
