// Traditional PKWARE ZIP decryption: key schedule, header check and in-place data decryption.
#include "unzip/decrypt_stream.h"

#include <algorithm>
#include <string>

#include "platform/codepages.h"
#include "platform/exceptions.h"

namespace zp {

// ---- TZpZipDecryptEngine ----

void TZpZipDecryptEngine::InitKeys(const String& aPassphrase) {
  // The bytes of the ANSI code page, as the archiving tools of the same system produced them.
  std::string Bytes = StringToAnsi(aPassphrase);
  FState = TZpZipCipherKeys::FromPassword(Bytes);
  // The password should not outlive the call in memory we release.
  std::fill(Bytes.begin(), Bytes.end(), '\0');
}

bool TZpZipDecryptEngine::VerifyHeader(const TZpZipEncryptHeader& aHeader, const String& aPassphrase,
                                       int32_t aCheckValue) {
  ZpAssert(!aPassphrase.empty(), u"TZpZipDecryptEngine.VerifyHeader: need a passphrase");
  InitKeys(aPassphrase);
  TZpZipCipherKeys Keys = FState;
  uint8_t Plain = 0;
  for (const uint8_t C : aHeader) Plain = Keys.Decrypt(C);
  FState = Keys;
  // The first eleven plain bytes are random filler; only the last one carries the check.
  FReady = Plain == static_cast<uint8_t>(static_cast<uint32_t>(aCheckValue) >> 24);
  return FReady;
}

void TZpZipDecryptEngine::DecodeBuffer(void* aBuffer, int32_t aCount) {
  ZpAssert(FReady, u"TZpZipDecryptEngine.DecodeBuffer: must successfully call VerifyHeader first");
  if (aCount <= 0) return;
  // The keys in a local for the loop, handed back at the end.
  TZpZipCipherKeys Keys = FState;
  auto* P = static_cast<uint8_t*>(aBuffer);
  for (uint8_t* const End = P + aCount; P != End; ++P) *P = Keys.Decrypt(*P);
  FState = Keys;
}

uint8_t TZpZipDecryptEngine::Decode(uint8_t aCh) {
  ZpAssert(FReady, u"TZpZipDecryptEngine.Decode: must successfully call VerifyHeader first");
  return FState.Decrypt(aCh);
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
