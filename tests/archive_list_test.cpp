// The archive item and the item list: name hash, look-ups among equal names, ownership, the
// enumerator, stored-name masks, and lists large enough to make the buckets grow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/archive_item.h"
#include "archive/utils.h"
#include "platform/case_map.h"
#include "platform/exceptions.h"
#include "test_support.h"

namespace zp {
namespace {

// An item whose destruction is counted and whose folder answer the test chooses.
class ProbeItem : public TZpArchiveItem {
public:
  explicit ProbeItem(const String& Name, int* Freed = nullptr, bool Directory = false)
      : FFreed(Freed), FDirectory(Directory) {
    SetFileName(Name);
  }
  ~ProbeItem() override {
    if (FFreed) ++*FFreed;
  }
  bool IsDirectory() const override { return FDirectory; }

private:
  int* FFreed;
  bool FDirectory;
};

std::unique_ptr<TZpArchiveItem> Item(const String& Name, int* Freed = nullptr) {
  return std::make_unique<ProbeItem>(Name, Freed);
}

String NameOf(int I) { return u"dir" + IntToStr(I % 97) + u"/file_" + IntToStr(I) + u".dat"; }

TEST(CaseMap, UpperCasesTheScriptsOfEntryNamesUnitByUnit) {
  struct Case {
    const char* Name;
    String In;
    String Out;
  } Cases[] = {
      {"ascii", u"abc.TXT-z", u"ABC.TXT-Z"},
      {"latin1", u"\u00e0\u00e9\u00fe\u00f7", u"\u00c0\u00c9\u00de\u00f7"},  // division sign stays
      {"y diaeresis", u"\u00ff", u"\u0178"},
      {"latin extended-a", u"\u0101\u0142\u017e", u"\u0100\u0141\u017d"},
      {"greek", u"\u03b1\u03c9\u03ac", u"\u0391\u03a9\u0386"},
      {"final sigma keeps its form", u"\u03c2", u"\u03c2"},
      {"latin extended-b", u"\u01c6\u0180", u"\u01c4\u0243"},
      {"cyrillic", u"\u044f\u0451\u0430", u"\u042f\u0401\u0410"},
      {"unchanged", u"\u4e2d\u6587\U0001F600", u"\u4e2d\u6587\U0001F600"},
  };
  for (const Case& C : Cases) EXPECT_EQ(CharUpperBuff(C.In), C.Out) << C.Name;
}

TEST(ArchiveList, HashNameFollowsTheBucketRule) {
  EXPECT_EQ(TZpArchiveList::HashName(u""), 0);
  EXPECT_EQ(TZpArchiveList::HashName(u"a"), 65);
  EXPECT_EQ(TZpArchiveList::HashName(u"A"), 65);
  EXPECT_EQ(TZpArchiveList::HashName(u"AB"), 85);
  // Upper-casing is not ASCII-only, so accented names that differ only in case share a bucket.
  EXPECT_EQ(TZpArchiveList::HashName(u"\u00e9t\u00e9.txt"), TZpArchiveList::HashName(u"\u00c9T\u00c9.TXT"));
  // Long names fold the top bits back in: the value stays below 2^28 and the bucket in range.
  const String Long(300, u'\u042f');
  EXPECT_LT(TZpArchiveList::HashCode(Long), 1u << 28);
  EXPECT_EQ(TZpArchiveList::HashName(Long), static_cast<int32_t>(TZpArchiveList::HashCode(Long) % 1021));
}

TEST(ArchiveList, FindAmongEqualNamesAnswersTheOneLinkedLast) {
  TZpArchiveList Owning(true);
  TZpArchiveList Plain(false);
  std::vector<std::unique_ptr<TZpArchiveItem>> Keep;
  for (const char16_t* N : {u"A.TXT", u"b.txt", u"a.txt"}) {
    Keep.push_back(Item(N));
    Plain.Add(Keep.back().get());
    Owning.Add(Item(N));
  }
  EXPECT_EQ(Owning.Find(u"a.txt"), 2);
  EXPECT_EQ(Owning.Find(u"B.TXT"), 1);
  EXPECT_EQ(Owning.Find(u"c.txt"), -1);
  EXPECT_EQ(Plain.Find(u"a.txt"), 0);
  EXPECT_EQ(Plain.Find(u"B.TXT"), 1);
  EXPECT_EQ(Plain.Find(u"c.txt"), -1);
  // Only ASCII letters fold: an accented letter in another case is another name.
  Owning.Add(Item(u"\u00e9.txt"));
  EXPECT_EQ(Owning.Find(u"\u00c9.TXT"), -1);
  EXPECT_EQ(Owning.Find(u"\u00e9.TXT"), 3);
}

TEST(ArchiveList, DeleteUnlinksAndShiftsPositions) {
  int Freed = 0;
  TZpArchiveList List(true);
  List.Add(Item(u"x.txt", &Freed));
  List.Add(Item(u"same", &Freed));
  List.Add(Item(u"y.txt", &Freed));
  List.Add(Item(u"SAME", &Freed));
  List.Delete(3);  // the later "same": the earlier one must answer again
  EXPECT_EQ(Freed, 1);
  EXPECT_EQ(List.Find(u"same"), 1);
  List.Delete(0);
  EXPECT_EQ(Freed, 2);
  EXPECT_EQ(List.Find(u"same"), 0);
  EXPECT_EQ(List.Find(u"y.txt"), 1);
  EXPECT_EQ(List.Find(u"x.txt"), -1);
  List.Delete(0);
  EXPECT_EQ(List.Find(u"same"), -1);
  EXPECT_EQ(List.Count(), 1);
}

TEST(ArchiveList, OutOfRangePositionsRaiseAndChangeNothing) {
  TZpArchiveList List(true);
  List.Add(Item(u"one"));
  for (int32_t Bad : {-1, 1, 5}) {
    EXPECT_THROW(List.Get(Bad), EArgumentOutOfRangeException);
    EXPECT_THROW(List.Delete(Bad), EArgumentOutOfRangeException);
    EXPECT_THROW(List.Put(Bad, Item(u"two")), EArgumentOutOfRangeException);
  }
  try {
    List.Get(1);
  } catch (const EArgumentOutOfRangeException& E) {
    EXPECT_EQ(E.Message(), u"Argument out of range");
  }
  EXPECT_EQ(List.Count(), 1);
  EXPECT_EQ(List.Find(u"one"), 0);
  EXPECT_EQ(List.Find(u"two"), -1);
}

TEST(ArchiveList, IsActiveDupeIgnoresItemsMarkedForDeletion) {
  TZpArchiveList Owning(true);
  Owning.Add(Item(u"doc.txt"));
  Owning.Add(Item(u"DOC.TXT"));
  Owning.Get(0)->SetAction(aaDelete);
  Owning.Get(1)->SetAction(aaDelete);
  EXPECT_FALSE(Owning.IsActiveDupe(u"Doc.Txt"));
  Owning.Get(0)->SetAction(aaFreshen);
  EXPECT_TRUE(Owning.IsActiveDupe(u"Doc.Txt"));
  EXPECT_FALSE(Owning.IsActiveDupe(u"other"));

  TZpArchiveList Plain(false);
  Plain.Add(Owning.Get(1));
  EXPECT_FALSE(Plain.IsActiveDupe(u"doc.txt"));
  Plain.Add(Owning.Get(0));
  EXPECT_TRUE(Plain.IsActiveDupe(u"doc.txt"));
}

TEST(ArchiveList, PutReplacesTheItemAndItsName) {
  int Freed = 0;
  TZpArchiveList List(true);
  List.Add(Item(u"old.txt", &Freed));
  List.Add(Item(u"keep.txt", &Freed));
  List.Put(0, Item(u"new.txt", &Freed));
  EXPECT_EQ(Freed, 1);
  EXPECT_EQ(List.Find(u"old.txt"), -1);
  EXPECT_EQ(List.Find(u"new.txt"), 0);
  EXPECT_EQ(List.Find(u"keep.txt"), 1);

  // Putting back the very item that stands there frees nothing and relinks it under its name.
  TZpArchiveItem* Same = List.Get(0);
  Same->SetFileName(u"renamed.txt");
  List.Put(0, std::unique_ptr<TZpArchiveItem>(Same));
  EXPECT_EQ(Freed, 1);
  EXPECT_EQ(List.Find(u"renamed.txt"), 0);
  EXPECT_EQ(List.Find(u"new.txt"), -1);
}

TEST(ArchiveList, OwnershipDecidesWhoFreesItems) {
  int Freed = 0;
  {
    TZpArchiveList List(true);
    for (int I = 0; I < 5; ++I) List.Add(Item(NameOf(I), &Freed));
    List.Clear();
    EXPECT_EQ(Freed, 5);
    EXPECT_EQ(List.Count(), 0);
    EXPECT_EQ(List.Find(NameOf(1)), -1);
    List.Add(Item(u"after", &Freed));
  }
  EXPECT_EQ(Freed, 6);  // destruction frees what is left

  Freed = 0;
  std::vector<std::unique_ptr<TZpArchiveItem>> Keep;
  {
    TZpArchiveList List(false);
    for (int I = 0; I < 3; ++I) {
      Keep.push_back(Item(NameOf(I), &Freed));
      List.Add(Keep.back().get());
    }
    List.Delete(0);
    List.Put(0, Keep[0].get());
    List.Clear();
  }
  EXPECT_EQ(Freed, 0);
  // Handing a reference to an owning list, or an item to a non-owning one, is a broken contract.
  TZpArchiveList Owning(true);
  EXPECT_THROW(Owning.Add(Keep[0].get()), EAssertionFailed);
  TZpArchiveList Plain(false);
  EXPECT_THROW(Plain.Add(Item(u"x")), EAssertionFailed);
}

TEST(ArchiveList, RenamesFollowThroughRehashItem) {
  TZpArchiveList List(true);
  List.Add(Item(u"before.txt"));
  List.Add(Item(u"other.txt"));
  TZpArchiveItem* It = List.Get(0);
  It->SetFileName(u"after.txt");
  List.RehashItem(It, u"before.txt");
  EXPECT_EQ(List.Find(u"after.txt"), 0);
  EXPECT_EQ(List.Find(u"before.txt"), -1);

  // A rename nobody reported leaves the item in its old chain, and deleting it then must still
  // unlink it: a freed item left in a chain would be read by the next look-up there.
  It->SetFileName(u"unreported.txt");
  List.Delete(0);
  EXPECT_EQ(List.Find(u"after.txt"), -1);
  EXPECT_EQ(List.Find(u"unreported.txt"), -1);
  EXPECT_EQ(List.Find(u"other.txt"), 0);
}

TEST(ArchiveList, CollidingNamesShareABucketAndStayApart) {
  // Gather names that land in one bucket of 1021 but are different names.
  const int32_t Target = TZpArchiveList::HashName(u"seed");
  std::vector<String> Names{u"seed"};
  for (int I = 0; Names.size() < 4; ++I)
    if (TZpArchiveList::HashName(NameOf(I)) == Target) Names.push_back(NameOf(I));
  TZpArchiveList List(true);
  for (const String& N : Names) List.Add(Item(N));
  for (size_t I = 0; I < Names.size(); ++I) EXPECT_EQ(List.Find(Names[I]), static_cast<int32_t>(I));
  List.Delete(1);
  EXPECT_EQ(List.Find(Names[1]), -1);
  EXPECT_EQ(List.Find(Names[0]), 0);
  EXPECT_EQ(List.Find(Names[2]), 1);
  EXPECT_EQ(List.Find(Names[3]), 2);
}

TEST(ArchiveList, HundredThousandNamesStayFindableAsTheTableGrows) {
  constexpr int N = 100000;
  TZpArchiveList List(true);
  List.Add(Item(u"Twin.txt"));  // linked before any growth...
  for (int I = 0; I < N; ++I) List.Add(Item(NameOf(I)));
  List.Add(Item(u"TWIN.TXT"));  // ...and after it: still the one answered
  EXPECT_EQ(List.Find(u"twin.txt"), N + 1);
  for (int I = 0; I < N; ++I) ASSERT_EQ(List.Find(NameOf(I)), I + 1) << I;
  // Remove every hundredth name from the back; the rest keep answering their shifted positions.
  for (int I = N - 1; I >= 0; I -= 100) List.Delete(I + 1);
  for (int I = 0; I < N; ++I) {
    // Position 0 holds the first twin; I / 100 names before this one are gone.
    const int32_t Expected = (I % 100 == 99) ? -1 : I - I / 100 + 1;
    ASSERT_EQ(List.Find(NameOf(I)), Expected) << I;
  }
  List.Delete(List.Find(u"twin.txt"));
  EXPECT_EQ(List.Find(u"twin.txt"), 0);
}

TEST(ArchiveList, EnumeratorAndRangeForReachItemsAddedOnTheWay) {
  TZpArchiveList List(true);
  TZpArchiveListEnumerator Empty = List.GetEnumerator();
  EXPECT_FALSE(Empty.MoveNext());
  EXPECT_FALSE(Empty.MoveNext());

  List.Add(Item(u"a"));
  List.Add(Item(u"b"));
  std::vector<String> Seen;
  TZpArchiveListEnumerator E = List.GetEnumerator();
  while (E.MoveNext()) {
    Seen.push_back(E.Current()->FileName());
    if (Seen.size() == 1) List.Add(Item(u"c"));
  }
  EXPECT_EQ(Seen, (std::vector<String>{u"a", u"b", u"c"}));

  Seen.clear();
  for (TZpArchiveItem* It : List) {
    Seen.push_back(It->FileName());
    if (Seen.size() == 3) List.Add(Item(u"d"));
  }
  EXPECT_EQ(Seen, (std::vector<String>{u"a", u"b", u"c", u"d"}));
}

TEST(ArchiveItem, StoredNameMasks) {
  struct Case {
    const char* Name;
    String Stored;
    bool Directory;
    String Masks;
    bool Expected;
  } Cases[] = {
      {"empty list", u"readme.txt", false, u"", false},
      {"all", u"readme.txt", false, u"*.*", true},
      {"all folders", u"docs/", true, u"*.*", true},
      {"second piece trimmed", u"exe/app.cfg", false, u"*.txt; *.cfg", true},
      {"first piece", u"readme.txt", false, u"*.txt; *.cfg", true},
      {"neither piece", u"exe/app.exe", false, u"*.txt; *.cfg", false},
      {"trailing separator adds nothing", u"readme.txt", false, u"*.cfg;", false},
      {"folder by name", u"docs/", true, u"docs", true},
      {"folder behind a drive", u"docs/", true, u"C:\\docs", true},
      {"slashes in the mask", u"exe/app.cfg", false, u"exe/*.cfg", true},
      {"case", u"EXE/APP.CFG", false, u"exe\\app.cfg", true},
  };
  for (const Case& C : Cases) {
    ProbeItem It(C.Stored, nullptr, C.Directory);
    EXPECT_EQ(It.MatchesStoredNameEx(C.Masks), C.Expected) << C.Name;
  }
}

TEST(ArchiveItem, DiskPathsTimesAndAttributes) {
  ProbeItem It(u"a.txt");
  It.SetDiskFileName(u"C:\\work\\sub\\a.txt");
  EXPECT_EQ(It.DiskPath(), u"C:\\work\\sub\\");
  EXPECT_EQ(It.StoredPath(), u"C:\\work\\sub\\");
  It.SetDiskFileName(u"D:a.txt");
  EXPECT_EQ(It.DiskPath(), u"D:");
  It.SetDiskFileName(u"a.txt");
  EXPECT_EQ(It.DiskPath(), u"");
  EXPECT_TRUE(It.MatchesDiskName(u"*.TXT"));

  // 2021-06-15 13:45:30 packs to date 0x52CF, time 0x6DAF.
  It.SetLastModFileDate(0x52CF);
  It.SetLastModFileTime(0x6DAF);
  const TDateTime When = It.LastModTimeAsDateTime();
  It.SetLastModFileDate(0);
  It.SetLastModFileTime(0);
  It.SetLastModTimeAsDateTime(When);
  EXPECT_EQ(It.LastModFileDate(), 0x52CF);
  EXPECT_EQ(It.LastModFileTime(), 0x6DAF);

  EXPECT_EQ(It.NativeFileAttributes(), 0);
  ProbeItem Folder(u"docs/", nullptr, true);
  EXPECT_EQ(Folder.NativeFileAttributes(), 0x10);
  TZpArchiveItem Plain;
  EXPECT_FALSE(Plain.IsDirectory());
  EXPECT_EQ(Plain.Action(), aaNone);
}

TEST(ArchiveStreamHelper, RefusesNilStreamAndAbstractCalls) {
  try {
    TZpArchiveStreamHelper Bad(nullptr);
    FAIL() << "a nil stream was accepted";
  } catch (const EAbstractError&) {
    FAIL() << "wrong exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"nil stream");
  }
  TMemoryStream Stream;
  TZpArchiveStreamHelper Helper(&Stream);
  EXPECT_THROW(Helper.FindFirstItem(), EAbstractError);
  EXPECT_THROW(Helper.ReadHeader(), EAbstractError);
  EXPECT_THROW(Helper.WriteArchiveItem(Stream), EAbstractError);
  EXPECT_THROW(Helper.GetItemCount(), EAbstractError);
}

}  // namespace
}  // namespace zp
