// The options and results of one Inflate run: the option bits, the progress event and the helper object.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/strings.h"

namespace zp {

// Progress of a run in percent of the compressed input read so far.
using TZpProgressStep = std::function<void(int32_t aPercentDone)>;

// Option bits of TZpDeflateHelper::Options that Inflate reads; the low four bits and the lazy bit
// belong to the compressor.
inline constexpr int32_t ZpDfOptionDeflate64 = 0x10;
inline constexpr int32_t ZpDfOptionAdler32 = 0x20;
inline constexpr int32_t ZpDfOptionTestOnly = 0x40000000;

// Options and results of one inflate (or deflate) run. Inflate works on a private copy and writes
// back only NormalSize and CompressedSize.
class TZpDeflateHelper {
public:
  TZpDeflateHelper() = default;

  // Copies every setting, not the two results.
  void Assign(const TZpDeflateHelper& aHelper);

  int32_t AmpleLength() const { return FAmpleLength; }
  void SetAmpleLength(int32_t aValue);
  int32_t ChainLength() const { return FChainLength; }
  void SetChainLength(int32_t aValue);
  const String& LogFile() const { return FLogFile; }
  void SetLogFile(String aValue) { FLogFile = std::move(aValue); }
  int32_t MaxLazyLength() const { return FMaxLazy; }
  void SetMaxLazyLength(int32_t aValue);
  int32_t Options() const { return FOptions; }
  void SetOptions(int32_t aValue);
  int64_t PartialSize() const { return FPartSize; }
  void SetPartialSize(int64_t aValue) { FPartSize = aValue; }
  char16_t PKZipOption() const { return FZipOption; }
  void SetPKZipOption(char16_t aValue);
  int64_t StreamSize() const { return FStreamSize; }
  void SetStreamSize(int64_t aValue) { FStreamSize = aValue; }
  int32_t WindowSize() const { return FWindowSize; }
  void SetWindowSize(int32_t aValue);
  int64_t CompressedSize() const { return FSizeCompressed; }
  void SetCompressedSize(int64_t aValue) { FSizeCompressed = aValue; }
  int64_t NormalSize() const { return FSizeNormal; }
  void SetNormalSize(int64_t aValue) { FSizeNormal = aValue; }
  const TZpProgressStep& OnProgressStep() const { return FOnProgressStep; }
  void SetOnProgressStep(TZpProgressStep aValue) { FOnProgressStep = std::move(aValue); }

private:
  // The three compressor lengths share one rule; Field is the one being set.
  void SetLengthSetting(int32_t& Field, int32_t aValue);

  int32_t FAmpleLength = 8;
  int32_t FChainLength = 32;
  String FLogFile;
  int32_t FMaxLazy = 16;
  TZpProgressStep FOnProgressStep;
  int32_t FOptions = 0x0F;
  int64_t FPartSize = 0;
  int64_t FSizeCompressed = 0;
  int64_t FSizeNormal = 0;
  int64_t FStreamSize = 0;
  int32_t FWindowSize = 32768;
  char16_t FZipOption = u'n';
};

}  // namespace zp
