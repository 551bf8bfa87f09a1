// One input of the packed-archive fuzzer: its first byte picks how the rest is opened (a tar, a
// gzipped or bzipped tar, a gzip or bzip2 file with or without a look for a tar inside), the rest is
// the file. The unzipper opens it as it opens a file of that type, tests every item and extracts
// every item into a scratch folder (fuzz/zip_test_input.h). While the archive is open it may hold
// one temporary file (the decoded tar), private to its owner; afterwards nothing may stand beside
// its target folder and no temporary file may be open or left. Shared by the fuzz target and by
// the suite that replays its seeds and findings, so that both run exactly the same steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <vector>

#include "archive/exceptions.h"
#include "components/unzipper.h"
#include "fuzz/zip_test_input.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "platform/strings.h"
#include "tests/open_files.h"

namespace zp::fuzz {

// What the first byte picks (modulo the count): the type the unzipper is forced to, and whether it
// handles a tar inside.
struct PackChoice {
  TZpArchiveType Type;
  bool TarAutoHandle;
};
inline constexpr PackChoice PackChoices[] = {
    {atTar, false}, {atGzippedTar, true}, {atBzippedTar, true}, {atGzip, true},
    {atBzip2, true}, {atGzip, false},     {atBzip2, false},
};

// Whether the compressed content of Stream decodes to more than the sink's cap: such an input
// would have its content written to disk, and bzip2 expands a millionfold.
inline bool ContentBeyondCap(TStream& Stream, TZpArchiveType Type) {
  if (Type == atTar) return false;
  TZpUnZipper Probe(nullptr);
  Probe.SetArchiveType(Type == atGzip || Type == atGzippedTar ? atGzip : atBzip2);
  Probe.SetForceType(true);
  try {
    Probe.SetStream(&Stream);
    CappedSink Sink;
    // Failures of the content are reported to nobody; only the cap leaves.
    Probe.ExtractToStream(Probe.ZipArchive()->ItemList()->Get(0)->FileName(), Sink);
  } catch (const OutputCapReached&) {
    return true;
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
  }
  return false;
}

// The temporary files open in Temp (a decoded tar has no name there on POSIX): at most Allowed,
// each open only to its owner.
inline void CheckTemporaryFiles(const std::filesystem::path& Temp, size_t Allowed) {
  const std::vector<test::OpenFile> Open = test::OpenFilesIn(Temp);
  if (Open.size() > Allowed) ExtractionBroke(Allowed == 0 ? "a temporary file was left open or behind" : "more than one temporary file is open");
  for (const test::OpenFile& File : Open)
    if ((File.Mode & 077) != 0) ExtractionBroke("a temporary file is open to others");
}

// Runs one input in a scratch folder of its own: extracts below its target folder, with the
// temporary folder beside it; while the archive is open it holds at most the decoded tar there,
// and afterwards nothing else stands beside the target folder and no temporary file is open or
// left. Refusals of the system's exception tree are expected; a broken internal contract
// (EAssertionFailed) and anything outside the tree leave.
inline void TestPackBytes(const uint8_t* Data, size_t Size) {
  namespace fs = std::filesystem;
  if (Size < 1 || Size > (size_t{1} << 20)) return;
  const PackChoice& Choice = PackChoices[Data[0] % std::size(PackChoices)];
  TMemoryStream Stream;
  if (Size > 1) Stream.WriteBuffer(Data + 1, static_cast<int32_t>(Size - 1));
  Stream.SetPosition(0);
  if (ContentBeyondCap(Stream, Choice.Type)) return;

  ScratchFolder Folder;
  const fs::path Temp = Folder.Root() / "temp";
  fs::create_directory(Temp);
  try {
    TZpUnZipper Unzipper(nullptr);
    Unzipper.SetTempDirectory(LibraryPath(Temp));
    Unzipper.SetBaseDirectory(Folder.LibTarget());
    Unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
    Unzipper.SetTarAutoHandle(Choice.TarAutoHandle);
    Unzipper.SetArchiveType(Choice.Type);
    Unzipper.SetForceType(true);
    Unzipper.SetStream(&Stream);
    CheckTemporaryFiles(Temp, 1);
    TZpArchive& Archive = *Unzipper.ZipArchive();
    // The test stops at a failing item; the items after it are tested all the same.
    Unzipper.TagItems(u"*");
    for (;;) {
      try {
        Unzipper.TestTaggedItems();
        break;
      } catch (const EAssertionFailed&) {
        throw;
      } catch (const Exception&) {
        TZpArchiveItem* Failed = Archive.CurrentItem();
        if (Failed == nullptr || !Failed->Tagged()) break;
        for (TZpArchiveItem* Item : *Archive.ItemList()) {
          Item->SetTagged(false);
          if (Item == Failed) break;
        }
      }
    }
    Unzipper.ExtractFiles(u"*.*");
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
  }

  for (const auto& Entry : fs::directory_iterator(Folder.Root())) {
    const fs::path Name = Entry.path().filename();
    if (Name != Folder.Target().filename() && Name != Temp.filename()) ExtractionBroke("an item was written beside the target folder");
  }
  CheckTemporaryFiles(Temp, 0);
}

}  // namespace zp::fuzz
