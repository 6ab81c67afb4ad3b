// Shared by the fuzz targets: feeding bytes to the coder from memory.
#ifndef QUARRIN_FUZZ_SUPPORT_H
#define QUARRIN_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Makes the next EncodeMemory the first compression of a run.
void StartRun();

// Encode() over `data`, through the memory sink, on the run's coder (whose
// ring carries from one compression to the next); returns the stream.
std::vector<std::uint8_t> EncodeMemory(const std::uint8_t* data, std::size_t size);

// Decode() over the stream in `data`, on a coder of its own with a zeroed
// ring, into a block of `capacity` bytes, which
// the decoder must never write past.  Returns the decoded bytes (at most
// `capacity`), the full count in *decodedCount and the boundary verdict in
// *endsOnItem.
std::vector<std::uint8_t> DecodeMemory(const std::uint8_t* data, std::size_t size, std::size_t capacity,
                                       std::int64_t* decodedCount, bool* endsOnItem);

#endif  // QUARRIN_FUZZ_SUPPORT_H
