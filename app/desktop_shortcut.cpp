// The desktop shortcut to the installed client, saved through the window layer's shell links.
#include "app/desktop_shortcut.h"

#include "platform/drives.h"
#include "platform/exceptions.h"
#include "platform/file_names.h"
#include "platform/ui/shell_link.h"

using zp::String;

namespace {

String ExcludeTrailingPathDelimiter(String Path) {
  if (!Path.empty() && Path.back() == u'\\') Path.pop_back();
  return Path;
}

String IncludeTrailingPathDelimiter(String Path) {
  if (Path.empty() || Path.back() != u'\\') Path += u'\\';
  return Path;
}

// Absolute, without a closing "\", every "/" turned into "\"; a path the system cannot expand
// stays as it is.
String NormalizePath(const String& Path) {
  const String Full = zp::ExpandFileName(Path);
  String Normal = ExcludeTrailingPathDelimiter(Full.empty() ? Path : Full);
  for (auto& C : Normal)
    if (C == u'/') C = u'\\';
  return Normal;
}

[[noreturn]] void RaiseShortcutError() { throw zp::Exception(u"Error creating desktop icon."); }

String ShortcutFileIn(const String& aFolder, const String& LinkName) {
  return IncludeTrailingPathDelimiter(aFolder) + LinkName + u".lnk";
}

}  // namespace

TSavedShortcut CreateShortcutInFolder(const String& aFolder, const String& Target, const String& LinkName,
                                      const String& Description) {
  const String Path = NormalizePath(Target);
  // Without a desktop the name would start with "\" and land in the root of the current drive.
  if (aFolder.empty()) RaiseShortcutError();
  const String Name = ShortcutFileIn(aFolder, LinkName);
  if (!zp::SaveShellLink(Name, {Path, zp::ExtractFilePath(Path, zp::WindowsPathDelimiters), Description})) RaiseShortcutError();
  return {Name, Path};
}

String DesktopShortcutFile(const String& LinkName) {
  const String Desktop = zp::GetDesktopFolder();
  return Desktop.empty() ? String() : ShortcutFileIn(Desktop, LinkName);
}

TSavedShortcut CreateDesktopShortcut(const String& Target, const String& LinkName, const String& Description) {
  return CreateShortcutInFolder(zp::GetDesktopFolder(), Target, LinkName, Description);
}

bool ShortcutPointsAt(const TSavedShortcut& Saved) {
  try {
    return zp::SameText(zp::ReadShellLink(Saved.LinkFile).Path, Saved.Target);
  } catch (const zp::Exception&) {
    return false;
  }
}
