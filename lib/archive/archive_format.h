// The archive file format, shared by the writer and the reader.
//
// An archive is three regions back to back, all integers little-endian:
//
//   offset 0   u16  entry count
//   offset 2   u16  version word, always ARCHIVE_VERSION (bytes 00 01)
//   offset 4        data area: the bytes of every entry, in directory order
//   then            directory: one ENTRY_RECORD_SIZE-byte DirectoryRecord per entry
//
// No offsets are stored: entry i starts at 4 + the sizes of entries 0..i-1,
// and the directory starts at file length - 18 * count.  While the writer
// works, the header holds the version word twice (00 01 00 01); only a
// finished archive carries its real entry count.
//
// A DirectoryRecord on disk (18 bytes, packed):
//   0   13  fileName  bare name, NUL-terminated, zero-padded
//   13  1   flags     ENTRY_STORED or ENTRY_COMPRESSED (an LZSS stream)
//   14  4   size      signed: bytes the entry occupies in the data area
#ifndef QUARRIN_ARCHIVE_ARCHIVE_FORMAT_H
#define QUARRIN_ARCHIVE_ARCHIVE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace quarrin {

inline constexpr std::uint16_t ARCHIVE_VERSION = 0x0100;
inline constexpr std::size_t HEADER_SIZE = 4;
inline constexpr std::size_t NAME_FIELD_SIZE = 13;
inline constexpr std::size_t MAX_NAME_LENGTH = NAME_FIELD_SIZE - 1;
inline constexpr std::size_t ENTRY_RECORD_SIZE = 18;
inline constexpr std::size_t MAX_ENTRIES = 20000;

inline constexpr std::uint8_t ENTRY_STORED = 0;
inline constexpr std::uint8_t ENTRY_COMPRESSED = 1;

// One directory record as the program holds it.
struct DirectoryRecord {
    char fileName[NAME_FIELD_SIZE];  // NUL-terminated; bytes after the NUL are zero
    std::uint8_t flags;
    std::int32_t size;
};

inline void PutUint16(unsigned char* out, std::uint16_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
}

inline void PutUint32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint16_t GetUint16(const unsigned char* in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

inline std::uint32_t GetUint32(const unsigned char* in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

// Writes `record` as its 18 on-disk bytes.
inline void PackRecord(const DirectoryRecord& record, unsigned char* out) {
    for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) out[i] = static_cast<unsigned char>(record.fileName[i]);
    out[NAME_FIELD_SIZE] = record.flags;
    PutUint32(out + NAME_FIELD_SIZE + 1, static_cast<std::uint32_t>(record.size));
}

// Reads a record from its 18 on-disk bytes, as they are: the caller validates.
inline DirectoryRecord UnpackRecord(const unsigned char* in) {
    DirectoryRecord record{};
    for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) record.fileName[i] = static_cast<char>(in[i]);
    record.flags = in[NAME_FIELD_SIZE];
    record.size = static_cast<std::int32_t>(GetUint32(in + NAME_FIELD_SIZE + 1));
    return record;
}

}  // namespace quarrin

#endif  // QUARRIN_ARCHIVE_ARCHIVE_FORMAT_H
