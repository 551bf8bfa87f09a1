// The legacy decoders of ZIP methods 1 to 6 (shrink, reduce, implode) behind one helper per entry.
#pragma once

#include <cstdint>

#include "archive/zip_records.h"
#include "platform/streams.h"

namespace zp {

// Decodes one entry's compressed bytes (already decrypted) from InputStream into OutputStream,
// which keeps the CRC-32 and the progress. Neither stream is owned.
class TZpUnzipHelper {
public:
  TZpUnzipHelper(TStream& InputStream, TStream& OutputStream);
  ~TZpUnzipHelper();

  int64_t UnCompressedSize() const { return FUnCompressedSize; }
  void SetUnCompressedSize(int64_t Value) { FUnCompressedSize = Value; }
  uint8_t CompressionMethod() const { return FCompressionMethod; }
  void SetCompressionMethod(uint8_t Value) { FCompressionMethod = Value; }
  TZpZipDictionarySize DictionarySize() const { return FDictionarySize; }
  void SetDictionarySize(TZpZipDictionarySize Value) { FDictionarySize = Value; }
  uint8_t ShannonFanoTreeCount() const { return FShannonFanoTreeCount; }
  void SetShannonFanoTreeCount(uint8_t Value) { FShannonFanoTreeCount = Value; }

  // Decodes the whole entry.
  void Execute();

private:
  [[maybe_unused]] TStream* FZStream;
  [[maybe_unused]] TStream* FOutStream;
  int64_t FUnCompressedSize = 0;
  uint8_t FCompressionMethod = 8;
  TZpZipDictionarySize FDictionarySize = dsInvalid;
  uint8_t FShannonFanoTreeCount = 0;
};

}  // namespace zp
