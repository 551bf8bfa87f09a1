// The extra field of a ZIP header.
#include "archive/extra_field.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/exceptions.h"

namespace zp {

uint16_t TZpExtraField::ReadWord(size_t aOffset) const {
  return LoadLE16(FBuffer.data() + aOffset);
}

void TZpExtraField::WriteWord(size_t aOffset, uint16_t aValue) {
  FBuffer[aOffset] = static_cast<uint8_t>(aValue & 0xFF);
  FBuffer[aOffset + 1] = static_cast<uint8_t>(aValue >> 8);
}

// Invariant on return True: aCursor + 4 + the record's size word <= FBuffer.size(), so callers
// may read the whole record without further checks.
bool TZpExtraField::NextRecord(size_t& aCursor) {
  size_t Next = 0;
  if (aCursor != NoRecord) Next = aCursor + 4 + ReadWord(aCursor + 2);
  if (Next > FBuffer.size() || FBuffer.size() - Next < 4) return false;
  aCursor = Next;
  const size_t Left = FBuffer.size() - Next;
  if (4 + static_cast<size_t>(ReadWord(Next + 2)) > Left) {
    // A size that runs past the end is cut to what remains: the record then ends the block.
    WriteWord(Next + 2, static_cast<uint16_t>(Left - 4));
  }
  return true;
}

bool TZpExtraField::FindField(uint16_t aID, size_t& aCursor) {
  aCursor = NoRecord;
  while (NextRecord(aCursor))
    if (ReadWord(aCursor) == aID) return true;
  return false;
}

void TZpExtraField::DeleteRecord(size_t aCursor) {
  const size_t Length = 4 + static_cast<size_t>(ReadWord(aCursor + 2));
  FBuffer.erase(FBuffer.begin() + static_cast<std::ptrdiff_t>(aCursor),
                FBuffer.begin() + static_cast<std::ptrdiff_t>(aCursor + Length));
}

void TZpExtraField::Assign(const TZpExtraField& aSource) {
  if (&aSource == this) {
    Changed();
    return;
  }
  SetBuffer(aSource.FBuffer);
}

void TZpExtraField::Clear() {
  FBuffer.clear();
  Changed();
}

void TZpExtraField::CloneFrom(TZpExtraField& aSource, uint16_t aID) {
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  if (aSource.Get(aID, Data, Size))
    Put(aID, Data, Size);
  else
    Delete(aID);
}

void TZpExtraField::Delete(uint16_t aID) {
  size_t Cursor = NoRecord;
  if (!FindField(aID, Cursor)) return;
  DeleteRecord(Cursor);
  Changed();
}

bool TZpExtraField::Get(uint16_t aID, const uint8_t*& aData, uint16_t& aDataSize) {
  size_t Cursor = NoRecord;
  if (!FindField(aID, Cursor)) {
    aData = nullptr;
    aDataSize = 0;
    return false;
  }
  aData = FBuffer.data() + Cursor + 4;
  aDataSize = ReadWord(Cursor + 2);
  return true;
}

bool TZpExtraField::GetStream(uint16_t aID, std::unique_ptr<TStream>& aStream) {
  const uint8_t* Data = nullptr;
  uint16_t Size = 0;
  if (!Get(aID, Data, Size)) return false;
  auto Stream = std::make_unique<TMemoryStream>();
  if (Size > 0) Stream->WriteBuffer(Data, Size);
  Stream->SetPosition(0);
  aStream = std::move(Stream);
  return true;
}

bool TZpExtraField::Has(uint16_t aID) {
  size_t Cursor = NoRecord;
  return FindField(aID, Cursor);
}

void TZpExtraField::LoadFromStream(TStream& aStream, uint16_t aSize) {
  FBuffer.assign(aSize, 0);
  if (aSize == 0) return;
  // A short read leaves the block at its new length with what was read, then raises.
  aStream.ReadBuffer(FBuffer.data(), aSize);
}

void TZpExtraField::Put(uint16_t aID, const void* aData, uint16_t aDataSize) {
  // The bytes are taken first: aData may point into this block, which the steps below move.
  const auto* Bytes = static_cast<const uint8_t*>(aData);
  const std::vector<uint8_t> Data(Bytes, Bytes + (Bytes != nullptr ? aDataSize : 0));
  aDataSize = static_cast<uint16_t>(Data.size());
  size_t Cursor = NoRecord;
  if (FindField(aID, Cursor)) {
    if (ReadWord(Cursor + 2) == aDataSize) {
      if (aDataSize > 0) std::memcpy(FBuffer.data() + Cursor + 4, Data.data(), aDataSize);
      Changed();
      return;
    }
    DeleteRecord(Cursor);
  }
  // A tail of 1 to 3 bytes behind the last record is no record; one appended behind it would be
  // read from inside it, so the tail goes.
  size_t At = 0;
  for (Cursor = NoRecord; NextRecord(Cursor);) At = Cursor + 4 + ReadWord(Cursor + 2);
  FBuffer.resize(At + 4 + aDataSize);
  WriteWord(At, aID);
  WriteWord(At + 2, aDataSize);
  if (aDataSize > 0) std::memcpy(FBuffer.data() + At + 4, Data.data(), aDataSize);
  Changed();
}

void TZpExtraField::Put(uint16_t aID, std::span<const uint8_t> aData) {
  ZpAssert(aData.size() <= 0xFFFF, u"TZpExtraField.Put: record data longer than 65535 bytes");
  Put(aID, aData.data(), static_cast<uint16_t>(aData.size()));
}

uint16_t TZpExtraField::GetID(int32_t aIndex) {
  size_t Cursor = NoRecord;
  for (int32_t Index = 0; NextRecord(Cursor); ++Index)
    if (Index == aIndex) return ReadWord(Cursor);
  throw EListError(Format(u"List index out of bounds (%d)", {int64_t{aIndex}}));
}

int32_t TZpExtraField::Count() {
  size_t Cursor = NoRecord;
  int32_t Result = 0;
  while (NextRecord(Cursor)) ++Result;
  return Result;
}

void TZpExtraField::SetBuffer(std::span<const uint8_t> aBuffer) {
  FBuffer.assign(aBuffer.begin(), aBuffer.end());
  Changed();
}

}  // namespace zp
