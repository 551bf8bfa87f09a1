// Traditional PKWARE ZIP decryption: the three-key cipher engine and the read-only stream that
// checks an entry's password once and then decrypts its data in place while a decoder reads it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/streams.h"
#include "platform/strings.h"
#include "unzip/cipher_keys.h"

namespace zp {

// The 12-byte encryption header exactly as stored in front of an entry's compressed data.
using TZpZipEncryptHeader = std::array<uint8_t, 12>;

// The cipher. Serves one entry: VerifyHeader sets the keys up from the password and the header,
// then every decrypted byte advances them, so the data must be decoded in order without gaps.
class TZpZipDecryptEngine {
public:
  TZpZipDecryptEngine() = default;

  // Fresh keys from aPassphrase (bytes of the ANSI code page), then the header is decrypted into a
  // local copy; true when its twelfth plain byte equals the high byte of aCheckValue (the entry's
  // CRC-32, or the local header's time shifted left by 16 when flag bit 3 is set). An empty
  // passphrase is an assertion failure.
  bool VerifyHeader(const TZpZipEncryptHeader& aHeader, const String& aPassphrase, int32_t aCheckValue);
  // Decrypts aCount bytes in place; assertion failure unless the last VerifyHeader succeeded.
  void DecodeBuffer(void* aBuffer, int32_t aCount);
  // The one-byte form of DecodeBuffer.
  uint8_t Decode(uint8_t aCh);

  bool Ready() const { return FReady; }

private:
  void InitKeys(const String& aPassphrase);

  bool FReady = false;
  TZpZipCipherKeys FState;
};

// Read-only stream over an entry's stored data, standing at the first byte of its encryption
// header when created.
//
// - Ownership: owns its engine; owns the inner stream only after AdoptStream (the
//   OwnsStream property): then destroying this stream destroys the inner one. ReleaseStream hands
//   it back.
// - IsValid: checks the password against the 12 header bytes, which the caller has read off the
//   inner stream (so that the inner stream stands on the first byte of the encrypted data); a
//   refusal raises nothing, moves nothing and may be asked again (also of a fresh stream with
//   another password).
// - Read: assertion failure "TZpDfDecryptStream.Read: the stream header has not been verified"
//   before a successful IsValid; then reads up to Count bytes from the inner stream in one call and
//   decrypts those actually read in place (0 at the end, keys unchanged).
// - Seek: passed to the inner stream. It does not move the keys: only position and size queries
//   keep the decryption right.
// - Write: assertion failure "TZpDfDecryptStream.Write: the stream is read-only".
class TZpDfDecryptStream : public TStream {
public:
  TZpDfDecryptStream(TStream& aStream, int32_t aCheckValue, const String& aPassphrase);
  ~TZpDfDecryptStream() override;

  // The inner stream does not move, so a caller that keeps the header can try password after
  // password without going back (a spanned set cannot).
  bool IsValid(const TZpZipEncryptHeader& aHeader);

  int32_t Read(void* aBuffer, int32_t aCount) override;
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  bool OwnsStream() const { return FOwnedStream != nullptr; }
  // Takes ownership of the inner stream; aStream must be the stream this one wraps.
  void AdoptStream(std::unique_ptr<TStream> aStream);
  // Gives ownership back (empty when this stream did not own it).
  std::unique_ptr<TStream> ReleaseStream() { return std::move(FOwnedStream); }

private:
  int32_t FCheckValue;
  std::unique_ptr<TZpZipDecryptEngine> FEngine;
  std::unique_ptr<TStream> FOwnedStream;  // set while OwnsStream; then the same object as FStream
  String FPassphrase;
  bool FReady = false;
  TStream* FStream;
};

}  // namespace zp
