// The desktop shortcut to the installed client.
#pragma once

#include "platform/strings.h"

// A shortcut as it was saved: its file, and the target it was given (absolute, "\" separators).
struct TSavedShortcut {
  zp::String LinkFile;
  zp::String Target;
};

// Saves LinkName + ".lnk" in aFolder (the user's desktop, zp::GetDesktopFolder), pointing at
// Target (made absolute, "/" turned into "\") with Target's folder as working folder. Raises
// "Error creating desktop icon." when the link cannot be saved or aFolder is empty (the desktop
// folder is unknown).
TSavedShortcut CreateShortcutInFolder(const zp::String& aFolder, const zp::String& Target, const zp::String& LinkName,
                                      const zp::String& Description);

// The file CreateShortcutInFolder saves for LinkName in aFolder; empty when aFolder is.
zp::String ShortcutFileIn(const zp::String& aFolder, const zp::String& LinkName);

// Whether the saved link, read back through the shell, points where it was told to (ASCII case
// aside: the shell may write the drive letter in its own case). A target the link could not keep
// (too long, characters its file does not store) reads back otherwise; so does a link that cannot
// be read.
bool ShortcutPointsAt(const TSavedShortcut& Saved);
