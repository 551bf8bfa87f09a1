// Opens arbitrary bytes as a ZIP archive and lists it. Refusals of the archive's own exception
// tree are expected; anything else (another exception, a crash, a hang, a sanitizer report) is a
// finding.
#include <cstddef>
#include <cstdint>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "platform/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 24)) return 0;
  zp::TMemoryStream Stream;
  if (Size > 0) Stream.Write(Data, static_cast<int32_t>(Size));
  Stream.SetPosition(0);
  try {
    auto Archive = zp::TZpZipArchive::CreateFromStream(&Stream, u"fuzz.zip");
    Archive->Load();
    uint64_t Sum = Archive->StubSize();
    for (int32_t I = 0; I < Archive->Count(); ++I) {
      const zp::TZpZipItem& Item = *Archive->Items(I);
      Sum += static_cast<uint64_t>(Item.CompressedSize()) + static_cast<uint64_t>(Item.UncompressedSize()) +
             static_cast<uint32_t>(Item.CRC32()) + Item.FileName().size() + Item.CompressionMethod() +
             Item.LastModFileDate() + Item.IsEncrypted() + Item.IsDirectory();
    }
    Archive->TagItems(u"*.txt");
    volatile uint64_t Sink = Sum;
    (void)Sink;
  } catch (const zp::EZpException&) {
  }
  return 0;
}
