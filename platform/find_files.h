// Directory search of the operating system (FindFirstFileW family) behind a small RAII enumerator,
// with the runtime's attribute-filter rule.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/files.h"
#include "platform/strings.h"

namespace zp {

// One entry of a search.
struct TFoundFile {
  String Name;       // long name
  String ShortName;  // 8.3 alternate name; empty when Name is already a valid short name (or none exists)
  uint32_t Attributes = 0;
  int64_t Size = 0;
  TFileTime LastWriteTime = 0;  // UTC
};

// The runtime's FindFirst rule: an entry that carries the hidden, system, volume-ID or folder
// attribute is found only when Filter includes that attribute; other attributes never exclude.
inline bool FindFilterAccepts(uint32_t Filter, uint32_t EntryAttributes) {
  constexpr uint32_t Special = FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | FILE_ATTR_VOLUMEID | FILE_ATTR_DIRECTORY;
  return (EntryAttributes & (Special & ~Filter)) == 0;
}

// Searches a folder for the entries whose names match a mask. The search path is a folder and a
// mask in Windows form ("C:\docs\*.txt"; a name without wildcards finds that entry only). Masks
// use "*" and "?", compared without regard to ASCII case. The search closes at destruction, on
// Close, or when FindFirst starts another one.
class TFileFinder {
public:
  TFileFinder();
  ~TFileFinder();
  TFileFinder(const TFileFinder&) = delete;
  TFileFinder& operator=(const TFileFinder&) = delete;

  // False when nothing passes the filter (the search is then closed).
  bool FindFirst(const String& SearchPath, uint32_t Filter, TFoundFile& Found);
  // False at the end of the search.
  bool FindNext(TFoundFile& Found);
  void Close();

private:
  struct TState;
  std::unique_ptr<TState> FState;  // the open search, if any
  uint32_t FFilter = 0;
};

}  // namespace zp
