// Extra-field blocks: the record walk over well-formed and damaged blocks, and every edit.
#include "archive/extra_field.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/test_support.h"

namespace zp {
namespace {

using Bytes = std::vector<uint8_t>;

// Counts the change notifications, as an owning header would follow them.
class TCountingField : public TZpExtraField {
public:
  int ChangedCount = 0;

protected:
  void Changed() override { ++ChangedCount; }
};

// One record: ID and size little-endian, then the data.
Bytes Record(uint16_t Id, const Bytes& Data, int DeclaredSize = -1) {
  const uint16_t Size = static_cast<uint16_t>(DeclaredSize < 0 ? static_cast<int>(Data.size()) : DeclaredSize);
  Bytes R{static_cast<uint8_t>(Id & 0xFF), static_cast<uint8_t>(Id >> 8), static_cast<uint8_t>(Size & 0xFF),
          static_cast<uint8_t>(Size >> 8)};
  R.insert(R.end(), Data.begin(), Data.end());
  return R;
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const auto& P : Parts) All.insert(All.end(), P.begin(), P.end());
  return All;
}

Bytes DataOf(TZpExtraField& Field, uint16_t Id) {
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  if (!Field.Get(Id, Data, Size)) return {};
  return Bytes(Data, Data + Size);
}

TEST(ExtraField, EmptyAndTinyBlocksHoldNoRecords) {
  for (const Bytes& Block : {Bytes{}, Bytes{1}, Bytes{1, 0}, Bytes{1, 0, 0}}) {
    TCountingField Field;
    Field.SetBuffer(Block);
    EXPECT_EQ(Field.Count(), 0);
    EXPECT_FALSE(Field.Has(1));
    const uint8_t* Data = reinterpret_cast<const uint8_t*>(&Field);
    uint16_t Size = 7;
    EXPECT_FALSE(Field.Get(1, Data, Size));
    EXPECT_EQ(Data, nullptr);
    EXPECT_EQ(Size, 0);
    std::unique_ptr<TStream> Stream;
    EXPECT_FALSE(Field.GetStream(1, Stream));
    EXPECT_EQ(Stream, nullptr);
    try {
      Field.GetID(0);
      FAIL() << "index 0 of an empty block";
    } catch (const EListError& E) {
      EXPECT_EQ(E.Message(), u"List index out of bounds (0)");
    }
    EXPECT_EQ(Field.Buffer(), Block);  // a short tail stays
  }
}

TEST(ExtraField, WalkCountsRecordsAndIgnoresAShortTail) {
  TZpExtraField Field;
  Field.SetBuffer(Concat({Record(0x0001, {1, 2}), Record(0x7075, {}), Record(0x554E, {9}), Bytes{0xAA, 0xBB}}));
  EXPECT_EQ(Field.Count(), 3);
  EXPECT_EQ(Field.IDs(0), 0x0001);
  EXPECT_EQ(Field.IDs(1), 0x7075);
  EXPECT_EQ(Field.GetID(2), 0x554E);
  EXPECT_THROW(Field.GetID(3), EListError);
  EXPECT_THROW(Field.GetID(-1), EListError);
  EXPECT_EQ(DataOf(Field, 0x554E), Bytes{9});
  EXPECT_FALSE(Field.Has(0xBBAA));
  // A record put into the block goes where the walk finds it: the tail, no record, is dropped.
  Field.Put(0x5455, Bytes{3});
  EXPECT_EQ(Field.Buffer(), Concat({Record(0x0001, {1, 2}), Record(0x7075, {}), Record(0x554E, {9}), Record(0x5455, {3})}));
}

TEST(ExtraField, ATruncatedLastRecordIsCutInTheBuffer) {
  TCountingField Field;
  Field.SetBuffer(Concat({Record(0x0002, {7}), Record(0x0001, {1, 2, 3, 4, 5, 6}, 10)}));
  Field.ChangedCount = 0;
  EXPECT_EQ(Field.Count(), 1 + 1);
  EXPECT_EQ(DataOf(Field, 0x0001), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Field.Buffer()[5 + 2], 6);  // the size word now reads 6
  EXPECT_EQ(Field.Buffer()[5 + 3], 0);
  EXPECT_EQ(Field.ChangedCount, 0);  // the correction is no change of content

  // A size word that runs past a block holding nothing after the header: cut to 0.
  Field.SetBuffer(Record(0x0003, {}, 0xFFFF));
  EXPECT_EQ(Field.Count(), 1);
  EXPECT_TRUE(Field.Has(0x0003));
  EXPECT_EQ(DataOf(Field, 0x0003), Bytes{});
}

TEST(ExtraField, PutInPlaceOrAppended) {
  TCountingField Field;
  Field.SetBuffer(Concat({Record(1, {1, 1}), Record(2, {2})}));
  Field.ChangedCount = 0;

  const Bytes Same{9, 9};
  Field.Put(1, Same.data(), 2);  // same size: overwritten where it stands
  EXPECT_EQ(Field.Buffer(), Concat({Record(1, {9, 9}), Record(2, {2})}));
  EXPECT_EQ(Field.ChangedCount, 1);

  const Bytes Longer{5, 5, 5};
  Field.Put(1, Longer);  // another size: removed and appended last
  EXPECT_EQ(Field.Buffer(), Concat({Record(2, {2}), Record(1, {5, 5, 5})}));
  EXPECT_EQ(Field.ChangedCount, 2);

  EXPECT_THROW(Field.Put(4, Bytes(0x10000)), EAssertionFailed);  // cannot be one record
  Field.Put(3, nullptr, 0);  // a bare 4-byte record
  EXPECT_EQ(Field.Buffer(), Concat({Record(2, {2}), Record(1, {5, 5, 5}), Record(3, {})}));
  const uint8_t* Data = nullptr;
  uint16_t Size = 1;
  EXPECT_TRUE(Field.Get(3, Data, Size));
  EXPECT_EQ(Size, 0);
  EXPECT_EQ(Field.ChangedCount, 3);
}

TEST(ExtraField, PutFromItsOwnBuffer) {
  // Data taken from the block itself stays intact although the block moves under it.
  TZpExtraField Field;
  Field.SetBuffer(Concat({Record(1, {1, 2, 3, 4}), Record(2, {})}));
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  ASSERT_TRUE(Field.Get(1, Data, Size));
  Field.Put(2, Data, Size);
  ASSERT_TRUE(Field.Get(1, Data, Size));
  Field.Put(1, Data, 2);
  EXPECT_EQ(Field.Buffer(), Concat({Record(2, {1, 2, 3, 4}), Record(1, {1, 2})}));
}

TEST(ExtraField, DuplicateIdsActOnTheFirst) {
  TCountingField Field;
  Field.SetBuffer(Concat({Record(7, {1}), Record(8, {}), Record(7, {2, 2})}));
  Field.ChangedCount = 0;
  EXPECT_EQ(DataOf(Field, 7), Bytes{1});
  Field.Put(7, Bytes{3});
  EXPECT_EQ(Field.Buffer(), Concat({Record(7, {3}), Record(8, {}), Record(7, {2, 2})}));
  Field.Delete(7);
  EXPECT_EQ(Field.Buffer(), Concat({Record(8, {}), Record(7, {2, 2})}));
  Field.Delete(7);
  EXPECT_EQ(Field.Buffer(), Record(8, {}));
  EXPECT_EQ(Field.ChangedCount, 3);
  Field.Delete(7);  // absent: no change at all
  EXPECT_EQ(Field.Buffer(), Record(8, {}));
  EXPECT_EQ(Field.ChangedCount, 3);
}

TEST(ExtraField, CloneAssignAndClear) {
  TZpExtraField Source;
  Source.SetBuffer(Concat({Record(1, {4, 5}), Record(0x7075, {6})}));
  TCountingField Field;
  Field.SetBuffer(Concat({Record(0x554E, {1}), Record(0x7075, {0, 0, 0})}));
  Field.ChangedCount = 0;

  Field.CloneFrom(Source, 1);
  EXPECT_EQ(DataOf(Field, 1), (Bytes{4, 5}));
  Field.CloneFrom(Source, 0x554E);  // the source lacks it: removed here
  EXPECT_FALSE(Field.Has(0x554E));
  EXPECT_EQ(Field.ChangedCount, 2);

  Field.Assign(Source);
  EXPECT_EQ(Field.Buffer(), Source.Buffer());
  EXPECT_NE(Field.Buffer().data(), Source.Buffer().data());  // a copy, never shared
  EXPECT_EQ(Field.ChangedCount, 3);
  Field.Clear();
  EXPECT_TRUE(Field.Buffer().empty());
  EXPECT_EQ(Field.ChangedCount, 4);
}

TEST(ExtraField, StreamsInAndOut) {
  TCountingField Field;
  TMemoryStream In;
  const Bytes Block = Concat({Record(1, {1, 2, 3}), Record(2, {})});
  In.WriteBuffer(Block.data(), static_cast<int32_t>(Block.size()));
  In.WriteBuffer("tail", 4);
  In.SetPosition(0);
  Field.LoadFromStream(In, static_cast<uint16_t>(Block.size()));
  EXPECT_EQ(Field.Buffer(), Block);
  EXPECT_EQ(In.Position(), static_cast<int64_t>(Block.size()));
  EXPECT_EQ(Field.ChangedCount, 0);

  std::unique_ptr<TStream> Out;
  ASSERT_TRUE(Field.GetStream(1, Out));
  EXPECT_EQ(Out->Size(), 3);
  EXPECT_EQ(Out->Position(), 0);
  uint8_t Read[3] = {};
  Out->ReadBuffer(Read, 3);
  EXPECT_EQ(Bytes(Read, Read + 3), (Bytes{1, 2, 3}));

  const int64_t Before = In.Position();
  Field.LoadFromStream(In, 0);  // empties, reads nothing
  EXPECT_TRUE(Field.Buffer().empty());
  EXPECT_EQ(In.Position(), Before);

  EXPECT_THROW(Field.LoadFromStream(In, 10), EReadError);  // only 4 bytes left
  EXPECT_EQ(Field.Buffer().size(), 10u);
  EXPECT_EQ(Field.ChangedCount, 0);
}

TEST(ExtraField, RandomBlocksNeverReadOutside) {
  // Run under the sanitizers: every walk, look-up and edit stays inside the block.
  std::mt19937 Random(7);
  for (int Round = 0; Round < 2000; ++Round) {
    Bytes Block(Random() % 24);
    for (auto& B : Block) B = static_cast<uint8_t>(Random() % 4 == 0 ? Random() : Random() % 3);
    TZpExtraField Field;
    Field.SetBuffer(Block);
    const int32_t Count = Field.Count();
    for (int32_t I = 0; I < Count; ++I) (void)DataOf(Field, Field.GetID(I));
    EXPECT_EQ(Field.Count(), Count);
    Field.Put(static_cast<uint16_t>(Random() % 3), Bytes(Random() % 4, 0x5A));
    Field.Delete(static_cast<uint16_t>(Random() % 3));
    EXPECT_GE(Field.Count(), 0);
  }
}

}  // namespace
}  // namespace zp
