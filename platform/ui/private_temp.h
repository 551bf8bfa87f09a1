// A temporary file in a folder of its own under the user's temporary folder, held open so that no
// other process can change or remove it while the program works with it.
#pragma once

#include <cstdint>

#include "platform/streams.h"
#include "platform/strings.h"

namespace zp {

// Creating it makes a new folder with a random name under the user's temporary folder, open only
// to this user and the system, and in it the file Name, created empty. The handle that wrote it
// is kept and shares reading only: others may open the file to read it (also with a share mode
// that would let writers in, as the archive reader's does), but while it is held nobody can open
// it to write, rename or delete it. Destroying it (or Remove) closes the handle and deletes the file and the folder;
// anyone still holding the file open keeps them from going. Failures to create raise
// EFCreateError "Cannot create file "%s". <reason>".
class TPrivateTempFile : public THandleStream {
public:
  explicit TPrivateTempFile(const String& Name);
  ~TPrivateTempFile() override;
  TPrivateTempFile(const TPrivateTempFile&) = delete;
  TPrivateTempFile& operator=(const TPrivateTempFile&) = delete;

  const String& FileName() const { return FFileName; }
  const String& Folder() const { return FFolder; }
  // Closes the handle, then deletes the file and the folder; true when both are gone.
  bool Remove();

private:
  String FFolder;
  String FFileName;
};

}  // namespace zp
