// The component base, archive-type detection and the browser's settings, forwarders and meters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "archive/exceptions.h"
#include "archive/zip_archive.h"
#include "components/browser.h"
#include "components/unzipper.h"
#include "platform/streams.h"
#include "tests/components_fixtures.h"
#include "tests/test_support.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

using test::ComponentFixture;
using test::ComponentFixtures;

// --- Detection. ---

struct DetectCase {
  const char* Name;
  const char* File;  // in the fixture folder (need not exist)
  TZpArchiveType Given;
  TZpArchiveType Expected;
};

const DetectCase DetectCases[] = {
    {"zip_by_extension", "plain.zip", atUnknown, atZip},
    {"zip_extension_case_ignored", "plain.Zip", atUnknown, atZip},
    {"zip_named_bin_found_by_probing", "plain.bin", atUnknown, atZip},
    {"text_named_zip_is_unknown_without_probing", "text.zip", atUnknown, atUnknown},
    {"plain_zip_named_exe_is_not_self_extracting", "plain-zip.exe", atUnknown, atUnknown},
    {"empty_zip_unverified", "empty.zip", atUnknown, atZip},
    {"missing_zip_unverified", "missing.zip", atUnknown, atZip},
    {"missing_without_extension", "missing", atUnknown, atUnknown},
    {"tar_by_extension", "tree.tar", atUnknown, atTar},
    {"tar_by_probing", "tree-tar.dat", atUnknown, atTar},
    {"tar_gz_counts_last_extension_only", "tree.tar.gz", atUnknown, atGzip},
    {"tgz", "tree.tgz", atUnknown, atGzippedTar},
    {"gzip_by_probing", "plain-gz.dat", atUnknown, atGzip},
    {"text_named_gz_is_unknown", "text.gz", atUnknown, atUnknown},
    {"bzip2_by_extension", "plain.txt.bz2", atUnknown, atBzip2},
    {"tbz", "tree.tbz", atUnknown, atBzippedTar},
    {"bzip2_by_probing", "plain-bz2.dat", atUnknown, atBzip2},
    {"given_type_verified", "plain.bin", atZip, atZip},
    {"given_type_refuted", "tree.tar", atZip, atUnknown},
    {"spanned_given_stays_unverified", "tree.tar", atSpannedZip, atSpannedZip},
};

class DetectArchiveTypeByName : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectArchiveTypeByName, AnswersTheExpectedType) {
  const DetectCase& C = GetParam();
  // ComponentFixture turns the bare file name into a library path under the fixture folder, so
  // missing files can be named as well as present ones.
  EXPECT_EQ(DetectArchiveType(ComponentFixture(C.File), C.Given), C.Expected);
}

// The fourth argument names each instantiated test after the case's Name field; gtest accepts only
// letters, digits and underscores there, and every Name in the table keeps to these.
INSTANTIATE_TEST_SUITE_P(Cases, DetectArchiveTypeByName, testing::ValuesIn(DetectCases),
                         [](const testing::TestParamInfo<DetectCase>& Info) { return std::string(Info.param.Name); });

TEST(DetectArchiveTypeByStream, ProbesInOrderAndKeepsThePosition) {
  struct Case {
    const char* File;
    TZpArchiveType Expected;
  };
  // By stream there is no name to go on, so content alone decides: empty.zip answers atUnknown
  // here although its name gives atZip.
  for (const Case& C : {Case{"plain.zip", atZip}, Case{"tree.tar", atTar}, Case{"plain.txt.gz", atGzip},
                        Case{"plain.txt.bz2", atBzip2}, Case{"text.zip", atUnknown}, Case{"empty.zip", atUnknown}}) {
    TMemoryStream Stream;
    Stream.LoadFromFile(ComponentFixture(C.File));
    // A nonzero starting position lets the check below show that probing puts the stream back
    // where it found it.
    Stream.SetPosition(3);
    EXPECT_EQ(DetectArchiveType(Stream), C.Expected) << C.File;
    EXPECT_EQ(Stream.Position(), 3) << C.File;
  }
}

TEST(DetectArchiveType, CabinetsAreRecognisedAndThenRefused) {
  // The cabinet fixtures exist only when the build could make them, so their absence skips the
  // test instead of failing it.
  if (!fs::exists(ComponentFixtures() / "plain.cab")) GTEST_SKIP() << "gcab is not installed; no cabinet to check";
  EXPECT_EQ(DetectArchiveType(ComponentFixture("plain.cab"), atUnknown), atCab);
  EXPECT_EQ(DetectArchiveType(ComponentFixture("plain-cab.dat"), atUnknown), atCab);
  // A given type is checked against the content, so a ZIP file given as a cabinet is refuted.
  EXPECT_EQ(DetectArchiveType(ComponentFixture("plain.zip"), atCab), atUnknown);
  TZpUnZipper Unzipper(nullptr);
  // The unzipper refuses a detected cabinet outright and opens no archive for it, as the next
  // check shows.
  EXPECT_THROW(Unzipper.SetFileName(ComponentFixture("plain.cab")), EZpUnhandledType);
  EXPECT_EQ(Unzipper.ZipArchive(), nullptr);
}

// --- The component base. ---

class TRecordingComponent : public TComponent {
public:
  // The log is held by pointer, not owned, so every logged vector must outlive the components that
  // write to it.
  TRecordingComponent(TComponent* AOwner, std::vector<std::string>* aLog, std::string aName)
      : TComponent(AOwner), FLog(aLog), FName(std::move(aName)) {}
  ~TRecordingComponent() override { FLog->push_back(FName + " freed"); }

protected:
  void Loaded() override { FLog->push_back(FName + " loaded"); }
  // The base notification runs first so the component's own bookkeeping happens before the entry
  // is logged; only removals are recorded.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove) FLog->push_back(FName + " told of a removal");
  }

private:
  std::vector<std::string>* FLog;
  std::string FName;
};

TEST(ComponentBase, OwnerFreesWhatItOwnsAndFreeNotificationsReachOthers) {
  std::vector<std::string> Log;
  // Owned by nothing, so it survives the inner scope and is freed only by the reset below.
  auto Outsider = std::make_unique<TRecordingComponent>(nullptr, &Log, "outsider");
  {
    // The derived destructor body runs before TComponent's destructor frees the owned components,
    // which is why "owner freed" comes first in the log.
    TRecordingComponent Owner(nullptr, &Log, "owner");
    // CreateOwned hands back a reference; the owner keeps the object and frees it, so it must not
    // be deleted here.
    auto& First = TComponent::CreateOwned<TRecordingComponent>(Owner, &Log, std::string("first"));
    TComponent::CreateOwned<TRecordingComponent>(Owner, &Log, std::string("second"));
    EXPECT_EQ(First.Owner(), &Owner);
    EXPECT_EQ(Owner.ComponentCount(), 2);
    // The outsider asks to hear of First's destruction although it does not own it.
    Outsider->FreeNotification(&First);
    // Cleared so the log holds only what destruction produces.
    Log.clear();
  }
  // The owned components go last first; the outsider hears of the one it asked about.
  EXPECT_EQ(Log, (std::vector<std::string>{"owner freed", "second freed", "first freed", "outsider told of a removal"}));
  Log.clear();
  // First was freed long ago, so the outsider's destructor has no one left to notify and logs only
  // itself.
  Outsider.reset();
  EXPECT_EQ(Log, (std::vector<std::string>{"outsider freed"}));
}

TEST(ComponentBase, EndLoadingRunsLoaded) {
  std::vector<std::string> Log;
  TRecordingComponent C(nullptr, &Log, "c");
  C.BeginLoading();
  EXPECT_TRUE(C.Loading());
  C.EndLoading();
  EXPECT_FALSE(C.Loading());
  EXPECT_EQ(Log, (std::vector<std::string>{"c loaded"}));
}

// --- The browser. ---

class TMeter : public TComponent, public IZpProgressMeter {
public:
  // A meter that is also a component, so the browser can be told when it is freed.
  explicit TMeter(TComponent* AOwner) : TComponent(AOwner) {}
  void DoProgress(uint8_t Progress) override { Calls.push_back(Progress); }
  // A reset is logged as -1, a value no uint8_t progress can take, so resets and progress can
  // share one vector.
  void Reset() override { Calls.push_back(-1); }
  std::vector<int> Calls;
};

TEST(Browser, WithoutAnArchive) {
  TZpUnZipper Unzipper(nullptr);
  EXPECT_EQ(Unzipper.Version(), u"5.0");
  Unzipper.SetVersion(u"9.9");
  // The version is fixed: the setter leaves it unchanged.
  EXPECT_EQ(Unzipper.Version(), u"5.0");
  EXPECT_THROW(Unzipper.TagItems(u"*.*"), EZpNoArchive);
  EXPECT_THROW(Unzipper.UnTagItems(u"*.*"), EZpNoArchive);
  EXPECT_THROW(Unzipper.ClearTags(), EZpNoArchive);
  // Lookups without an archive answer -1 or zero instead of throwing, unlike the tag operations
  // above.
  EXPECT_EQ(Unzipper.FindFile(u"a"), -1);
  EXPECT_EQ(Unzipper.FindItem(nullptr), -1);
  EXPECT_EQ(Unzipper.Count(), 0);
  EXPECT_EQ(Unzipper.Status(), asInvalid);
  EXPECT_EQ(Unzipper.Stream(), nullptr);
  EXPECT_EQ(Unzipper.ZipfileComment(), u"");
  EXPECT_FALSE(Unzipper.TarAutoHandle());
  Unzipper.CloseArchive();  // nothing to close
  // Settings without an archive are stored as given, a missing folder included.
  Unzipper.SetBaseDirectory(u"Q:\\no\\such\\folder\\");
  EXPECT_EQ(Unzipper.BaseDirectory(), u"Q:\\no\\such\\folder\\");
  Unzipper.SetLogFile(u"x.log");
  // Logging follows the log file name: set by a non-empty one, cleared by an empty one.
  EXPECT_TRUE(Unzipper.Logging());
  Unzipper.SetLogFile(u"");
  EXPECT_FALSE(Unzipper.Logging());
  Unzipper.SetArchiveType(atTar);
  EXPECT_EQ(Unzipper.ArchiveType(), atTar);
}

TEST(Browser, ForwardersPresetTheirAnswersWithoutHandlersOrMeters) {
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  TZpArchive& Archive = *Unzipper.ZipArchive();
  TZpArchiveItem* Item = Archive.ItemList()->Get(0);
  // Abort starts out true so the check shows the forwarder presets it to false when no handler
  // answers.
  bool Abort = true;
  Archive.ReportArchiveProgress(50, Abort);
  EXPECT_FALSE(Abort);
  Abort = true;
  Archive.ReportItemProgress(Item, 50, Abort);
  EXPECT_FALSE(Abort);
  // Confirm starts out false for the same reason: with no handler the forwarder answers true.
  bool Confirm = false;
  Archive.ConfirmItemProcessing(Item, ptExtract, Confirm);
  EXPECT_TRUE(Confirm);
  Archive.ReportItemFailure(Item, ptExtract, ecArchive, 19);  // dropped
  String Name = u"x";
  Confirm = false;
  Archive.ConfirmOverwrite(Name, Confirm);
  EXPECT_TRUE(Confirm);
  // With no handler the proposed name is passed back untouched.
  EXPECT_EQ(Name, u"x");
}

TEST(Browser, ForwardersPassTheComponentAsSenderAndFeedTheMeters) {
  TZpUnZipper Unzipper(nullptr);
  // Declared after the unzipper, so they are destroyed first and the unzipper must still be able
  // to hear of their going.
  TMeter ItemMeter(nullptr), ArchiveMeter(nullptr);
  Unzipper.SetItemProgressMeter(&ItemMeter);
  Unzipper.SetArchiveProgressMeter(&ArchiveMeter);
  std::vector<std::string> Log;
  // Set before opening, so the log shows opening fires OnLoad and then OnChange.
  Unzipper.OnLoad = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &Unzipper);
    Log.push_back("load");
  };
  Unzipper.OnChange = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &Unzipper);
    Log.push_back("change");
  };
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  // Opening resets both meters (archive meter first) before the directory is read.
  EXPECT_EQ(ArchiveMeter.Calls.at(0), -1);
  EXPECT_EQ(ItemMeter.Calls.at(0), -1);
  // Cleared so only the calls forwarded below are counted.
  ArchiveMeter.Calls.clear();
  ItemMeter.Calls.clear();
  Unzipper.OnArchiveProgress = [&](TObject* Sender, uint8_t Progress, bool& Abort) {
    EXPECT_EQ(Sender, &Unzipper);
    Log.push_back("archive " + std::to_string(Progress));
    // Sets Abort, which the forwarder must hand back to the caller.
    Abort = true;
  };
  Unzipper.OnArchiveItemProgress = [&](TObject* Sender, TZpArchiveItem*, uint8_t Progress, bool&) {
    EXPECT_EQ(Sender, &Unzipper);
    Log.push_back("item " + std::to_string(Progress));
  };
  Unzipper.OnConfirmProcessItem = [&](TObject* Sender, TZpArchiveItem*, TZpProcessType, bool& Confirm) {
    EXPECT_EQ(Sender, &Unzipper);
    Log.push_back("confirm");
    Confirm = false;
  };
  Unzipper.OnProcessItemFailure = [&](TObject* Sender, TZpArchiveItem*, TZpProcessType, TZpErrorClass ErrorClass,
                                      int32_t ErrorCode) {
    EXPECT_EQ(Sender, &Unzipper);
    Log.push_back("failure " + std::to_string(ErrorClass) + " " + std::to_string(ErrorCode));
  };
  TZpArchive& Archive = *Unzipper.ZipArchive();
  TZpArchiveItem* Item = Archive.ItemList()->Get(0);
  bool Abort = false, Confirm = true;
  Archive.ReportArchiveProgress(40, Abort);
  EXPECT_TRUE(Abort);
  // Abort comes in true from the previous call, yet no handler sets it here and it returns false:
  // the forwarder presets it before calling the handler.
  Archive.ReportItemProgress(Item, 70, Abort);
  EXPECT_FALSE(Abort);
  Archive.ConfirmItemProcessing(Item, ptExtract, Confirm);
  EXPECT_FALSE(Confirm);
  // ecArchive is logged by its numeric value, 0.
  Archive.ReportItemFailure(Item, ptExtract, ecArchive, 19);
  EXPECT_EQ(Log, (std::vector<std::string>{"load", "change", "archive 40", "item 70", "confirm", "failure 0 19"}));
  EXPECT_EQ(ArchiveMeter.Calls, (std::vector<int>{40}));
  // The item meter gets the progress value, then the reset that follows it.
  EXPECT_EQ(ItemMeter.Calls, (std::vector<int>{70, -1}));
}

TEST(Browser, FreeingAMeterComponentClearsTheReference) {
  TZpUnZipper Unzipper(nullptr);
  {
    TMeter Meter(nullptr);
    Unzipper.SetItemProgressMeter(&Meter);
    Unzipper.SetArchiveProgressMeter(&Meter);
  }
  EXPECT_EQ(Unzipper.ItemProgressMeter(), nullptr);
  EXPECT_EQ(Unzipper.ArchiveProgressMeter(), nullptr);
  // A meter replaced before it goes is no longer watched, and the browser going first leaves the
  // meter nothing to tell.
  auto Meter = std::make_unique<TMeter>(nullptr);
  TMeter Other(nullptr);
  {
    TZpUnZipper Short(nullptr);
    Short.SetItemProgressMeter(Meter.get());
    // Replacing the first meter before the browser goes must stop the browser watching it;
    // otherwise the later reset would notify a freed browser.
    Short.SetItemProgressMeter(&Other);
  }
  Meter.reset();
}

TEST(Browser, MeterOnTheSameOwnerIsClearedWhenTheOwnerFreesIt) {
  TComponent Form(nullptr);
  auto& Unzipper = TComponent::CreateOwned<TZpUnZipper>(Form);
  auto& Meter = TComponent::CreateOwned<TMeter>(Form);
  Unzipper.SetArchiveProgressMeter(&Meter);
  // RemoveComponent hands ownership back to the caller, and resetting the pointer frees the meter
  // while both stay known to each other.
  auto Removed = Form.RemoveComponent(&Meter);
  Removed.reset();
  EXPECT_EQ(Unzipper.ArchiveProgressMeter(), nullptr);
}

TEST(Browser, LoadedFiresOnChange) {
  TZpUnZipper Unzipper(nullptr);
  int Changes = 0;
  Unzipper.OnChange = [&](TObject*) { ++Changes; };
  Unzipper.BeginLoading();
  // EndLoading calls Loaded, and the browser's Loaded fires OnChange exactly once.
  Unzipper.EndLoading();
  EXPECT_EQ(Changes, 1);
}

TEST(Browser, TheArchiveIsBusyDuringItsRunsAndRefusesChangesFromTheirHandlers) {
  test::TempDir Dir;
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetFileName(ComponentFixture("tree.tgz"));
  Unzipper.SetBaseDirectory(Dir.Lib());
  EXPECT_EQ(Unzipper.Status(), asIdle);
  // Every handler the runs call tries what would change the archive under them.
  std::vector<TZpArchiveStatus> Seen;
  int Refusals = 0;
  // Records the status, then tries five changes in turn, counting each one refused with
  // EZpArchiveBusy; any other exception would end the test.
  auto TryChanges = [&] {
    Seen.push_back(Unzipper.Status());
    // Local to the handler; the refused SetStream means the archive never holds it past this call.
    TMemoryStream Other;
    const std::function<void()> Changes[] = {
        [&] { Unzipper.SetArchiveType(atTar); },      [&] { Unzipper.SetFileName(ComponentFixture("plain.zip")); },
        [&] { Unzipper.CloseArchive(); },             [&] { Unzipper.SetStream(&Other); },
        [&] { Unzipper.SetTarAutoHandle(true); }};
    for (const auto& Change : Changes) {
      try {
        Change();
      } catch (const EZpArchiveBusy&) {
        ++Refusals;
      }
    }
  };
  Unzipper.OnArchiveProgress = [&](TObject*, uint8_t, bool&) { TryChanges(); };
  Unzipper.OnConfirmProcessItem = [&](TObject*, TZpArchiveItem*, TZpProcessType, bool&) { TryChanges(); };
  Unzipper.TagItems(u"*");
  Unzipper.TestTaggedItems();
  Unzipper.ExtractFiles(u"*");
  TMemoryStream Out;
  Unzipper.ExtractToStream(u"tree.tar", Out);
  // Test: one position and the closing 100; extraction: the confirmation too; to a stream: the
  // confirmation only.
  EXPECT_EQ(Seen, std::vector<TZpArchiveStatus>(6, asBusy));
  // Six handler calls times five attempted changes gives 30, so every change was refused.
  EXPECT_EQ(Refusals, 6 * 5);
  EXPECT_EQ(Unzipper.Status(), asIdle);
  EXPECT_EQ(Unzipper.ArchiveType(), atGzippedTar);
  EXPECT_EQ(Unzipper.FileName(), ComponentFixture("tree.tgz"));
  // Without TarAutoHandle the gzipped tar lists as its single tar member.
  EXPECT_EQ(Unzipper.Count(), 1);
  // The extraction wrote that member into the base directory, which the refused changes never
  // touched.
  EXPECT_TRUE(fs::exists(Dir.Path() / "tree.tar"));
  // Outside the runs every change is taken; the ZIP directory read that follows reports progress,
  // and is busy too.
  Seen.clear();
  // The ZIP directory read reports progress, so TryChanges runs again; the busy state refuses its
  // nested changes while this SetFileName itself succeeds.
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  EXPECT_EQ(Unzipper.FileName(), ComponentFixture("plain.zip"));
  ASSERT_FALSE(Seen.empty());
  EXPECT_EQ(Seen, std::vector<TZpArchiveStatus>(Seen.size(), asBusy));
  EXPECT_EQ(Unzipper.Count(), 1);
  EXPECT_EQ(Unzipper.Status(), asIdle);
  // Once the runs are over, the same changes go through.
  Unzipper.SetArchiveType(atTar);
  EXPECT_EQ(Unzipper.ArchiveType(), atTar);
  Unzipper.CloseArchive();
  EXPECT_EQ(Unzipper.ZipArchive(), nullptr);
}

TEST(Browser, HandingTheArchiveItsOwnStreamChangesNothing) {
  // The file stream is the archive's own: releasing the archive first would free it.
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  int Changes = 0;
  Unzipper.OnChange = [&](TObject*) { ++Changes; };
  TZpArchive* const Archive = Unzipper.ZipArchive();
  // Passing the archive back its own stream is recognised and ignored: the same archive, the same
  // name, and no OnChange.
  Unzipper.SetStream(Unzipper.Stream());
  EXPECT_EQ(Unzipper.ZipArchive(), Archive);
  EXPECT_EQ(Unzipper.FileName(), ComponentFixture("plain.zip"));
  EXPECT_EQ(Changes, 0);
  // The archive is still usable after the ignored change.
  Unzipper.TagItems(u"*");
  Unzipper.TestTaggedItems();
}

TEST(Browser, SettingsFollowTheOpenArchive) {
  test::TempDir Dir;
  fs::create_directory(Dir.Path() / "out");
  TZpUnZipper Unzipper(nullptr);
  Unzipper.SetFileName(ComponentFixture("plain.zip"));
  TZpArchive& Archive = *Unzipper.ZipArchive();
  // The trailing backslash is dropped, and the value is passed on to the open archive.
  Unzipper.SetBaseDirectory(Dir.Lib("out") + u"\\");
  EXPECT_EQ(Unzipper.BaseDirectory(), Dir.Lib("out"));
  EXPECT_EQ(Archive.BaseDirectory(), Dir.Lib("out"));
  // With an archive open the folder must exist; the refusal keeps the previous setting.
  EXPECT_THROW(Unzipper.SetBaseDirectory(Dir.Lib("missing")), EZpNoSuchDirectory);
  EXPECT_EQ(Unzipper.BaseDirectory(), Dir.Lib("out"));
  Unzipper.SetTempDirectory(Dir.Lib());
  EXPECT_EQ(Archive.TempDirectory(), Dir.Lib());
  Unzipper.SetLogFile(Dir.Lib("zp.log"));
  EXPECT_TRUE(Archive.Logging());
  // Naming a log file while an archive is open creates the file at once.
  EXPECT_TRUE(fs::exists(Dir.Path() / "zp.log"));
  Unzipper.SetLogging(false);
  EXPECT_FALSE(Archive.Logging());
  bool Asked = false;
  // The handler set through the unzipper is installed on the archive, whose OnRequestImage is then
  // called directly below.
  Unzipper.SetOnRequestImage([&](TZpArchive*, int32_t, String&, bool&) { Asked = true; });
  String Name;
  bool Abort = false;
  Archive.OnRequestImage()(&Archive, 1, Name, Abort);
  EXPECT_TRUE(Asked);
}

}  // namespace
}  // namespace zp
