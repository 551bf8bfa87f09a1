// Spanned archive streams: image names, reading across images, the split-or-media decision,
// writing with a threshold, blocks that must stay whole, and the refused operations.
#include "archive/span_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "tests/test_support.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using test::FakeDrive;

std::string Pattern(size_t Size, uint8_t Seed) {
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I) S[I] = static_cast<char>((I * 7 + Seed) & 0xFF);
  return S;
}

void WriteHostFile(const fs::path& P, const std::string& Bytes) {
  std::ofstream(P, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}


std::unique_ptr<TStream> OpenRead(const String& Name) {
  return std::make_unique<TFileStream>(Name, static_cast<uint16_t>(fmOpenRead | fmShareDenyWrite));
}

// Each image number is appended to the extension's first character, or to a lone dot when there is
// none, padded to at least two digits. For example, set.zip image 9 gives set.z09 and image 100
// gives set.z100. A dot in a folder name, as in C:\a.b, is not taken for the extension.
TEST(SpanBaseStream, ImageNamesFollowTheArchiveExtension) {
  struct Case {
    const char16_t* Archive;
    int32_t Image;
    const char16_t* Expected;
  };
  const Case Cases[] = {
      {u"C:\\data\\set.zip", 1, u"C:\\data\\set.z01"},   {u"C:\\data\\set.zip", 9, u"C:\\data\\set.z09"},
      {u"C:\\data\\set.zip", 10, u"C:\\data\\set.z10"},  {u"C:\\data\\set.zip", 100, u"C:\\data\\set.z100"},
      {u"C:\\data\\set", 1, u"C:\\data\\set.01"},        {u"set.x", 12, u"set.x12"},
      {u"set.", 3, u"set.03"},                           {u"C:\\a.b\\set", 3, u"C:\\a.b\\set.03"},
  };
  for (const auto& C : Cases) {
    // A null stream and a zero threshold are enough here, since only the name computation runs.
    TZpSpanWriteStream S(C.Archive, nullptr, 0);
    String Name;
    S.GetImageName(C.Image, Name);
    EXPECT_EQ(StringToUtf8(Name), StringToUtf8(C.Expected)) << StringToUtf8(C.Archive) << " image " << C.Image;
  }
}

TEST(SpanBaseStream, RequestImageHandlerRenamesOrAborts) {
  TZpSpanWriteStream S(u"C:\\set.zip", nullptr, 0);
  std::vector<int32_t> Asked;
  // The handler receives the computed default name and may replace it. Setting Abort makes
  // GetImageName throw EZpUserAbort, so Name is checked only after image 1.
  S.SetOnRequestImage([&](TStream* Sender, int32_t Image, String& Name, bool& Abort) {
    EXPECT_EQ(Sender, &S);
    EXPECT_FALSE(Abort);
    Asked.push_back(Image);
    // The expected default holds for images 1 to 9, where padding gives a single leading zero.
    EXPECT_EQ(Name, u"C:\\set.z0" + IntToStr(Image));
    // For image 2 the name is still overwritten below, but the call throws, so that name is never
    // used.
    if (Image == 2) Abort = true;
    Name = u"D:\\elsewhere.bin";
  });
  String Name;
  S.GetImageName(1, Name);
  EXPECT_EQ(Name, u"D:\\elsewhere.bin");
  EXPECT_THROW(S.GetImageName(2, Name), EZpUserAbort);
  EXPECT_EQ(Asked, (std::vector<int32_t>{1, 2}));
}

// Three split images of 100, 150 and 70 bytes.
struct SplitSet {
  test::TempDir Dir;
  std::string Parts[3] = {Pattern(100, 1), Pattern(150, 2), Pattern(70, 3)};
  SplitSet() {
    WriteHostFile(Dir.Path() / "set.z01", Parts[0]);
    WriteHostFile(Dir.Path() / "set.z02", Parts[1]);
    WriteHostFile(Dir.Path() / "set.zip", Parts[2]);
  }
  // Lib gives the path in the library's String form, while Path gives the host std::filesystem
  // path.
  String Archive() const { return Dir.Lib("set.zip"); }
  std::string All() const { return Parts[0] + Parts[1] + Parts[2]; }
};

TEST(SpanReadStream, ReadsAcrossImagesWithoutGapsAndStopsAtTheLastOne) {
  SplitSet Set;
  // The constructor takes the archive name, the index of the last image (2 for three images), and
  // that image's open stream, which becomes the current image.
  TZpSpanReadStream S(Set.Archive(), 2, OpenRead(Set.Archive()));
  EXPECT_TRUE(S.IsSplit());
  EXPECT_EQ(S.CurrentImage(), 2u);
  // Moving to another image opens it by its computed name, so reading starts at set.z01.
  S.SeekImage(0, 0);
  EXPECT_EQ(S.CurrentImage(), 0u);

  std::string Got(80, '\0');
  ASSERT_EQ(S.Read(Got.data(), 80), 80);
  EXPECT_EQ(S.Position(), 80);  // within image 0
  std::string Cross(100, '\0');
  ASSERT_EQ(S.Read(Cross.data(), 100), 100);  // 20 from image 0, 80 from image 1
  EXPECT_EQ(S.CurrentImage(), 1u);
  EXPECT_EQ(S.Position(), 80);  // the offset within the current image, not the set
  std::string Rest(1000, '\0');
  // After 80 bytes of image 1's 150, 70 remain, then all 70 of image 2, giving 140. The read stops
  // there without an error.
  const int32_t Tail = S.Read(Rest.data(), 1000);
  ASSERT_EQ(Tail, 70 + 70);  // fewer bytes at the end of the last image
  Rest.resize(static_cast<size_t>(Tail));
  EXPECT_EQ(Got + Cross + Rest, Set.All());
  // At the end of the last image a read answers 0 rather than throwing.
  EXPECT_EQ(S.Read(Rest.data(), 10), 0);
}

TEST(SpanReadStream, SeekImageChangesImageOnlyWhenAskedForAnotherOne) {
  SplitSet Set;
  TZpSpanReadStream S(Set.Archive(), 2, OpenRead(Set.Archive()));
  // This counts every call of the request-image handler, including any made by the setter.
  int Requests = 0;
  S.SetOnRequestImage([&](TStream*, int32_t, String&, bool&) { ++Requests; });
  const int AfterDecision = Requests;  // the setter decides split or media again
  EXPECT_EQ(AfterDecision, 1);
  S.SeekImage(2, 5);  // the current image: only the position moves
  EXPECT_EQ(Requests, AfterDecision);
  uint8_t B = 0;
  ASSERT_EQ(S.Read(&B, 1), 1);
  EXPECT_EQ(static_cast<char>(B), Set.Parts[2][5]);
  S.SeekImage(1, 149);  // another image: named through the handler, then opened
  EXPECT_EQ(Requests, AfterDecision + 1);
  ASSERT_EQ(S.Read(&B, 1), 1);
  EXPECT_EQ(static_cast<char>(B), Set.Parts[1][149]);
}

// Seek(0, soCurrent) answers the offset within the current image. Every other seek, including a
// nonzero relative one, throws EZpException with ErrorCode 0.
TEST(SpanReadStream, RefusesWritesAndSeeksButAnswersThePositionQuery) {
  SplitSet Set;
  TZpSpanReadStream S(Set.Archive(), 2, OpenRead(Set.Archive()));
  S.SeekImage(2, 9);
  EXPECT_EQ(S.Seek(0, soCurrent), 9);
  struct Case {
    int64_t Offset;
    TSeekOrigin Origin;
  };
  for (const Case& C : {Case{0, soEnd}, Case{0, soBeginning}, Case{5, soCurrent}}) {
    try {
      S.Seek(C.Offset, C.Origin);
      ADD_FAILURE() << "Seek accepted";
    } catch (const EZpException& E) {
      EXPECT_EQ(E.Message(), u"TZpSpanReadStream.Seek unsupported");
      EXPECT_EQ(E.ErrorCode, 0);
    }
  }
  try {
    S.Write("x", 1);
    ADD_FAILURE() << "Write accepted";
  } catch (const EZpException& E) {
    EXPECT_EQ(E.Message(), u"TZpSpanReadStream.Write unsupported");
    EXPECT_EQ(E.ErrorCode, 0);
  }
}

// Removing set.z02 makes image 1 impossible to open.
TEST(SpanReadStream, MissingImageLeavesNoImageOpen) {
  SplitSet Set;
  fs::remove(Set.Dir.Path() / "set.z02");
  TZpSpanReadStream S(Set.Archive(), 2, OpenRead(Set.Archive()));
  // After this failure no image is open, so the read below answers 0 and the position is 0 instead
  // of serving bytes from the old image.
  EXPECT_THROW(S.SeekImage(1, 0), EFOpenError);
  uint8_t B[4];
  EXPECT_EQ(S.Read(B, 4), 0);
  EXPECT_EQ(S.Position(), 0);
  // With no image open a seek opens the one it names, even the current one: the missing image
  // fails again rather than leaving a read to answer nothing.
  EXPECT_THROW(S.SeekImage(1, 0), EFOpenError);
  // Opening an image that exists brings the stream back into use.
  S.SeekImage(0, 3);
  ASSERT_EQ(S.Read(B, 1), 1);
  EXPECT_EQ(static_cast<char>(B[0]), Set.Parts[0][3]);
}

// A place outside an image is never taken for one in the next: reading on from past the end of
// image 0 would answer the first bytes of image 1 as if they stood there.
TEST(SpanReadStream, OffsetsOutsideTheirImageAreRefused) {
  SplitSet Set;
  TZpSpanReadStream S(Set.Archive(), 2, OpenRead(Set.Archive()));
  struct Case {
    const char* Name;
    uint32_t Image;
    int64_t Offset;
    bool Inside;
  };
  // An offset equal to the image size is inside, so 100 passes for image 0 and 101 fails. For the
  // last image, 70 would be inside and 71 fails.
  const Case Cases[] = {
      {"the first byte", 0, 0, true},
      {"the end of an image, where reading goes on into the next", 0, 100, true},
      {"one byte past the end", 0, 101, false},
      {"past the end of the last image", 2, 71, false},
      {"negative as a signed value", 1, static_cast<int64_t>(0x8000000000000005ull), false},
      {"beyond any file", 1, 0x4000000000000000ll, false},
  };
  for (const auto& C : Cases) {
    // Each case starts from image 2, offset 10. TrySeekImage switches to the named image even when
    // it refuses the offset, which is why CurrentImage is checked in every case.
    S.SeekImage(2, 10);
    EXPECT_EQ(S.TrySeekImage(C.Image, C.Offset), C.Inside) << C.Name;
    EXPECT_EQ(S.CurrentImage(), C.Image) << C.Name;
    if (C.Inside) {
      EXPECT_EQ(S.Position(), C.Offset) << C.Name;
      continue;
    }
    // Taken after the refused try, so the throwing SeekImage must leave the position exactly where
    // TrySeekImage left it.
    const int64_t Before = S.Position();
    try {
      S.SeekImage(C.Image, C.Offset);
      ADD_FAILURE() << C.Name << ": accepted";
    } catch (const EStreamError& E) {
      EXPECT_EQ(E.Message(), Format(u"TZpSpanReadStream.SeekImage: offset %d lies outside image %d",
                                    {C.Offset, int64_t{C.Image}}))
          << C.Name;
    }
    EXPECT_EQ(S.Position(), Before) << C.Name << ": the position within the image moved";
  }
}

// On a removable drive with only set.zip present, the set counts as media. Images are disks
// requested through OnRequestNthDisk, and with no handler a request aborts.
TEST(SpanReadStream, RemovableDriveWithoutFirstImageIsAMediaSet) {
  FakeDrive Drive(DRIVE_REMOVABLE_VALUE);
  WriteHostFile(Drive.Host("set.zip"), Pattern(64, 4));
  {
    TZpSpanReadStream S(Drive.Lib("set.zip"), 3, OpenRead(Drive.Lib("set.zip")));
    EXPECT_FALSE(S.IsSplit());
    EXPECT_THROW(S.SeekImage(0, 0), EZpUserAbort);  // nobody to ask for the disk
  }
  {
    TZpSpanReadStream S(Drive.Lib("set.zip"), 3, OpenRead(Drive.Lib("set.zip")));
    std::vector<uint8_t> Asked;
    // The handler records each disk number asked for, and the second request aborts.
    S.SetOnRequestNthDisk([&](TStream*, uint8_t Disk, bool& Abort) {
      Asked.push_back(Disk);
      Abort = Asked.size() == 2;
    });
    S.SeekImage(0, 10);  // "disk 1" is in the drive: the set's own file name is read
    uint8_t B = 0;
    ASSERT_EQ(S.Read(&B, 1), 1);
    EXPECT_EQ(B, static_cast<uint8_t>(Pattern(64, 4)[10]));
    EXPECT_THROW(S.SeekImage(1, 0), EZpUserAbort);
    // Image 0 asked for disk 1 and image 1 for disk 2, so disk numbers are image numbers plus one.
    EXPECT_EQ(Asked, (std::vector<uint8_t>{1, 2}));
  }
  // With the first image beside it, the same drive holds split files.
  WriteHostFile(Drive.Host("set.z01"), Pattern(10, 5));
  // Here the last image index is 1. With set.z01 present, the same removable drive is treated as
  // split.
  TZpSpanReadStream S(Drive.Lib("set.zip"), 1, OpenRead(Drive.Lib("set.zip")));
  EXPECT_TRUE(S.IsSplit());
}

// A fixed drive is split even though no set.z01 exists beside the archive.
TEST(SpanReadStream, FixedDriveIsAlwaysSplit) {
  FakeDrive Drive(DRIVE_FIXED_VALUE);
  WriteHostFile(Drive.Host("set.zip"), Pattern(8, 6));
  TZpSpanReadStream S(Drive.Lib("set.zip"), 1, OpenRead(Drive.Lib("set.zip")));
  EXPECT_TRUE(S.IsSplit());
}

// This creates or truncates the first image. The write stream owns it until the stream ends.
std::unique_ptr<TStream> CreateFile(const String& Name) {
  return std::make_unique<TFileStream>(Name, static_cast<uint16_t>(fmCreate | fmShareDenyWrite));
}

// With a threshold of 1000, the 600-byte writes fill image 0 with 600 plus 400 bytes. The full
// image is renamed to set.z01, and the remaining 200 plus 600 bytes go to a new set.zip, giving
// position 800.
TEST(SpanWriteStream, SplitsAtTheThresholdAndRenamesFinishedImages) {
  test::TempDir Dir;
  const String Archive = Dir.Lib("set.zip");
  const std::string Data = Pattern(1800, 7);
  {
    TZpSpanWriteStream S(Archive, CreateFile(Archive), 1000);
    for (int I = 0; I < 3; ++I) EXPECT_EQ(S.Write(Data.data() + I * 600, 600), 600);
    EXPECT_EQ(S.CurrentImage(), 1u);
    EXPECT_EQ(S.Position(), 800);  // within the current image
  }
  // The files are read only after the scope ends, once the stream has closed its last image.
  EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "set.z01"), Data.substr(0, 1000));
  EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "set.zip"), Data.substr(1000));
}

// After 800 bytes only 200 remain below the threshold, so the 300-byte block cannot stay and a new
// image is opened. With FailOnSpan false the block is written there and the call returns true.
// With true nothing is written and false is returned, leaving the caller to write it again.
TEST(SpanWriteStream, UnspannedBlockMovesWholeToTheNextImage) {
  for (bool FailOnSpan : {false, true}) {
    test::TempDir Dir;
    const String Archive = Dir.Lib("set.zip");
    const std::string Head = Pattern(800, 8), Block = Pattern(300, 9);
    {
      TZpSpanWriteStream S(Archive, CreateFile(Archive), 1000);
      S.Write(Head.data(), 800);
      EXPECT_EQ(S.WriteUnspanned(Block.data(), 300, FailOnSpan), !FailOnSpan);
      EXPECT_EQ(S.CurrentImage(), 1u);  // the next image is open either way
      EXPECT_EQ(S.Position(), FailOnSpan ? 0 : 300);
      // A 100-byte block fits in the 700 bytes left in image 1, so no new image opens.
      EXPECT_TRUE(S.WriteUnspanned(Block.data(), 100, true));  // fits: stays here
    }
    EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "set.z01"), Head) << FailOnSpan;
    EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "set.zip"), (FailOnSpan ? "" : Block) + Block.substr(0, 100)) << FailOnSpan;
  }
}

// An existing set.z01 blocks the rename of the full first image. The exception names that target,
// the 100 finished bytes stay under set.zip, the older file is untouched, and no image stays open.
TEST(SpanWriteStream, FailedRenameKeepsTheFinishedImage) {
  test::TempDir Dir;
  const String Archive = Dir.Lib("set.zip");
  WriteHostFile(Dir.Path() / "set.z01", "older image");
  const std::string Data = Pattern(150, 10);
  TZpSpanWriteStream S(Archive, CreateFile(Archive), 100);
  try {
    S.Write(Data.data(), 150);
    ADD_FAILURE() << "the rename onto an existing image succeeded";
  } catch (const EZpException& E) {
    EXPECT_NE(E.Message().find(u"set.z01"), String::npos) << StringToUtf8(E.Message());
  }
  EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "set.zip"), Data.substr(0, 100));
  EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "set.z01"), "older image");
  EXPECT_EQ(S.Write(Data.data(), 10), 0);  // no image open any more
}

TEST(SpanWriteStream, RefusedOperationsAndRelease) {
  test::TempDir Dir;
  const String Archive = Dir.Lib("set.zip");
  // With a threshold of 0, these four bytes remain in the first image.
  TZpSpanWriteStream S(Archive, CreateFile(Archive), 0);
  S.Write("abcd", 4);
  EXPECT_EQ(S.Seek(0, soCurrent), 4);
  uint8_t B[2];
  try {
    S.Read(B, 2);
    ADD_FAILURE() << "Read accepted";
  } catch (const EZpException& E) {
    EXPECT_EQ(E.Message(), u"TZpSpanWriteStream.Read unsupported");
  }
  try {
    S.Seek(0, soBeginning);
    ADD_FAILURE() << "Seek accepted";
  } catch (const EZpException& E) {
    EXPECT_EQ(E.Message(), u"TZpSpanWriteStream.Seek unsupported");
  }
  // ReleaseStream hands the current image's stream to the caller with its position kept.
  // Afterwards the span stream has none, so Write answers 0, the position query answers 0 and
  // WriteUnspanned throws EWriteError.
  std::unique_ptr<TStream> Last = S.ReleaseStream();
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(Last->Position(), 4);
  EXPECT_EQ(S.Write("x", 1), 0);
  EXPECT_EQ(S.Seek(0, soCurrent), 0);
  EXPECT_THROW(S.WriteUnspanned("x", 1, false), EWriteError);
}

// A stream that takes nothing, like a file on a disk that refuses every write.
class RefusingStream : public TStream {
public:
  // Every call reports zero bytes moved, and each seek answers position 0.
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

// On a fresh image, a write that takes no bytes throws EWriteError and the blank-disk handler is
// never called.
TEST(SpanWriteStream, ImageThatTakesNothingFailsInsteadOfAskingForDisksForever) {
  TZpSpanWriteStream S(u"A:\\set.zip", std::make_unique<RefusingStream>(), 0);
  int Asked = 0;
  S.SetOnRequestBlankDisk([&](TStream*, bool&) { ++Asked; });
  EXPECT_THROW(S.Write("abc", 3), EWriteError);
  EXPECT_EQ(Asked, 0);
}

// Each new image on a removable drive first asks for a blank disk, aborting when no handler
// exists. Only a disk actually taken gets a volume label through the hook.
TEST(SpanWriteStream, MediaSetAsksForBlankDisksAndLabelsThem) {
  FakeDrive Drive(DRIVE_REMOVABLE_VALUE);
  std::vector<std::pair<String, String>> Labels;
  // The hook records root and label in place of labelling a drive.
  SetVolumeLabelHook([&](const String& Root, const String& Label) {
    Labels.emplace_back(Root, Label);
    return 0u;
  });
  const String Archive = Drive.Lib("set.zip");
  {
    TZpSpanWriteStream S(Archive, CreateFile(Archive), 0);
    EXPECT_THROW(S.NewImage(), EZpUserAbort);  // no handler: nobody changes the disk
  }
  {
    TZpSpanWriteStream S(Archive, CreateFile(Archive), 0);
    S.Write("first disk", 10);
    int Asked = 0;
    S.SetOnRequestBlankDisk([&](TStream* Sender, bool& Abort) {
      EXPECT_EQ(Sender, &S);
      // The first request goes ahead, and the second sets Abort.
      Abort = ++Asked == 2;
    });
    S.NewImage();
    EXPECT_EQ(S.CurrentImage(), 1u);
    EXPECT_EQ(S.Position(), 0);
    EXPECT_THROW(S.NewImage(), EZpUserAbort);
    EXPECT_EQ(Asked, 2);
  }
  // The hook is cleared before the ASSERT, so an early return cannot leave it installed for later
  // tests.
  SetVolumeLabelHook(nullptr);
  ASSERT_EQ(Labels.size(), 1u);
  EXPECT_EQ(Labels[0].first, String(1, Drive.Letter()) + u":\\");
  // The first new image, image 1, is labelled with the number 001.
  EXPECT_EQ(Labels[0].second, u"PKBACK# 001");
  // The ten bytes written on the first disk are gone from this path because the new disk's image
  // reuses the archive's name.
  EXPECT_EQ(test::ReadFileBytes(Drive.Host("set.zip")), "");  // the new disk's image, created empty
}

}  // namespace
}  // namespace zp
