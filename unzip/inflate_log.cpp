// The text log of an Inflate run.
#include "unzip/inflate_log.h"

#include <algorithm>
#include <cstring>

#include "platform/codepages.h"
#include "platform/exceptions.h"

namespace zp {

TZpLogger::TZpLogger(const String& aLogName) {
  ZpAssert(!aLogName.empty(), u"TZpLogger.Create: a filename must be provided for the logger");
  FBuffer = std::make_unique<uint8_t[]>(BufferSize);
  // fmCreate starts the file empty, replacing anything already stored under that name.
  FStream = std::make_unique<TFileStream>(aLogName, fmCreate);
}

TZpLogger::~TZpLogger() {
  try {
    Close();
  } catch (...) {
    // A log that cannot be written must not take the program down while unwinding.
  }
}

void TZpLogger::Close() {
  // A second Close finds FStream empty and returns at once.
  if (!FStream) return;
  if (FCurPos > 0) FlushLogBuffer();
  FStream.reset();
}

bool TZpLogger::FlushLogBuffer() {
  if (FCurPos == 0) return true;
  // With no file nothing is written, so the buffer is kept and false is answered.
  int32_t Written = FStream ? FStream->Write(FBuffer.get(), FCurPos) : 0;
  if (Written == FCurPos) {
    FCurPos = 0;
    return true;
  }
  // A partial write keeps the unwritten tail: with 4096 bytes buffered and 1000 written, 3096
  // bytes move to the front and FCurPos becomes 3096.
  if (Written > 0) {
    std::memmove(FBuffer.get(), FBuffer.get() + Written, static_cast<size_t>(FCurPos - Written));
    FCurPos -= Written;
  }
  return false;
}

int32_t TZpLogger::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // A full buffer that the file refuses takes nothing, so the answer is 0.
  if (FCurPos == BufferSize && !FlushLogBuffer()) return 0;
  const auto* Src = static_cast<const uint8_t*>(Buffer);
  // Fill the room that is left, then flush and refill: with 4000 bytes buffered and Count 300, 96
  // bytes go in, a flush follows, then 204 more; a failed flush stops early and the smaller count
  // is answered.
  int32_t Done = std::min(BufferSize - FCurPos, Count);
  std::memcpy(FBuffer.get() + FCurPos, Src, static_cast<size_t>(Done));
  FCurPos += Done;
  while (Done < Count) {
    if (!FlushLogBuffer()) break;
    int32_t n = std::min(Count - Done, BufferSize - FCurPos);
    std::memcpy(FBuffer.get() + FCurPos, Src + Done, static_cast<size_t>(n));
    FCurPos += n;
    Done += n;
  }
  return Done;
}

int32_t TZpLogger::Read(void*, int32_t) {
  throw EAssertionFailed(u"TZpLogger.Read: loggers are write-only, no reading allowed");
}

int64_t TZpLogger::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Pending bytes count as written, so the answer is where the next byte will land in the file.
  if (Offset == 0 && (Origin == soCurrent || Origin == soEnd) && FStream)
    return FStream->Position() + FCurPos;
  throw EAssertionFailed(u"TZpLogger.Seek: loggers are write-only, no seeking allowed");
}

void TZpLogger::WriteStr(const String& S) {
  if (S.empty()) return;
  // The text is converted to the ANSI code page, so the byte count can differ from the character
  // count.
  std::string Bytes = StringToAnsi(S);
  Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void TZpLogger::WriteLine(const String& S) {
  WriteStr(S);
  // The delimiter defaults to CRLF; any other value writes a bare LF.
  if (FLineDelim == ldCRLF)
    Write("\r\n", 2);
  else
    Write("\n", 1);
}

}  // namespace zp
