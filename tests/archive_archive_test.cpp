// The format-independent archive: loading, tagging, the test and extract loops, target paths and
// their containment under the base directory, failure capture, progress, abort and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/charset.h"
#include "archive/exceptions.h"
#include "archive/zip_item.h"
#include "archive/zip_records.h"
#include "platform/files.h"
#include "tests/test_support.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Maps each UTF-16 unit below 0x80 to the same byte and every other unit to '?'. A NUL unit is
// kept as a NUL byte, which the fixture names with embedded NULs rely on when they are compared.
std::string Narrow(const String& S) {
  std::string Result;
  for (char16_t C : S) Result.push_back(C < 0x80 ? static_cast<char>(C) : '?');
  return Result;
}

// Item with only a name and a folder flag. The flag comes from the caller, not from the name
// itself.
class TFakeItem : public TZpArchiveItem {
public:
  TFakeItem(const String& Name, bool Folder) : FFolder(Folder) { SetFileName(Name); }
  bool IsDirectory() const override { return FFolder; }

private:
  bool FFolder;
};

// One recorded call to a per-item procedure. Target stays empty for "test" and "stream" calls.
struct TCall {
  std::string Kind;  // "test", "extract", "stream"
  int32_t Index;
  String Target;
  bool operator==(const TCall&) const = default;
};
// Lets gtest print a TCall when an expectation on Calls fails.
void PrintTo(const TCall& C, std::ostream* Os) { *Os << C.Kind << "(" << C.Index << ", " << Narrow(C.Target) << ")"; }

// A format whose directory is a list of names given by the test (a trailing "/" makes a folder)
// and whose per-item procedures record each call; with WriteFiles they also write a small file (or
// make the folder) at the target, so that tests can look at the disk.
class TFakeArchive : public TZpArchive {
public:
  // Gives the base class a null stream, so Stream() is expected to be null.
  explicit TFakeArchive(std::vector<String> Names) : TZpArchive(nullptr, u"fake.zip"), FNames(std::move(Names)) {}

  // Each call is appended before Fail runs, so an item whose procedure throws is still recorded.
  std::vector<TCall> Calls;
  bool WriteFiles = false;
  // Thrown by the procedures for the item of that name.
  std::map<String, std::function<void()>> Failures;

  using TZpArchive::PrepareExtractPath;

protected:
  // Adds one item per name in the given order, so an item's index equals its position in FNames.
  // An empty name becomes a file item.
  void ReadArchiveDirectory() override {
    for (const String& Name : FNames)
      FItemList->Add(std::make_unique<TFakeItem>(Name, !Name.empty() && Name.back() == u'/'));
  }
  void TestItemByIndex(int32_t Index) override {
    Calls.push_back({"test", Index, {}});
    Fail(Index);
  }
  // The call is recorded and may fail before anything is written, so a failing item leaves nothing
  // on disk. With WriteFiles, folder items are made with CreateDir, and files get the text "data
  // of <name>", which the overwrite test reads back.
  void ExtractItemByIndex(int32_t Index, const String& NewName) override {
    Calls.push_back({"extract", Index, NewName});
    Fail(Index);
    if (!WriteFiles) return;
    if (FItemList->Get(Index)->IsDirectory()) {
      CreateDir(NewName);
      return;
    }
    TFileStream Out(NewName, fmCreate);
    const std::string Data = "data of " + Narrow(FItemList->Get(Index)->FileName());
    Out.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
  }
  // Writes three bytes, so a successful stream extraction grows the target stream by 3.
  void ExtractItemToStreamByIndex(int32_t Index, TStream& aStream) override {
    Calls.push_back({"stream", Index, {}});
    Fail(Index);
    aStream.WriteBuffer("abc", 3);
  }

private:
  // Looks the failure up by the item's stored name, so every item with that name throws. With no
  // entry in Failures it does nothing.
  void Fail(int32_t Index) {
    auto It = Failures.find(FItemList->Get(Index)->FileName());
    if (It != Failures.end()) It->second();
  }
  std::vector<String> FNames;
};

// Every event fails the test when called; a test then assigns the ones it expects.
void MakeStrict(TZpArchive& A) {
  // Each handler takes any arguments through auto..., so one lambda shape fits every event's
  // signature.
  A.SetOnProcessItemFailure([](auto...) { ADD_FAILURE() << "unexpected OnProcessItemFailure"; });
  A.SetOnArchiveProgress([](auto...) { ADD_FAILURE() << "unexpected OnArchiveProgress"; });
  A.SetOnArchiveSaveProgress([](auto...) { ADD_FAILURE() << "unexpected OnArchiveSaveProgress"; });
  A.SetOnArchiveItemProgress([](auto...) { ADD_FAILURE() << "unexpected OnArchiveItemProgress"; });
  A.SetOnConfirmProcessItem([](auto...) { ADD_FAILURE() << "unexpected OnConfirmProcessItem"; });
  A.SetOnConfirmOverwrite([](auto...) { ADD_FAILURE() << "unexpected OnConfirmOverwrite"; });
  A.SetOnConfirmSave([](auto...) { ADD_FAILURE() << "unexpected OnConfirmSave"; });
  A.SetOnLoad([](auto...) { ADD_FAILURE() << "unexpected OnLoad"; });
  A.SetOnRequestImage([](auto...) { ADD_FAILURE() << "unexpected OnRequestImage"; });
  A.SetOnSave([](auto...) { ADD_FAILURE() << "unexpected OnSave"; });
}

// Load runs ReadArchiveDirectory, so the returned archive already holds one item per name.
std::unique_ptr<TFakeArchive> Loaded(std::vector<String> Names) {
  auto A = std::make_unique<TFakeArchive>(std::move(Names));
  A->Load();
  return A;
}

// The arguments of one OnProcessItemFailure call, with the item reduced to its file name.
struct TFailure {
  String Name;
  TZpProcessType ProcessType;
  TZpErrorClass ErrorClass;
  int32_t ErrorCode;
  bool operator==(const TFailure&) const = default;
};
void PrintTo(const TFailure& F, std::ostream* Os) {
  *Os << Narrow(F.Name) << " pt" << int(F.ProcessType) << " ec" << int(F.ErrorClass) << " code " << F.ErrorCode;
}

// Out and A are captured by reference, so both must outlive any extraction run with this handler.
// Each call also checks that the sender is this archive.
void RecordFailures(TZpArchive& A, std::vector<TFailure>& Out) {
  A.SetOnProcessItemFailure([&Out, &A](TZpArchive* Sender, TZpArchiveItem* Item, TZpProcessType Pt,
                                       TZpErrorClass Ec, int32_t Code) {
    EXPECT_EQ(Sender, &A);
    Out.push_back({Item->FileName(), Pt, Ec, Code});
  });
}

// --- Construction, loading, the progress entries. ---

TEST(ArchiveConstruction, DefaultsAndProgressRouting) {
  TFakeArchive A({u"a.txt"});
  EXPECT_EQ(A.Status(), asIdle);
  // Count is 0 before Load even though a name was given, because items are only read by Load.
  EXPECT_EQ(A.Count(), 0);
  EXPECT_EQ(A.ArchiveName(), u"fake.zip");
  EXPECT_EQ(A.Stream(), nullptr);
  EXPECT_EQ(A.Mode(), 0);
  EXPECT_TRUE(A.ExtractOptions().Empty());
  EXPECT_TRUE(A.StoreOptions().Empty());
  EXPECT_FALSE(A.SupportsEmptyFolders());
  // By default the base directory is expected to exist, to be non-empty and to have no trailing
  // backslash.
  EXPECT_FALSE(A.BaseDirectory().empty());
  EXPECT_TRUE(DirectoryExists(A.BaseDirectory()));
  EXPECT_NE(A.BaseDirectory().back(), u'\\');

  MakeStrict(A);
  int Loads = 0;
  A.SetOnLoad([&](TZpArchive* Sender) {
    EXPECT_EQ(Sender, &A);
    ++Loads;
  });
  // Load is expected to bring an invalid archive back to asIdle and to raise OnLoad exactly once.
  A.MarkInvalid();
  A.Load();
  EXPECT_EQ(Loads, 1);
  EXPECT_EQ(A.Status(), asIdle);
  ASSERT_EQ(A.Count(), 1);

  // OnProgress (what the unzip engine calls) reaches the item progress with the current item.
  std::vector<std::pair<TZpArchiveItem*, uint8_t>> Seen;
  bool AbortAnswer = false;
  // The handler checks that Abort arrives false, even though the caller passed true at the next
  // call, and then answers with AbortAnswer.
  A.SetOnArchiveItemProgress([&](TZpArchive*, TZpArchiveItem* Item, uint8_t P, bool& Abort) {
    EXPECT_FALSE(Abort) << "dispatcher presets Abort";
    Seen.push_back({Item, P});
    Abort = AbortAnswer;
  });
  bool Abort = true;
  // OnProgress returns the callable the engine uses. Abort is preset true here, and the dispatcher
  // is expected to hand back false.
  A.OnProgress()(42, Abort);
  EXPECT_FALSE(Abort);
  // 0x132 (306) reaches the handler as 0x32 (50), its low byte.
  A.DoInflateProgress(0x132);  // the low byte only
  // From here the handler answers Abort, and the deflate and inflate entries turn that answer into
  // an EZpAbortProgress exception.
  AbortAnswer = true;
  try {
    A.DoDeflateProgress(7);
    FAIL() << "no abort";
  } catch (const EZpAbortProgress& E) {
    EXPECT_EQ(E.Message(), u"Process aborted by user");
  }
  EXPECT_THROW(A.DoInflateProgress(8), EZpAbortProgress);
  // Every report has a null item, because no item is being processed.
  const std::vector<std::pair<TZpArchiveItem*, uint8_t>> Expected = {
      {nullptr, 42}, {nullptr, 0x32}, {nullptr, 7}, {nullptr, 8}};
  EXPECT_EQ(Seen, Expected);

  String Image = u"x";
  bool AbortImage = false;
  try {
    // A spanning media request throws instead of asking for an image, so the strict OnRequestImage
    // handler is never reached.
    A.DoSpanningMediaRequest(&A, 1, Image, AbortImage);
    FAIL();
  } catch (const EZpSpanningNotSupported& E) {
    EXPECT_EQ(E.ErrorCode, 29);
  }
}

TEST(ArchiveConstruction, DefaultAnswersWithoutHandlers) {
  // With no handlers set, confirmations answer true, progress reports clear Abort, and failures
  // and notifications are dropped.
  TFakeArchive A({});
  TFakeItem Item(u"x", false);
  bool Answer = false;
  A.ConfirmItemProcessing(&Item, ptExtract, Answer);
  EXPECT_TRUE(Answer);
  String Name = u"n";
  Answer = false;
  A.ConfirmOverwrite(Name, Answer);
  EXPECT_TRUE(Answer);
  EXPECT_EQ(Name, u"n");
  Answer = false;
  A.ConfirmSave(Answer);
  EXPECT_TRUE(Answer);
  // Loops over two member function pointers with the same signature. Each must clear the Abort
  // flag preset to true.
  for (auto Report : {&TZpArchive::ReportArchiveProgress, &TZpArchive::ReportArchiveSaveProgress}) {
    Answer = true;
    (A.*Report)(5, Answer);
    EXPECT_FALSE(Answer);
  }
  Answer = true;
  A.ReportItemProgress(&Item, 5, Answer);
  EXPECT_FALSE(Answer);
  A.ReportItemFailure(&Item, ptExtract, ecArchive, 4);  // dropped
  A.NotifyLoad();
  A.NotifySave();
}

TEST(ArchiveConstruction, AbstractOperationsAndFileConstruction) {
  TempDir Dir;
  // A bare TZpArchive has no format, so Load and Save are expected to throw EAbstractError.
  TZpArchive Bare(nullptr, u"bare");
  EXPECT_THROW(Bare.Load(), EAbstractError);
  EXPECT_THROW(Bare.Save(), EAbstractError);  // an empty archive is written: by the format
  // Marking needs nothing of the format; writing does.
  Bare.Add(std::make_unique<TFakeItem>(u"a", false));
  EXPECT_EQ(Bare.Count(), 1);
  EXPECT_TRUE(Bare.IsDirty());
  EXPECT_THROW(Bare.Save(), EAbstractError);

  // Constructing from a missing file name throws EFOpenError. The cast discards the temporary that
  // is never built.
  EXPECT_THROW((void)TZpArchive(Dir.Lib("missing.zip"), fmOpenRead | fmShareDenyNone), EFOpenError);
  // A two-byte file. Only its size and the open mode are checked; it is never read as a ZIP.
  std::ofstream(Dir.Path() / "some.zip") << "PK";
  TZpArchive Owned(Dir.Lib("some.zip"), fmOpenRead | fmShareDenyNone);
  ASSERT_NE(Owned.Stream(), nullptr);
  EXPECT_EQ(Owned.Stream()->Size(), 2);
  EXPECT_EQ(Owned.Mode(), fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(Owned.ArchiveName(), Dir.Lib("some.zip"));
}

TEST(ArchiveConstruction, CallerStreamStaysTheCallers) {
  TMemoryStream Stream;
  Stream.WriteBuffer("xyz", 3);
  { TZpArchive A(&Stream, u"mem"); }
  EXPECT_EQ(Stream.Size(), 3);  // still alive and usable
}

// --- Tagging. ---

TEST(ArchiveTagging, MasksAccumulateAndClear) {
  auto A = Loaded({u"exe/app.cfg", u"exe/readme.txt", u"notes.txt", u"data.bin"});
  // One character per item in index order, '1' for tagged.
  auto Tags = [&] {
    std::string S;
    for (int32_t I = 0; I < A->Count(); ++I) S += A->ItemList()->Get(I)->Tagged() ? '1' : '0';
    return S;
  };
  // "*.cfg" matches "exe/app.cfg" despite its folder part.
  A->TagItems(u"*.cfg");
  EXPECT_EQ(Tags(), "1000");
  // Tagging adds to earlier tags: "1000" becomes "1110".
  A->TagItems(u"*.txt");
  EXPECT_EQ(Tags(), "1110");
  A->UnTagItems(u"exe/*.*");
  EXPECT_EQ(Tags(), "0010");
  // ";" separates masks: this tags data.bin and re-tags app.cfg, giving "1011".
  A->TagItems(u"*.bin;*.cfg");
  EXPECT_EQ(Tags(), "1011");
  A->ClearTags();
  EXPECT_EQ(Tags(), "0000");
  A->TagItems(u"*.*");
  EXPECT_EQ(Tags(), "1111");
  // Tagging needs no valid archive.
  A->MarkInvalid();
  A->UnTagItems(u"*.*");
  EXPECT_EQ(Tags(), "0000");
}

// --- The test loop. ---

TEST(ArchiveTestLoop, ProgressAfterEveryPositionTaggedOrNot) {
  auto A = Loaded({u"a", u"b", u"c"});
  MakeStrict(*A);
  std::vector<uint8_t> Values;
  A->SetOnArchiveProgress([&](TZpArchive*, uint8_t P, bool& Abort) {
    EXPECT_FALSE(Abort);
    Values.push_back(P);
  });
  // Nothing is tagged, yet a report follows every position: 1/3, 2/3 and 3/3 give 33, 66 and 100
  // in whole percent, and a final 100 follows.
  A->TestTaggedItems();
  EXPECT_EQ(Values, (std::vector<uint8_t>{33, 66, 100, 100}));
  EXPECT_TRUE(A->Calls.empty());

  // Tests are neither confirmed nor logged (the strict confirm handler would fail).
  A->ItemList()->Get(0)->SetTagged(true);
  A->ItemList()->Get(2)->SetTagged(true);
  Values.clear();
  A->TestTaggedItems();
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"test", 0, {}}, {"test", 2, {}}}));
  // CurrentItem is left at the last item tested.
  EXPECT_EQ(A->CurrentItem(), A->ItemList()->Get(2));
}

// An empty archive fires no event at all, not even a final progress report.
TEST(ArchiveTestLoop, EmptyArchiveReportsNothing) {
  auto A = Loaded({});
  MakeStrict(*A);
  A->TestTaggedItems();
  A->ExtractFiles(u"*.*");
  A->ExtractTaggedItems();
}

TEST(ArchiveTestLoop, FailureLeavesTheLoopUnchanged) {
  auto A = Loaded({u"a", u"b", u"c"});
  MakeStrict(*A);
  A->SetOnArchiveProgress([](auto...) {});
  A->TagItems(u"*.*");
  // The test call for "b" throws. TestTaggedItems lets the exception escape: the strict failure
  // handler proves nothing is reported, and "c" is never tested.
  A->Failures[u"b"] = [] { throw EZpZipInvalidPassword(); };
  EXPECT_THROW(A->TestTaggedItems(), EZpZipInvalidPassword);
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"test", 0, {}}, {"test", 1, {}}}));
}

// The whole-archive masks select every entry, and no entry they select is passed over: an empty
// name fails its entry's extraction, named by its index (a caller's own target still extracts it),
// while the test loop tests it as any other entry, a test needing no target; a folder name that
// leaves no name part is reached.
TEST(ArchiveLoops, EntriesWithoutANameAreReportedNotPassedOver) {
  TempDir Dir;
  // "dir//" ends in "/", so it is a folder item.
  auto A = Loaded({u"a.txt", u"", u"dir//"});
  std::vector<TFailure> Failures;
  RecordFailures(*A, Failures);
  A->SetBaseDirectory(Dir.Lib());
  A->SetExtractOptions({eoCreateDirs, eoRestorePath});
  A->ExtractFiles(u"*.*");
  EXPECT_EQ(Failures, (std::vector<TFailure>{{u"", ptExtract, ecArchive, zeEmptyEntryName}}));
  // The empty-named item at index 1 never reaches the procedure. It is reported once with its
  // empty name, and the folder item's target keeps its trailing separator.
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 0, Dir.Lib() + u"\\a.txt"}, {"extract", 2, Dir.Lib() + u"\\dir\\"}}));

  A->Calls.clear();
  // The mask "*" tags every item, the empty-named one included.
  A->TagItems(u"*");
  A->TestTaggedItems();
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"test", 0, {}}, {"test", 1, {}}, {"test", 2, {}}}));

  A->Calls.clear();
  // With an explicit target the empty-named item is extracted, and no new failure is added.
  A->ExtractAt(1, Dir.Lib("named.txt"));
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 1, Dir.Lib("named.txt")}}));
  EXPECT_EQ(Failures.size(), 1u);
}

// A folder of one entry's path that cannot be made (a file of that name stands there, as when an
// archive holds a link entry, written as a file, and then an entry below it) fails that entry
// only; the next entries are still extracted.
TEST(ArchiveLoops, AFolderThatCannotBeMadeFailsItsEntryOnly) {
  TempDir Dir;
  // "tmp" has no trailing "/", so WriteFiles writes it as a file. That file stops the folder for
  // "tmp/moo" from being made.
  auto A = Loaded({u"tmp", u"tmp/moo", u"next.txt"});
  std::vector<TFailure> Failures;
  RecordFailures(*A, Failures);
  A->WriteFiles = true;
  A->SetBaseDirectory(Dir.Lib());
  A->SetExtractOptions({eoCreateDirs, eoRestorePath});
  A->ExtractFiles(u"*.*");
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0].Name, u"tmp/moo");
  EXPECT_EQ(Failures[0].ErrorClass, ecInOutError);
  // Only a nonzero code is checked, not a particular value.
  EXPECT_NE(Failures[0].ErrorCode, 0);
  // Index 1 is absent because its folder could not be made. Index 2 still runs after that failure.
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 0, Dir.Lib("tmp")}, {"extract", 2, Dir.Lib("next.txt")}}));
  EXPECT_TRUE(fs::is_regular_file(Dir.Path() / "next.txt"));
}

TEST(ArchiveLoops, AbortFromArchiveProgressAndInvalidStatus) {
  // Loop 0 runs the test loop, loop 1 ExtractFiles and loop 2 ExtractTaggedItems. All three must
  // abort and refuse an invalid archive in the same way.
  for (int Loop = 0; Loop < 3; ++Loop) {
    SCOPED_TRACE(Loop);
    TempDir Dir;
    auto A = Loaded({u"a", u"b", u"c"});
    A->SetBaseDirectory(Dir.Lib());
    A->TagItems(u"*.*");
    std::vector<uint8_t> Values;
    A->SetOnArchiveProgress([&](TZpArchive*, uint8_t P, bool& Abort) {
      Values.push_back(P);
      // Abort is answered on the second report (66), which comes after the second item's call. Two
      // calls and an EZpUserAbort show that the loop stops before the third item.
      Abort = Values.size() == 2;
    });
    auto Run = [&] {
      if (Loop == 0) A->TestTaggedItems();
      if (Loop == 1) A->ExtractFiles(u"*.*");
      if (Loop == 2) A->ExtractTaggedItems();
    };
    try {
      Run();
      FAIL() << "no abort";
    } catch (const EZpUserAbort& E) {
      EXPECT_EQ(E.ErrorCode, 9);
      EXPECT_EQ(E.Message(), u"Process aborted by user");
    }
    EXPECT_EQ(Values, (std::vector<uint8_t>{33, 66}));
    EXPECT_EQ(A->Calls.size(), 2u);

    // After MarkInvalid every entry point throws EZpNoArchive before calling any procedure, so
    // Calls stays at 2.
    A->MarkInvalid();
    try {
      Run();
      FAIL() << "ran on an invalid archive";
    } catch (const EZpNoArchive& E) {
      EXPECT_EQ(E.ErrorCode, 23);
      EXPECT_EQ(E.Message(), u"Archive does not exist - Filename is blank");
    }
    EXPECT_THROW(A->ExtractAt(0, u""), EZpNoArchive);
    TMemoryStream Out;
    EXPECT_THROW(A->ExtractToStream(u"a", Out), EZpNoArchive);
    EXPECT_EQ(A->Calls.size(), 2u);
  }
}

// --- Target paths. ---

struct TPathCase {
  const char* Name;
  TZpExtractOptions Options;
  // Whether the folder "docs" is made under the base before extracting.
  bool DocsExists;
  bool TaggedLoop;                   // ExtractTaggedItems instead of ExtractFiles("*.*")
  std::vector<std::string> Confirms;  // stored names confirmed, in order
  std::vector<TCall> Calls;           // targets relative to the base ("" stands for the base)
  // Whether the run is expected to throw EZpNoSuchDirectory.
  bool NoSuchDirectory;
};

TEST(ArchiveTargetPaths, EveryOptionCombination) {
  // Traces of the cases below. With both options, the folder item goes to "docs" and the file to
  // "docs\a.txt". With eoCreateDirs alone, the folder is confirmed but not extracted, and the file
  // lands in the base. With no options, ExtractFiles does not even confirm the folder. With
  // eoRestorePath alone and no folder, the file is confirmed and then EZpNoSuchDirectory is
  // thrown. The tagged loop confirms the folder and then skips it.
  const TPathCase Cases[] = {
      {"both", {eoCreateDirs, eoRestorePath}, false, false, {"docs/", "docs/a.txt"},
       {{"extract", 0, u"docs"}, {"extract", 1, u"docs\\a.txt"}}, false},
      {"create dirs only", {eoCreateDirs}, false, false, {"docs/", "docs/a.txt"}, {{"extract", 1, u"a.txt"}}, false},
      {"none", {}, false, false, {"docs/a.txt"}, {{"extract", 1, u"a.txt"}}, false},
      {"restore path, folder missing", {eoRestorePath}, false, false, {"docs/a.txt"}, {}, true},
      {"restore path, folder there", {eoRestorePath}, true, false, {"docs/a.txt"},
       {{"extract", 1, u"docs\\a.txt"}}, false},
      {"tagged, restore path: folder confirmed then skipped", {eoRestorePath}, true, true, {"docs/", "docs/a.txt"},
       {{"extract", 1, u"docs\\a.txt"}}, false},
      {"tagged, none", {}, false, true, {"docs/", "docs/a.txt"}, {{"extract", 1, u"a.txt"}}, false},
  };
  for (const TPathCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    if (C.DocsExists) fs::create_directory(Dir.Path() / "docs");
    auto A = Loaded({u"docs/", u"docs/a.txt"});
    MakeStrict(*A);
    A->SetOnArchiveProgress([](auto...) {});
    std::vector<std::string> Confirms;
    A->SetOnConfirmProcessItem([&](TZpArchive*, TZpArchiveItem* Item, TZpProcessType Pt, bool& Confirm) {
      EXPECT_EQ(Pt, ptExtract);
      // Confirm arrives preset to true.
      EXPECT_TRUE(Confirm);
      Confirms.push_back(Narrow(Item->FileName()));
    });
    A->SetBaseDirectory(Dir.Lib());
    A->SetExtractOptions(C.Options);
    A->TagItems(u"*.*");
    try {
      if (C.TaggedLoop)
        A->ExtractTaggedItems();
      else
        A->ExtractFiles(u"*.*");
      EXPECT_FALSE(C.NoSuchDirectory);
    } catch (const EZpNoSuchDirectory& E) {
      EXPECT_TRUE(C.NoSuchDirectory);
      EXPECT_EQ(E.ErrorCode, 15);
      EXPECT_EQ(E.Message(), u"Directory does not exist");
    }
    EXPECT_EQ(Confirms, C.Confirms);
    std::vector<TCall> Expected;
    for (TCall Call : C.Calls) {
      // An empty relative target stands for the base itself. Any other target is joined to the
      // base with one backslash.
      Call.Target = Call.Target.empty() ? Dir.Lib() : Dir.Lib() + u"\\" + Call.Target;
      Expected.push_back(Call);
    }
    EXPECT_EQ(A->Calls, Expected);
    // Only the parent of a folder item is made here; the folder itself is the procedure's.
    if (C.Options == TZpExtractOptions{eoCreateDirs, eoRestorePath}) {
      EXPECT_TRUE(fs::is_directory(Dir.Path() / "docs"));
    }
  }
}

TEST(ArchiveTargetPaths, NewNamesEmptyBaseAndNestedFolders) {
  TempDir Dir;
  auto A = Loaded({u"a/b/c.txt", u"x.txt"});
  A->SetBaseDirectory(Dir.Lib());
  A->SetExtractOptions({eoCreateDirs, eoRestorePath});
  // An empty name means the stored name. With both options the parents "a" and "b" are made under
  // the base first.
  A->ExtractAt(0, u"");
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "a" / "b"));
  // A caller's name: relative ones go under the base, an absolute one is taken as it stands.
  A->ExtractAt(1, u"renamed.txt");
  const String Absolute = Dir.Lib("elsewhere") + u"\\y.txt";
  fs::create_directory(Dir.Path() / "elsewhere");
  A->ExtractAt(1, Absolute);
  // Extracting by item with an empty name puts the stored name under the base.
  A->Extract(A->ItemList()->Get(1), u"");
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 0, Dir.Lib() + u"\\a\\b\\c.txt"},
                                          {"extract", 1, Dir.Lib() + u"\\renamed.txt"},
                                          {"extract", 1, Absolute},
                                          {"extract", 1, Dir.Lib() + u"\\x.txt"}}));

  // An empty base leaves the stored path relative (to the current folder).
  A->SetBaseDirectory(u"");
  String UseName;
  A->SetExtractOptions({});
  // With no options, only the last part of "a/b/c.txt" is kept, and an empty base leaves "c.txt"
  // relative.
  ASSERT_TRUE(A->PrepareExtractPath(A->ItemList()->Get(0), u"", UseName));
  EXPECT_EQ(UseName, u"c.txt");
}

// The join refuses what the host takes in no path: control characters on every host, and on
// Windows '"', '<', '>', '|' too, which a POSIX file name takes; wildcards are left to the file
// system. A target the caller gives is refused so, as the invalid argument it is (an entry's own
// name fails its entry alone: UnzipItemPeers.NamesNoFileCanHaveFailTheirEntryOnly).
TEST(ArchiveTargetPaths, InvalidCharactersInAPath) {
  // Wildcards pass through unchanged. A root base such as "C:\" gets no second separator, and an
  // empty base returns the name alone.
  EXPECT_EQ(CombinePath(u"C:\\base", u"a*?.txt"), u"C:\\base\\a*?.txt");
  EXPECT_EQ(CombinePath(u"C:\\", u"a.txt"), u"C:\\a.txt");
  EXPECT_EQ(CombinePath(u"", u"a.txt"), u"a.txt");
  // A name starting with a backslash is returned as it stands, and the base is dropped.
  EXPECT_EQ(CombinePath(u"C:\\base", u"\\a.txt"), u"\\a.txt");
  // A control character in the base is refused, not only one in the name.
  EXPECT_THROW(CombinePath(u"C:\\ba\tse", u"a.txt"), EInOutArgumentException);
  EXPECT_THROW(CombinePath(u"C:\\base", u"a\x1F.txt"), EInOutArgumentException);
  for (const char16_t* Name : {u"a|b.txt", u"a\"b.txt", u"a<b.txt", u"a>b.txt"}) {
    if (test::WindowsHost) {
      EXPECT_THROW(CombinePath(u"C:\\base", Name), EInOutArgumentException);
    } else {
      EXPECT_EQ(CombinePath(u"C:\\base", Name), u"C:\\base\\" + String(Name));
    }
  }
  TempDir Dir;
  auto A = Loaded({u"good.txt"});
  A->SetBaseDirectory(Dir.Lib());
  // A relative target is joined under the base directory.
  if (test::WindowsHost) {
    // The target is refused before the procedure runs, so no call is recorded.
    EXPECT_THROW(A->ExtractAt(0, u"caller|named.txt"), EInOutArgumentException);
    EXPECT_TRUE(A->Calls.empty());
  } else {
    A->ExtractAt(0, u"caller|named.txt");
    EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 0, Dir.Lib("caller|named.txt")}}));
  }
}

TEST(ArchiveTargetPaths, OverwriteConfirmation) {
  TempDir Dir;
  std::ofstream(Dir.Path() / "a.txt") << "old";
  std::ofstream(Dir.Path() / "b.txt") << "old";
  std::ofstream(Dir.Path() / "c.txt") << "old";
  std::ofstream(Dir.Path() / "d.txt") << "old";
  auto A = Loaded({u"a.txt", u"b.txt", u"c.txt", u"d.txt", u"new.txt"});
  MakeStrict(*A);
  A->SetOnArchiveProgress([](auto...) {});
  A->SetOnConfirmProcessItem([](auto...) {});
  std::vector<TFailure> Failures;
  RecordFailures(*A, Failures);
  A->SetBaseDirectory(Dir.Lib());
  A->SetExtractOptions({eoCreateDirs, eoRestorePath});
  std::vector<String> Asked;
  // The handler vetoes b, renames c inside the base, and renames d to a path that climbs out of
  // the base.
  A->SetOnConfirmOverwrite([&](String& Name, bool& Confirm) {
    EXPECT_TRUE(Confirm);
    Asked.push_back(Name);
    if (Name.ends_with(u"b.txt")) Confirm = false;
    if (Name.ends_with(u"c.txt")) Name = Dir.Lib() + u"\\c2.txt";
    if (Name.ends_with(u"d.txt")) Name = Dir.Lib() + u"\\..\\escaped.txt";  // must not be honoured
  });
  A->ExtractFiles(u"*.*");
  // Only the four existing files are asked about; "new.txt" is never asked.
  EXPECT_EQ(Asked, (std::vector<String>{Dir.Lib() + u"\\a.txt", Dir.Lib() + u"\\b.txt", Dir.Lib() + u"\\c.txt",
                                        Dir.Lib() + u"\\d.txt"}));
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 0, Dir.Lib() + u"\\a.txt"},
                                          {"extract", 2, Dir.Lib() + u"\\c2.txt"},
                                          {"extract", 4, Dir.Lib() + u"\\new.txt"}}));
  // d's renamed target fails d with zeUnsafePath and is not extracted. The vetoed b is skipped
  // without a failure.
  EXPECT_EQ(Failures, (std::vector<TFailure>{{u"d.txt", ptExtract, ecArchive, zeUnsafePath}}));

  // Without a handler an existing file is overwritten.
  auto B = Loaded({u"a.txt"});
  B->SetBaseDirectory(Dir.Lib());
  B->WriteFiles = true;
  B->ExtractFiles(u"*.*");
  EXPECT_EQ(test::ReadFileBytes(Dir.Path() / "a.txt"), "data of a.txt");
}

// --- Failure capture. ---

TEST(ArchiveFailures, ExceptionClassesBecomeErrorClassAndCode) {
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    TZpErrorClass ErrorClass;
    int32_t ErrorCode;
  };
  // Expected mapping: ZIP exceptions give ecArchive with their own codes, and a plain EZpException
  // gives ecArchive with code 0. EInOutError keeps the code it was raised with (112). Stream read,
  // open and create errors get their own classes, and anything else gives ecOther.
  const TCase Cases[] = {
      {"wrong password", [] { throw EZpZipInvalidPassword(); }, ecArchive, 4},
      {"unsupported method", [] { throw EZpZipInvalidMethod(); }, ecArchive, 2},
      {"bad CRC", [] { throw EZpZipBadCRC(); }, ecArchive, 19},
      {"plain archive message", [] { throw EZpException(u"Path not found"); }, ecArchive, 0},
      {"in/out", [] { throw EInOutError(u"disk full", 112); }, ecInOutError, 112},
      {"filer", [] { throw EReadError(SReadError); }, ecFilerError, 0},
      {"open", [] { throw EFOpenError(u"cannot open"); }, ecFileOpenError, 0},
      {"create", [] { throw EFCreateError(u"cannot create"); }, ecFileCreateError, 0},
      {"decoder abort", [] { throw EZpAbortProgress(u"Process aborted by user"); }, ecOther, 0},
      {"assertion", [] { throw EAssertionFailed(u"X.Y: broken"); }, ecOther, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    auto A = Loaded({u"first.txt", u"bad.txt", u"last.txt"});
    MakeStrict(*A);
    A->SetOnArchiveProgress([](auto...) {});
    A->SetOnConfirmProcessItem([](auto...) {});
    std::vector<TFailure> Failures;
    RecordFailures(*A, Failures);
    A->SetBaseDirectory(Dir.Lib());
    A->Failures[u"bad.txt"] = C.Raise;
    A->ExtractFiles(u"*.*");
    // A captured failure does not stop the loop: all three items are called.
    EXPECT_EQ(A->Calls.size(), 3u);
    EXPECT_EQ(Failures, (std::vector<TFailure>{{u"bad.txt", ptExtract, C.ErrorClass, C.ErrorCode}}));

    // The same capture in ExtractToStream.
    Failures.clear();
    TMemoryStream Out;
    // ExtractToStream reports the same failure through the event instead of throwing.
    A->ExtractToStream(u"bad.txt", Out);
    EXPECT_EQ(Failures, (std::vector<TFailure>{{u"bad.txt", ptExtract, C.ErrorClass, C.ErrorCode}}));
  }
}

TEST(ArchiveFailures, WithoutHandlerFailuresLeaveNoTrace) {
  TempDir Dir;
  auto A = Loaded({u"bad.txt", u"good.txt"});
  A->SetBaseDirectory(Dir.Lib());
  A->Failures[u"bad.txt"] = [] { throw EZpZipInvalidPassword(); };
  // With no failure handler the exception is swallowed, nothing escapes, and the loop goes on to
  // good.txt.
  A->ExtractFiles(u"*.*");
  EXPECT_EQ(A->Calls.size(), 2u);
}

TEST(ArchiveFailures, ItemAbortInvalidatesAndTheNextItemLeavesTheLoop) {
  TempDir Dir;
  auto A = Loaded({u"a", u"b", u"c"});
  std::vector<TFailure> Failures;
  RecordFailures(*A, Failures);
  std::vector<uint8_t> Values;
  A->SetOnArchiveProgress([&](TZpArchive*, uint8_t P, bool&) { Values.push_back(P); });
  A->SetBaseDirectory(Dir.Lib());
  // What the unzip engine does when the item progress answers Abort.
  A->Failures[u"a"] = [&] {
    A->MarkInvalid();
    throw EZpUserAbort();
  };
  // The EZpUserAbort of "a" is reported as a failure with code 9. The next item's step then finds
  // the archive invalid and throws EZpNoArchive, after only the first progress report (33).
  EXPECT_THROW(A->ExtractFiles(u"*.*"), EZpNoArchive);
  EXPECT_EQ(Failures, (std::vector<TFailure>{{u"a", ptExtract, ecArchive, 9}}));
  EXPECT_EQ(Values, (std::vector<uint8_t>{33}));
  EXPECT_EQ(A->Calls.size(), 1u);

  // When the aborted item is the last, the loop ends normally.
  auto B = Loaded({u"a", u"z"});
  B->SetBaseDirectory(Dir.Lib());
  B->Failures[u"z"] = [&] {
    B->MarkInvalid();
    throw EZpUserAbort();
  };
  // No item follows "z", so nothing checks validity again and no exception escapes.
  B->ExtractFiles(u"*.*");
  EXPECT_EQ(B->Calls.size(), 2u);
}

TEST(ArchiveExtractToStream, LookUpConfirmationAndExclusion) {
  auto A = Loaded({u"exe/app.cfg", u"exe/readme.txt", u"docs/a.txt"});
  MakeStrict(*A);
  TMemoryStream Out;
  A->ExtractToStream(u"nothing.txt", Out);  // no event, no exception
  EXPECT_TRUE(A->Calls.empty());

  bool Veto = true;
  A->SetOnConfirmProcessItem([&](TZpArchive*, TZpArchiveItem*, TZpProcessType Pt, bool& Confirm) {
    EXPECT_EQ(Pt, ptExtract);
    Confirm = !Veto;
  });
  // The name lookup ignores case. The item is found, but the veto keeps the procedure from being
  // called.
  A->ExtractToStream(u"EXE/APP.CFG", Out);
  EXPECT_TRUE(A->Calls.empty());
  Veto = false;
  A->ExtractToStream(u"EXE/APP.CFG", Out);
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"stream", 0, {}}}));
  EXPECT_EQ(Out.Size(), 3);
  EXPECT_EQ(A->CurrentItem(), A->ItemList()->Get(0));

  // Exclusion masks, and a vetoed item that is simply skipped.
  TempDir Dir;
  A->Calls.clear();
  A->SetOnArchiveProgress([](auto...) {});
  A->SetBaseDirectory(Dir.Lib());
  A->SetOnConfirmProcessItem([](TZpArchive*, TZpArchiveItem* Item, TZpProcessType, bool& Confirm) {
    Confirm = Item->FileName() != u"docs/a.txt";
  });
  // Include "*.*" minus exclude "*.txt" leaves only app.cfg. With no options the folder part is
  // dropped, so the target is base\app.cfg.
  A->ExtractFilesEx(u"*.*", u"*.txt");
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 0, Dir.Lib() + u"\\app.cfg"}}));
  A->Calls.clear();
  // An empty exclusion excludes nothing. docs/a.txt is vetoed by the handler and readme.txt is
  // extracted.
  A->ExtractFilesEx(u"*.txt", u"");
  EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 1, Dir.Lib() + u"\\readme.txt"}}));
}

// --- Base directory. ---

TEST(ArchiveBaseDirectory, NormalisationAndMissingFolders) {
  TempDir Dir;
  TFakeArchive A({});
  const String Base = Dir.Lib();
  A.SetBaseDirectory(Base + u"\\");
  EXPECT_EQ(A.BaseDirectory(), Base);
  A.SetBaseDirectory(Base + u"\\\\");  // one separator only is dropped
  EXPECT_EQ(A.BaseDirectory(), Base + u"\\");
  A.SetBaseDirectory(Base);
  try {
    // A missing folder throws and leaves the previous base in place.
    A.SetBaseDirectory(Base + u"\\missing");
    FAIL();
  } catch (const EZpNoSuchDirectory& E) {
    EXPECT_EQ(E.ErrorCode, 15);
  }
  EXPECT_EQ(A.BaseDirectory(), Base);
  // An empty base is accepted without a folder check.
  A.SetBaseDirectory(u"");
  EXPECT_EQ(A.BaseDirectory(), u"");
  // A lone backslash is kept, not trimmed to an empty string.
  A.SetBaseDirectory(u"\\");
  EXPECT_EQ(A.BaseDirectory(), u"\\");
#ifdef _WIN32
  A.SetBaseDirectory(u"C:\\");
  EXPECT_EQ(A.BaseDirectory(), u"C:\\");
#endif
}

// --- Log. ---

std::u16string ReadUtf16Le(const fs::path& Path, bool& Bom) {
  // Pairs bytes little-endian into UTF-16 units. An odd trailing byte is dropped and flagged by
  // the size check, and Bom reports whether the first unit is U+FEFF.
  const std::string Bytes = test::ReadFileBytes(Path);
  std::u16string Text;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2)
    Text.push_back(static_cast<char16_t>(static_cast<uint8_t>(Bytes[I]) | (static_cast<uint8_t>(Bytes[I + 1]) << 8)));
  Bom = !Text.empty() && Text.front() == 0xFEFF;
  EXPECT_EQ(Bytes.size() % 2, 0u);
  return Text;
}

TEST(ArchiveLog, LinesOfConfirmedExtractions) {
  TempDir Dir;
  // The old text must be gone, so the log file is expected to be created anew, not appended to.
  std::ofstream(Dir.Path() / "log.txt") << "old content that must go away";
  auto A = Loaded({u"exe/app.cfg", u"vetoed.txt", u"docs/"});
  A->SetBaseDirectory(Dir.Lib());
  A->SetOnConfirmProcessItem([](TZpArchive*, TZpArchiveItem* Item, TZpProcessType, bool& Confirm) {
    Confirm = Item->FileName() != u"vetoed.txt";
  });
  A->SetLogFile(Dir.Lib("log.txt"));
  A->SetLogging(true);
  A->SetExtractOptions({eoCreateDirs});
  A->ExtractFiles(u"*.*");  // the folder is confirmed and logged, then skipped
  A->TagItems(u"*.*");
  A->TestTaggedItems();  // tests are not logged
  A->SetLogging(false);
  A->ExtractFiles(u"*.*");  // closed: nothing more

  // Bom is preset true, so the later EXPECT_FALSE proves the reader cleared it.
  bool Bom = true;
  const std::u16string Text = ReadUtf16Le(Dir.Path() / "log.txt", Bom);
  EXPECT_FALSE(Bom);
  const std::string Narrowed = Narrow(Text);
  // Each line: name, action word, "yyyy-mm-dd hh:nn:ss", CR LF.
  std::vector<std::string> Entries;
  size_t Start = 0;
  while (Start < Narrowed.size()) {
    const size_t End = Narrowed.find("\r\n", Start);
    ASSERT_NE(End, std::string::npos) << "line without CR LF";
    const std::string LineText = Narrowed.substr(Start, End - Start);
    Start = End + 2;
    ASSERT_GE(LineText.size(), 19u);
    // The last 19 characters of each line must form the time stamp.
    const std::string Stamp = LineText.substr(LineText.size() - 19);
    for (size_t I = 0; I < Stamp.size(); ++I) {
      // Each '0' of the pattern accepts any digit; the other characters must match exactly.
      const char Want = std::string_view("0000-00-00 00:00:00")[I];
      if (Want == '0') {
        EXPECT_TRUE(Stamp[I] >= '0' && Stamp[I] <= '9') << Stamp;
      } else {
        EXPECT_EQ(Stamp[I], Want) << Stamp;
      }
    }
    std::string Head = LineText.substr(0, LineText.size() - 19);
    // Marks where the name ends before the action word, so that "fake.zip logging " becomes
    // "fake.zip| logging ".
    for (const std::string Word : {" logging ", " extracted "})
      if (Head.ends_with(Word)) Head = Head.substr(0, Head.size() - Word.size()) + "|" + Word;
    Entries.push_back(Head);
  }
  // The first line names the archive when logging starts. vetoed.txt never appears, and "docs/"
  // appears though it is skipped.
  EXPECT_EQ(Entries, (std::vector<std::string>{"fake.zip| logging ", "exe/app.cfg| extracted ", "docs/| extracted "}));
}

TEST(ArchiveLog, UncreatableLogFile) {
  TempDir Dir;
  auto A = Loaded({u"a.txt"});
  A->SetBaseDirectory(Dir.Lib());
  A->SetLogFile(Dir.Lib("missing") + u"\\log.txt");
  try {
    // The folder "missing" does not exist yet, so creating the log fails with error code 0.
    A->SetLogging(true);
    FAIL();
  } catch (const EZpException& E) {
    EXPECT_EQ(E.Message(), u"Error creating Log File");
    EXPECT_EQ(E.ErrorCode, 0);
  }
  // The flag stays set even though no log stream could be made.
  EXPECT_TRUE(A->Logging());
  fs::create_directory(Dir.Path() / "missing");
  A->ExtractFiles(u"*.*");  // no log stream: nothing written, nothing raised
  EXPECT_FALSE(fs::exists(Dir.Path() / "missing" / "log.txt"));
  // ZpLogText gives these texts for two of the process types; note the surrounding spaces of the
  // action word.
  EXPECT_EQ(ZpLogText(LogTextOf(ptFoundUnhandled)), u"Unhandled Entity");
  EXPECT_EQ(ZpLogText(LogTextOf(ptReplace)), u" replaced ");
}

// --- Containment under the base directory. ---

// Every file or folder under Root that lies outside Base.
std::vector<std::string> OutsideOf(const fs::path& Root, const fs::path& Base) {
  std::vector<std::string> Result;
  for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
    // Outside means the path relative to Base is empty or starts with "..". For example, Root/x
    // relative to Root/base is "../x".
    const fs::path Rel = fs::relative(Entry.path(), Base);
    if (Rel.empty() || *Rel.begin() == "..") Result.push_back(Entry.path().string());
  }
  return Result;
}

TEST(ArchivePathSafety, HostileNamesAreRefusedAndTheNextEntryExtracted) {
  struct TCase {
    const char* Label;
    String Name;
  };
  const TCase Cases[] = {
      {"dotdot", u"../x"},
      {"nested dotdot", u"a/../../x"},
      {"slash root", u"/x"},
      {"backslash root", u"\\x"},
      {"drive relative", u"C:x"},
      {"drive absolute", u"C:\\x"},
      {"drive slash", u"C:/x"},
      {"UNC", u"\\\\srv\\s\\x"},
      {"device prefix", u"\\\\?\\C:\\x"},
      {"backslash dotdot", u"a\\..\\..\\x"},
      {"trailing dotdot", u"a/.."},
      {"dotdot with blank", u"a/.. /x"},
      {"three dots", u"a/.../x"},
      {"stream colon", u"a.txt:evil"},
      {"NUL", String(u"a\0b.txt", 7)},
      {"mixed", u"a/..\\../x"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    fs::create_directory(Dir.Path() / "base");
    // Each hostile name is loaded alone, followed by "next.txt", to show that the loop continues
    // after the refusal.
    auto A = Loaded({C.Name, u"next.txt"});
    MakeStrict(*A);
    A->SetOnArchiveProgress([](auto...) {});
    A->SetOnConfirmProcessItem([](auto...) {});
    std::vector<TFailure> Failures;
    RecordFailures(*A, Failures);
    A->WriteFiles = true;
    A->SetBaseDirectory(Dir.Lib("base"));
    // Both options are set, so the stored path, and any climb in it, is actually used.
    A->SetExtractOptions({eoCreateDirs, eoRestorePath});
    A->ExtractFiles(u"*.*");
    EXPECT_EQ(Failures, (std::vector<TFailure>{{C.Name, ptExtract, ecArchive, zeUnsafePath}}));
    EXPECT_EQ(A->Calls, (std::vector<TCall>{{"extract", 1, Dir.Lib("base") + u"\\next.txt"}}));
    EXPECT_TRUE(fs::exists(Dir.Path() / "base" / "next.txt"));
    // Nothing may be written anywhere under the temporary folder outside "base".
    EXPECT_EQ(OutsideOf(Dir.Path(), Dir.Path() / "base"), std::vector<std::string>{});
  }
}

TEST(ArchivePathSafety, RefusalNamesTheEntry) {
  TempDir Dir;
  // The second name holds a NUL unit.
  auto A = Loaded({u"a/../../evil.txt", String(u"n\0ul", 4)});
  A->SetBaseDirectory(Dir.Lib());
  A->SetExtractOptions({eoRestorePath});
  String UseName;
  try {
    A->PrepareExtractPath(A->ItemList()->Get(0), u"", UseName);
    FAIL();
  } catch (const EZpUnsafePath& E) {
    EXPECT_EQ(E.ErrorCode, zeUnsafePath);
    EXPECT_EQ(E.Message(), u"Unsafe entry name - the target path leaves the base directory: a/../../evil.txt");
    // EZpUnsafePath is also an EZpException, so handlers for archive errors catch it too.
    EXPECT_NE(dynamic_cast<const EZpException*>(&E), nullptr);
  }
  try {
    A->PrepareExtractPath(A->ItemList()->Get(1), u"", UseName);
    FAIL();
  } catch (const EZpUnsafePath& E) {
    // The NUL of the entry name shows as "?" in the message.
    EXPECT_EQ(E.Message(), u"Unsafe entry name - the target path leaves the base directory: n?ul");
  }
}

TEST(ArchivePathSafety, HarmlessNamesStayInside) {
  TempDir Dir;
  fs::create_directory(Dir.Path() / "base");
  // Overlong UTF-8 forms of "." and "/" decode to U+FFFD, never to a separator or a dot.
  const String Overlong = Utf8ToString("\xC0\xAE\xC0\xAE\xC0\xAFx.txt");
  const String Overlong3 = Utf8ToString("a\xE0\x80\xAE\xE0\x80\xAE\xE0\x80\xAFy.txt");
  // The only '.' is the one of ".txt", so none of the overlong bytes decoded to a dot.
  ASSERT_EQ(Overlong.find(u'.'), Overlong.size() - 4);
  auto A = Loaded({Overlong, Overlong3, u"./dot.txt", u"a/./b.txt", u"..name.txt", u"x..y.txt"});
  std::vector<TFailure> Failures;
  RecordFailures(*A, Failures);
  A->WriteFiles = true;
  A->SetBaseDirectory(Dir.Lib("base"));
  A->SetExtractOptions({eoCreateDirs, eoRestorePath});
  A->ExtractFiles(u"*.*");
  EXPECT_EQ(Failures, std::vector<TFailure>{});
  EXPECT_EQ(A->Calls.size(), 6u);
  EXPECT_TRUE(fs::exists(Dir.Path() / "base" / "a" / "b.txt"));
  // "..name.txt" is an ordinary name, not a climb, and is written inside the base.
  EXPECT_TRUE(fs::exists(Dir.Path() / "base" / "..name.txt"));
  EXPECT_EQ(OutsideOf(Dir.Path(), Dir.Path() / "base"), std::vector<std::string>{});

  // Without eoRestorePath only the last name part is used, which cannot climb.
  auto B = Loaded({u"../../up.txt", u"C:\\drive.txt"});
  // The same Failures vector is reused; it is still empty from the check above.
  RecordFailures(*B, Failures);
  B->WriteFiles = true;
  B->SetBaseDirectory(Dir.Lib("base"));
  B->ExtractFiles(u"*.*");
  EXPECT_EQ(Failures, std::vector<TFailure>{});
  // Only the last part is kept, "up.txt" and "drive.txt", so both "/" and "\" count as separators
  // here.
  EXPECT_TRUE(fs::exists(Dir.Path() / "base" / "up.txt"));
  EXPECT_TRUE(fs::exists(Dir.Path() / "base" / "drive.txt"));
  EXPECT_EQ(OutsideOf(Dir.Path(), Dir.Path() / "base"), std::vector<std::string>{});
}

TEST(ArchivePathSafety, ContainmentRules) {
  struct TCase {
    const char16_t* Path;
    const char16_t* Base;
    bool Under;
  };
  // Case is ignored only on Windows, and the base itself counts as under. "inst2" shares a prefix
  // with "inst" but is not under it, and ".." segments are resolved before the check. With an
  // empty base a relative path is under unless it climbs or is rooted.
  const TCase Cases[] = {
      {u"C:\\inst\\a.txt", u"C:\\inst", true},
#ifdef _WIN32
      {u"c:\\INST\\a.txt", u"C:\\inst", true},
#else
      {u"c:\\INST\\a.txt", u"C:\\inst", false},
#endif
      {u"C:\\inst", u"C:\\inst", true},
      {u"C:\\inst2\\a.txt", u"C:\\inst", false},
      {u"C:\\inst\\..\\a.txt", u"C:\\inst", false},
      {u"C:\\a.txt", u"C:\\", true},
      {u"C:\\..\\a.txt", u"C:\\", false},
      {u"D:\\a.txt", u"C:\\", false},
      {u"a\\b.txt", u"", true},
      {u"..\\b.txt", u"", false},
      {u"\\b.txt", u"", false},
  };
  for (const TCase& C : Cases) EXPECT_EQ(IsPathUnderDirectory(C.Path, C.Base), C.Under) << Narrow(C.Path);
}

// --- Real hostile archives, read through their central directory. ---

// Reads a ZIP's central directory with the ZIP records and items; the procedures write a small
// file at each target as the real extractor would.
class TCentralDirectoryArchive : public TFakeArchive {
public:
  // FStream is set directly because TFakeArchive passed a null stream. The stream stays the
  // caller's.
  explicit TCentralDirectoryArchive(TStream* Stream) : TFakeArchive({}) { FStream = Stream; }

protected:
  void ReadArchiveDirectory() override {
    // A negative result means no end record was found, which is reported as an invalid ZIP.
    if (LocateCentralDirectoryEnd(*FStream) < 0) throw EZpZipInvalid();
    // The footer is read from the position LocateCentralDirectoryEnd left in the stream.
    TZpZipDirectoryFileFooter Footer;
    Footer.LoadFromStream(*FStream);
    FStream->SetPosition(Footer.DirectoryOffset());
    // Reads at most the smaller of the two entry counts in the footer.
    for (int64_t I = 0; I < Footer.TotalEntries() && I < Footer.MaxEntriesInDirectory(); ++I) {
      auto Item = std::make_unique<TZpZipItem>();
      // Each item reads its record at the current position, so the records are read back to back.
      Item->LoadFromStream(*FStream);
      FItemList->Add(std::move(Item));
    }
  }
};

TEST(ArchivePathSafety, TraversalFixturesWriteNothingOutside) {
  ZP_REQUIRE_SHARED_FIXTURES();
  const fs::path Folder = test::SharedFixtures() / "traversal";
  // Entries refused by file, with one of their names; every other entry is extracted inside. The
  // folder "Test\"<>|...*?:/" has no name part for "*.*" to match, yet the mask selects every entry,
  // so it is reached and refused too.
  std::string SlipName;
  // Forty "..\" steps, then "Temp\evil.txt": the name expected to be refused in zip-slip-win.zip.
  for (int I = 0; I < 40; ++I) SlipName += "..\\";
  SlipName += "Temp\\evil.txt";
  struct TExpect {
    size_t RefusedCount;
    std::string RefusedName;
    // Entries neither extracted nor refused; every file in the map leaves this at 0.
    size_t NotReached = 0;
  };
  // A RefusedCount of 0 marks a file whose names are all extracted inside the base. An empty
  // RefusedName checks only the count. Files missing from the map are checked for containment
  // alone.
  const std::map<std::string, TExpect> Refused = {
      {"relative0.zip", {1, "../moo"}},
      {"relative2.zip", {1, "tmp/../../moo"}},
      {"absolute1.zip", {1, "/tmp/moo"}},
      {"absolute2.zip", {1, "//tmp/moo"}},
      {"zip-slip-win.zip", {1, SlipName}},
      {"yauzl-absolute-drive.zip", {1, "C:/xt"}},
      {"yauzl-absolute-slash.zip", {1, "/atxt"}},
      {"yauzl-relative.zip", {1, "../xt"}},
      {"dotnet-nameRooted.zip", {1, "../ka.txt"}},
      {"dotnet-null-char-name.zip", {1, std::string("a\0" "6b6d", 6)}},
      {"libzip-filename-nul-byte.zip", {1, std::string("te\0t", 4)}},
      {"dotnet-invalid-windows-chars.zip", {3, ""}},
      {"yauzl-invalid-characters.zip", {0, ""}},
      {"dotnet-backslashes.zip", {0, ""}},
  };
  int Checked = 0;
  for (const auto& Entry : fs::directory_iterator(Folder)) {
    if (Entry.path().extension() != ".zip") continue;
    const std::string File = Entry.path().filename().string();
    SCOPED_TRACE(File);
    TempDir Dir;
    fs::create_directory(Dir.Path() / "base");
    fs::path Native = Entry.path();
    // make_preferred turns the path into host separators before it is opened.
    TFileStream Stream(String(Native.make_preferred().u16string()), fmOpenRead | fmShareDenyNone);
    TCentralDirectoryArchive A(&Stream);
    try {
      A.Load();
    } catch (const EZpException& E) {
      ADD_FAILURE() << "cannot read the directory: " << E.what();
      // An unreadable file is reported and skipped, and it does not count toward Checked.
      continue;
    }
    std::vector<TFailure> Failures;
    RecordFailures(A, Failures);
    A.WriteFiles = true;
    A.SetBaseDirectory(Dir.Lib("base"));
    A.SetExtractOptions({eoCreateDirs, eoRestorePath});
    A.ExtractFiles(u"*.*");
    std::set<std::string> Unsafe;
    for (const TFailure& F : Failures)
      if (F.ErrorCode == zeUnsafePath) Unsafe.insert(Narrow(F.Name));
    auto It = Refused.find(File);
    if (It != Refused.end()) {
      const TExpect& Expect = It->second;
      EXPECT_EQ(Unsafe.size(), Expect.RefusedCount);
      if (!Expect.RefusedName.empty()) {
        EXPECT_EQ(Unsafe.count(Expect.RefusedName), 1u);
      }
      // Every entry must be accounted for exactly once: extracted (one call), refused, or not
      // reached.
      EXPECT_EQ(A.Calls.size() + Unsafe.size() + Expect.NotReached, static_cast<size_t>(A.Count()))
          << "every other entry extracted";
    }
    EXPECT_EQ(OutsideOf(Dir.Path(), Dir.Path() / "base"), std::vector<std::string>{});
    ++Checked;
  }
  // At least 10 ZIP files must have been read, so an empty or wrong fixture folder fails the test.
  EXPECT_GE(Checked, 10);
}

}  // namespace
}  // namespace zp
