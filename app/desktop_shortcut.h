// The desktop shortcut to the installed client.
#pragma once

#include "platform/strings.h"

// Saves LinkName + ".lnk" on the user's desktop (zp::GetDesktopFolder), pointing at Target (made
// absolute, "/" turned into "\") with Target's folder as working folder. Raises "Error creating
// desktop icon." when the link cannot be saved or the desktop folder is unknown.
void CreateDesktopShortcut(const zp::String& Target, const zp::String& LinkName, const zp::String& Description);

// The same link saved into aFolder; an empty one raises as an unknown desktop does.
void CreateShortcutInFolder(const zp::String& aFolder, const zp::String& Target, const zp::String& LinkName,
                            const zp::String& Description);
