// The test helpers that other suites take as their oracle: SHA-256 against the known answers of
// FIPS 180-2 (appendix B) and the NIST example values.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace zp::test {
namespace {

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

}  // namespace
}  // namespace zp::test
