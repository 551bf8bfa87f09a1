// The zip browser and the unzipper: opening by file name and stream, the synchronised settings,
// the handlers, and the installer's whole sequence on an encrypted, deflated archive made by zip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "components/tar_archive.h"
#include "components/unzipper.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "tests/components_fixtures.h"
#include "tests/test_support.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

using test::ComponentFixture;
using test::ComponentFixtures;
using test::ReadFileBytes;

// Exposes the ZIP items of the open archive, which the unzipper keeps protected.
class TItemsUnZipper : public TZpUnZipper {
public:
  using TZpUnZipper::TZpUnZipper;
  using TZpCustomZipBrowser::Items;
};

// A fresh unzipper holds no archive: its settings keep their defaults, and each testing or
// extracting call throws EZpNoArchive instead of doing nothing.
TEST(UnZipper, Defaults) {
  TZpUnZipper Unzipper(nullptr);
  // By default the options hold eoCreateDirs alone, without eoRestorePath.
  EXPECT_EQ(Unzipper.ExtractOptions(), TZpExtractOptions{eoCreateDirs});
  EXPECT_EQ(Unzipper.PasswordRetries(), 3);
  EXPECT_EQ(Unzipper.Password(), u"");
  EXPECT_EQ(Unzipper.FileName(), u"");
  EXPECT_EQ(Unzipper.BaseDirectory(), u"");
  EXPECT_EQ(Unzipper.TempDirectory(), u"");
  EXPECT_EQ(Unzipper.LogFile(), u"");
  EXPECT_FALSE(Unzipper.Logging());
  EXPECT_EQ(Unzipper.ArchiveType(), atUnknown);
  EXPECT_FALSE(Unzipper.ForceType());
  EXPECT_EQ(Unzipper.ZipArchive(), nullptr);
  EXPECT_THROW(Unzipper.TestTaggedItems(), EZpNoArchive);
  EXPECT_THROW(Unzipper.ExtractFiles(u"*.*"), EZpNoArchive);
  EXPECT_THROW(Unzipper.ExtractFilesEx(u"*.*", u""), EZpNoArchive);
  EXPECT_THROW(Unzipper.ExtractTaggedItems(), EZpNoArchive);
  EXPECT_THROW(Unzipper.ExtractAt(0, u""), EZpNoArchive);
  TMemoryStream Out;
  EXPECT_THROW(Unzipper.ExtractToStream(u"a", Out), EZpNoArchive);
}

// Settings made while no archive is open are kept on the unzipper and copied into the archive it
// opens. OnLoad runs after the directory is read, so the checks inside it see values that were
// already applied.
TEST(UnZipper, SettingsBeforeTheFileNameReachTheArchiveBeforeItsDirectoryIsRead) {
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetPassword(u"pw4Test");
  Unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
  Unzipper.SetPasswordRetries(5);
  bool Checked = false;
  // Sender is the unzipper itself. The checks also show that the helpers and the forwarding
  // password, overwrite and failure handlers are installed even though none of the unzipper's own
  // events is set.
  Unzipper.OnLoad = [&](TObject* Sender) {
    auto& Zip = dynamic_cast<TZpZipArchive&>(*static_cast<TZpUnZipper*>(Sender)->ZipArchive());
    EXPECT_EQ(Zip.Password(), u"pw4Test");
    EXPECT_EQ(Zip.PasswordRetries(), 5);
    EXPECT_EQ(Zip.ExtractOptions(), (TZpExtractOptions{eoCreateDirs, eoRestorePath}));
    EXPECT_TRUE(Zip.TestHelper());
    EXPECT_TRUE(Zip.ExtractHelper());
    EXPECT_TRUE(Zip.ExtractToStreamHelper());
    EXPECT_TRUE(Zip.OnNeedPassword());
    EXPECT_TRUE(Zip.OnConfirmOverwrite());
    EXPECT_TRUE(Zip.OnProcessItemFailure());
    Checked = true;
  };
  Unzipper.SetFileName(ComponentFixture("payload.zip"));
  // Checked is only set inside OnLoad, so this proves the handler ran within SetFileName itself.
  EXPECT_TRUE(Checked);
  EXPECT_EQ(Unzipper.ArchiveType(), atZip);
  EXPECT_EQ(Unzipper.FileName(), ComponentFixture("payload.zip"));

  // Afterwards each setter reaches the open archive at once.
  auto& Zip = dynamic_cast<TZpZipArchive&>(*Unzipper.ZipArchive());
  // Once an archive is open, each setter forwards its value to it at once.
  Unzipper.SetPassword(u"other");
  Unzipper.SetExtractOptions({});
  Unzipper.SetPasswordRetries(1);
  EXPECT_EQ(Zip.Password(), u"other");
  EXPECT_EQ(Zip.ExtractOptions(), TZpExtractOptions{});
  EXPECT_EQ(Zip.PasswordRetries(), 1);
  bool LastDisk = false, NthDisk = false;
  // Disk-request handlers set on the unzipper become the archive's handlers. Calling the archive's
  // handlers directly below must reach these lambdas.
  Unzipper.SetOnRequestLastDisk([&](TZpArchive*, bool&) { LastDisk = true; });
  Unzipper.SetOnRequestNthDisk([&](TZpArchive*, uint8_t, bool&) { NthDisk = true; });
  bool Abort = false;
  Zip.OnRequestLastDisk()(&Zip, Abort);
  Zip.OnRequestNthDisk()(&Zip, 2, Abort);
  EXPECT_TRUE(LastDisk && NthDisk);
}

// A refused name is checked before the open archive is replaced: the previous archive, name and
// item count stay, and OnChange does not fire.
TEST(UnZipper, RefusedFileNamesChangeNothing) {
  test::TempDir Dir;
  // A zero-byte file carries the .zip name but holds no archive.
  std::ofstream(Dir.Path() / "empty.zip").close();
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  TZpArchive* Open = Unzipper.ZipArchive();
  int Changes = 0;
  Unzipper.OnChange = [&](TObject*) { ++Changes; };
  EXPECT_THROW(Unzipper.SetFileName(Dir.Lib("empty.zip")), EZpBadStream);
  EXPECT_THROW(Unzipper.SetFileName(Dir.Lib("missing.zip")), EZpFileNotFound);
  EXPECT_EQ(Unzipper.ZipArchive(), Open);
  EXPECT_EQ(Unzipper.FileName(), ComponentFixture("plain.zip"));
  EXPECT_EQ(Unzipper.Count(), 1);
  EXPECT_EQ(Changes, 0);
}

// OnChange fires on every successful SetFileName, including a reopen under the same name, and
// again when an empty name closes the archive.
TEST(UnZipper, EmptyNameClosesAndTheSameNameReopens) {
  TZpUnZipper Unzipper(nullptr);
  int Changes = 0;
  Unzipper.OnChange = [&](TObject*) { ++Changes; };
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Unzipper.Count(), 1);
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(Unzipper.Count(), 1);
  // After an empty name there is no archive, no items, and the status is asInvalid.
  Unzipper.SetFileName(u"");
  EXPECT_EQ(Changes, 3);
  EXPECT_EQ(Unzipper.ZipArchive(), nullptr);
  EXPECT_EQ(Unzipper.Count(), 0);
  EXPECT_EQ(Unzipper.Status(), asInvalid);
  Unzipper.CloseArchive();  // already closed: no change event
  EXPECT_EQ(Changes, 3);
}

TEST(UnZipper, UnhandledAndInvalidTypes) {
  TZpUnZipper Unzipper(nullptr);
  // A text file named .zip fails its check and stays unknown; a ZIP archive that lost its end
  // record, or whose comment runs past the end of the file, is damaged rather than foreign, by
  // name and from a stream alike.
  struct Case {
    const char* File;
    const char* Raises;
  } const Cases[] = {
      {"text.zip", "EZpUnhandledType"},
      {"cut.zip", "EZpZipEndRecordMissing"},
      {"comment-cut.zip", "EZpZipCommentPastEnd"},
  };
  // Each fixture is loaded into memory once and then opened both by name and from the stream. The
  // exception is matched by its ClassName string, so one loop covers three exception types.
  for (const Case& C : Cases) {
    TMemoryStream Stream;
    Stream.LoadFromFile(ComponentFixture(C.File));
    for (const bool FromStream : {false, true}) {
      try {
        if (FromStream)
          Unzipper.SetStream(&Stream);
        else
          Unzipper.SetFileName(ComponentFixture(C.File));
        // Reached only if the opening did not throw.
        ADD_FAILURE() << C.File << ": opened";
      } catch (const EZpException& E) {
        EXPECT_EQ(E.ClassName(), C.Raises) << C.File << (FromStream ? " from a stream" : "");
      }
    }
    // Detaches any stream before the loop-local one is destroyed at the end of the iteration.
    Unzipper.SetStream(nullptr);
  }
  // Without forcing, the text file still counts as an unhandled type.
  EXPECT_THROW(Unzipper.SetFileName(ComponentFixture("text.zip")), EZpUnhandledType);
  // Forced to ZIP, the directory reader refuses it.
  Unzipper.SetArchiveType(atZip);
  Unzipper.SetForceType(true);
  // With the type forced, detection is skipped, so the ZIP reader itself raises EZpZipInvalid on
  // the text.
  EXPECT_THROW(Unzipper.SetFileName(ComponentFixture("text.zip")), EZpZipInvalid);
  Unzipper.SetArchiveType(atCab);
  // Forced to atCab, even a valid ZIP fails as unhandled.
  EXPECT_THROW(Unzipper.SetFileName(ComponentFixture("plain.zip")), EZpUnhandledType);
}

// The base directory is checked during opening. Unlike a refused name, the archive object is
// created, but its directory is never read and OnLoad never fires.
TEST(UnZipper, MissingBaseDirectoryFailsTheOpeningAndLeavesTheArchiveUnread) {
  TZpUnZipper Unzipper(nullptr);
  // A path on a drive the test does not expect to exist.
  Unzipper.SetBaseDirectory(u"Q:\\no\\such\\folder");
  int Loads = 0;
  Unzipper.OnLoad = [&](TObject*) { ++Loads; };
  EXPECT_THROW(Unzipper.SetFileName(ComponentFixture("plain.zip")), EZpNoSuchDirectory);
  EXPECT_NE(Unzipper.ZipArchive(), nullptr);
  EXPECT_EQ(Unzipper.Count(), 0);
  EXPECT_EQ(Loads, 0);
  EXPECT_EQ(Unzipper.ArchiveType(), atUnknown);
}

// Opening from a stream replaces an archive that was opened by name and clears FileName.
TEST(UnZipper, OpensFromAStreamThatStaysTheCallers) {
  TMemoryStream Stream;
  Stream.LoadFromFile(ComponentFixture("plain.zip"));
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetFileName(ComponentFixture("tree.tar"));
  Unzipper.SetStream(&Stream);
  EXPECT_EQ(Unzipper.FileName(), u"");
  EXPECT_EQ(Unzipper.Stream(), &Stream);
  EXPECT_EQ(Unzipper.ArchiveType(), atZip);
  EXPECT_EQ(Unzipper.Count(), 1);
  // Closing through a null stream leaves the caller's stream whole. Its size still equals the
  // fixture's size on disk, so the unzipper neither frees nor truncates it.
  Unzipper.SetStream(nullptr);
  EXPECT_EQ(Unzipper.ZipArchive(), nullptr);
  EXPECT_EQ(Stream.Size(), static_cast<int64_t>(fs::file_size(ComponentFixtures() / "plain.zip")));
}

TEST(UnZipper, ZipfileCommentCannotBeChangedHere) {
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  // The unzipper ignores the new comment: nothing changes and the archive is not marked dirty.
  Unzipper.SetZipfileComment(u"new");
  EXPECT_EQ(Unzipper.ZipfileComment(), u"");
  EXPECT_FALSE(Unzipper.ZipArchive()->IsDirty());
}

TEST(UnZipper, PendingChangesThatCannotBeSavedKeepTheArchiveOpen) {
  // A tar cannot be written: its pending changes fail to save, and closing must say so rather
  // than drop them.
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetFileName(ComponentFixture("tree.tar"));
  TZpArchive* Open = Unzipper.ZipArchive();
  // Marks pending changes by hand, because the tar archive cannot save them.
  Open->SetIsDirty(true);
  // The failed save makes CloseArchive throw, and the archive and file name stay as they were.
  EXPECT_ANY_THROW(Unzipper.CloseArchive());
  EXPECT_EQ(Unzipper.ZipArchive(), Open);
  EXPECT_EQ(Unzipper.FileName(), ComponentFixture("tree.tar"));
  // With nothing left to save, closing succeeds.
  Open->SetIsDirty(false);
  Unzipper.CloseArchive();
  EXPECT_EQ(Unzipper.ZipArchive(), nullptr);
}

// The archive's handlers stay the forwarding ones installed at open, so events set on the unzipper
// later are still reached through them.
TEST(UnZipper, HandlersWithoutEventsKeepTheirPresetAnswers) {
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetPassword(u"first");
  Unzipper.SetFileName(ComponentFixture("payload.zip"));
  auto& Zip = dynamic_cast<TZpZipArchive&>(*Unzipper.ZipArchive());
  String Password = u"first";
  // With no OnNeedPassword set, the handler leaves the password it is passed untouched.
  Zip.OnNeedPassword()(&Zip, Password);
  EXPECT_EQ(Password, u"first");
  Unzipper.OnNeedPassword = [&](TObject* Sender, String& NewPassword) {
    EXPECT_EQ(Sender, &Unzipper);
    NewPassword = u"second";
  };
  // Now the event is called with the unzipper as Sender, and its answer is stored as the password
  // of both the unzipper and the archive.
  Zip.OnNeedPassword()(&Zip, Password);
  EXPECT_EQ(Password, u"second");
  EXPECT_EQ(Unzipper.Password(), u"second");
  EXPECT_EQ(Zip.Password(), u"second");
  Unzipper.OnConfirmOverwrite = [](String& Name, bool& Confirm) {
    Name += u".new";
    Confirm = false;
  };
  String Name = u"a";
  bool Confirm = true;
  // Name and Confirm pass by reference through the forwarder, so the event's changes come back to
  // the caller.
  Zip.OnConfirmOverwrite()(Name, Confirm);
  EXPECT_EQ(Name, u"a.new");
  EXPECT_FALSE(Confirm);
}

TEST(UnZipper, OwnerFreesTheUnzipperAndItsArchive) {
  TComponent Form(nullptr);
  // Form owns the unzipper, so it is not deleted here; destroying Form at the end of the scope
  // frees it together with its archive.
  auto& Unzipper = TComponent::CreateOwned<TItemsUnZipper>(Form);
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  // The subclass makes the protected Items reachable for this check.
  EXPECT_EQ(Unzipper.Items(0)->FileName(), u"plain.txt");
}

// The installer's sequence on an encrypted, deflated archive with folder entries, as zip made it.
TEST(UnZipper, InstallerSequenceOnAnEncryptedDeflatedArchive) {
  test::TempDir Dir;
  // Works on a copy, so the archive can be deleted at the end without touching the fixture.
  fs::copy_file(ComponentFixtures() / "payload.zip", Dir.Path() / "temporary_kalvo.zip");
  fs::create_directory(Dir.Path() / "inst");
  TZpUnZipper Unzipper(nullptr);
  std::vector<int32_t> Failures;
  // Collects the error code of every item failure; the sequence must finish with none.
  Unzipper.OnProcessItemFailure = [&](TObject*, TZpArchiveItem*, TZpProcessType, TZpErrorClass, int32_t Code) {
    Failures.push_back(Code);
  };
  Unzipper.SetPassword(u"pw4Test");
  // The password is set before the name, so it is applied as the archive opens. The base directory
  // and options set afterwards reach the already open archive.
  Unzipper.SetFileName(Dir.Lib("temporary_kalvo.zip"));
  Unzipper.SetBaseDirectory(Dir.Lib("inst") + u"\\");
  Unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
  // Tags every item, tests them (this decrypts and checks each one), then extracts by mask.
  Unzipper.TagItems(u"*.*");
  Unzipper.TestTaggedItems();
  Unzipper.ExtractFiles(u"*.*");
  EXPECT_TRUE(Failures.empty());
  // Folder entries must produce directories, since eoCreateDirs and eoRestorePath are both set.
  for (const char* Folder : {"email", "esporta", "exe", "stampe", "temp"})
    EXPECT_TRUE(fs::is_directory(Dir.Path() / "inst" / Folder)) << Folder;
  EXPECT_EQ(ReadFileBytes(Dir.Path() / "inst" / "exe" / "kalvo.cfg"), ReadFileBytes(ComponentFixtures() / "tree/exe/kalvo.cfg"));
  // The entry with the .exe name holds the bytes of plain.txt.
  EXPECT_EQ(ReadFileBytes(Dir.Path() / "inst" / "exe" / "kalvo_client.exe"), ReadFileBytes(ComponentFixtures() / "plain.txt"));
#ifdef _WIN32
  // Others may read and write the open archive, never delete it.
  EXPECT_FALSE(RemoveFile(Dir.Lib("temporary_kalvo.zip")));
#endif
  // Closing releases the file, so the deletion below succeeds.
  Unzipper.CloseArchive();
  EXPECT_TRUE(RemoveFile(Dir.Lib("temporary_kalvo.zip")));
  EXPECT_FALSE(fs::exists(Dir.Path() / "temporary_kalvo.zip"));
}

TEST(UnZipper, WrongPasswordIsTriedAgainUnchangedAndExistingFilesAreOverwritten) {
  test::TempDir Dir;
  TItemsUnZipper Unzipper(nullptr);
  // Two retries are allowed.
  Unzipper.SetPasswordRetries(2);
  Unzipper.SetFileName(ComponentFixture("payload.zip"));
  Unzipper.SetBaseDirectory(Dir.Lib());
  String Wrong;
  // Builds Wrong from the raw archive bytes and the entry's offset and CRC-32. The ASSERT stops
  // the test if no entry matched.
  for (int32_t I = 0; I < Unzipper.Count(); ++I)
    if (Unzipper.Items(I)->FileName() == u"exe/kalvo.cfg")
      Wrong = test::RefusedPassword(ReadFileBytes(ComponentFixtures() / "payload.zip"), Unzipper.Items(I)->RelativeOffset(),
                                    static_cast<uint32_t>(Unzipper.Items(I)->CRC32()));
  ASSERT_FALSE(Wrong.empty());
  Unzipper.SetPassword(Wrong);
  int Asked = 0;
  // The handler leaves the password unchanged, so each retry reuses the same wrong password.
  Unzipper.OnNeedPassword = [&](TObject*, String&) { ++Asked; };
  std::vector<int32_t> Failures;
  Unzipper.OnProcessItemFailure = [&](TObject*, TZpArchiveItem*, TZpProcessType, TZpErrorClass, int32_t Code) {
    Failures.push_back(Code);
  };
  Unzipper.ExtractFiles(u"exe/kalvo.cfg");
  // Exactly one failure is reported, carrying the invalid-password code, not one failure per
  // retry.
  EXPECT_EQ(Failures, (std::vector<int32_t>{EZpZipInvalidPassword().ErrorCode}));
  EXPECT_GE(Asked, 1);
  EXPECT_EQ(Unzipper.Password(), Wrong);
  // Without eoRestorePath the stored folder is dropped, so the file would have landed directly in
  // Dir as kalvo.cfg.
  EXPECT_FALSE(fs::exists(Dir.Path() / "kalvo.cfg"));

  // The right password, and an existing file in the way: overwritten without a handler.
  Unzipper.OnNeedPassword = nullptr;
  Failures.clear();
  // An existing file stands in the way of the extraction.
  std::ofstream(Dir.Path() / "kalvo.cfg") << "old";
  Unzipper.SetPassword(u"pw4Test");
  // No OnConfirmOverwrite is set, so the existing file is replaced without asking.
  Unzipper.ExtractFiles(u"exe/kalvo.cfg");
  EXPECT_TRUE(Failures.empty());
  EXPECT_EQ(ReadFileBytes(Dir.Path() / "kalvo.cfg"), ReadFileBytes(ComponentFixtures() / "tree/exe/kalvo.cfg"));
}

}  // namespace
}  // namespace zp
