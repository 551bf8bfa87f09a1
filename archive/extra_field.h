// The extra field of a ZIP header: a block of records (16-bit header ID, 16-bit data size, data)
// kept byte for byte as in the file, with keyed access to its records.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/streams.h"

namespace zp {

// The block is taken as it comes: a last record whose size runs past the end is cut to what
// remains (the size word in the buffer is rewritten), and a tail of 1 to 3 bytes is ignored by
// every look-up but kept. With two records of one ID, every look-up finds the first.
class TZpExtraField {
public:
  TZpExtraField() = default;
  virtual ~TZpExtraField() = default;
  TZpExtraField(const TZpExtraField&) = delete;
  TZpExtraField& operator=(const TZpExtraField&) = delete;

  // Copies the source's bytes; calls Changed.
  void Assign(const TZpExtraField& aSource);
  // Empties the block; calls Changed.
  void Clear();
  // A copy of the source's record aID (stored with Put), or Delete of aID when the source lacks it.
  // The source is not const: its walk may cut a truncated last record in its own block.
  void CloneFrom(TZpExtraField& aSource, uint16_t aID);
  // Removes the first record aID and calls Changed; nothing at all when there is none.
  void Delete(uint16_t aID);
  // aData points at the record's data inside the block (valid until the next change), aDataSize
  // is its size; False with nullptr and 0 when there is no record aID.
  bool Get(uint16_t aID, const uint8_t*& aData, uint16_t& aDataSize);
  // True: aStream is a new memory stream with a copy of the data, positioned at 0. False: aStream
  // is left as it was.
  bool GetStream(uint16_t aID, std::unique_ptr<TStream>& aStream);
  bool Has(uint16_t aID);
  // The block becomes the next aSize bytes of aStream (EReadError when it ends first). Does not
  // call Changed.
  void LoadFromStream(TStream& aStream, uint16_t aSize);
  // Overwrites record aID in place when its size is the same, else (re)appends it as the last
  // record, dropping a short tail that is no record; calls Changed once. aData may point
  // anywhere, also into this block.
  void Put(uint16_t aID, const void* aData, uint16_t aDataSize);
  // The same for a span; more than 65535 bytes is a broken contract (EAssertionFailed).
  void Put(uint16_t aID, std::span<const uint8_t> aData);

  // Header ID of the record at a zero-based position; EListError when there is none.
  uint16_t GetID(int32_t aIndex);
  uint16_t IDs(int32_t aIndex) { return GetID(aIndex); }
  int32_t Count();

  // The block itself (not a copy).
  const std::vector<uint8_t>& Buffer() const { return FBuffer; }
  // Copies the bytes into the block; calls Changed.
  void SetBuffer(std::span<const uint8_t> aBuffer);
  // Exchanges the block with aBuffer, neither copying nor allocating, and calls nothing: a block
  // taken aside can be put back where nothing may fail.
  void SwapBuffer(std::vector<uint8_t>& aBuffer) noexcept { FBuffer.swap(aBuffer); }

protected:
  // Called after the block changed (not after LoadFromStream or the size correction of a walk).
  virtual void Changed() {}

private:
  static constexpr size_t NoRecord = static_cast<size_t>(-1);

  // Steps aCursor (NoRecord: before the first record) to the next whole record header.
  bool NextRecord(size_t& aCursor);
  bool FindField(uint16_t aID, size_t& aCursor);
  void DeleteRecord(size_t aCursor);
  uint16_t ReadWord(size_t aOffset) const;
  void WriteWord(size_t aOffset, uint16_t aValue);

  std::vector<uint8_t> FBuffer;
};

}  // namespace zp
