// The traditional PKWARE cipher's three keys: where a password sets them, how each plain byte
// advances them and the keystream byte they give. Decryption reads with them; the build's
// payload packer writes with them, so both sides are one definition.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/crc32.h"

namespace zp {

struct TZpZipCipherKeys {
  uint32_t Key0 = 0x12345678u;
  uint32_t Key1 = 0x23456789u;
  uint32_t Key2 = 0x34567890u;

  // Fresh keys advanced over the password's bytes.
  static constexpr TZpZipCipherKeys FromPassword(std::string_view Bytes) {
    TZpZipCipherKeys Keys;
    for (const char C : Bytes) Keys.Update(static_cast<uint8_t>(C));
    return Keys;
  }

  // One plain byte, as the cipher defines the step.
  constexpr void Update(uint8_t Plain) {
    Key0 = UpdateCrc32Byte(Plain, Key0);
    Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;  // 0x08088405, wraps modulo 2^32
    Key2 = UpdateCrc32Byte(static_cast<uint8_t>(Key1 >> 24), Key2);
  }

  // Depends on key 2 alone and leaves the keys as they are.
  constexpr uint8_t KeystreamByte() const {
    const uint32_t T = (Key2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((T * (T ^ 1)) >> 8);
  }

  constexpr uint8_t Decrypt(uint8_t Cipher) {
    const auto Plain = static_cast<uint8_t>(Cipher ^ KeystreamByte());
    Update(Plain);
    return Plain;
  }

  constexpr uint8_t Encrypt(uint8_t Plain) {
    const auto Cipher = static_cast<uint8_t>(Plain ^ KeystreamByte());
    Update(Plain);
    return Cipher;
  }
};

}  // namespace zp
