// POSIX backend of the code-page services: glibc's iconv stands in for the Windows converters.
// Conversions never transliterate behind the caller's back: a character the code page lacks is
// either replaced by a reported default, or (best-fit mode only) by its unaccented Latin letter.
#include "platform/codepages.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include <iconv.h>

#include "platform/byte_order.h"

namespace zp {

namespace {

std::mutex OverrideLock;
std::optional<uint32_t> OemOverride;
std::optional<uint32_t> AnsiOverride;

uint32_t ResolveCodePage(uint32_t CodePage) {
  if (CodePage == CP_ACP_VALUE) return GetACP();
  if (CodePage == CP_OEMCP_VALUE) return GetOEMCP();
  return CodePage;
}

std::string IconvName(uint32_t CodePage) {
  if (CodePage == CP_UTF8_VALUE) return "UTF-8";
  if (CodePage == 20127) return "ASCII";
  if (CodePage == 28591) return "ISO-8859-1";
  return "CP" + std::to_string(CodePage);
}

// One iconv descriptor for the life of one conversion call.
class TIconv {
public:
  TIconv(const std::string& To, const std::string& From) : FHandle(::iconv_open(To.c_str(), From.c_str())) {}
  ~TIconv() {
    if (Valid()) ::iconv_close(FHandle);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
  void Reset() { ::iconv(FHandle, nullptr, nullptr, nullptr, nullptr); }

  // Converts as much of In as possible; Out receives the bytes made. Returns errno of the stop
  // (0 when everything was converted) and advances In past what was consumed.
  int Convert(std::string_view& In, std::string& Out) {
    char* InPtr = const_cast<char*>(In.data());
    size_t InLeft = In.size();
    char Buffer[1024];
    while (InLeft > 0) {
      char* OutPtr = Buffer;
      size_t OutLeft = sizeof(Buffer);
      const size_t R = ::iconv(FHandle, &InPtr, &InLeft, &OutPtr, &OutLeft);
      Out.append(Buffer, static_cast<size_t>(OutPtr - Buffer));
      if (R == static_cast<size_t>(-1)) {
        if (errno == E2BIG) continue;
        const int Err = errno;
        In = std::string_view(InPtr, InLeft);
        return Err;
      }
    }
    In = std::string_view(InPtr, 0);
    return 0;
  }

private:
  iconv_t FHandle;
};

String FromUtf16Le(const std::string& Bytes) {
  String S;
  S.reserve(Bytes.size() / 2);
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2)
    S.push_back(static_cast<char16_t>(LoadLE16(reinterpret_cast<const uint8_t*>(Bytes.data() + I))));
  return S;
}

std::string ToUtf16Le(std::u16string_view Text) {
  std::string Bytes;
  Bytes.reserve(Text.size() * 2);
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<char>(C & 0xFF));
    Bytes.push_back(static_cast<char>(C >> 8));
  }
  return Bytes;
}

// The plain Latin letter behind each accented letter of U+00C0..U+017F ('\0': none). Windows'
// best-fit tables make the same substitutions for these letters.
constexpr char LatinBase[] =
    "AAAAAA\0CEEEEIIIIDNOOOOO\0OUUUUY\0\0aaaaaa\0ceeeeiiiidnooooo\0ouuuuy\0y"  // U+00C0..U+00FF
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\0\0JjKk\0LlLlLlLlLlNnNnNnn\0\0OoOoOo\0\0"
    "RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";  // U+0100..U+017F
static_assert(sizeof(LatinBase) - 1 == 0x180 - 0xC0, "one entry per character of U+00C0..U+017F");

char BestFitFor(char16_t C) {
  if (C >= 0xC0 && C < 0x180) return LatinBase[C - 0xC0];
  return '\0';
}

}  // namespace

uint32_t GetOEMCP() {
  std::lock_guard<std::mutex> Guard(OverrideLock);
  return OemOverride.value_or(437);
}

uint32_t GetACP() {
  std::lock_guard<std::mutex> Guard(OverrideLock);
  return AnsiOverride.value_or(1252);
}

void SetCodePageOverride(std::optional<uint32_t> OemCp, std::optional<uint32_t> AnsiCp) {
  std::lock_guard<std::mutex> Guard(OverrideLock);
  OemOverride = OemCp;
  AnsiOverride = AnsiCp;
}

String MultiByteToWide(uint32_t CodePage, std::string_view Bytes) {
  if (Bytes.empty()) return String();
  TIconv Cd("UTF-16LE", IconvName(ResolveCodePage(CodePage)));
  if (!Cd.Valid()) return String(Bytes.size(), u'\xFFFD');
  std::string Out;
  std::string_view In = Bytes;
  while (!In.empty()) {
    const int Err = Cd.Convert(In, Out);
    if (Err == 0) break;
    // A byte (or an unfinished sequence at the end) without a character: one replacement, go on.
    Out.append("\xFD\xFF", 2);
    if (Err == EINVAL) break;
    In.remove_prefix(1);
    Cd.Reset();
  }
  return FromUtf16Le(Out);
}

std::string WideToMultiByte(uint32_t CodePage, std::u16string_view Text, bool NoBestFit, bool* UsedDefault) {
  if (UsedDefault != nullptr) *UsedDefault = false;
  if (Text.empty()) return std::string();
  TIconv Cd(IconvName(ResolveCodePage(CodePage)), "UTF-16LE");
  if (!Cd.Valid()) {
    if (UsedDefault != nullptr) *UsedDefault = true;
    return std::string(Text.size(), '?');
  }
  const std::string Wide = ToUtf16Le(Text);
  std::string Out;
  std::string_view In = Wide;
  while (!In.empty()) {
    const int Err = Cd.Convert(In, Out);
    if (Err == 0) break;
    // The failing character, with both halves of a surrogate pair.
    const char16_t C = In.size() > 1 ? static_cast<char16_t>(LoadLE16(reinterpret_cast<const uint8_t*>(In.data())))
                                     : static_cast<char16_t>(static_cast<uint8_t>(In[0]));
    size_t Skip = 2;
    if (C >= 0xD800 && C <= 0xDBFF && In.size() >= 4) {
      const char16_t Low = static_cast<char16_t>(LoadLE16(reinterpret_cast<const uint8_t*>(In.data() + 2)));
      if (Low >= 0xDC00 && Low <= 0xDFFF) Skip = 4;
    }
    const char Substitute = NoBestFit ? '\0' : BestFitFor(C);
    if (Substitute != '\0') {
      Out.push_back(Substitute);
    } else {
      // Windows writes one default character per UTF-16 unit, so a pair gives two.
      Out.append(Skip / 2, '?');
      if (UsedDefault != nullptr) *UsedDefault = true;
    }
    In.remove_prefix(std::min(Skip, In.size()));
    Cd.Reset();
  }
  return Out;
}

String OemToChar(std::string_view Bytes) { return MultiByteToWide(CP_OEMCP_VALUE, Bytes); }

std::string StringToAnsi(std::u16string_view Text) { return WideToMultiByte(CP_ACP_VALUE, Text, false); }

String AnsiToString(std::string_view Bytes) { return MultiByteToWide(CP_ACP_VALUE, Bytes); }

}  // namespace zp
