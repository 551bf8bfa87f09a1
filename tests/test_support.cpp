// Shared test helpers: temporary folders and drives, fixture locations, and the suites' own
// references (SHA-256, CRC-32, the traditional cipher, zlib natively).
#include "tests/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#ifdef ZP_TEST_HAVE_ZLIB
#include <zlib.h>
#endif

#include "platform/byte_order.h"
#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "platform/posix/host_paths.h"
#endif

namespace zp::test {

namespace {
// A process-wide counter goes into each name, so two folders made in the same clock tick with the
// same random value still differ. It is atomic so threads may create folders at once.
std::atomic<unsigned> GCounter{0};
}

// The name joins a steady-clock stamp, a random value and the counter. create_directory returns
// false when the folder already exists, so the loop draws again rather than reuse someone else's
// folder. Other failures throw from create_directory.
TempDir::TempDir() {
  std::random_device Rd;
  const auto Stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    auto Name = "zp-test-" + std::to_string(Stamp) + "-" + std::to_string(Rd()) + "-" + std::to_string(GCounter++);
    FPath = std::filesystem::temp_directory_path() / Name;
    if (std::filesystem::create_directory(FPath)) break;
  }
}

#ifdef _WIN32
namespace {

bool IsLongPathForm(const std::wstring& Path) { return Path.rfind(L"\\\\?\\", 0) == 0; }

// Calls Visit for every entry below Folder (in the long-path form) with its full path, its path
// relative to the walk's root ("\\" between parts) and what FindFirstFileW found; folders are
// entered after their visit (or before it with ChildrenFirst), links never.
void WalkFolder(const std::wstring& Folder, const std::wstring& Relative, bool ChildrenFirst,
                const std::function<void(const std::wstring&, const std::wstring&, const WIN32_FIND_DATAW&)>& Visit) {
  WIN32_FIND_DATAW Data;
  const HANDLE Find = ::FindFirstFileW((Folder + L"\\*").c_str(), &Data);
  // An empty or unreadable folder ends the walk here with no visit.
  if (Find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring Name = Data.cFileName;
    // The "." and ".." entries are skipped, or the walk would re-enter the folder itself and its
    // parent.
    if (Name == L"." || Name == L"..") continue;
    const std::wstring Full = Folder + L"\\" + Name;
    const std::wstring Inner = Relative.empty() ? Name : Relative + L"\\" + Name;
    const DWORD Attributes = Data.dwFileAttributes;
    // Reparse points are visited but never entered. The walk therefore stays inside the tree, and
    // a children-first delete removes the link rather than what it points to.
    const bool Enter = (Attributes & FILE_ATTRIBUTE_DIRECTORY) && !(Attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    const WIN32_FIND_DATAW Found = Data;
    if (!ChildrenFirst) Visit(Full, Inner, Found);
    if (Enter) WalkFolder(Full, Inner, ChildrenFirst, Visit);
    if (ChildrenFirst) Visit(Full, Inner, Found);
  } while (::FindNextFileW(Find, &Data));
  ::FindClose(Find);
}

// Converts a FILETIME to Unix seconds. Integer division truncates toward zero, so a negative
// remainder subtracts one to round down. For example, one tick before 1970 divides to 0 and is
// corrected to -1.
int64_t UnixSecondsOf(const FILETIME& Time) {
  const int64_t Ticks = static_cast<int64_t>(Time.dwHighDateTime) << 32 | Time.dwLowDateTime;
  const int64_t Since1970 = Ticks - UnixEpochAsFileTime;
  return Since1970 / FileTimePerSecond - (Since1970 % FileTimePerSecond < 0 ? 1 : 0);
}

}  // namespace
#endif

std::filesystem::path LongPath(const std::filesystem::path& HostPath) {
#ifdef _WIN32
  // The long-path form is taken as it stands, "." and ".." as names: resolved here first.
  std::wstring Full = std::filesystem::absolute(HostPath).lexically_normal().make_preferred().wstring();
  if (IsLongPathForm(Full)) return Full;
  if (Full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + Full.substr(2);
  return L"\\\\?\\" + Full;
#else
  return HostPath;
#endif
}

// Names are relative to Root, with '/' between parts. On Windows each folder is listed before its
// contents, and Size and ModTime are filled for every entry. On POSIX they are filled only for
// regular files.
std::vector<TreeEntry> ListTree(const std::filesystem::path& Root) {
  std::vector<TreeEntry> Tree;
#ifdef _WIN32
  WalkFolder(LongPath(Root).wstring(), std::wstring(), false,
             [&](const std::wstring&, const std::wstring& Relative, const WIN32_FIND_DATAW& Data) {
               TreeEntry Entry;
               const std::u8string Name = std::filesystem::path(Relative).generic_u8string();
               Entry.Name.assign(Name.begin(), Name.end());
               Entry.IsLink = (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
               Entry.IsFolder = !Entry.IsLink && (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
               Entry.Size = static_cast<uintmax_t>(Data.nFileSizeHigh) << 32 | Data.nFileSizeLow;
               Entry.ModTime = UnixSecondsOf(Data.ftLastWriteTime);
               Tree.push_back(std::move(Entry));
             });
#else
  // The directory iterator does not follow symlinked folders by default, and is_symlink looks at
  // the entry itself, so links show up as links.
  for (const auto& Found : std::filesystem::recursive_directory_iterator(Root)) {
    TreeEntry Entry;
    const std::u8string Name = std::filesystem::relative(Found.path(), Root).generic_u8string();
    Entry.Name.assign(Name.begin(), Name.end());
    Entry.IsLink = Found.is_symlink();
    Entry.IsFolder = !Entry.IsLink && Found.is_directory();
    if (!Entry.IsLink && !Entry.IsFolder) {
      Entry.Size = Found.file_size();
      Entry.ModTime = FileModTimeUnixSeconds(Found.path());
    }
    Tree.push_back(std::move(Entry));
  }
#endif
  return Tree;
}

// Windows deletes children first, so each folder is empty by the time RemoveDirectoryW reaches it.
// Attributes are reset so read-only entries can go, and failures are ignored. POSIX uses only the
// error_code overloads, so the destructor never throws. It adds owner permissions to every entry
// before remove_all.
TempDir::~TempDir() {
#ifdef _WIN32
  // Children first, at any depth, read-only ones made writable; the C++ library's removal cannot
  // enter folders past MAX_PATH.
  const std::wstring Root = LongPath(FPath).wstring();
  WalkFolder(Root, std::wstring(), true, [](const std::wstring& Full, const std::wstring&, const WIN32_FIND_DATAW& Data) {
    ::SetFileAttributesW(Full.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      ::RemoveDirectoryW(Full.c_str());
    else
      ::DeleteFileW(Full.c_str());
  });
  ::RemoveDirectoryW(Root.c_str());
#else
  std::error_code Ec;
  // Tests may leave read-only files behind; make them writable so removal succeeds.
  for (auto It = std::filesystem::recursive_directory_iterator(FPath, Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
    std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ec);
  }
  std::filesystem::remove_all(FPath, Ec);
#endif
}

// An empty name gives the folder itself, and the result is in the library's path form.
String TempDir::Lib(const std::string& Relative) const {
  return LibPath(Relative.empty() ? FPath : FPath / std::filesystem::path(Relative));
}

// Throws std::runtime_error naming the path when the query fails. On POSIX stat follows a symlink
// to its target.
int64_t FileModTimeUnixSeconds(const std::filesystem::path& Path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA Data;
  if (!GetFileAttributesExW(LongPath(Path).c_str(), GetFileExInfoStandard, &Data))
    throw std::runtime_error("cannot query " + Path.string());
  return UnixSecondsOf(Data.ftLastWriteTime);
#else
  struct stat St;
  if (::stat(Path.c_str(), &St) != 0) throw std::runtime_error("cannot query " + Path.string());
  return static_cast<int64_t>(St.st_mtime);
#endif
}

// On Windows "/fuzz/x" becomes "Z:\\fuzz\\x". Other hosts keep the path as given.
std::filesystem::path HostFolder(const std::string& Host) {
#ifdef _WIN32
  std::string P = "Z:" + Host;
  for (auto& C : P)
    if (C == '/') C = '\\';
  return std::filesystem::path(P);
#else
  return std::filesystem::path(Host);
#endif
}

// Each regular file directly in each folder, except .md files, is passed to Replay. A missing
// folder and an exception escaping Replay are both recorded as failures without stopping the loop.
// A file that threw still counts, so the returned count is the number of inputs tried.
int ReplayFuzzInputs(std::initializer_list<const char*> Folders, const std::function<void(const std::string& Bytes)>& Replay) {
  int Inputs = 0;
  for (const char* Folder : Folders) {
    const std::filesystem::path Dir = HostFolder(Folder);
    if (!std::filesystem::is_directory(Dir)) {
      ADD_FAILURE() << "no folder " << Dir.string();
      continue;
    }
    for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
      if (!Entry.is_regular_file() || Entry.path().extension() == ".md") continue;
      SCOPED_TRACE(Entry.path().filename().string());
      try {
        Replay(ReadFileBytes(Entry.path()));
      } catch (const std::exception& E) {
        ADD_FAILURE() << "left the replay: " << E.what();
      } catch (...) {
        ADD_FAILURE() << "left the replay with a non-standard exception";
      }
      ++Inputs;
    }
  }
  return Inputs;
}

// On POSIX the UTF-8 path is converted and every '/' becomes a backslash, so "/tmp/x" becomes
// "\\tmp\\x".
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

namespace {
const uint8_t* Field(std::string_view Bytes, size_t At, size_t Size) {
  // The check subtracts only after At is known to be in range, so At + Size is never formed and
  // cannot overflow. For example, with 10 bytes, At 8 and Size 4, the remaining 2 is less than 4
  // and the call throws.
  if (At > Bytes.size() || Bytes.size() - At < Size)
    throw std::out_of_range("field at " + std::to_string(At) + " past the end of " + std::to_string(Bytes.size()) +
                            " bytes");
  return reinterpret_cast<const uint8_t*>(Bytes.data()) + At;
}

// Processes one byte low bit first. The mask 0u - (Crc & 1) is all ones when the low bit is set
// and zero otherwise, so the constant is XORed in without a branch.
uint32_t Crc32Step(uint32_t Crc, uint8_t Byte) {
  Crc ^= Byte;
  for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  return Crc;
}
}  // namespace

// The little-endian readers go through Field, so a read past the end throws out_of_range instead
// of reading beyond the buffer.
uint16_t LE16(std::string_view Bytes, size_t At) { return LoadLE16(Field(Bytes, At, 2)); }
uint32_t LE32(std::string_view Bytes, size_t At) { return LoadLE32(Field(Bytes, At, 4)); }
uint64_t LE64(std::string_view Bytes, size_t At) { return LoadLE64(Field(Bytes, At, 8)); }

// The register is inverted on entry and on exit, so a previous result can be passed back in.
// Crc32(b, Crc32(a, c)) then equals the CRC of a followed by b.
uint32_t Crc32(std::string_view Bytes, uint32_t Crc) {
  Crc = ~Crc;
  for (const char C : Bytes) Crc = Crc32Step(Crc, static_cast<uint8_t>(C));
  return ~Crc;
}

// Each password byte advances the three keys exactly as a plaintext byte would.
TraditionalCipher::TraditionalCipher(std::string_view Password) {
  for (const char C : Password) Update(static_cast<uint8_t>(C));
}

uint8_t TraditionalCipher::KeyStream() const {
  // OR-ing in 2 keeps Temp at least 2, and masking to 16 bits keeps Temp * (Temp ^ 1) below 2^32.
  // The key byte is bits 8 to 15 of that product.
  const uint32_t Temp = (FKeys[2] | 2) & 0xFFFF;  // unsigned 32 bits: the product does not fit an int
  return static_cast<uint8_t>((Temp * (Temp ^ 1)) >> 8);
}

// The order matters. Key 1 uses the freshly updated key 0, and key 2 uses the new key 1.
void TraditionalCipher::Update(uint8_t Plain) {
  FKeys[0] = Crc32Step(FKeys[0], Plain);
  FKeys[1] = (FKeys[1] + (FKeys[0] & 0xFF)) * 134775813u + 1;
  FKeys[2] = Crc32Step(FKeys[2], static_cast<uint8_t>(FKeys[1] >> 24));
}

// The key byte is taken before Update, and both directions feed the plaintext into Update, so an
// encryptor and a decryptor built from one password stay in step.
uint8_t TraditionalCipher::Encrypt(uint8_t Plain) {
  const uint8_t Cipher = Plain ^ KeyStream();
  Update(Plain);
  return Cipher;
}

uint8_t TraditionalCipher::Decrypt(uint8_t Cipher) {
  const uint8_t Plain = Cipher ^ KeyStream();
  Update(Plain);
  return Plain;
}

std::string TraditionalCipher::Encrypt(std::string_view Plain) {
  std::string Out;
  Out.reserve(Plain.size());
  for (const char C : Plain) Out += static_cast<char>(Encrypt(static_cast<uint8_t>(C)));
  return Out;
}

#ifdef ZP_TEST_HAVE_ZLIB
// windowBits -15 reads raw deflate data with no zlib header. The loop goes on while zlib returns
// Z_OK and either input remains or the 64 KiB buffer came back full, since more output may then be
// pending. Ok is set only when the end of the stream is reached. Consumed tells how much input the
// stream used, which leaves any trailing bytes out. A failed init returns the default-built
// result.
ZlibRun ZlibInflateRaw(std::string_view In) {
  ZlibRun R;
  z_stream Z{};
  if (inflateInit2(&Z, -15) != Z_OK) return R;
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = static_cast<uInt>(In.size());
  std::vector<unsigned char> Buf(1 << 16);
  int Rc;
  do {
    Z.next_out = Buf.data();
    Z.avail_out = static_cast<uInt>(Buf.size());
    Rc = inflate(&Z, Z_NO_FLUSH);
    R.Output.append(reinterpret_cast<char*>(Buf.data()), Buf.size() - Z.avail_out);
  } while (Rc == Z_OK && (Z.avail_in > 0 || Z.avail_out == 0));
  R.Ok = Rc == Z_STREAM_END;
  R.Consumed = In.size() - Z.avail_in;
  inflateEnd(&Z);
  return R;
}

// A single Z_FINISH call into a buffer of deflateBound plus 16 bytes takes the whole input. The
// result is cut to total_out. Failures are recorded with EXPECT and do not throw.
std::string ZlibDeflate(std::string_view In, int Level, int Strategy, int WindowBits, int MemLevel) {
  z_stream Z{};
  EXPECT_EQ(deflateInit2(&Z, Level, Z_DEFLATED, WindowBits, MemLevel, Strategy), Z_OK);
  std::string Out(deflateBound(&Z, static_cast<uLong>(In.size())) + 16, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = static_cast<uInt>(In.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  EXPECT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}
#endif

// Reads the flags and the modification time from the local header. The 12-byte encryption header
// starts after the 30 fixed bytes, the name and the extra field. For example, a header at offset 0
// with a 5-byte name and no extra field puts it at 35. All 12 bytes are decrypted so the cipher
// reaches the state for the last one, which is compared with the check byte.
bool PasswordPassesHeader(std::string_view Disk, int64_t LocalOffset, uint32_t Crc32, std::string_view Password) {
  const size_t Local = static_cast<size_t>(LocalOffset);
  const uint16_t Flags = LE16(Disk, Local + 6);  // general purpose bit flag
  const uint16_t Time = LE16(Disk, Local + 10);  // last modification time
  // The header follows the name and the extra field.
  const size_t At = Local + 30 + LE16(Disk, Local + 26) + LE16(Disk, Local + 28);
  // The check is written so At + 12 is never formed. A header that runs past the data throws
  // out_of_range, as a short field would.
  if (At > Disk.size() || Disk.size() - At < 12) throw std::out_of_range("short encryption header");
  const std::string_view Header = Disk.substr(At, 12);
  // With flag bit 3 the check byte is the high byte of the time, else of the CRC-32.
  const uint8_t Check = (Flags & 8) ? static_cast<uint8_t>(Time >> 8) : static_cast<uint8_t>(Crc32 >> 24);
  TraditionalCipher Cipher(Password);
  uint8_t Last = 0;
  for (const char C : Header) Last = Cipher.Decrypt(static_cast<uint8_t>(C));
  return Last == Check;
}

// The check is a single byte, so a wrong password can pass by chance. The function returns the
// first of several candidates that fails the check. If every candidate passes, or no encrypted
// entry is there, it records a failure and returns "wrong".
String RefusedPassword(std::string_view Disk, int64_t LocalOffset, uint32_t Crc32) {
  try {
    for (const char* Candidate : {"wrong1", "wrong2", "wrong3", "wrong4", "wrong5"})
      if (!PasswordPassesHeader(Disk, LocalOffset, Crc32, Candidate)) return Utf8ToString(Candidate);
    ADD_FAILURE() << "every candidate passed the check";
  } catch (const std::out_of_range& E) {
    ADD_FAILURE() << "no encrypted entry at " << LocalOffset << ": " << E.what();
  }
  return u"wrong";
}

// A file that cannot be opened yields an empty string, because the iterator range is then empty.
std::string ReadFileBytes(const std::filesystem::path& Path) {
  std::ifstream In(LongPath(Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadFileData(const std::filesystem::path& Path) {
  const std::string Bytes = ReadFileBytes(Path);
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

// Windows reuses the drive letter of the temporary folder. POSIX maps the letter R to that
// folder's root. Either way the drive type is overridden until the destructor clears it and, on
// POSIX, the root as well.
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
  // The first call returns the length including the terminator, or 0 when the variable is unset.
  // The second returns the length without it, so the resize drops the terminator.
  const DWORD Size = GetEnvironmentVariableW(Name, nullptr, 0);
  if (Size == 0) return false;
  Value.assign(Size, L'\0');
  Value.resize(GetEnvironmentVariableW(Name, Value.data(), Size));
  return true;
}
}  // namespace

// Saves TMP and TEMP, then points both at Folder. The destructor puts back the saved values, and
// passing nullptr deletes a variable that was not set before.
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
#else
// TMPDIR is saved only if it was set. The destructor restores it or unsets it, so the environment
// ends as it began.
TScopedTempFolder::TScopedTempFolder(const std::filesystem::path& Folder) {
  std::filesystem::create_directories(Folder);
  if (const char* Old = std::getenv("TMPDIR")) {
    FHadTmpDir = true;
    FTmpDir = Old;
  }
  ::setenv("TMPDIR", Folder.c_str(), 1);
}

TScopedTempFolder::~TScopedTempFolder() {
  if (FHadTmpDir)
    ::setenv("TMPDIR", FTmpDir.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// umask(0) returns the previous mask, which the destructor restores. The mask is per process, so
// other threads see the zero mask meanwhile.
TNoUmask::TNoUmask() : FOld(::umask(0)) {}
TNoUmask::~TNoUmask() { ::umask(static_cast<mode_t>(FOld)); }
#endif

// Gives the canonical path when the configured folder exists, and an empty path otherwise. The
// error_code overloads keep this from throwing.
std::filesystem::path SharedFixtures() {
  std::filesystem::path P(ZP_SHARED_FIXTURES);
  std::error_code Ec;
  return std::filesystem::is_directory(P, Ec) ? std::filesystem::canonical(P, Ec) : std::filesystem::path();
}

std::filesystem::path BuiltFixtures() { return std::filesystem::path(ZP_TEST_FIXTURES); }

// --- SHA-256 (FIPS 180-4, section 6.2). ---

namespace {

// Section 4.2.2: the first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr std::array<uint32_t, 64> Sha256RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Section 5.3.3: the first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr std::array<uint32_t, 8> Sha256InitialHash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// N must be between 1 and 31, because N = 0 would shift by 32. All calls below use 2 to 25.
constexpr uint32_t Rotr(uint32_t X, int N) { return (X >> N) | (X << (32 - N)); }

}  // namespace

Sha256::Sha256() : FState(Sha256InitialHash) {}

void Sha256::Compress(const uint8_t* Block) {
  std::array<uint32_t, 64> W;
  // Message words are read big-endian, byte 0 being the most significant.
  for (int T = 0; T < 16; ++T)
    W[T] = uint32_t(Block[4 * T]) << 24 | uint32_t(Block[4 * T + 1]) << 16 | uint32_t(Block[4 * T + 2]) << 8 |
           uint32_t(Block[4 * T + 3]);
  // Expands the 16 message words to the 64-word schedule, each word built from earlier ones.
  for (int T = 16; T < 64; ++T) {
    const uint32_t S0 = Rotr(W[T - 15], 7) ^ Rotr(W[T - 15], 18) ^ (W[T - 15] >> 3);
    const uint32_t S1 = Rotr(W[T - 2], 17) ^ Rotr(W[T - 2], 19) ^ (W[T - 2] >> 10);
    W[T] = W[T - 16] + S0 + W[T - 7] + S1;
  }
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3];
  uint32_t E = FState[4], F = FState[5], G = FState[6], H = FState[7];
  // After the 64 rounds the working variables are added into the state, which chains one block to
  // the next.
  for (int T = 0; T < 64; ++T) {
    const uint32_t T1 = H + (Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25)) + ((E & F) ^ (~E & G)) + Sha256RoundConstants[T] + W[T];
    const uint32_t T2 = (Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  FState[0] += A;
  FState[1] += B;
  FState[2] += C;
  FState[3] += D;
  FState[4] += E;
  FState[5] += F;
  FState[6] += G;
  FState[7] += H;
}

void Sha256::Update(std::span<const uint8_t> Bytes) {
  // FLength counts bytes; HexDigest turns it into bits.
  FLength += Bytes.size();
  size_t I = 0;
  // Tops up a partly filled block first and returns early if it is still short. For example, with
  // FFill at 60 and 10 bytes in, 4 complete the block and the remaining 6 are kept with FFill at
  // 6.
  if (FFill > 0) {
    const size_t Take = std::min(Bytes.size(), FBlock.size() - FFill);
    std::copy_n(Bytes.data(), Take, FBlock.data() + FFill);
    FFill += Take;
    I = Take;
    if (FFill < FBlock.size()) return;
    Compress(FBlock.data());
    FFill = 0;
  }
  // Full blocks are compressed straight from the input with no copy, and only the tail under 64
  // bytes is kept in FBlock.
  for (; I + 64 <= Bytes.size(); I += 64) Compress(Bytes.data() + I);
  std::copy(Bytes.begin() + static_cast<std::ptrdiff_t>(I), Bytes.end(), FBlock.data());
  FFill = Bytes.size() - I;
}

std::string Sha256::HexDigest() {
  // Section 5.1.1: a 1 bit, zeros up to 56 bytes into the last block, then the length in bits.
  const uint64_t Bits = FLength * 8;
  const uint8_t One = 0x80;
  Update(std::span<const uint8_t>(&One, 1));
  const uint8_t Zero = 0;
  while (FFill != 56) Update(std::span<const uint8_t>(&Zero, 1));
  std::array<uint8_t, 8> Length;
  // The length is written big-endian, and its Update completes the final block.
  for (int I = 0; I < 8; ++I) Length[I] = static_cast<uint8_t>(Bits >> (56 - 8 * I));
  Update(Length);
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Hex;
  for (uint32_t Word : FState)
    for (int Shift = 28; Shift >= 0; Shift -= 4) Hex += Digits[(Word >> Shift) & 0xF];
  *this = Sha256();
  return Hex;
}

std::string Sha256Hex(std::string_view Bytes) {
  Sha256 H;
  H.Update(Bytes);
  return H.HexDigest();
}

// Rethrows the exception being handled to learn its type, so it only reports one when called
// inside a catch. It gives the ClassName of a library Exception, fixed text for any other
// exception, and an empty string when none is active.
std::string HandledClass() {
  if (!std::current_exception()) return {};
  try {
    throw;
  } catch (const Exception& E) {
    return E.ClassName();
  } catch (...) {
    return "a foreign exception";
  }
}

}  // namespace zp::test
