// Options object, exceptions, log and node allocator of the Inflate engine.
#include "unzip/inflate_base.h"

#include <algorithm>
#include <cstring>

#include "platform/codepages.h"

namespace zp {

// ---- TZpDeflateHelper ---------------------------------------------------------------------------

void TZpDeflateHelper::Assign(const TZpDeflateHelper& aHelper) {
  FAmpleLength = aHelper.FAmpleLength;
  FChainLength = aHelper.FChainLength;
  FLogFile = aHelper.FLogFile;
  FMaxLazy = aHelper.FMaxLazy;
  FOnProgressStep = aHelper.FOnProgressStep;
  FOptions = aHelper.FOptions;
  FPartSize = aHelper.FPartSize;
  FStreamSize = aHelper.FStreamSize;
  FWindowSize = aHelper.FWindowSize;
  FZipOption = aHelper.FZipOption;
}

void TZpDeflateHelper::SetLengthSetting(int32_t& Field, int32_t aValue) {
  // Setting the current value returns without touching FZipOption, but any other value counts as a
  // change even when it clamps back to the same one: with Field 4, aValue 2 stores 4 again and
  // still sets FZipOption to '?'.
  if (aValue == Field) return;
  // -1 is kept as the compressor's "no limit"; other small values would starve its match search.
  Field = (aValue < 4 && aValue != -1) ? 4 : aValue;
  // A stored '?' matches no preset letter, so the next SetPKZipOption call with a preset letter
  // always applies that preset in full.
  FZipOption = u'?';
}

void TZpDeflateHelper::SetAmpleLength(int32_t aValue) { SetLengthSetting(FAmpleLength, aValue); }
void TZpDeflateHelper::SetChainLength(int32_t aValue) { SetLengthSetting(FChainLength, aValue); }
void TZpDeflateHelper::SetMaxLazyLength(int32_t aValue) { SetLengthSetting(FMaxLazy, aValue); }

void TZpDeflateHelper::SetOptions(int32_t aValue) {
  if (aValue == FOptions) return;
  FOptions = aValue;
  FZipOption = u'?';
}

void TZpDeflateHelper::SetWindowSize(int32_t aValue) {
  if (aValue == FWindowSize) return;
  // Rounds up to a whole KiB in 64 bits so values near INT32_MAX cannot overflow: 1000 gives 1024
  // and 1025 gives 2048. Above 32768 the result depends on the Deflate64 bit already in FOptions,
  // so 40000 gives 65536 only if SetOptions ran first. FZipOption is left as it is.
  int32_t Rounded = static_cast<int32_t>((static_cast<int64_t>(aValue) + 1023) / 1024 * 1024);
  if (Rounded > 32768) Rounded = (FOptions & ZpDfOptionDeflate64) != 0 ? 65536 : 32768;
  FWindowSize = Rounded;
}

void TZpDeflateHelper::SetPKZipOption(char16_t aValue) {
  // Only ASCII capitals are folded, so 'X' and 'x' pick the same preset and compare equal to a
  // stored 'x'.
  if (aValue >= u'A' && aValue <= u'Z') aValue = static_cast<char16_t>(aValue - u'A' + u'a');
  if (aValue == FZipOption) return;
  struct Preset {
    char16_t Letter;
    int32_t OrBits;  // the low four bits are replaced by these for "0", or-ed in otherwise
    int32_t Ample, Chain, Lazy;
  };
  static constexpr Preset Presets[] = {
      {u'0', 0x01, 8, 32, 16},  {u'2', 0x0F, 8, 32, 16},     {u'f', 0x07, 4, 32, 6},
      {u'n', 0x0F, 16, 32, 24}, {u's', 0x07, 4, 4, 4},        {u'x', 0x0F, 64, 4096, 258}};
  // A letter with no preset leaves every field unchanged, FZipOption included.
  for (const Preset& P : Presets) {
    if (P.Letter != aValue) continue;
    FZipOption = aValue;
    // With FOptions 0x3F, "0" gives (0x3F & ~0x0F) | 0x01 = 0x31, while 'f' gives 0x3F | 0x07 =
    // 0x3F.
    FOptions = P.Letter == u'0' ? ((FOptions & ~0x0F) | P.OrBits) : (FOptions | P.OrBits);
    FAmpleLength = P.Ample;
    FChainLength = P.Chain;
    FMaxLazy = P.Lazy;
    return;
  }
}

// ---- Exceptions ---------------------------------------------------------------------------------

EZpInflateError::EZpInflateError(const String& aMsg)
    : Exception(u"Inflate error, possibly a corrupted compressed stream. (Internal cause: " + aMsg + u")") {}
EZpInflateError::EZpInflateError(const String& aMsg, const String& aErrorMsg)
    : Exception(aMsg + u": " + aErrorMsg) {}

EZpDeflateError::EZpDeflateError(const String& aMsg) : Exception(u"Deflate error. (Internal cause: " + aMsg + u")") {}
EZpDeflateError::EZpDeflateError(const String& aMsg, const String& aErrorMsg)
    : Exception(aMsg + u": " + aErrorMsg) {}

// The cause travels as EZpInternalInflateError; Inflate catches it, logs it and rethrows it
// wrapped in EZpInflateError.
void RaiseInflateError(const char* aCause) { throw EZpInternalInflateError(AsciiToString(aCause)); }

// ---- TZpLogger ----------------------------------------------------------------------------------

TZpLogger::TZpLogger(const String& aLogName) {
  ZpAssert(!aLogName.empty(), u"TZpLogger.Create: a filename must be provided for the logger");
  FBuffer = std::make_unique<uint8_t[]>(BufferSize);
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
  // Once FStream is gone, a second Close, or the destructor after Close, returns at once.
  if (!FStream) return;
  if (FCurPos > 0) FlushLogBuffer();
  FStream.reset();
}

bool TZpLogger::FlushLogBuffer() {
  if (FCurPos == 0) return true;
  // Written 0 or less leaves the buffer as it is; a partial write moves the unwritten tail to the
  // front: with FCurPos 4096 and Written 1000, 3096 bytes move down and FCurPos becomes 3096.
  int32_t Written = FStream ? FStream->Write(FBuffer.get(), FCurPos) : 0;
  if (Written == FCurPos) {
    FCurPos = 0;
    return true;
  }
  if (Written > 0) {
    std::memmove(FBuffer.get(), FBuffer.get() + Written, static_cast<size_t>(FCurPos - Written));
    FCurPos -= Written;
  }
  return false;
}

int32_t TZpLogger::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // A full buffer that cannot be flushed takes nothing.
  if (FCurPos == BufferSize && !FlushLogBuffer()) return 0;
  const auto* Src = static_cast<const uint8_t*>(Buffer);
  int32_t Done = std::min(BufferSize - FCurPos, Count);
  std::memcpy(FBuffer.get() + FCurPos, Src, static_cast<size_t>(Done));
  FCurPos += Done;
  // The rest goes in buffer-sized pieces, flushing before each one: with FCurPos 4000 and Count
  // 300, 96 bytes fill the buffer, then 204 follow the flush. A failed flush stops the loop with
  // the count taken so far.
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
  if (Offset == 0 && (Origin == soCurrent || Origin == soEnd) && FStream)
    return FStream->Position() + FCurPos;
  throw EAssertionFailed(u"TZpLogger.Seek: loggers are write-only, no seeking allowed");
}

void TZpLogger::WriteStr(const String& S) {
  if (S.empty()) return;
  // The string is converted to ANSI bytes first, so the count written is a byte count, not a
  // character count.
  std::string Bytes = StringToAnsi(S);
  Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void TZpLogger::WriteLine(const String& S) {
  WriteStr(S);
  if (FLineDelim == ldCRLF)
    Write("\r\n", 2);
  else
    Write("\n", 1);
}

// ---- TZpNodeManager -----------------------------------------------------------------------------

namespace {
constexpr uint32_t PageLinkSize = 4;
constexpr uint32_t StandardPageSize = 8192;

// memcpy reads the link at any alignment; nodes lie at 4-byte steps after the 4-byte link slot, so
// an 8-byte pointer can be misaligned.
void* LoadLink(const void* Node) {
  void* P;
  std::memcpy(&P, Node, sizeof(P));
  return P;
}
void StoreLink(void* Node, void* P) { std::memcpy(Node, &P, sizeof(P)); }
}  // namespace

TZpNodeManager::TZpNodeManager(uint32_t aNodeSize) {
  // Multiples of 4, but never smaller than the free-list link.
  uint32_t Size = (aNodeSize + 3u) & ~3u;
  FNodeSize = std::max<uint32_t>(Size, static_cast<uint32_t>(sizeof(void*)));
  // A 16-byte node gives 8188 / 16 = 511 nodes per page. A 5000-byte node gives 1, and that page
  // is sized 5004 to hold just it.
  FNodesPerPage = (StandardPageSize - PageLinkSize) / FNodeSize;
  if (FNodesPerPage < 2) {
    FNodesPerPage = 1;
    FPageSize = FNodeSize + PageLinkSize;
  } else {
    FPageSize = StandardPageSize;
  }
}

void TZpNodeManager::AllocNewPage() {
  auto Page = std::make_unique<std::byte[]>(FPageSize);
  std::byte* First = Page.get() + PageLinkSize;
  // Each node links to the one before it, so the last node is handed out first.
  void* Prev = nullptr;
  // All nodes but the last are threaded here; AllocNode hands out the last directly. With one node
  // per page the loop is empty and the free list stays null.
  for (uint32_t i = 0; i + 1 < FNodesPerPage; ++i) {
    std::byte* Node = First + static_cast<size_t>(i) * FNodeSize;
    StoreLink(Node, Prev);
    Prev = Node;
  }
  FFreeList = Prev;
  FPages.push_back(std::move(Page));
}

void* TZpNodeManager::AllocNode() {
  if (FFreeList == nullptr) {
    AllocNewPage();
    std::byte* Last = FPages.back().get() + PageLinkSize + static_cast<size_t>(FNodesPerPage - 1) * FNodeSize;
    return Last;
  }
  void* Node = FFreeList;
  FFreeList = LoadLink(Node);
  return Node;
}

void* TZpNodeManager::AllocNodeClear() {
  void* Node = AllocNode();
  // Clears the rounded FNodeSize bytes, not just the size asked for.
  std::memset(Node, 0, FNodeSize);
  return Node;
}

void TZpNodeManager::FreeNode(void* aNode) {
  // A null node is ignored; any other node becomes the next one AllocNode returns.
  if (aNode == nullptr) return;
  StoreLink(aNode, FFreeList);
  FFreeList = aNode;
}

}  // namespace zp
