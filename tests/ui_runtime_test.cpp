// The installer's runtime services on Windows: folder creation with its path checks, the INI file
// over the profile API, the program's own resources, and the private temporary file.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/ui/directories.h"
#include "platform/ui/ini_files.h"
#include "platform/ui/private_temp.h"
#include "platform/ui/resource_stream.h"
#include "tests/test_support.h"

using namespace zp;
namespace fs = std::filesystem;

namespace {

using test::LibPath;

using test::ReadFileBytes;

// Reads through the profile API directly rather than through TIniFile; a missing key returns "?",
// so it can be told apart from a key written with an empty value. Length excludes the terminator,
// and values longer than the buffer are cut.
String Profile(const fs::path& File, const wchar_t* Section, const wchar_t* Key) {
  wchar_t Value[256];
  const DWORD Length = GetPrivateProfileStringW(Section, Key, L"?", Value, 256, File.wstring().c_str());
  return String(reinterpret_cast<const char16_t*>(Value), Length);
}

TEST(ForceDirectories, CreatesTheMissingFoldersAndNamesThem) {
  test::TempDir Dir;
  std::vector<String> Created;
  // The trailing backslash is accepted and appears in none of the reported names; Created lists
  // each new folder from the outermost in.
  ForceDirectories(LibPath(Dir.Path() / "a" / "b" / "c") + u"\\", &Created);
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "a" / "b" / "c"));
  EXPECT_EQ(Created, (std::vector<String>{LibPath(Dir.Path() / "a"), LibPath(Dir.Path() / "a" / "b"), LibPath(Dir.Path() / "a" / "b" / "c")}));

  // Existing folders are left alone and not reported.
  Created.clear();
  // a and a\b already exist, so only d is new and reported.
  ForceDirectories(LibPath(Dir.Path() / "a" / "b" / "d"), &Created);
  EXPECT_EQ(Created, std::vector<String>{LibPath(Dir.Path() / "a" / "b" / "d")});

  // A file in the way raises nothing; the folder simply is not there afterwards.
  std::ofstream(Dir.Path() / "file") << "x";
  Created.clear();
  // A regular file where a folder should be raises nothing: no folder is created or reported and
  // the file is left as it was.
  ForceDirectories(LibPath(Dir.Path() / "file" / "sub"), &Created);
  EXPECT_TRUE(Created.empty());
  EXPECT_TRUE(fs::is_regular_file(Dir.Path() / "file"));
}

TEST(ForceDirectories, RefusesBadPathsBeforeCreatingAnything) {
  test::TempDir Dir;
  wchar_t NoDrive = 0;
  // Looks for a letter from Q to Y with no root on this machine; the assertion below stops the
  // test if every one is in use.
  for (wchar_t Letter = L'Q'; Letter <= L'Y' && !NoDrive; ++Letter) {
    const wchar_t Root[] = {Letter, L':', L'\\', 0};
    if (GetDriveTypeW(Root) == DRIVE_NO_ROOT_DIR) NoDrive = Letter;
  }
  ASSERT_NE(NoDrive, 0);
  struct Case {
    const char* Name;
    String Path;
    String Message;
    bool DriveMissing;
  };
  // Colons after the first character and a leading colon share the format message; only the
  // missing drive raises EDirectoryNotFoundException, every other case EArgumentException. An
  // exception of any other type leaves the loop and fails the test.
  const Case Cases[] = {
      {"empty", u"", u"Path is empty", false},
      {"blank", u"  \t", u"Path is empty", false},
      {"pipe", LibPath(Dir.Path() / "new") + u"\\a|b", u"Invalid characters in path", false},
      {"quote", LibPath(Dir.Path() / "new") + u"\\a\"b", u"Invalid characters in path", false},
      {"control character", LibPath(Dir.Path() / "new") + u"\\a\x01", u"Invalid characters in path", false},
      {"wildcard", LibPath(Dir.Path() / "new") + u"\\*", u"Invalid characters in path", false},
      {"colon inside", LibPath(Dir.Path() / "new") + u"\\a:b", u"The path format is not supported", false},
      {"colon first", u":new", u"The path format is not supported", false},
      {"missing drive", String(1, static_cast<char16_t>(NoDrive)) + u":\\kalvo", u"The drive cannot be found", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      ForceDirectories(C.Path);
      // ADD_FAILURE does not stop the case, so the check that nothing was created still runs.
      ADD_FAILURE() << "no exception";
    } catch (const EArgumentException& E) {
      EXPECT_FALSE(C.DriveMissing);
      EXPECT_EQ(E.Message(), C.Message);
    } catch (const EDirectoryNotFoundException& E) {
      EXPECT_TRUE(C.DriveMissing);
      EXPECT_EQ(E.Message(), C.Message);
    }
    // Every case is refused before anything is made under the temporary folder.
    EXPECT_FALSE(fs::exists(Dir.Path() / "new"));
  }
}

TEST(RemoveEmptyDirectories, RemovesOnlyWhatIsEmpty) {
  test::TempDir Dir;
  std::vector<String> Created;
  ForceDirectories(LibPath(Dir.Path() / "a" / "b"), &Created);
  ForceDirectories(LibPath(Dir.Path() / "x" / "y"), &Created);
  std::ofstream(Dir.Path() / "x" / "kept.txt") << "x";
  // Created holds a, a\b, x and x\y from the two calls; a goes together with a\b, while x stays
  // because it holds kept.txt.
  RemoveEmptyDirectories(Created);
  EXPECT_FALSE(fs::exists(Dir.Path() / "a"));
  EXPECT_FALSE(fs::exists(Dir.Path() / "x" / "y"));
  EXPECT_TRUE(fs::is_regular_file(Dir.Path() / "x" / "kept.txt"));
}

TEST(IniFile, WritesValuesAndKeepsEverythingElse) {
  test::TempDir Dir;
  const fs::path File = Dir.Path() / "kalvo.cfg";
  // The CRLF lines, the leading comment and the keys not written below all have to come through
  // the writes unchanged.
  std::ofstream(File, std::ios::binary) << "; commento\r\n[gestione archivi]\r\nserver=vecchio\r\ndatabase=kalvo\r\n\r\n[stampa]\r\nanteprima=1\r\n";
  {
    TIniFile Ini(LibPath(File));
    Ini.WriteString(u"gestione archivi", u"server", u"10.0.0.5");
    // An empty value is written as a key with nothing after the equals sign, which is why Profile
    // reads back "" and not "?".
    Ini.WriteString(u"gestione archivi", u"server_porta", u"");
    Ini.WriteString(u"funzioni varie", u"cartella_exe", u"\\\\srv\\Programma_KALVO\\exe\\");
  }
  EXPECT_EQ(Profile(File, L"gestione archivi", L"server"), u"10.0.0.5");
  EXPECT_EQ(Profile(File, L"gestione archivi", L"server_porta"), u"");
  EXPECT_EQ(Profile(File, L"gestione archivi", L"database"), u"kalvo");
  EXPECT_EQ(Profile(File, L"stampa", L"anteprima"), u"1");
  EXPECT_EQ(Profile(File, L"funzioni varie", L"cartella_exe"), u"\\\\srv\\Programma_KALVO\\exe\\");
  EXPECT_EQ(ReadFileBytes(File).rfind("; commento", 0), 0u);
}

TEST(IniFile, ARelativeNameIsTheFileInTheCurrentFolder) {
  test::TempDir Dir;
  const fs::path Saved = fs::current_path();
  // The current folder is process-wide; it is put back before Dir is destroyed, since a folder
  // that is some process's current folder cannot be deleted on Windows.
  fs::current_path(Dir.Path());
  fs::create_directory("exe");
  {
    TIniFile Ini(u"exe\\kalvo.cfg");
    // The relative name is resolved against the current folder when Ini is built, so FileName is
    // already the absolute path.
    EXPECT_EQ(Ini.FileName(), LibPath(Dir.Path() / "exe" / "kalvo.cfg"));
    Ini.WriteString(u"s", u"k", u"v");
  }
  fs::current_path(Saved);
  EXPECT_EQ(Profile(Dir.Path() / "exe" / "kalvo.cfg", L"s", L"k"), u"v");
}

TEST(IniFile, ARefusedWriteRaises) {
  test::TempDir Dir;
  const String Name = LibPath(Dir.Path() / "missing" / "kalvo.cfg");
  // Building the object on a folder that does not exist raises nothing; only the write is refused.
  TIniFile Ini(Name);
  try {
    Ini.WriteString(u"s", u"k", u"v");
    ADD_FAILURE() << "no exception";
  } catch (const EIniFileException& E) {
    EXPECT_EQ(E.Message(), u"Unable to write to " + Name);
  }
}

TEST(ResourceStream, ReadsThePayloadTheBuildLinkedIn) {
  TResourceStream Stream(u"kalvo", u"zip");
  // The size check below keeps an empty or truncated payload file from passing the comparison.
  const std::string Expected = ReadFileBytes(test::HostFolder(KALVO_PAYLOAD_ZIP));
  ASSERT_GT(Expected.size(), 100u);
  EXPECT_EQ(Stream.Size(), static_cast<int64_t>(Expected.size()));
  std::string Read(Expected.size(), '\0');
  Stream.SetPosition(0);
  Stream.ReadBuffer(Read.data(), static_cast<int32_t>(Read.size()));
  EXPECT_EQ(Read, Expected);
  char Byte;
  // Read returns the count of bytes read, zero at the end, while ReadBuffer above has to fill its
  // whole buffer.
  EXPECT_EQ(Stream.Read(&Byte, 1), 0) << "nothing past the end";
  // Seek returns the new position: four bytes before the end.
  EXPECT_EQ(Stream.Seek(-4, soEnd), Stream.Size() - 4);
  // The stream is read-only, so writing raises.
  EXPECT_THROW(Stream.Write("x", 1), EStreamError);
}

TEST(ResourceStream, AMissingResourceRaises) {
  try {
    // The constructor raises at once, with the resource's name in the message.
    TResourceStream Stream(u"nosuch", u"zip");
    ADD_FAILURE() << "no exception";
  } catch (const EResNotFound& E) {
    EXPECT_EQ(E.Message(), u"Resource nosuch not found");
  }
}

class PrivateTempFile : public ::testing::Test {
protected:
  test::TempDir Dir;
  // Built after Dir and destroyed before it; while it lives the temporary folder is Dir, which is
  // why the tests below find their files' folders directly inside Dir.
  test::TScopedTempFolder Temp{Dir.Path()};
};

TEST_F(PrivateTempFile, LivesInANewFolderAndIsHeldUntilRemoved) {
  // Held through a unique_ptr so it can be destroyed after Remove, and the test can check that the
  // destructor leaves nothing behind.
  auto File = std::make_unique<TPrivateTempFile>(u"temporary_kalvo.zip");
  const fs::path Folder(File->Folder());
  EXPECT_EQ(fs::path(File->FileName()), Folder / "temporary_kalvo.zip");
  EXPECT_TRUE(fs::equivalent(Folder.parent_path(), Dir.Path()));
  EXPECT_EQ(Folder.filename().string().rfind("kalvo_setup_", 0), 0u);
  File->WriteBuffer("PK\x05\x06", 4);

  const std::wstring Name = fs::path(File->FileName()).wstring();
  // Readers are let in, also with a share mode that would allow writers (as the archive reader's).
  HANDLE Reader = CreateFileW(Name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(Reader, INVALID_HANDLE_VALUE);
  char Bytes[4] = {};
  DWORD Got = 0;
  EXPECT_TRUE(ReadFile(Reader, Bytes, 4, &Got, nullptr));
  EXPECT_EQ(std::string(Bytes, Got), std::string("PK\x05\x06", 4));
  CloseHandle(Reader);
  // Writers and deleters are not.
  HANDLE Writer = CreateFileW(Name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  // While File lives, opening for writing, deleting and moving all fail, even with every share
  // flag granted.
  EXPECT_EQ(Writer, INVALID_HANDLE_VALUE);
  if (Writer != INVALID_HANDLE_VALUE) CloseHandle(Writer);
  EXPECT_FALSE(DeleteFileW(Name.c_str()));
  EXPECT_FALSE(MoveFileW(Name.c_str(), (Dir.Path() / "moved.zip").wstring().c_str()));

  // A second one gets a folder of its own.
  {
    // Destroyed at the end of the block, leaving File's folder and its handle untouched.
    TPrivateTempFile Other(u"temporary_kalvo.zip");
    EXPECT_NE(Other.Folder(), File->Folder());
  }
  // Remove deletes the file and its own folder; the reset afterwards must find nothing left to do,
  // so Dir ends up empty.
  EXPECT_TRUE(File->Remove());
  EXPECT_FALSE(fs::exists(Folder));
  File.reset();
  EXPECT_TRUE(fs::is_empty(Dir.Path()));
}

TEST_F(PrivateTempFile, ReleasedByTheDestructorAlso) {
  fs::path Folder;
  {
    TPrivateTempFile File(u"x.zip");
    Folder = fs::path(File.Folder());
    EXPECT_TRUE(fs::is_regular_file(Folder / "x.zip"));
  }
  // Without Remove, the destructor alone deletes the file's folder.
  EXPECT_FALSE(fs::exists(Folder));
}

}  // namespace
