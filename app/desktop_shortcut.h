// The desktop shortcut to the installed client.
#pragma once

#include "platform/strings.h"

// A shortcut as it was saved: its file, and the target it was given (absolute, "\" separators).
struct TSavedShortcut {
  zp::String LinkFile;
  zp::String Target;
};

// Saves LinkName + ".lnk" on the user's desktop (zp::GetDesktopFolder), pointing at Target (made
// absolute, "/" turned into "\") with Target's folder as working folder. Raises "Error creating
// desktop icon." when the link cannot be saved or the desktop folder is unknown.
TSavedShortcut CreateDesktopShortcut(const zp::String& Target, const zp::String& LinkName,
                                     const zp::String& Description);

// The file CreateDesktopShortcut saves for LinkName; empty when the desktop folder is unknown.
zp::String DesktopShortcutFile(const zp::String& LinkName);

// The same link saved into aFolder; an empty one raises as an unknown desktop does.
TSavedShortcut CreateShortcutInFolder(const zp::String& aFolder, const zp::String& Target, const zp::String& LinkName,
                                      const zp::String& Description);

// Whether the saved link, read back through the shell, points where it was told to (ASCII case
// aside: the shell may write the drive letter in its own case). A target the link could not keep
// (too long, characters its file does not store) reads back otherwise; so does a link that cannot
// be read.
bool ShortcutPointsAt(const TSavedShortcut& Saved);
