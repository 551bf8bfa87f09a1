// One input of the ZIP test fuzzer: arbitrary bytes opened as an archive and every entry tested as
// the unzipper tests it (local header compared, password checked, data decoded by its method), into
// sinks whose output is capped, then extracted to files in a folder of its own. Shared by the fuzz
// target and by the suite that replays its seeds and findings, so that both run exactly the same
// steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "unzip/unzip_item.h"

namespace zp::fuzz {

// The password tried on every encrypted entry: that of the encrypted seeds, so that their data get
// past the password check and into the decoders.
inline constexpr char16_t ZipTestPassword[] = u"Zp9#tQ2!mW";
// Output of one entry that is followed at most.
inline constexpr int64_t ZipTestOutputCap = int64_t{1} << 20;
// The engine's own test sink has no cap; it runs only where the entry cannot produce much more than
// the cap (Inflate expands at most about a thousandfold).
inline constexpr int64_t ZipTestInputCapForTest = int64_t{64} << 10;

// Thrown by the sink past the cap: not of the system's tree, so nothing in the library takes it for
// a failure of its own.
struct OutputCapReached {};

// Discards what it is given; past the cap it throws OutputCapReached.
class CappedSink : public TStream {
public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t Count) override {
    if (Count <= 0) return 0;
    FCount += Count;
    if (FCount > ZipTestOutputCap) throw OutputCapReached();
    return Count;
  }
  // Position and size queries only.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return Offset == 0 || (Origin == soBeginning && Offset == FCount) ? FCount : -1;
  }

private:
  int64_t FCount = 0;
};

// A host path as the library takes paths: Windows form, "\\tmp\\..." on POSIX.
inline String LibraryPath(std::filesystem::path Path) {
  String S(Path.make_preferred().u16string());
  for (auto& C : S)
    if (C == u'/') C = u'\\';
  return S;
}

// A fresh folder under the system's temporary folder, removed with everything in it at scope end.
// Extraction goes into Target(), one level down, so that a file written beside it shows.
class ScratchFolder {
public:
  ScratchFolder() {
    std::random_device Rd;
    for (;;) {
      FRoot = std::filesystem::temp_directory_path() / ("zp-fuzz-" + std::to_string(Rd()) + std::to_string(Rd()));
      if (std::filesystem::create_directory(FRoot)) break;
    }
    std::filesystem::create_directory(Target());
  }
  ~ScratchFolder() {
    // Extracted files and folders may carry the read-only attribute.
    std::error_code Ec;
    for (auto It = std::filesystem::recursive_directory_iterator(FRoot, Ec);
         !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec))
      std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ec);
    std::filesystem::remove_all(FRoot, Ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Root() const { return FRoot; }
  std::filesystem::path Target() const { return FRoot / "target"; }
  // The target as the library takes paths.
  String LibTarget() const { return LibraryPath(Target()); }

private:
  std::filesystem::path FRoot;
};

// A broken promise of the extraction: not of the system's tree, so that it leaves every handler.
[[noreturn]] inline void ExtractionBroke(const char* What) {
  std::fprintf(stderr, "zip_test: %s\n", What);
  std::abort();
}

// Extracts every entry of up to the output cap into a scratch folder through the archive's own
// step (target path, folders, the engine's extraction to a file). Nothing may land beside the
// target folder, and the files may hold no more than the entries extracted say they hold.
inline void ExtractZipEntries(TZpZipArchive& Archive) {
  ScratchFolder Folder;
  Archive.SetBaseDirectory(Folder.LibTarget());
  Archive.SetExtractOptions({eoCreateDirs, eoRestorePath});
  int64_t Declared = 0;
  for (int32_t I = 0; I < Archive.Count(); ++I) {
    const TZpZipItem* Item = Archive.Items(I);
    if (Item->UncompressedSize() < 0 || Item->UncompressedSize() > ZipTestOutputCap) continue;
    Declared += Item->UncompressedSize();
    try {
      Archive.ExtractAt(I, String());
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const Exception&) {
    }
  }
  std::error_code Ec;
  int64_t Written = 0;
  for (auto It = std::filesystem::recursive_directory_iterator(Folder.Root(), Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
    const auto Relative = It->path().lexically_relative(Folder.Root());
    if (Relative.empty() || *Relative.begin() != "target") ExtractionBroke("an entry was written beside the target folder");
    std::error_code SizeEc;
    if (It->is_regular_file(SizeEc)) {
      const auto Bytes = It->file_size(SizeEc);
      if (!SizeEc) Written += static_cast<int64_t>(Bytes);
    }
  }
  if (Written > Declared) ExtractionBroke("the files hold more than the entries' sizes");
}

// Returns when the input was read, or refused with an exception of the system's tree, entry by
// entry; a broken internal contract (EAssertionFailed) and anything outside the tree leave it.
inline void TestZipBytes(const uint8_t* Data, size_t Size) {
  if (Size > (size_t{1} << 24)) return;
  TMemoryStream Stream;
  if (Size > 0) Stream.Write(Data, static_cast<int32_t>(Size));
  Stream.SetPosition(0);
  std::unique_ptr<TZpZipArchive> Archive;
  try {
    Archive = TZpZipArchive::CreateFromStream(&Stream, u"fuzz.zip");
    Archive->SetOnRequestLastDisk([](TZpArchive*, bool& Abort) { Abort = true; });
    Archive->SetOnRequestNthDisk([](TZpArchive*, uint8_t, bool& Abort) { Abort = true; });
    Archive->Load();
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
    return;
  }
  Archive->SetPassword(ZipTestPassword);
  for (int32_t I = 0; I < Archive->Count(); ++I) {
    TZpZipItem* Item = Archive->Items(I);
    try {
      if (Item->UncompressedSize() <= ZipTestOutputCap && Item->CompressedSize() <= ZipTestInputCapForTest)
        TestZipItem(Archive.get(), Item);
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const Exception&) {
    }
    try {
      CappedSink Sink;
      UnzipItemToStream(Archive.get(), Item, Sink);
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const Exception&) {
    } catch (const OutputCapReached&) {
    }
  }
  ExtractZipEntries(*Archive);
}

}  // namespace zp::fuzz
