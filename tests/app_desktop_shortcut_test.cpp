// The desktop shortcut, read back through the shell's own link object.
#include <windows.h>

#include <filesystem>

#include "app/desktop_shortcut.h"
#include "platform/exceptions.h"
#include "platform/ui/shell_link.h"
#include "tests/test_support.h"

using namespace zp;
namespace fs = std::filesystem;

namespace {

constexpr char16_t Description[] = u"KALVO_CLIENT, gestione archivi";

// Gives the current folder without a closing backslash, so that `Here + u"\\exe\\..."` never
// doubles it. GetCurrentDirectoryW ends with a backslash only at a drive root: "C:\" becomes "C:",
// and the relative case then expects "C:\exe\KALVO_CLIENT.exe".
String CurrentDir() {
  wchar_t Buffer[MAX_PATH];
  DWORD Length = GetCurrentDirectoryW(MAX_PATH, Buffer);
  String Dir(reinterpret_cast<const char16_t*>(Buffer), Length);
  if (!Dir.empty() && Dir.back() == u'\\') Dir.pop_back();
  return Dir;
}

// Com is declared before Dir, so it is constructed before the temporary folder and destroyed after
// it.
class DesktopShortcut : public ::testing::Test {
protected:
  TComInitializer Com;
  test::TempDir Dir;
};

// This test writes to the real desktop. The link is deleted before the save, so a leftover cannot
// pass the checks, and deleted again after it is read back. The working directory is the target's
// folder with its closing backslash.
TEST_F(DesktopShortcut, DefaultInstallationGoesOnTheDesktop) {
  const String Desktop = GetDesktopFolder();
  ASSERT_FALSE(Desktop.empty());
  const String Link = Desktop + u"\\KALVO_CLIENT.lnk";
  DeleteFileW(reinterpret_cast<const wchar_t*>(Link.c_str()));
  CreateDesktopShortcut(u"c:\\kalvo_client\\exe\\KALVO_CLIENT.exe", u"KALVO_CLIENT", Description);
  const TShellLinkInfo Info = ReadShellLink(Link);
  DeleteFileW(reinterpret_cast<const wchar_t*>(Link.c_str()));
  EXPECT_EQ(Info.Path, u"c:\\kalvo_client\\exe\\KALVO_CLIENT.exe");
  EXPECT_EQ(Info.WorkingDirectory, u"c:\\kalvo_client\\exe\\");
  EXPECT_EQ(Info.Description, Description);
}

TEST_F(DesktopShortcut, TargetsAreStoredAbsoluteWithBackslashes) {
  struct Case {
    const char* Name;
    String Target;
    String Path;
    String WorkingDirectory;
  };
  const String Here = CurrentDir();
  // A target with a closing backslash is stored without it, and its working directory is the
  // parent: "C:\kalvo\exe\" gives "C:\kalvo\exe" and "C:\kalvo\". A relative target is resolved
  // against the current folder.
  const Case Cases[] = {
      {"forward slashes", u"C:/kalvo/exe/KALVO_CLIENT.exe", u"C:\\kalvo\\exe\\KALVO_CLIENT.exe", u"C:\\kalvo\\exe\\"},
      {"relative", u"exe\\KALVO_CLIENT.exe", Here + u"\\exe\\KALVO_CLIENT.exe", Here + u"\\exe\\"},
      {"closing backslash", u"C:\\kalvo\\exe\\", u"C:\\kalvo\\exe", u"C:\\kalvo\\"},
      {"dots", u"C:\\kalvo\\tmp\\..\\exe\\KALVO_CLIENT.exe", u"C:\\kalvo\\exe\\KALVO_CLIENT.exe", u"C:\\kalvo\\exe\\"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Every case saves under the same link name, so each save replaces the last one's file.
    CreateShortcutInFolder(Dir.Lib(), C.Target, u"KALVO_CLIENT", Description);
    const TShellLinkInfo Info = ReadShellLink(Dir.Lib("KALVO_CLIENT.lnk"));
    EXPECT_EQ(Info.Path, C.Path);
    EXPECT_EQ(Info.WorkingDirectory, C.WorkingDirectory);
  }
}

TEST_F(DesktopShortcut, ASecondShortcutReplacesTheFirst) {
  // The first folder is given with a closing backslash and the second without. Both must name the
  // same link, so the folder ends up holding exactly one file.
  CreateShortcutInFolder(Dir.Lib() + u"\\", u"C:\\one\\exe\\KALVO_CLIENT.exe", u"KALVO_CLIENT", u"first");
  CreateShortcutInFolder(Dir.Lib(), u"C:\\two\\exe\\KALVO_CLIENT.exe", u"KALVO_CLIENT", u"second");
  const TShellLinkInfo Info = ReadShellLink(Dir.Lib("KALVO_CLIENT.lnk"));
  EXPECT_EQ(Info.Path, u"C:\\two\\exe\\KALVO_CLIENT.exe");
  EXPECT_EQ(Info.Description, u"second");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 1);
}

// A saved link is held to its target as the shell reads it back: the target it was given (the
// drive letter in any case), nothing else, and not what a link too long for the shell keeps.
TEST_F(DesktopShortcut, ASavedLinkIsCheckedAgainstItsTargetAsItReadsBack) {
  const TSavedShortcut Saved =
      CreateShortcutInFolder(Dir.Lib(), u"C:/kalvo/exe/KALVO_CLIENT.exe", u"KALVO_CLIENT", Description);
  EXPECT_EQ(Saved.LinkFile, Dir.Lib("KALVO_CLIENT.lnk"));
  EXPECT_EQ(Saved.Target, u"C:\\kalvo\\exe\\KALVO_CLIENT.exe");
  // The target is 3 + 120 + 1 + 120 + 21 = 265 characters, which is beyond MAX_PATH (260).
  const String TooLong = u"C:\\" + String(120, u'k') + u"\\" + String(120, u'k') + u"\\exe\\KALVO_CLIENT.exe";
  struct Case {
    const char* Name;
    TSavedShortcut Link;
    bool Points;
  };
  // A brace-built TSavedShortcut pairs an existing link file with a target of the test's choosing.
  // This checks the comparison without saving another link.
  const Case Cases[] = {
      {"as saved", Saved, true},
      {"drive letter in another case", {Saved.LinkFile, u"c:\\kalvo\\exe\\KALVO_CLIENT.exe"}, true},
      {"another target", {Saved.LinkFile, u"C:\\altro\\exe\\KALVO_CLIENT.exe"}, false},
      {"a target longer than MAX_PATH", CreateShortcutInFolder(Dir.Lib(), TooLong, u"lungo", Description), false},
      {"no link file", {Dir.Lib("manca.lnk"), Saved.Target}, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ShortcutPointsAt(C.Link), C.Points);
  }
}

TEST_F(DesktopShortcut, RefusedSavesRaise) {
  fs::create_directory(Dir.Path() / "taken.lnk");  // a folder already holds the link's name
  struct Case {
    const char* Name;
    String Folder;
    String LinkName;
  };
  // An empty folder must raise rather than land the link elsewhere; the check after the loop looks
  // for it in the drive root.
  const Case Cases[] = {
      {"missing folder", Dir.Lib("no\\such\\folder"), u"KALVO_CLIENT"},
      {"name taken by a folder", Dir.Lib(), u"taken"},
      {"unknown desktop", u"", u"zp_shortcut_test_root"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Every case must throw. The exception's class name must be exactly "Exception", with the
    // fixed message.
    try {
      CreateShortcutInFolder(C.Folder, u"C:\\kalvo\\exe\\KALVO_CLIENT.exe", C.LinkName, Description);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), u"Error creating desktop icon.");
      EXPECT_EQ(E.ClassName(), "Exception");
    }
  }
  EXPECT_FALSE(fs::exists(fs::path("\\zp_shortcut_test_root.lnk"))) << "nothing lands in the root of the drive";
}

}  // namespace
