// The Inflate helper object: its setter rules and the compression presets.
#include "unzip/inflate_options.h"

namespace zp {

// FZipOption is copied along with the lengths and option bits, so the preset letter stays in step
// with them.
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
  // An unchanged value returns before FZipOption is touched, so a preset letter survives when its
  // own values are set again.
  if (aValue == Field) return;
  // -1 is kept as the compressor's "no limit"; other small values would starve its match search.
  Field = (aValue < 4 && aValue != -1) ? 4 : aValue;
  // '?' marks settings that no longer match any preset letter.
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
  // Rounds up to a multiple of 1024: 1000 gives 1024, and 1025 gives 2048.
  int32_t Rounded = static_cast<int32_t>((static_cast<int64_t>(aValue) + 1023) / 1024 * 1024);
  // The cap reads the current Deflate64 bit: 40000 rounds to 40960 and becomes 32768, or 65536 if
  // that bit is already set; setting the bit later does not widen it.
  if (Rounded > 32768) Rounded = (FOptions & ZpDfOptionDeflate64) != 0 ? 65536 : 32768;
  FWindowSize = Rounded;
}

void TZpDeflateHelper::SetPKZipOption(char16_t aValue) {
  // Letters are lowercased, so 'X' picks the same preset as 'x'.
  aValue = AsciiLower(aValue);
  if (aValue == FZipOption) return;
  struct Preset {
    char16_t Letter;
    int32_t OrBits;  // the low four bits are replaced by these for "0", or-ed in otherwise
    int32_t Ample, Chain, Lazy;
  };
  static constexpr Preset Presets[] = {
      {u'0', 0x01, 8, 32, 16},  {u'2', 0x0F, 8, 32, 16},     {u'f', 0x07, 4, 32, 6},
      {u'n', 0x0F, 16, 32, 24}, {u's', 0x07, 4, 4, 4},        {u'x', 0x0F, 64, 4096, 258}};
  // A letter not in the table leaves every setting unchanged, FZipOption included.
  for (const Preset& P : Presets) {
    if (P.Letter != aValue) continue;
    FZipOption = aValue;
    // '0' replaces the low four bits, while the other letters or theirs in: from 0x1F, '0' gives
    // 0x11; from 0x10, 'f' gives 0x17.
    FOptions = P.Letter == u'0' ? ((FOptions & ~0x0F) | P.OrBits) : (FOptions | P.OrBits);
    FAmpleLength = P.Ample;
    FChainLength = P.Chain;
    FMaxLazy = P.Lazy;
    return;
  }
}

}  // namespace zp
