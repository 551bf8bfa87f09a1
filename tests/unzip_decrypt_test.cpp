// Tests of traditional ZIP decryption: the cipher engine and the decrypting stream, over archives
// that Info-ZIP zip and 7-Zip made at build time and over third-party fixtures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/utils.h"
#include "platform/codepages.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/test_support.h"
#include "unzip/decrypt_stream.h"
#include "unzip/unzip_streams.h"

namespace zp {
namespace {

const String kPassword = u"pw4Test";

using test::LE16;
using test::LE32;
using test::LE64;
using test::ReadFileBytes;

// Finds the sizes of a Zip64 extra record (tag 1) among Extra's records: only the fields whose
// 32-bit value was 0xFFFFFFFF are there, uncompressed size first.
std::optional<uint64_t> Zip64CompressedSize(const std::string& B, size_t Extra, size_t ExtraLen, bool HasUncompressed) {
  for (size_t At = Extra; At + 4 <= Extra + ExtraLen;) {
    const uint16_t Tag = LE16(B, At);
    const uint16_t Len = LE16(B, At + 2);
    if (Tag == 1) return LE64(B, At + 4 + (HasUncompressed ? 8 : 0));
    At += 4u + Len;
  }
  return std::nullopt;
}

// What a test needs of one entry, taken from its local header by hand.
struct TEntry {
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t Time = 0;
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0;
  uint64_t DataOffset = 0;
};

// The compressed size from the first central record, for entries written to a pipe, whose local
// header leaves the sizes for the data descriptor.
uint64_t CentralCompressedSize(const std::string& B) {
  size_t Eocd = B.size() - 22;
  while (LE32(B, Eocd) != 0x06054B50) --Eocd;
  const size_t Central = LE32(B, Eocd + 16);
  EXPECT_EQ(LE32(B, Central), 0x02014B50u);
  const uint32_t Csize = LE32(B, Central + 20);
  if (Csize != 0xFFFFFFFF) return Csize;
  const size_t NameLen = LE16(B, Central + 28);
  return *Zip64CompressedSize(B, Central + 46 + NameLen, LE16(B, Central + 30), LE32(B, Central + 24) == 0xFFFFFFFF);
}

TEntry ParseLocalHeader(const std::string& B, size_t At = 0) {
  EXPECT_EQ(LE32(B, At), 0x04034B50u) << "local header signature";
  TEntry E;
  E.Flags = LE16(B, At + 6);
  E.Method = LE16(B, At + 8);
  E.Time = LE16(B, At + 10);
  E.Crc = LE32(B, At + 14);
  E.CompressedSize = LE32(B, At + 18);
  const size_t NameLen = LE16(B, At + 26);
  const size_t ExtraLen = LE16(B, At + 28);
  E.DataOffset = At + 30 + NameLen + ExtraLen;
  if (E.CompressedSize == 0xFFFFFFFF)
    E.CompressedSize = Zip64CompressedSize(B, At + 30 + NameLen, ExtraLen, LE32(B, At + 22) == 0xFFFFFFFF).value_or(0);
  if ((E.Flags & 8) && E.CompressedSize == 0) E.CompressedSize = CentralCompressedSize(B);
  return E;
}

// The value whose high byte the header's last plain byte must equal: with flag bit 3 the CRC was
// not known when the header was written, so the tools put the time's high byte there.
int32_t CheckValueOf(const TEntry& E) {
  return static_cast<int32_t>((E.Flags & 8) ? static_cast<uint32_t>(E.Time) << 16 : E.Crc);
}

// The entry's data decrypted through window and decrypt stream in reads of Block bytes, the header
// read off the window first as the unzip engine reads it; empty when the password is refused (which
// leaves the window on the data, where a retry with the same header copy needs it).
std::optional<std::string> Decrypt(const std::string& Zip, const TEntry& E, const String& Password,
                                   int32_t Block = 65536) {
  TMemoryStream Archive;
  Archive.WriteBuffer(Zip.data(), static_cast<int32_t>(Zip.size()));
  Archive.SetPosition(static_cast<int64_t>(E.DataOffset));
  TZpUnzipSubsetStream Window(Archive, static_cast<int64_t>(E.CompressedSize));
  TZpZipEncryptHeader Header;
  Window.ReadBuffer(Header.data(), static_cast<int32_t>(Header.size()));
  TZpDfDecryptStream Stream(Window, CheckValueOf(E), Password);
  if (!Stream.IsValid(Header)) {
    EXPECT_EQ(Window.Position(), 12);
    return std::nullopt;
  }
  std::string Out;
  std::vector<char> Buf(static_cast<size_t>(Block));
  while (const int32_t N = Stream.Read(Buf.data(), Block)) Out.append(Buf.data(), static_cast<size_t>(N));
  EXPECT_EQ(Out.size() + 12, E.CompressedSize);
  return Out;
}

#ifdef ZP_TEST_HAVE_ZLIB
// zlib's raw inflate, the reference for our deflated entries; empty on a data error.
std::optional<std::string> RawInflate(const std::string& In) {
  test::ZlibRun Run = test::ZlibInflateRaw(In);
  if (!Run.Ok) return std::nullopt;
  return std::move(Run.Output);
}
#endif

// The plain bytes of an entry whose compressed data are given: stored as is, deflated through zlib;
// empty when this build cannot tell (no zlib) or the data do not decode.
std::optional<std::string> Uncompress(const TEntry& E, const std::string& Data) {
  if (E.Method == 0) return Data;
#ifdef ZP_TEST_HAVE_ZLIB
  if (E.Method == 8) return RawInflate(Data);
#endif
  return std::nullopt;
}

std::filesystem::path Fixtures() { return test::BuiltFixtures() / "decrypt"; }

#define ZP_REQUIRE_FIXTURE(Path)                                                       \
  do {                                                                                 \
    if (!std::filesystem::exists(Path)) GTEST_SKIP() << (Path).string() << " not built"; \
  } while (0)

struct ToolCase {
  const char* Archive;
  uint16_t Method;
  bool DataDescriptor;  // flag bit 3, so the check byte is the time's
};
const ToolCase kToolCases[] = {
    {"infozip_stored.zip", 0, true},
    {"infozip_deflated.zip", 8, true},
    {"infozip_stdin_deflated.zip", 8, true},
    {"7zip_stored.zip", 0, false},
    {"7zip_deflated.zip", 8, false},
    {"7zip_stdin_deflated.zip", 8, true},
};

class ToolMadeEntries : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolMadeEntries, DecryptToTheOriginalInAnyReadSize) {
  const auto Path = Fixtures() / GetParam().Archive;
  ZP_REQUIRE_FIXTURE(Path);
  const std::string Zip = ReadFileBytes(Path);
  const std::string Plain = ReadFileBytes(Fixtures() / "plain.txt");
  const TEntry E = ParseLocalHeader(Zip);
  ASSERT_TRUE(E.Flags & 1) << "not encrypted";
  ASSERT_EQ(E.Method, GetParam().Method);
  ASSERT_EQ((E.Flags & 8) != 0, GetParam().DataDescriptor);

  std::optional<std::string> First;
  for (const int32_t Block : {1, 3, 4096, 1 << 20}) {
    SCOPED_TRACE("reads of " + std::to_string(Block));
    const auto Data = Decrypt(Zip, E, kPassword, Block);
    ASSERT_TRUE(Data.has_value()) << "right password refused";
    if (!First) First = Data;
    EXPECT_EQ(*Data, *First);  // the same plain bytes however they were read
  }
  const auto Original = Uncompress(E, *First);
  if (!Original) GTEST_SKIP() << "no reference inflate in this build";
  EXPECT_TRUE(*Original == Plain) << "decrypted entry differs from the original";
}

// A wrong password is either refused, or passes the one-byte check by chance (one in 256) and then
// decrypts to noise; it never gives the original.
TEST_P(ToolMadeEntries, WrongPasswordsNeverGiveTheOriginal) {
  const auto Path = Fixtures() / GetParam().Archive;
  ZP_REQUIRE_FIXTURE(Path);
  const std::string Zip = ReadFileBytes(Path);
  const TEntry E = ParseLocalHeader(Zip);
  const auto Right = Decrypt(Zip, E, kPassword);
  ASSERT_TRUE(Right.has_value());
  int Refused = 0;
  for (const String Wrong : {u"pw4test", u"pw4Test ", u"wrong", u"p", u"PW4TEST"}) {
    const auto Data = Decrypt(Zip, E, Wrong);
    if (!Data)
      ++Refused;
    else
      EXPECT_NE(*Data, *Right);
  }
  EXPECT_GE(Refused, 1);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolMadeEntries, ::testing::ValuesIn(kToolCases),
                         [](const auto& Info) {
                           std::string Name = Info.param.Archive;
                           return Name.substr(0, Name.find('.'));
                         });

TEST(DecryptStream, EmptyEntryHoldsOnlyTheHeader) {
  const auto Path = Fixtures() / "infozip_empty.zip";
  ZP_REQUIRE_FIXTURE(Path);
  const std::string Zip = ReadFileBytes(Path);
  const TEntry E = ParseLocalHeader(Zip);
  ASSERT_EQ(E.CompressedSize, 12u);
  const auto Data = Decrypt(Zip, E, kPassword);
  ASSERT_TRUE(Data.has_value());
  EXPECT_TRUE(Data->empty());
}

// Restores the platform's code pages when a test pinned them.
struct TCodePageGuard {
  explicit TCodePageGuard(uint32_t AnsiCp) { SetCodePageOverride(std::nullopt, AnsiCp); }
  ~TCodePageGuard() { SetCodePageOverride(std::nullopt, std::nullopt); }
};

TEST(DecryptStream, PasswordBytesComeFromTheAnsiCodePage) {
  const auto Path = Fixtures() / "infozip_ansi_password.zip";
  ZP_REQUIRE_FIXTURE(Path);
  const std::string Zip = ReadFileBytes(Path);
  const std::string Plain = ReadFileBytes(Fixtures() / "plain.txt");
  const TEntry E = ParseLocalHeader(Zip);
  const String Password = u"p\u00E4ss";  // made with the byte 0xE4 of Windows-1252
  {
    TCodePageGuard Pin(1252);
    const auto Data = Decrypt(Zip, E, Password);
    ASSERT_TRUE(Data.has_value());
    EXPECT_TRUE(*Data == Plain);
  }
  {
    TCodePageGuard Pin(1251);  // Cyrillic: no a-umlaut, so another byte stands in for it
    const auto Data = Decrypt(Zip, E, Password);
    EXPECT_TRUE(!Data || *Data != Plain);
  }
}

// ---- third-party archives ----

TEST(DecryptStream, ThirdPartyStoredEntry) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const std::string Zip = ReadFileBytes(test::SharedFixtures() / "encryption/yauzl-traditional-stored.zip");
  const TEntry E = ParseLocalHeader(Zip);
  ASSERT_EQ(E.Method, 0);
  const auto Data = Decrypt(Zip, E, u"a");
  ASSERT_TRUE(Data.has_value());
  EXPECT_EQ(Data->size(), 6u);
  EXPECT_EQ(test::Crc32(*Data), 0x363A3020u);
}

// Its wrong password "sample" decrypts the check byte to the CRC's high byte (0x1C), not to the
// time's (0x8A): the flag-bit-3 rule refuses it, a CRC-based check would let it through.
TEST(DecryptStream, ThirdPartyDeflatedEntryAndTheTimeBasedCheck) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const std::string Zip = ReadFileBytes(test::SharedFixtures() / "encryption/libzip-encrypt-1234.zip");
  const TEntry E = ParseLocalHeader(Zip);
  ASSERT_TRUE(E.Flags & 8);
  EXPECT_FALSE(Decrypt(Zip, E, u"sample").has_value());

  TZpZipEncryptHeader Header;
  std::memcpy(Header.data(), Zip.data() + E.DataOffset, Header.size());
  TZpZipDecryptEngine Engine;
  EXPECT_TRUE(Engine.VerifyHeader(Header, u"sample", static_cast<int32_t>(E.Crc)));
  EXPECT_FALSE(Engine.VerifyHeader(Header, u"sample", CheckValueOf(E)));
  EXPECT_FALSE(Engine.Ready());

  const auto Data = Decrypt(Zip, E, u"1234");
  ASSERT_TRUE(Data.has_value());
#ifdef ZP_TEST_HAVE_ZLIB
  const auto Plain = RawInflate(*Data);
  ASSERT_TRUE(Plain.has_value());
  EXPECT_EQ(Plain->size(), 282u);
  EXPECT_EQ(test::Crc32(*Plain), 0x1C63B05Bu);
#endif
}

// ---- the engine and the stream on headers made here ----

// The cipher's encrypting direction, only to make entries with a chosen last plain header byte:
// the 12 header bytes, then Data, encrypted.
std::string Encrypt(const std::string& Password, const std::array<uint8_t, 12>& Header, const std::string& Data = {}) {
  test::TraditionalCipher Cipher(Password);
  return Cipher.Encrypt(std::string(Header.begin(), Header.end()) + Data);
}

TZpZipEncryptHeader EncryptHeader(const std::string& Password, const std::array<uint8_t, 12>& Plain) {
  const std::string Bytes = Encrypt(Password, Plain);
  TZpZipEncryptHeader Out;
  std::memcpy(Out.data(), Bytes.data(), Out.size());
  return Out;
}

TEST(ZipDecryptEngine, OnlyTheLastHeaderByteIsChecked) {
  // Check values with the high byte 0xAB; the low bytes and the sign do not matter.
  for (const int32_t CheckValue : {static_cast<int32_t>(0xAB000000u), static_cast<int32_t>(0xABCDEF12u)}) {
    for (int Last = 0; Last < 256; ++Last) {
      std::array<uint8_t, 12> Plain;
      for (size_t I = 0; I < 11; ++I) Plain[I] = static_cast<uint8_t>(Last * 31 + I * 7);  // filler
      Plain[11] = static_cast<uint8_t>(Last);
      const auto Header = EncryptHeader("secret", Plain);
      const auto Copy = Header;
      TZpZipDecryptEngine Engine;
      EXPECT_EQ(Engine.VerifyHeader(Header, u"secret", CheckValue), Last == 0xAB) << Last;
      EXPECT_EQ(Header, Copy);  // decrypted into a copy
    }
  }
}

TEST(ZipDecryptEngine, BufferAndByteFormsAgree) {
  std::array<uint8_t, 12> Plain{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x5A};
  const auto Header = EncryptHeader("k3y", Plain);
  std::vector<uint8_t> Data(1000);
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * I);
  TZpZipDecryptEngine Whole, Bytewise;
  ASSERT_TRUE(Whole.VerifyHeader(Header, u"k3y", 0x5A000000));
  ASSERT_TRUE(Bytewise.VerifyHeader(Header, u"k3y", 0x5A000000));
  auto A = Data;
  Whole.DecodeBuffer(A.data(), 600);
  Whole.DecodeBuffer(A.data() + 600, 0);
  Whole.DecodeBuffer(A.data() + 600, 400);
  for (size_t I = 0; I < Data.size(); ++I) EXPECT_EQ(Bytewise.Decode(Data[I]), A[I]) << I;
  // A new VerifyHeader starts from fresh keys.
  ASSERT_TRUE(Whole.VerifyHeader(Header, u"k3y", 0x5A000000));
  auto B = Data;
  Whole.DecodeBuffer(B.data(), 1000);
  EXPECT_EQ(A, B);
}

std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EAssertionFailed& E) {
    return E.what();
  }
  return "no assertion failure";
}

TEST(ZipDecryptEngine, MisuseIsAnAssertionFailure) {
  TZpZipDecryptEngine Engine;
  uint8_t Byte = 0;
  TZpZipEncryptHeader Header{};
  TMemoryStream Inner;
  TZpDfDecryptStream Stream(Inner, 0, u"pw");
  struct Case {
    const char* Name;
    std::function<void()> Action;
    std::string Message;
  };
  const Case Cases[] = {
      {"empty passphrase", [&] { Engine.VerifyHeader(Header, u"", 0); },
       "TZpZipDecryptEngine.VerifyHeader: need a passphrase"},
      {"decode before a check", [&] { Engine.Decode(1); },
       "TZpZipDecryptEngine.Decode: must successfully call VerifyHeader first"},
      {"decode a buffer before a check", [&] { Engine.DecodeBuffer(&Byte, 1); },
       "TZpZipDecryptEngine.DecodeBuffer: must successfully call VerifyHeader first"},
      {"read before IsValid", [&] { Stream.Read(&Byte, 1); },
       "TZpDfDecryptStream.Read: the stream header has not been verified"},
      {"write", [&] { Stream.Write(&Byte, 1); }, "TZpDfDecryptStream.Write: the stream is read-only"},
  };
  for (const auto& C : Cases) EXPECT_EQ(MessageOf(C.Action), C.Message) << C.Name;
  EXPECT_EQ(Inner.Size(), 0);  // the refused write wrote nothing
}

std::string HeaderThenData(const std::string& Password, uint8_t Check, const std::string& Data) {
  std::array<uint8_t, 12> Plain{};
  Plain[11] = Check;
  return Encrypt(Password, Plain, Data);
}

// The header is read once; a refused password moves nothing, so password after password is checked
// against that copy and the right one reads on from the data.
TEST(DecryptStream, RefusalMovesNothingAndTheHeaderCanBeAskedAgain) {
  TMemoryStream Inner;
  Inner.WriteBuffer("prefix", 6);
  const std::string Bytes = HeaderThenData("right", 0x42, std::string(100, 'x'));
  Inner.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Inner.SetPosition(6);
  TZpZipEncryptHeader Header;
  Inner.ReadBuffer(Header.data(), static_cast<int32_t>(Header.size()));
  {
    TZpDfDecryptStream Wrong(Inner, 0x42000000, u"wrong!");  // refused for this header
    EXPECT_FALSE(Wrong.IsValid(Header));
    EXPECT_FALSE(Wrong.IsValid(Header));
    EXPECT_EQ(Inner.Position(), 18);
  }
  // Freeing the refused stream left the inner one usable; a new password over it is accepted.
  TZpDfDecryptStream Right(Inner, 0x42000000, u"right");
  ASSERT_TRUE(Right.IsValid(Header));
  EXPECT_EQ(Inner.Position(), 18);
  EXPECT_EQ(Right.Seek(0, soCurrent), 18);  // position queries pass through
  char Buf[200];
  EXPECT_EQ(Right.Read(Buf, 60), 60);
  EXPECT_EQ(Right.Read(Buf + 60, 140), 40);  // short at the end of the inner stream
  EXPECT_EQ(Right.Read(Buf + 100, 100), 0);
  EXPECT_EQ(std::string(Buf, 100), std::string(100, 'x'));
}

// Records its own destruction, to see who frees it.
class TTrackedStream : public TMemoryStream {
public:
  explicit TTrackedStream(bool& aDestroyed) : FDestroyed(aDestroyed) {}
  ~TTrackedStream() override { FDestroyed = true; }

private:
  bool& FDestroyed;
};

TEST(DecryptStream, OwnsTheInnerStreamOnlyWhenGivenIt) {
  const std::string Bytes = HeaderThenData("pw", 7, "data");
  bool Destroyed = false;
  auto Inner = std::make_unique<TTrackedStream>(Destroyed);
  Inner->WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Inner->SetPosition(0);
  TZpZipEncryptHeader Header;
  Inner->ReadBuffer(Header.data(), static_cast<int32_t>(Header.size()));
  {
    TZpDfDecryptStream Stream(*Inner, 0x07000000, u"pw");
    EXPECT_FALSE(Stream.OwnsStream());
    ASSERT_TRUE(Stream.IsValid(Header));
  }
  EXPECT_FALSE(Destroyed);
  {
    TZpDfDecryptStream Stream(*Inner, 0x07000000, u"pw");
    ASSERT_TRUE(Stream.IsValid(Header));
    EXPECT_THROW(Stream.AdoptStream(std::make_unique<TMemoryStream>()), EAssertionFailed);
    Stream.AdoptStream(std::move(Inner));
    EXPECT_TRUE(Stream.OwnsStream());
    char Buf[8];
    EXPECT_EQ(Stream.Read(Buf, 8), 4);
    EXPECT_EQ(std::string(Buf, 4), "data");
  }
  EXPECT_TRUE(Destroyed);
}

}  // namespace
}  // namespace zp
