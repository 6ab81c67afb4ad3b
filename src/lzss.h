// The LZSS coder: a 4096-byte ring, references of 3 to 18 bytes, and a forest
// of 256 binary search trees (one per first byte) that finds the longest
// earlier match of each string.
//
// Compressed stream: groups of one flag byte and up to eight items.  Bit k of
// the flag byte (bit 0 first) is 1 for a literal (one data byte) and 0 for a
// reference (two bytes b0 b1: ring position b0 | (b1 >> 4) << 8, length
// (b1 & 0x0F) + 3).  The ring starts with positions 0..4077 holding spaces and
// the write position at 4078.  There is no length field and no end marker:
// the stream ends with its last item.
#ifndef QUARRIN_LZSS_H
#define QUARRIN_LZSS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr int RING_SIZE = 4096;
inline constexpr int MAX_MATCH = 18;
inline constexpr int MATCH_THRESHOLD = 2;  // matches this short or shorter go out as literals
inline constexpr int NIL_NODE = RING_SIZE;
inline constexpr int RING_MASK = RING_SIZE - 1;
inline constexpr int RING_START = RING_SIZE - MAX_MATCH;  // 4078: the first write position
inline constexpr int KEY_HASH_BITS = 12;

// The ring and its trees.  A node is a ring position; its key is the
// MAX_MATCH bytes that start there.  Element NIL_NODE of lson, rson and dad is
// a scratch slot that stores through absent links land in; rson[NIL_NODE + 1
// + c] is the root of the tree for first byte c.  Links are 16-bit, so the
// whole structure stays in the first-level cache.
struct MatchTree {
    // Positions RING_SIZE.. mirror 0..16, so every key is one run of memory.
    unsigned char text_buf[RING_SIZE + MAX_MATCH - 1];
    // lson is as long as rson so that relinking may form the address of a root
    // slot's lson without branching; a root's lson is never read.
    std::uint16_t lson[RING_SIZE + 1 + 256];
    std::uint16_t rson[RING_SIZE + 1 + 256];
    std::uint16_t dad[RING_SIZE + 1];
    // For each hash of a key, the position last inserted with such a key:
    // where the tree most likely holds a key equal to a new one (only a hint,
    // checked before it is used).
    std::uint16_t recent_key[1 << KEY_HASH_BITS];
    int match_position;  // result of the last InsertNode
    int match_length;    // 0..MAX_MATCH
};

// The run-wide ring and trees.  A compression refills only the first
// RING_START ring bytes, so the look-ahead and mirror bytes that one
// compression leaves behind take part in the next one's tie-breaks: the
// streams are only reproducible if this state carries over exactly.
extern MatchTree sharedTree;

// Empties all 256 trees (the child links are left alone: insertion sets them).
void InitTree(MatchTree& tree);
// Inserts ring position r, whose MAX_MATCH bytes are in place, and leaves the
// longest match met on the way down in match_position / match_length.  A
// full-length match takes the old node's place, and the old node leaves.
void InsertNode(MatchTree& tree, int r);
// Removes position p from its tree; does nothing when p is in no tree.
void DeleteNode(MatchTree& tree, int p);

// Input: Encode and Decode read `infile` to its end, but never more than
// `inputLimit` bytes.
extern std::FILE* infile;
extern std::uint64_t inputLimit;
// The error number of the encoder's last failed read of `infile`, kept
// because the console output after it may change errno.
extern int inputError;

// Output sink.  pchar counts every byte in encodeSize; it stores a byte in
// putMem while there is room (encodeSize < putMemSize), or, with no putMem,
// writes it to its stream argument when that is not null.  So a caller can
// tell an overflow from encodeSize > putMemSize, and nothing is ever stored
// past the block.
extern unsigned char* putMem;
extern std::size_t putMemSize;
extern std::int64_t encodeSize;
extern std::FILE* outfile;
int pchar(int ch, std::FILE* stream);

// The longest stream that n bytes of input can give: one flag byte per
// eight literals.
inline std::uint64_t MaxStreamSize(std::uint64_t n) { return n + (n + 7) / 8; }

// Sets up one compression or expansion: `in` read for at most `limit`
// bytes, output into the `blockSize` bytes at `block` (null: through
// `outfile`, or only counted), and every counter at zero.
void PrepareCoder(std::FILE* in, std::uint64_t limit, unsigned char* block, std::size_t blockSize);

// Encoder statistics; EncodeFile resets them before each file.
extern std::uint32_t textsize;    // input bytes read
extern std::uint32_t codesize;    // stream bytes written
extern std::uint32_t printcount;  // next progress threshold

// Compresses `infile` through pchar into the stream format, printing a
// progress line each time another 1024 bytes have been read and three
// statistics lines at the end.  Empty input writes and prints nothing.
// Large input is compressed on as many threads as there are processors to
// run them (parallel_encoder.h); the stream and the console output are the
// same either way.
void Encode();

// For tests and the benchmark only; the tools never set it.  `serial` makes
// Encode take the serial path whatever the input's size; `workers` > 0 the
// parallel path, with that many threads; `blockSize` > 0 replaces the
// parallel encoder's block size.
struct EncodeTestSettings {
    bool serial = false;
    int workers = 0;
    std::size_t blockSize = 0;
};
extern EncodeTestSettings encodeTestSettings;

// Expands the stream in `infile` through pchar, on the ring of sharedTree.
// Returns false when the stream ends inside an item (a flag byte with no item
// after it, or half a reference); whatever came before is still output.
bool Decode();

// Compresses the file at `path` into a new block of *size bytes (malloc'ed,
// the caller frees it).  On entry *size is the size the search reported; the
// length of the file as opened is what is compressed.  Prints "\n\r" first and
// the encoder's console output after it.  Ends the run on any failure.
unsigned char* EncodeFile(const char* path, int* size);

#endif  // QUARRIN_LZSS_H
