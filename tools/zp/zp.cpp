// zp: drives the archive library from the command line, for developers checking what it makes of
// an archive. "zp list ARCHIVE" prints the central directory, one tab-separated line per entry.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/strings.h"

namespace {

using zp::String;

void PrintUsage() { std::fputs("usage: zp list ARCHIVE\n", stderr); }

// The archive argument is a host path; the library works in Windows form.
String LibraryPath(String HostPath) {
#ifndef _WIN32
  for (auto& C : HostPath)
    if (C == u'/') C = u'\\';
#endif
  return HostPath;
}

std::string DosDateTimeText(uint16_t Date, uint16_t Time) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%04u-%02u-%02u %02u:%02u:%02u", (Date >> 9) + 1980u, (Date >> 5) & 15u, Date & 31u,
                Time >> 11, (Time >> 5) & 63u, (Time & 31u) * 2);
  return Text;
}

int List(const String& ArchivePath) {
  auto Archive = zp::TZpZipArchive::Create(ArchivePath, zp::fmOpenRead | zp::fmShareDenyNone);
  Archive->Load();
  std::string Out;
  for (int32_t I = 0; I < Archive->Count(); ++I) {
    const zp::TZpZipItem& Item = *Archive->Items(I);
    char Fields[160];
    std::snprintf(Fields, sizeof Fields, "%u\t%lld\t%lld\t%08x\t%d\t", Item.CompressionMethod(),
                  static_cast<long long>(Item.CompressedSize()), static_cast<long long>(Item.UncompressedSize()),
                  static_cast<uint32_t>(Item.CRC32()), Item.IsEncrypted() ? 1 : 0);
    Out += Fields;
    Out += DosDateTimeText(Item.LastModFileDate(), Item.LastModFileTime());
    Out += '\t';
    Out += zp::StringToUtf8(Item.FileName());
    Out += '\n';
  }
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  return 0;
}

int Run(const std::vector<String>& Args) {
  if (Args.size() != 2 || Args[0] != u"list") {
    PrintUsage();
    return 2;
  }
  try {
    return List(LibraryPath(Args[1]));
  } catch (const zp::EZpException& E) {
    std::fprintf(stderr, "%s\t%d\t%s\n", E.ClassName().c_str(), E.ErrorCode, zp::StringToUtf8(E.Message()).c_str());
  } catch (const zp::Exception& E) {
    std::fprintf(stderr, "%s\t0\t%s\n", E.ClassName().c_str(), zp::StringToUtf8(E.Message()).c_str());
  } catch (const std::exception& E) {
    std::fprintf(stderr, "std::exception\t0\t%s\n", E.what());
  }
  return 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<String> Args;
  for (int I = 1; I < argc; ++I) Args.emplace_back(reinterpret_cast<const char16_t*>(argv[I]));
  return Run(Args);
}
#else
int main(int argc, char** argv) {
  std::vector<String> Args;
  for (int I = 1; I < argc; ++I) Args.push_back(zp::Utf8ToString(argv[I]));
  return Run(Args);
}
#endif
