// What one installation made, so that a failed one can take it away again: nothing it did not make.
#pragma once

#include <memory>
#include <vector>

#include "archive/archive_item.h"
#include "platform/streams.h"
#include "platform/strings.h"

// The path an entry of the payload takes below the installation folder: its stored name with "\"
// separators, a folder's without its closing "\".
zp::String InstallPathOf(const zp::TZpArchiveItem& Item);

class TInstallRecord {
public:
  // A new record for an installation into Folder (its full path, with its closing "\"), which the
  // folder check made together with Made (outermost first; empty when the folders were there
  // already). Where the outermost of them leads now is where everything noted must stay.
  void Start(const zp::String& Folder, std::vector<zp::String> Made);
  // Just before an entry is extracted: the folders on its way and its own path that do not exist
  // yet are the extraction's to make.
  void NoteEntry(const zp::TZpArchiveItem& Item);
  // Just before File is written: made by the installation unless it exists already.
  void NoteFile(const zp::String& File);
  // Just before a shortcut is saved as LinkFile: a shortcut of that name that is there already is
  // kept, to be put back.
  void NoteShortcut(const zp::String& LinkFile);
  // Puts back the shortcut the installation replaced, or removes the one it saved; removes the
  // files (read-only ones too), then each noted folder that is empty, innermost first, so that a
  // folder that holds anything of someone else's stays with it. Nothing is removed through a link
  // that leads out of the installation's folders. The record is empty afterwards.
  void Undo();

private:
  void NoteFolder(const zp::String& Folder);

  zp::String FFolder;
  zp::String FRoot;                  // where the outermost folder made leads, links followed
  std::vector<zp::String> FFolders;  // each after the folder that holds it
  std::vector<zp::String> FFiles;
  zp::String FShortcut;
  std::unique_ptr<zp::TMemoryStream> FShortcutBefore;  // what FShortcut held before, when it was there
};
