// The constant code tables of the Deflate format (RFC 1951), with the Deflate64 entries.
#pragma once

#include <array>
#include <cstdint>

namespace zp {

// The code tables of Deflate, named for the RFC 1951 sections they come from, with the Deflate64
// entries added: length symbol 285 is base 3 with 16 extra bits there, and distance symbols 30 and
// 31 exist.
namespace rfc1951_3_2_5 {
// Length symbols 257..285. Plain Deflate gives 285 the length 258 in the decoder, not through here.
inline constexpr std::array<uint16_t, 29> LengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Length symbols 257..287; 286 and 287 never decode to a length.
inline constexpr std::array<uint8_t, 31> LengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
inline constexpr std::array<uint16_t, 32> DistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr std::array<uint8_t, 32> DistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
}  // namespace rfc1951_3_2_5

namespace rfc1951_3_2_7 {
// The order in which a dynamic block lists the code lengths of the code-length alphabet.
inline constexpr std::array<uint8_t, 19> CodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
}  // namespace rfc1951_3_2_7

using rfc1951_3_2_5::DistanceBase;
using rfc1951_3_2_5::DistanceExtraBits;
using rfc1951_3_2_5::LengthBase;
using rfc1951_3_2_5::LengthExtraBits;
using rfc1951_3_2_7::CodeLengthOrder;

static_assert(DistanceBase[29] + (1u << DistanceExtraBits[29]) - 1 == 32768);
static_assert(DistanceBase[31] + (1u << DistanceExtraBits[31]) - 1 == 65536);
static_assert(LengthBase[27] + (1u << LengthExtraBits[27]) - 1 == 258);

}  // namespace zp
