// Path, wildcard, folder and drive routines of the archive model.
#include "archive/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "archive/exceptions.h"
#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#ifndef _WIN32
#include "platform/posix/host_paths.h"
#endif
#include "tests/open_files.h"
#include "tests/test_support.h"

namespace zp {
namespace {

// The matching rule written as its definition: every "*" tries every remaining position, depth
// first. Exponential, so only for short random cases; positions are 1-based.
bool ReferenceMatch(const String& Name, size_t I, const String& Pattern, size_t J) {
  for (;;) {
    const bool NameDone = I > Name.size();
    const bool PatternDone = J > Pattern.size();
    if (NameDone && PatternDone) return true;
    if (PatternDone) return false;
    if (Pattern[J - 1] == u'*') {
      // A trailing "*" matches whatever remains, even nothing. For example, "X" against "X*" gets
      // here with I == 2 and J == 2 == Pattern.size() and answers true without trying any split.
      if (J == Pattern.size()) return true;
      for (size_t K = I; K <= Name.size() + 1; ++K)
        if (ReferenceMatch(Name, K, Pattern, J + 1)) return true;
      return false;
    }
    // The pattern still holds a literal or "?" but the name has nothing left to match it.
    if (NameDone) return false;
    // "?" takes exactly one character, and any other character compares exactly. Case is not
    // folded at this level, so "abc" fails against "ABC".
    if (Pattern[J - 1] != u'?' && Pattern[J - 1] != Name[I - 1]) return false;
    ++I;
    ++J;
  }
}

// The special cases the table below expects of MatchWildcard sit around the plain walk. An empty
// name matches only an empty pattern. "*.*" and "*" match any non-empty name, but only from the
// pattern's first position. An empty pattern matches only when NameIndex is already past the
// name's end.
bool ReferenceWildcard(const String& Name, size_t NameIndex, const String& Pattern, size_t PatternIndex) {
  if (Name.empty()) return Pattern.empty();
  // This shortcut is why "README" matches "*.*" although it holds no dot; the character walk alone
  // would demand a ".".
  if (PatternIndex == 1 && (Pattern == u"*.*" || Pattern == u"*")) return true;
  if (Pattern.empty()) return NameIndex == Name.size() + 1;
  return ReferenceMatch(Name, NameIndex, Pattern, PatternIndex);
}

// ".AAAB" fails "*B*B" because the name holds one B. "AB" fails "*?*.*" because the shortcut
// covers only the exact patterns "*.*" and "*", so the dot must really be there.
TEST(MatchWildcard, Table) {
  struct Case {
    const char16_t* Name;
    const char16_t* Pattern;
    bool Expected;
  };
  const Case Cases[] = {
      {u"", u"*", false},          {u"", u"*.*", false},      {u"", u"", true},
      {u"README", u"*.*", true},   {u"README", u"*", true},   {u"README", u"A*.*", false},
      {u"BC", u"*B*C", true},      {u"XAB", u"X*A*B", true},  {u".AAAB", u"*B*B", false},
      {u"AB", u"A??", false},      {u"AB", u"A?", true},      {u"AB", u"", false},
      {u"A.B", u"*?*.*", true},    {u"AB", u"*?*.*", false},  {u"abc", u"ABC", false},
      {u"X.TXT", u"**.TXT", true}, {u"X", u"X*", true},       {u"X", u"X**", true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(MatchWildcard(C.Name, 1, C.Pattern, 1), C.Expected)
        << StringToUtf8(C.Name) << " against " << StringToUtf8(C.Pattern);
}

TEST(MatchWildcard, StartPositionsSkipThePrefixes) {
  // From position 3 the name reads "ABC", and from position 2 the pattern reads "A*", so they
  // match. From position 2 the name starts with "x", which is not "A".
  EXPECT_TRUE(MatchWildcard(u"xxABC", 3, u"yA*", 2));
  EXPECT_FALSE(MatchWildcard(u"xxABC", 2, u"yA*", 2));
  // A name index of 3 is past "AB" and a pattern index of 2 is past "x", so both are done, and
  // that counts as a match.
  EXPECT_TRUE(MatchWildcard(u"AB", 3, u"x", 2));  // both past their ends
  // Past the first character the whole-pattern shortcut no longer applies.
  EXPECT_FALSE(MatchWildcard(u"README", 1, u"x*.*", 2));
}

TEST(MatchWildcard, AgreesWithTheRecursiveDefinition) {
  std::mt19937 Random(20240613);
  const char16_t Alphabet[] = u"ab.*?";
  auto Make = [&](size_t MaxLength, size_t Letters) {
    // Each string has a random length from 0 to MaxLength. Its characters come from the first
    // Letters entries of the alphabet: three gives only "a", "b" and ".", and five adds "*" and
    // "?".
    String S(Random() % (MaxLength + 1), u'a');
    for (auto& C : S) C = Alphabet[Random() % Letters];
    return S;
  };
  for (int Round = 0; Round < 40000; ++Round) {
    // Mostly real names (letters and dots); every fourth holds "*" and "?" as plain characters.
    const String Name = Make(8, Round % 4 == 0 ? 5 : 3);
    const String Pattern = Make(7, 5);
    // Half the rounds start inside the strings, as the recursion's own calls do.
    const bool Inside = Round % 2 == 1;
    // The start index runs from 1 to size + 1, so the position just past the end, where the walk
    // stops, is tried too.
    const size_t NameIndex = Inside ? 1 + Random() % (Name.size() + 1) : 1;
    const size_t PatternIndex = Inside ? 1 + Random() % (Pattern.size() + 1) : 1;
    ASSERT_EQ(MatchWildcard(Name, static_cast<int32_t>(NameIndex), Pattern, static_cast<int32_t>(PatternIndex)),
              ReferenceWildcard(Name, NameIndex, Pattern, PatternIndex))
        << StringToUtf8(Name) << " from " << NameIndex << " against " << StringToUtf8(Pattern) << " from "
        << PatternIndex;
  }
}

TEST(MatchWildcard, ManyStarsAgainstALongNameStillAnswer) {
  // The depth-first search would try about 400^20 splits here.
  const String Name(400, u'a');
  String Pattern;
  for (int I = 0; I < 20; ++I) Pattern += u"a*";
  // Twenty "a*" pieces match any run of a's, but no "b" exists. So the first call can fail only
  // after every split is ruled out, the worst case for the depth-first search.
  EXPECT_FALSE(MatchWildcard(Name, 1, Pattern + u"b", 1));
  EXPECT_TRUE(MatchWildcard(Name, 1, Pattern + u"a", 1));
}

TEST(MatchFileMask, Table) {
  struct Case {
    const char16_t* Name;
    const char16_t* Mask;
    bool Expected;
  };
  // When the mask has no folder part, only the file-name part of the name is compared. When the
  // mask has one, the folder parts are compared as well.
  const Case Cases[] = {
      {u"EMAIL", u"*.*", true},
      {u"EXE\\KALVO.CFG", u"*.*", true},
      {u"TEMP", u"*.*", true},
      {u"EXE\\KALVO.CFG", u"*.CFG", true},  // no folder in the mask: file-name parts only
      {u"EMAIL", u"*.CFG", false},
      {u"abc.txt", u"*.TXT", true},
      {u"\u00e0.TXT", u"\u00c0.TXT", false},  // only a to z fold
      {u"exe\\kalvo.cfg", u"EXE\\*.CFG", true},
      {u"email\\kalvo.cfg", u"EXE\\*.CFG", false},
      {u"a\\b\\c.txt", u"*\\C.TXT", true},  // a "*" in the folder part runs across "\"
      {u"c.txt", u"*\\C.TXT", false},       // no folder part in the name
      {u"EXE\\", u"*.*", false},            // empty file-name part
  };
  for (const auto& C : Cases)
    EXPECT_EQ(MatchFileMask(C.Name, C.Mask), C.Expected) << StringToUtf8(C.Name) << " against " << StringToUtf8(C.Mask);
}

TEST(Paths, GetPathKind) {
  struct Case {
    const char16_t* Path;
    TZpPathKind Expected;
  };
  // A single leading backslash still counts as relative. A colon or a double backslash anywhere
  // makes a path absolute, as "a:b" and "a\\b" show.
  const Case Cases[] = {
      {u"file.txt", pkBareName},     {u"", pkBareName},           {u"dir\\file.txt", pkRelative},
      {u"dir/file.txt", pkRelative}, {u"\\root.txt", pkRelative}, {u"C:\\file.txt", pkAbsolute},
      {u"\\\\srv\\share", pkAbsolute}, {u"a:b", pkAbsolute},      {u"a\\\\b", pkAbsolute},
  };
  for (const auto& C : Cases) EXPECT_EQ(GetPathKind(C.Path), C.Expected) << StringToUtf8(C.Path);
}

TEST(Paths, NthBackslashPos) {
  // Positions are 1-based. Asking for more backslashes than the path holds answers its length: 6
  // for "a\bc\d" and 0 for the empty path.
  EXPECT_EQ(NthBackslashPos(u"a\\bc\\d", 1), 1);
  EXPECT_EQ(NthBackslashPos(u"a\\bc\\d", 2), 4);
  EXPECT_EQ(NthBackslashPos(u"a\\bc\\d", 3), 6);
  EXPECT_EQ(NthBackslashPos(u"", 1), 0);
}

TEST(Paths, SplitPath) {
  struct Case {
    const char16_t* Path;
    const char16_t* Drive;
    const char16_t* Dir;
    const char16_t* FileName;
  };
  // An UNC drive keeps server and share without a trailing backslash. The folder part keeps its
  // trailing backslash, and forward slashes come back as backslashes.
  const Case Cases[] = {
      {u"C:\\data\\sub\\file.txt", u"C:", u"data\\sub\\", u"file.txt"},
      {u"\\\\srv\\share\\a\\b.txt", u"\\\\srv\\share", u"a\\", u"b.txt"},
      {u"a/b.txt", u"", u"a\\", u"b.txt"},
      {u"\\\\srv\\x.txt", u"\\\\srv\\", u"", u"x.txt"},  // fewer than four backslashes
      {u"\\\\srv\\share\\", u"\\\\srv\\share", u"", u""},
      {u"C:file.txt", u"C:", u"", u"file.txt"},
      {u"C:\\", u"C:", u"", u""},
      {u"file.txt", u"", u"", u"file.txt"},
      {u"\\top\\f", u"", u"\\top\\", u"f"},
  };
  for (const auto& C : Cases) {
    // Each output is pre-filled with "junk", so a case that expects an empty part shows that
    // SplitPath clears it rather than leaving it as it was.
    String Drive = u"junk", Dir = u"junk", FileName = u"junk";
    SplitPath(C.Path, Drive, Dir, FileName);
    EXPECT_EQ(Drive, C.Drive) << StringToUtf8(C.Path);
    EXPECT_EQ(Dir, C.Dir) << StringToUtf8(C.Path);
    EXPECT_EQ(FileName, C.FileName) << StringToUtf8(C.Path);
  }
}

TEST(Paths, SplitPathComponents) {
  std::vector<String> List{u"kept"};
  // The pieces are appended, so "kept" stays first. A trailing backslash adds no empty last piece,
  // but a leading one yields an empty first piece.
  SplitPathComponents(u"a\\b\\c", List);
  EXPECT_EQ(List, (std::vector<String>{u"kept", u"a", u"b", u"c"}));
  List.clear();
  SplitPathComponents(u"a\\b\\", List);
  EXPECT_EQ(List, (std::vector<String>{u"a", u"b"}));
  List.clear();
  SplitPathComponents(u"\\a", List);
  EXPECT_EQ(List, (std::vector<String>{u"", u"a"}));
  List.clear();
  SplitPathComponents(u"", List);
  EXPECT_TRUE(List.empty());
}

TEST(Paths, StripAndTurn) {
  struct Case {
    void (*Op)(String&);
    const char16_t* In;
    const char16_t* Out;
  };
  // StripLeadingDotDots removes only ".." followed by a backslash at the front. A bare ".." stays,
  // and a ".." after a folder name is untouched.
  const Case Cases[] = {
      {StripDrive, u"C:\\data\\file.txt", u"data\\file.txt"},
      {StripDrive, u"\\\\srv\\share\\a\\b.txt", u"a\\b.txt"},
      {StripDrive, u"rel\\x", u"rel\\x"},
      {StripLeadingDotDots, u"..\\..\\a\\b", u"a\\b"},
      {StripLeadingDotDots, u"a\\..\\b", u"a\\..\\b"},
      {StripLeadingDotDots, u"..", u".."},
      {StripLeadingDotDots, u"..\\", u""},
      {FixPathDelimiters, u"a/b\\c/", u"a\\b\\c\\"},
      {SlashesFromBackslashes, u"a/b\\c\\", u"a/b/c/"},
  };
  for (const auto& C : Cases) {
    String P = C.In;
    C.Op(P);
    EXPECT_EQ(P, C.Out) << StringToUtf8(C.In);
  }
}

// A folder that the tests reach as "C:\..." on every host: on POSIX the drive root is mapped
// onto a temporary folder.
class PathsOnDisk : public ::testing::Test {
protected:
  void SetUp() override {
#ifdef _WIN32
    FRoot = FTemp.Lib() + u"\\";
#else
    // The drive root is pointed at the temporary folder, so "C:\" paths land inside it. TearDown
    // points it back at "/" for the tests that follow.
    SetPosixDriveRoot(FTemp.Path().string());
    FRoot = u"C:\\";
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    SetPosixDriveRoot("/");
#endif
  }
  String Root(const String& Relative = {}) const { return FRoot + Relative; }
  // Fixtures are made with std::filesystem on the host path, not through the routines under test,
  // so a fault in those routines cannot hide itself.
  void MakeFile(const std::string& Relative, const std::string& Content = {}) {
    std::ofstream(FTemp.Path() / Relative, std::ios::binary) << Content;
  }
  void MakeDir(const std::string& Relative) { std::filesystem::create_directories(FTemp.Path() / Relative); }

  test::TempDir FTemp;
  String FRoot;
};

TEST_F(PathsOnDisk, ForceDirectoryPathCreatesEveryMissingFolder) {
  ForceDirectoryPath(Root(u"a\\b\\c"));
  EXPECT_TRUE(DirectoryExists(Root(u"a\\b\\c")));
  // The folder already exists and the path ends in a backslash, and the call must still not raise.
  ForceDirectoryPath(Root(u"a\\b\\c\\"));  // existing, with a trailing "\": nothing to do
  ForceDirectoryPath(Root(u"a\\x\\"));
  EXPECT_TRUE(DirectoryExists(Root(u"a\\x")));
}

TEST_F(PathsOnDisk, ForceDirectoryPathFailsWithTheSystemsErrorAndKeepsWhatItMade) {
  // Folders are made from the top down: the two above the impossible name exist afterwards.
  const String TooLong(300, u'n');
  try {
    ForceDirectoryPath(Root(u"n1\\n2\\" + TooLong + u"\\z"));
    FAIL() << "a 300-character name was accepted";
  } catch (const EInOutError& E) {
    // The code carries the system's own error, so only a nonzero value is checked.
    EXPECT_NE(E.ErrorCode, 0);
  }
  EXPECT_TRUE(DirectoryExists(Root(u"n1\\n2")));

  MakeDir("p");
  MakeFile("p/file");
  // A file named "file" stands where a folder is needed, so no folder can be made below it.
  EXPECT_THROW(ForceDirectoryPath(Root(u"p\\file\\sub")), EInOutError);
  EXPECT_THROW(ForceDirectoryPath(u""), EInOutError);
}

TEST_F(PathsOnDisk, ConvertToShortPath) {
  MakeDir("Long Folder Name");
  MakeFile("Long Folder Name/a long file name.text", "x");
  String Result;
  ConvertToShortPath(Root(u"Long Folder Name\\a long file name.text"), Result);
  EXPECT_TRUE(FileExists(Result)) << StringToUtf8(Result);
#ifndef _WIN32
  EXPECT_EQ(Result, Root(u"Long Folder Name\\a long file name.text"));  // no short names here
#endif

  try {
    ConvertToShortPath(Root(u"missing\\a long file name.text"), Result);
    FAIL() << "a missing folder was accepted";
  } catch (const EZpException& E) {
    EXPECT_EQ(E.ErrorCode, 0);
    EXPECT_EQ(E.Message(), u"Path not found");
  }
  EXPECT_THROW(ConvertToShortPath(Root(u"Long Folder Name\\missing.txt"), Result), EZpFileNotFound);
  // A wildcard would find some other entry.
  EXPECT_THROW(ConvertToShortPath(Root(u"Long Folder Name\\*.text"), Result), EZpFileNotFound);
  // A wildcard in the folder part is refused as well, with an EZpException.
  EXPECT_THROW(ConvertToShortPath(Root(u"Long*\\a long file name.text"), Result), EZpException);
}

TEST_F(PathsOnDisk, EnumerateFilesWalksDepthFirst) {
  MakeDir("sub/deep");
  MakeFile("a.txt");
  MakeFile("b.doc");
  MakeFile("sub/c.txt");
  MakeFile("sub/c.txtx");
  MakeFile("sub/deep/d.TXT");

  std::vector<String> List;
  // Without recursion only the root is searched. "c.txtx" never matches "*.txt", while "d.TXT"
  // matches in the recursive walk because case is folded.
  EnumerateFiles(Root(u"*.txt"), 0, List, false);
  EXPECT_EQ(List, (std::vector<String>{Root(u"a.txt")}));

  List.clear();
  EnumerateFiles(Root(u"*.txt"), 0, List, true);
  // The order of one folder is the file system's; POSIX hands it out sorted, Windows' NTFS too,
  // but an emulated system may not.
  const std::vector<String> Expected{Root(u"a.txt"), Root(u"sub\\c.txt"), Root(u"sub\\deep\\d.TXT")};
#ifdef _WIN32
  std::sort(List.begin(), List.end());
#endif
  EXPECT_EQ(List, Expected);

  List.clear();
  // Passing FILE_ATTR_DIRECTORY adds folders to the result, each listed with a trailing backslash.
  EnumerateFiles(Root(u"*"), FILE_ATTR_DIRECTORY, List, false);
  std::sort(List.begin(), List.end());
  EXPECT_EQ(List, (std::vector<String>{Root(u"a.txt"), Root(u"b.doc"), Root(u"sub\\")}));

  List.clear();
  // The masks are split at ";" and their spaces are trimmed, and a trailing ";" adds nothing. The
  // results follow the masks' order.
  EnumerateFileMasks(Root(u"*.txt ; ") + Root(u"*.doc;"), 0, List, false);
  EXPECT_EQ(List, (std::vector<String>{Root(u"a.txt"), Root(u"b.doc")}));
}

#ifndef _WIN32
TEST_F(PathsOnDisk, EnumerateFilesDoesNotFollowALinkBackUp) {
  MakeDir("sub");
  MakeFile("sub/c.txt");
  // Two links lead from sub back to the root. The walk must list c.txt once and not loop through
  // either link.
  std::filesystem::create_directory_symlink(FTemp.Path(), FTemp.Path() / "sub" / "up");
  std::filesystem::create_directory_symlink(FTemp.Path(), FTemp.Path() / "sub" / "up2");
  std::vector<String> List;
  EnumerateFiles(Root(u"*.txt"), 0, List, true);
  EXPECT_EQ(List, (std::vector<String>{Root(u"sub\\c.txt")}));
}
#endif

// A temporary file goes to the folder asked for, or to the system's temporary folder when that one
// does not exist; it is open there (with no name on POSIX) until the stream goes.
TEST_F(PathsOnDisk, TemporaryFilesGoWhereAsked) {
  MakeDir("swap");
  EXPECT_EQ(TemporaryFolderFor(Root(u"swap")), Root(u"swap"));
  EXPECT_EQ(TemporaryFolderFor(Root(u"no such folder")), GetTempFolder());
  EXPECT_EQ(TemporaryFolderFor(String()), GetTempFolder());
  {
    // While the stream lives, exactly one file is open in "swap". Once the scope closes, nothing
    // is open and the folder is empty, so the file leaves no entry behind.
    const auto File = OpenTemporaryFileIn(Root(u"swap"));
    File->WriteBuffer("abc", 3);
    EXPECT_EQ(test::OpenFilesIn(FTemp.Path() / "swap").size(), 1u);
  }
  EXPECT_TRUE(test::OpenFilesIn(FTemp.Path() / "swap").empty());
  EXPECT_TRUE(std::filesystem::is_empty(FTemp.Path() / "swap"));
}

TEST_F(PathsOnDisk, FreeSpace) {
  EXPECT_GT(GetDiskFreeSpace64(Root(u"anything.zip")), 0);
  // A missing folder answers -1 rather than raising.
  EXPECT_EQ(GetDiskFreeSpace64(Root(u"missing\\anything.zip")), -1);
}

TEST(Drives, ExpandFileName) {
  struct Case {
    const char16_t* Path;
    const char16_t* Full;
  };
  // ".." never climbs above the drive or share root. "." steps vanish, a trailing backslash is
  // kept, and forward slashes become backslashes.
  const Case Cases[] = {
      {u"C:\\a\\..\\b", u"C:\\b"},
      {u"C:\\a\\.\\b\\", u"C:\\a\\b\\"},
      {u"C:\\..\\..\\x", u"C:\\x"},
      {u"C:/a/b", u"C:\\a\\b"},
      {u"\\\\srv\\share\\x\\..\\y", u"\\\\srv\\share\\y"},
  };
  for (const auto& C : Cases) EXPECT_EQ(ExpandFileName(C.Path), C.Full) << StringToUtf8(C.Path);
}

TEST(Drives, DriveLetterAndRemovableTest) {
  EXPECT_EQ(GetDriveLetter(u"D:\\set\\disk.zip"), u'D');
  // An UNC path has no drive letter, and the answer is 'A'.
  EXPECT_EQ(GetDriveLetter(u"\\\\srv\\share\\disk.zip"), u'A');

  // The override forces the drive type for one letter. The lower-case letter and the "\\?\" prefix
  // must still find it.
  SetDriveTypeOverride(u'R', DRIVE_REMOVABLE_VALUE);
  EXPECT_TRUE(IsRemovableDrive(u"R:\\set\\disk.zip"));
  EXPECT_TRUE(IsRemovableDrive(u"r:\\disk.zip"));
  EXPECT_TRUE(IsRemovableDrive(u"\\\\?\\R:\\set\\disk.zip"));
  SetDriveTypeOverride(u'R', DRIVE_FIXED_VALUE);
  EXPECT_FALSE(IsRemovableDrive(u"R:\\set\\disk.zip"));
  // std::nullopt removes the override, so later tests see the host's real drive type.
  SetDriveTypeOverride(u'R', std::nullopt);
}

TEST(Drives, SpanDiskLabels) {
  struct Call {
    String Root;
    String Label;
  };
  std::vector<Call> Calls;
  SetVolumeLabelHook([&](const String& Root, const String& Label) {
    Calls.push_back({Root, Label});
    return uint32_t{5};
  });
  // The disk number is padded to three digits, so 12 becomes "PKBACK# 012".
  LabelSpanDisk(u'A', 12);
  LabelSpanDisk(u'B', 1);
  LabelSpanDisk(u'A', 1000);  // "PKBACK# 1000" is one character too long for a label
  EXPECT_EQ(SetDriveVolumeLabel(u"ABCDEFGHIJKLMN", u'E'), 5u);
  SetVolumeLabelHook(nullptr);
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[0].Root, u"A:\\");
  EXPECT_EQ(Calls[0].Label, u"PKBACK# 012");
  EXPECT_EQ(Calls[1].Root, u"B:\\");
  EXPECT_EQ(Calls[1].Label, u"PKBACK# 001");
  // Labels are cut to 11 characters, so the 12-character "PKBACK# 1000" loses its last digit.
  EXPECT_EQ(Calls[2].Label, u"PKBACK# 100");
  // The same 11-character limit cuts the 14 letters down to "ABCDEFGHIJK".
  EXPECT_EQ(Calls[3].Label, u"ABCDEFGHIJK");
#ifndef _WIN32
  EXPECT_EQ(SetDriveVolumeLabel(u"X", u'C'), ERROR_NOT_SUPPORTED_VALUE);  // no labels here
#endif
}

}  // namespace
}  // namespace zp
