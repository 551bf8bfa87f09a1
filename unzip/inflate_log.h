// The optional text log of an Inflate run: a write-only, buffered file stream.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

enum TZpLineDelimiter : uint8_t { ldCRLF, ldLF };

// A write-only, buffered text log file. The file is created anew (truncated) by the constructor.
// - Write buffers 4096 bytes and answers how many bytes it took (fewer when the file refuses).
// - Read is refused: EAssertionFailed "TZpLogger.Read: loggers are write-only, no reading allowed".
// - Seek answers only the position query (offset 0 from soCurrent or soEnd: the file's position
//   plus the bytes still buffered); anything else is refused with
//   "TZpLogger.Seek: loggers are write-only, no seeking allowed".
// - Close writes the buffer and closes the file and may raise; the destructor does the same but
//   swallows failures, since a destructor must not throw.
class TZpLogger : public TStream {
public:
  explicit TZpLogger(const String& aLogName);
  ~TZpLogger() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  void WriteLine(const String& S);
  void WriteStr(const String& S);
  void Close();

  TZpLineDelimiter LineDelimiter() const { return FLineDelim; }
  void SetLineDelimiter(TZpLineDelimiter aValue) { FLineDelim = aValue; }

  static constexpr int32_t BufferSize = 4096;

private:
  bool FlushLogBuffer();

  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FCurPos = 0;  // bytes in FBuffer
  TZpLineDelimiter FLineDelim = ldCRLF;
  std::unique_ptr<TFileStream> FStream;
};

}  // namespace zp
