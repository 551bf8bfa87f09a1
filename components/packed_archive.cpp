// One compressed file as an archive: its content as one item, or as the members of a tar.
#include "components/packed_archive.h"

#include <algorithm>

#include "archive/paths.h"
#include "components/pack_signatures.h"
#include "platform/file_names.h"
#include "unzip/bit_bucket.h"

namespace zp {

namespace {

constexpr int32_t TarBlockSize = 512;

// Keeps the first tar block of what is written to it; once it has that block it stops the
// decoding that writes to it by throwing TFull (once; later writes, such as a decoder flushing
// what it holds while it unwinds, are taken and dropped).
class TContentStart : public TMemoryStream {
public:
  struct TFull {};

  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    const auto Room = static_cast<int32_t>(std::max<int64_t>(TarBlockSize - Size(), 0));
    if (Room > 0) TMemoryStream::Write(Buffer, std::min(Count, Room));
    if (Size() >= TarBlockSize && !FStopped) {
      FStopped = true;
      throw TFull{};
    }
    return Count;
  }

private:
  bool FStopped = false;
};

}  // namespace

TZpPackedFileArchive::TZpPackedFileArchive(const String& FileName, uint16_t Mode) : TZpArchive(FileName, Mode) {}

TZpPackedFileArchive::TZpPackedFileArchive(TStream* aStream, const String& aArchiveName)
    : TZpArchive(aStream, aArchiveName) {}

TZpPackedFileArchive::~TZpPackedFileArchive() { DropTar(); }

void TZpPackedFileArchive::DropTar() { FTar.reset(); }

String TZpPackedFileArchive::ContentNameFromArchiveName(std::initializer_list<const char16_t*> Extensions,
                                                        std::initializer_list<const char16_t*> TarExtensions) const {
  const String Name = ExtractFileName(FArchiveName, AnyPathDelimiters);
  auto EndsWith = [&Name](std::u16string_view Extension) {
    return Name.size() > Extension.size() && SameText(std::u16string_view(Name).substr(Name.size() - Extension.size()), Extension);
  };
  for (std::u16string_view Extension : TarExtensions)
    if (EndsWith(Extension)) return Name.substr(0, Name.size() - Extension.size()) + u".tar";
  for (std::u16string_view Extension : Extensions)
    if (EndsWith(Extension)) return Name.substr(0, Name.size() - Extension.size());
  return Name.empty() ? String(u"content") : Name + u".out";
}

void TZpPackedFileArchive::ReportDecodeProgress(int32_t Percent) {
  if (FCurrentItem) DoInflateProgress(Percent);
}

void TZpPackedFileArchive::ReadArchiveDirectory() {
  DropTar();
  FItemList->Clear();
  FCurrentItem = nullptr;
  if (FTarAutoHandle && (FlaggedAsTar() || ContentStartsAsTar())) {
    try {
      FTar = OpenTemporaryFileIn(FTempDir);
      DecodeContent(*FTar);
      TZpTarReader(*FTar).ReadDirectory(*FItemList);
    } catch (...) {
      DropTar();
      throw;
    }
    return;
  }
  FItemList->Add(ReadContentItem());
}

void TZpPackedFileArchive::DecodeUntilFailure(TStream& Out) {
  try {
    DecodeContent(Out);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
  }
}

bool TZpPackedFileArchive::ContentStartsAsTar() {
  TContentStart Start;
  // Content that fails before its first block is out is no tar: it is listed as one item, and
  // testing that item meets the failure.
  try {
    DecodeUntilFailure(Start);
  } catch (const TContentStart::TFull&) {
  }
  return CheckTarStream(Start) == atTar;
}

void TZpPackedFileArchive::ExtractItemByIndex(int32_t Index, const String& NewName) {
  TZpArchiveItem* Item = FItemList->Get(Index);
  if (FTar) {
    TZpTarReader(*FTar).ExtractMember(*this, static_cast<const TZpTarItem&>(*Item), NewName);
    return;
  }
  WriteExtractedFile(NewName, Item->LastModTimeAsDateTime(), [this](TStream& Out) { DecodeContent(Out); });
}

void TZpPackedFileArchive::ExtractItemToStreamByIndex(int32_t Index, TStream& aStream) {
  if (FTar) {
    TZpTarReader(*FTar).CopyMember(*this, static_cast<const TZpTarItem&>(*FItemList->Get(Index)), aStream);
    return;
  }
  DecodeContent(aStream);
}

void TZpPackedFileArchive::TestItemByIndex(int32_t Index) {
  TZpBitBucketStream Sink(32768);
  if (FTar) {
    // The content was checked whole when it was decoded; what is left is the member's own test.
    TZpTarReader(*FTar).TestMember(*this, static_cast<const TZpTarItem&>(*FItemList->Get(Index)));
    return;
  }
  try {
    DecodeContent(Sink);
  } catch (const EZpException& E) {
    // As with a ZIP entry's CRC-32: reported as the item's failure, and the test goes on; only
    // an archive that nobody listens to raises it.
    if (!IsCheckFailure(E) || !FOnProcessItemFailure) throw;
    ReportItemFailure(FItemList->Get(Index), ptExtract, ecArchive, E.ErrorCode);
  }
}

}  // namespace zp
