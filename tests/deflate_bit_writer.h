// Test-side writer of Deflate bit streams: fields least significant bit first, Huffman codes most
// significant bit first, as RFC 1951 section 3.1.1 packs them.
#pragma once

#include <cstdint>
#include <string>

namespace zp::test {

class DeflateBitWriter {
public:
  // Appends the Count low bits of Value, bit 0 first (header fields, extra bits).
  DeflateBitWriter& Put(uint32_t Value, int Count) {
    for (int i = 0; i < Count; ++i) PutBit((Value >> i) & 1u);
    return *this;
  }
  // Appends a Huffman code of Length bits, its most significant bit first.
  DeflateBitWriter& Code(uint32_t Code, int Length) {
    for (int i = Length - 1; i >= 0; --i) PutBit((Code >> i) & 1u);
    return *this;
  }
  // The fixed literal/length code of RFC 1951 section 3.2.6.
  DeflateBitWriter& FixedLitLen(uint32_t Symbol) {
    if (Symbol < 144) return Code(0x30 + Symbol, 8);
    if (Symbol < 256) return Code(0x190 + Symbol - 144, 9);
    if (Symbol < 280) return Code(Symbol - 256, 7);
    return Code(0xC0 + Symbol - 280, 8);
  }
  // The fixed distance code: five bits, the symbol itself.
  DeflateBitWriter& FixedDistance(uint32_t Symbol) { return Code(Symbol, 5); }
  // Pads with zero bits to the next byte boundary.
  DeflateBitWriter& Align() {
    while (FBits != 0) PutBit(0);
    return *this;
  }
  DeflateBitWriter& Bytes(const std::string& S) {
    Align();
    FOut += S;
    return *this;
  }
  // The stream so far, its last byte padded with zero bits.
  std::string Data() const {
    std::string S = FOut;
    if (FBits != 0) S.push_back(static_cast<char>(FCur));
    return S;
  }

private:
  void PutBit(uint32_t B) {
    FCur |= static_cast<uint8_t>(B << FBits);
    if (++FBits == 8) {
      FOut.push_back(static_cast<char>(FCur));
      FCur = 0;
      FBits = 0;
    }
  }
  std::string FOut;
  uint8_t FCur = 0;
  int FBits = 0;
};

}  // namespace zp::test
