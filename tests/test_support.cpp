#include "tests/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/drives.h"
#include "platform/files.h"

namespace zp::test {

namespace {
std::atomic<unsigned> GCounter{0};
}

TempDir::TempDir() {
  std::random_device Rd;
  const auto Stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    auto Name = "zp-test-" + std::to_string(Stamp) + "-" + std::to_string(Rd()) + "-" + std::to_string(GCounter++);
    FPath = std::filesystem::temp_directory_path() / Name;
    if (std::filesystem::create_directory(FPath)) break;
  }
}

TempDir::~TempDir() {
  std::error_code Ec;
  // Tests may leave read-only files behind; make them writable so removal succeeds.
  for (auto It = std::filesystem::recursive_directory_iterator(FPath, Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
    std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ec);
  }
  std::filesystem::remove_all(FPath, Ec);
}

String TempDir::Lib(const std::string& Relative) const {
  return LibPath(Relative.empty() ? FPath : FPath / std::filesystem::path(Relative));
}

String LibPath(const std::filesystem::path& HostPath) {
#ifdef _WIN32
  return String(std::filesystem::path(HostPath).make_preferred().u16string());
#else
  // Inside the library paths keep the Windows form; "\tmp\x" maps back to "/tmp/x" at the OS call.
  String S = Utf8ToString(HostPath.string());
  for (auto& C : S)
    if (C == u'/') C = u'\\';
  return S;
#endif
}

std::string ReadFileBytes(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

FakeDrive::FakeDrive(uint32_t Type) {
#ifdef _WIN32
  FLetter = FDir.Lib()[0];
#else
  FLetter = u'R';
  SetPosixDriveRoot(FDir.Path().string());
#endif
  SetDriveTypeOverride(FLetter, Type);
}

FakeDrive::~FakeDrive() {
  SetDriveTypeOverride(FLetter, std::nullopt);
#ifndef _WIN32
  SetPosixDriveRoot("");
#endif
}

String FakeDrive::Lib(const std::string& Name) const {
#ifdef _WIN32
  return FDir.Lib(Name);
#else
  return u"R:\\" + Utf8ToString(Name);
#endif
}

#ifdef _WIN32
namespace {
bool ReadVariable(const wchar_t* Name, std::wstring& Value) {
  const DWORD Size = GetEnvironmentVariableW(Name, nullptr, 0);
  if (Size == 0) return false;
  Value.assign(Size, L'\0');
  Value.resize(GetEnvironmentVariableW(Name, Value.data(), Size));
  return true;
}
}  // namespace

TScopedTempFolder::TScopedTempFolder(const std::filesystem::path& Folder) {
  std::filesystem::create_directories(Folder);
  FHadTmp = ReadVariable(L"TMP", FTmp);
  FHadTemp = ReadVariable(L"TEMP", FTemp);
  SetEnvironmentVariableW(L"TMP", Folder.wstring().c_str());
  SetEnvironmentVariableW(L"TEMP", Folder.wstring().c_str());
}

TScopedTempFolder::~TScopedTempFolder() {
  SetEnvironmentVariableW(L"TMP", FHadTmp ? FTmp.c_str() : nullptr);
  SetEnvironmentVariableW(L"TEMP", FHadTemp ? FTemp.c_str() : nullptr);
}
#endif

std::filesystem::path SharedFixtures() {
  std::filesystem::path P(ZP_SHARED_FIXTURES);
  std::error_code Ec;
  return std::filesystem::is_directory(P, Ec) ? std::filesystem::canonical(P, Ec) : std::filesystem::path();
}

std::filesystem::path BuiltFixtures() { return std::filesystem::path(ZP_TEST_FIXTURES); }

}  // namespace zp::test
