// Traditional PKWARE ZIP decryption: key schedule, header check and in-place data decryption.
#include "unzip/decrypt_stream.h"

#include <algorithm>
#include <string>

#include "archive/utils.h"
#include "platform/codepages.h"
#include "platform/exceptions.h"

namespace zp {

namespace {

// Key update with one plain byte, as the traditional cipher defines it.
inline void UpdateKeys(uint32_t& Key0, uint32_t& Key1, uint32_t& Key2, uint8_t Plain) {
  Key0 = UpdateCrc32Byte(Plain, Key0);
  Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;  // 0x08088405, wraps modulo 2^32
  Key2 = UpdateCrc32Byte(static_cast<uint8_t>(Key1 >> 24), Key2);
}

// The keystream byte depends on key2 alone and leaves the keys as they are.
inline uint8_t KeystreamByte(uint32_t Key2) {
  const uint32_t T = (Key2 & 0xFFFF) | 2;
  return static_cast<uint8_t>((T * (T ^ 1)) >> 8);
}

}  // namespace

// ---- TZpZipDecryptEngine ----

void TZpZipDecryptEngine::InitKeys(const String& aPassphrase) {
  uint32_t Key0 = 0x12345678u;
  uint32_t Key1 = 0x23456789u;
  uint32_t Key2 = 0x34567890u;
  // The bytes of the ANSI code page, as the archiving tools of the same system produced them.
  std::string Bytes = StringToAnsi(aPassphrase);
  for (const char C : Bytes) UpdateKeys(Key0, Key1, Key2, static_cast<uint8_t>(C));
  // The password should not outlive the call in memory we release.
  std::fill(Bytes.begin(), Bytes.end(), '\0');
  FState = {Key0, Key1, Key2};
}

bool TZpZipDecryptEngine::VerifyHeader(const TZpZipEncryptHeader& aHeader, const String& aPassphrase,
                                       int32_t aCheckValue) {
  ZpAssert(!aPassphrase.empty(), u"TZpZipDecryptEngine.VerifyHeader: need a passphrase");
  InitKeys(aPassphrase);
  uint32_t Key0 = FState.Key0;
  uint32_t Key1 = FState.Key1;
  uint32_t Key2 = FState.Key2;
  uint8_t Plain = 0;
  for (const uint8_t C : aHeader) {
    Plain = static_cast<uint8_t>(C ^ KeystreamByte(Key2));
    UpdateKeys(Key0, Key1, Key2, Plain);
  }
  FState = {Key0, Key1, Key2};
  // The first eleven plain bytes are random filler; only the last one carries the check.
  FReady = Plain == static_cast<uint8_t>(static_cast<uint32_t>(aCheckValue) >> 24);
  return FReady;
}

void TZpZipDecryptEngine::DecodeBuffer(void* aBuffer, int32_t aCount) {
  ZpAssert(FReady, u"TZpZipDecryptEngine.DecodeBuffer: must successfully call VerifyHeader first");
  if (aCount <= 0) return;
  uint32_t Key0 = FState.Key0;
  uint32_t Key1 = FState.Key1;
  uint32_t Key2 = FState.Key2;
  auto* P = static_cast<uint8_t*>(aBuffer);
  for (uint8_t* const End = P + aCount; P != End; ++P) {
    const uint8_t Plain = static_cast<uint8_t>(*P ^ KeystreamByte(Key2));
    *P = Plain;
    UpdateKeys(Key0, Key1, Key2, Plain);
  }
  FState = {Key0, Key1, Key2};
}

uint8_t TZpZipDecryptEngine::Decode(uint8_t aCh) {
  ZpAssert(FReady, u"TZpZipDecryptEngine.Decode: must successfully call VerifyHeader first");
  const uint8_t Plain = static_cast<uint8_t>(aCh ^ KeystreamByte(FState.Key2));
  UpdateKeys(FState.Key0, FState.Key1, FState.Key2, Plain);
  return Plain;
}

// ---- TZpDfDecryptStream ----

TZpDfDecryptStream::TZpDfDecryptStream(TStream& aStream, int32_t aCheckValue, const String& aPassphrase)
    : FCheckValue(aCheckValue), FEngine(std::make_unique<TZpZipDecryptEngine>()),
      FPassphrase(aPassphrase), FStream(&aStream) {}

TZpDfDecryptStream::~TZpDfDecryptStream() = default;

void TZpDfDecryptStream::AdoptStream(std::unique_ptr<TStream> aStream) {
  ZpAssert(aStream.get() == FStream, u"TZpDfDecryptStream.AdoptStream: not the wrapped stream");
  FOwnedStream = std::move(aStream);
}

bool TZpDfDecryptStream::IsValid() {
  TZpZipEncryptHeader Header;
  FStream->ReadBuffer(Header.data(), static_cast<int32_t>(Header.size()));
  IsValid(Header);
  // Back to the header, so the caller can try another password over the same stream.
  if (!FReady) FStream->Seek(-static_cast<int64_t>(Header.size()), soCurrent);
  return FReady;
}

bool TZpDfDecryptStream::IsValid(const TZpZipEncryptHeader& aHeader) {
  FReady = FEngine->VerifyHeader(aHeader, FPassphrase, FCheckValue);
  return FReady;
}

int32_t TZpDfDecryptStream::Read(void* aBuffer, int32_t aCount) {
  ZpAssert(FReady, u"TZpDfDecryptStream.Read: the stream header has not been verified");
  if (aCount <= 0) return 0;
  const int32_t Got = std::clamp(FStream->Read(aBuffer, aCount), 0, aCount);
  FEngine->DecodeBuffer(aBuffer, Got);
  return Got;
}

int32_t TZpDfDecryptStream::Write(const void* /*aBuffer*/, int32_t /*aCount*/) {
  throw EAssertionFailed(u"TZpDfDecryptStream.Write: the stream is read-only");
}

int64_t TZpDfDecryptStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FStream->Seek(Offset, Origin);
}

}  // namespace zp
