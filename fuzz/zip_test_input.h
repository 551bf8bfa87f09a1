// One input of the ZIP test fuzzer: arbitrary bytes opened as an archive and every entry tested as
// the unzipper tests it (local header compared, password checked, data decoded by its method), into
// sinks whose output is capped. Shared by the fuzz target and by the suite that replays its seeds and
// findings, so that both run exactly the same steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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
}

}  // namespace zp::fuzz
