// Windows backend of the directory search: FindFirstFileW and FindNextFileW, with the runtime's
// attribute filter applied to every entry the system returns.
#include "platform/find_files.h"

#include <windows.h>

#include "platform/win32/api_path.h"

namespace zp {

namespace {

// Copies up to the terminator, one code unit at a time.
String FromWide(const wchar_t* Text) {
  String S;
  for (; *Text != L'\0'; ++Text) S.push_back(static_cast<char16_t>(*Text));
  return S;
}

void Fill(const WIN32_FIND_DATAW& Data, TFoundFile& Found) {
  Found.Name = FromWide(Data.cFileName);
  Found.ShortName = FromWide(Data.cAlternateFileName);
  Found.Attributes = Data.dwFileAttributes;
  Found.Size = static_cast<int64_t>((static_cast<uint64_t>(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow);
  // The time stays a UTC FILETIME count and is not converted to local time.
  Found.LastWriteTime = static_cast<TFileTime>(
      (static_cast<uint64_t>(Data.ftLastWriteTime.dwHighDateTime) << 32) | Data.ftLastWriteTime.dwLowDateTime);
}

}  // namespace

// Owns the search handle and calls FindClose when destroyed. So Close, a new FindFirst and the
// finder's own destruction each end any open search.
struct TFileFinder::TState {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  ~TState() {
    if (Handle != INVALID_HANDLE_VALUE) ::FindClose(Handle);
  }
};

TFileFinder::TFileFinder() = default;
TFileFinder::~TFileFinder() = default;

void TFileFinder::Close() { FState.reset(); }

// The path goes through ApiPath so deep paths can be searched. If the first entry fails the
// filter, the search continues with FindNext. If no entry passes, the search is closed and false
// returned. FState is set only after a successful open.
bool TFileFinder::FindFirst(const String& SearchPath, uint32_t Filter, TFoundFile& Found) {
  Close();
  FFilter = Filter;
  const std::wstring Wide = ApiPath(SearchPath);
  WIN32_FIND_DATAW Data{};
  auto State = std::make_unique<TState>();
  State->Handle = ::FindFirstFileW(Wide.c_str(), &Data);
  if (State->Handle == INVALID_HANDLE_VALUE) return false;
  FState = std::move(State);
  if (FindFilterAccepts(FFilter, Data.dwFileAttributes)) {
    Fill(Data, Found);
    return true;
  }
  if (FindNext(Found)) return true;
  Close();
  return false;
}

// Skips entries the filter rejects. At the end of the list, or on an error, it returns false but
// leaves the handle open until Close or the next FindFirst.
bool TFileFinder::FindNext(TFoundFile& Found) {
  if (!FState) return false;
  WIN32_FIND_DATAW Data{};
  while (::FindNextFileW(FState->Handle, &Data)) {
    if (FindFilterAccepts(FFilter, Data.dwFileAttributes)) {
      Fill(Data, Found);
      return true;
    }
  }
  return false;
}

}  // namespace zp
