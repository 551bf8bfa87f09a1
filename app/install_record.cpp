// What one installation made, and how a failed one takes it away again.
#include "app/install_record.h"

#include "archive/archive.h"
#include "archive/paths.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/ui/directories.h"

using namespace zp;

String InstallPathOf(const TZpArchiveItem& Item) {
  String Path = Item.FileName();
  FixPathDelimiters(Path);
  if (Item.IsDirectory() && !Path.empty() && Path.back() == u'\\') Path.pop_back();
  return Path;
}

void TInstallRecord::Start(const String& Folder, std::vector<String> Made) {
  FFolder = Folder;
  FFolders = std::move(Made);
  FRoot = ResolvedPath(FFolders.empty() ? Folder : FFolders.front());
  FFiles.clear();
  FShortcut.clear();
  FShortcutBefore.reset();
}

// A path is noted only while nothing is there, so one noted twice was not made in between; Undo
// removes the later copy first, where it fails while the folder still holds anything.
void TInstallRecord::NoteFolder(const String& Folder) {
  if (!DirectoryExists(Folder)) FFolders.push_back(Folder);
}

void TInstallRecord::NoteEntry(const TZpArchiveItem& Item) {
  const String Path = InstallPathOf(Item);
  // The archive refuses a name that leads out of the folder; nothing outside it is ever noted.
  if (Path.empty() || !IsContainedRelativeName(Path)) return;
  for (size_t Cut = Path.find(u'\\'); Cut != String::npos; Cut = Path.find(u'\\', Cut + 1))
    NoteFolder(FFolder + Path.substr(0, Cut));
  if (Item.IsDirectory())
    NoteFolder(FFolder + Path);
  else
    NoteFile(FFolder + Path);
}

void TInstallRecord::NoteFile(const String& File) {
  if (GetFileAttributesOf(File) == INVALID_FILE_ATTRIBUTES_VALUE) FFiles.push_back(File);
}

void TInstallRecord::NoteShortcut(const String& LinkFile) {
  FShortcut = LinkFile;
  FShortcutBefore.reset();
  if (!FileExists(LinkFile)) return;
  try {
    auto Before = std::make_unique<TMemoryStream>();
    Before->LoadFromFile(LinkFile);
    FShortcutBefore = std::move(Before);
  } catch (const Exception&) {
    // A shortcut that cannot be read cannot be put back: the installation's own then stays too.
    FShortcut.clear();
  }
}

void TInstallRecord::Undo() {
  if (FShortcutBefore) {
    try {
      FShortcutBefore->SaveToFile(FShortcut);
    } catch (const Exception&) {
      // The user's shortcut stays replaced; nothing else depends on it.
    }
  } else if (!FShortcut.empty()) {
    RemoveFile(FShortcut);
  }
  for (auto It = FFiles.rbegin(); It != FFiles.rend(); ++It) RemoveFileWithin(FRoot, *It);
  for (auto It = FFolders.rbegin(); It != FFolders.rend(); ++It) RemoveFolderWithin(FRoot, *It);
  Start(String(), {});
}
