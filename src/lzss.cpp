#include "lzss.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder_io.h"
#include "fatal.h"
#include "match_tree.h"
#include "parallel_encoder.h"

MatchTree sharedTree;

std::FILE* infile;
std::uint64_t inputLimit;
int inputError;

unsigned char* putMem;
std::size_t putMemSize;
std::int64_t encodeSize;
std::FILE* outfile;

std::uint32_t textsize;
std::uint32_t codesize;
std::uint32_t printcount;

EncodeTestSettings encodeTestSettings;

namespace {

using match_tree::InsertPosition;
using match_tree::RemoveNode;

// Less input than this is compressed on the calling thread: threads do not
// pay for themselves on less.  (Measured on text: with 15 processors the
// parallel path is 1.5 times as fast at 256 KiB and breaks even near 64 KiB;
// with 2 it breaks even near 512 KiB.)
constexpr std::size_t PARALLEL_MINIMUM_MANY_PROCESSORS = 256 * 1024;  // 4 processors or more
constexpr std::size_t PARALLEL_MINIMUM_FEW_PROCESSORS = 1 << 20;
constexpr int MANY_PROCESSORS = 4;
// Read from `infile` a block at a time instead of one getc per byte; the
// first read, of the minimum, also decides between the two paths.
constexpr std::size_t INPUT_BLOCK_SIZE = PARALLEL_MINIMUM_FEW_PROCESSORS;
constexpr std::size_t PARALLEL_BLOCK_SIZE = 1 << 20;

// One byte of `infile`, or EOF at its end or when inputLimit is spent.
int ReadInputByte() {
    if (inputLimit == 0) return EOF;
    const int c = std::getc(infile);
    if (c != EOF) --inputLimit;
    return c;
}

// The serial encoder's input.
struct InputBlock {
    unsigned char bytes[INPUT_BLOCK_SIZE];
    std::size_t next = 0;
    std::size_t end = 0;
};
InputBlock encodeInput;

inline int NextInputByte(InputBlock& in) {
    if (in.next == in.end) {
        in.next = 0;
        in.end = ReadInput(in.bytes, INPUT_BLOCK_SIZE);
        if (in.end == 0) return EOF;
    }
    return in.bytes[in.next++];
}

// Encode's step for each byte read: the oldest string leaves its tree and
// the byte takes its place in the ring (and in the mirror), one position on.
inline void SlideIn(MatchTree& tree, int& s, int& r, int c) {
    RemoveNode(tree, s);
    tree.text_buf[s] = static_cast<unsigned char>(c);
    if (s < MAX_MATCH - 1) tree.text_buf[s + RING_SIZE] = static_cast<unsigned char>(c);
    s = (s + 1) & RING_MASK;
    r = (r + 1) & RING_MASK;
}

}  // namespace

void InitTree(MatchTree& tree) {
    constexpr int FIRST_ROOT = match_tree::FIRST_ROOT;
    for (int root = FIRST_ROOT; root < FIRST_ROOT + 256; ++root) tree.rson[root] = NIL_NODE;
    for (int node = 0; node < RING_SIZE; ++node) tree.dad[node] = NIL_NODE;
}

void InsertNode(MatchTree& tree, int r) { InsertPosition<true>(tree, r); }

void DeleteNode(MatchTree& tree, int p) { RemoveNode(tree, p); }

int pchar(int ch, std::FILE* stream) {
    if (putMem != nullptr) {
        if (static_cast<std::uint64_t>(encodeSize) < putMemSize) putMem[encodeSize] = static_cast<unsigned char>(ch);
    } else if (stream != nullptr) {
        std::putc(ch, stream);
    }
    ++encodeSize;
    return 1;
}

namespace {

// The encoder on the calling thread, starting with what `input` holds.
void EncodeSerially(InputBlock& input) {
    MatchTree& tree = sharedTree;
    GroupCoder coder;
    InitTree(tree);
    int s = 0;
    int r = RING_START;
    // Only the spaces are refilled: look-ahead and mirror bytes keep what the
    // previous compression of this run left there.
    std::memset(tree.text_buf, ' ', RING_START);
    int len = 0;
    int c;
    while (len < MAX_MATCH && (c = NextInputByte(input)) != EOF) tree.text_buf[r + len++] = static_cast<unsigned char>(c);
    textsize = static_cast<std::uint32_t>(len);
    if (len == 0) return;
    // The strings that start in the spaces are never an item's start.
    for (int i = 1; i <= MAX_MATCH; ++i) InsertPosition<false>(tree, r - i);
    InsertNode(tree, r);
    do {
        const int last_match_length = coder.PutItem(tree.match_position, tree.match_length, len, tree.text_buf[r]);
        // Only the last insertion of the item, where the next item starts, has
        // its match read.
        const int item_end = last_match_length - 1;
        int i = 0;
        for (; i < item_end && (c = NextInputByte(input)) != EOF; ++i) {
            SlideIn(tree, s, r, c);
            InsertPosition<false>(tree, r);
        }
        if (i == item_end && (c = NextInputByte(input)) != EOF) {
            SlideIn(tree, s, r, c);
            InsertPosition<true>(tree, r);
            ++i;
        }
        textsize += static_cast<std::uint32_t>(i);
        ReportProgress();
        // End of input: slide the window over what is left of the look-ahead.
        for (; i < last_match_length; ++i) {
            DeleteNode(tree, s);
            s = (s + 1) & RING_MASK;
            r = (r + 1) & RING_MASK;
            if (--len == 0) continue;
            if (i == item_end)
                InsertNode(tree, r);
            else
                InsertPosition<false>(tree, r);
        }
    } while (len > 0);
    coder.Finish();
}

}  // namespace

void Encode() {
    InputBlock& input = encodeInput;
    input.next = 0;
    const std::size_t minimum =
        AvailableProcessors() >= MANY_PROCESSORS ? PARALLEL_MINIMUM_MANY_PROCESSORS : PARALLEL_MINIMUM_FEW_PROCESSORS;
    input.end = ReadInput(input.bytes, minimum);
    int workers = encodeTestSettings.workers;
    if (workers == 0 && input.end == minimum && !encodeTestSettings.serial)
        workers = ChooseWorkerCount(input.bytes, input.end);
    if (encodeTestSettings.workers > 0 || workers > 1) {
        const std::size_t blockSize = encodeTestSettings.blockSize > 0 ? encodeTestSettings.blockSize : PARALLEL_BLOCK_SIZE;
        EncodeInParallel(input.bytes, input.end, workers, blockSize);
    } else {
        EncodeSerially(input);
    }
}

bool Decode() {
    MatchTree& tree = sharedTree;
    std::memset(tree.text_buf, ' ', RING_START);
    int r = RING_START;
    unsigned int flags = 0;  // flag byte below, a count of the group's items left above it
    bool groupHasItem = false;
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            const int c = ReadInputByte();
            if (c == EOF) return true;
            flags = static_cast<unsigned int>(c) | 0xFF00;
            groupHasItem = false;
        }
        if (flags & 1) {
            const int c = ReadInputByte();
            if (c == EOF) return groupHasItem;
            pchar(c, outfile);
            tree.text_buf[r] = static_cast<unsigned char>(c);
            r = (r + 1) & RING_MASK;
        } else {
            int i = ReadInputByte();
            if (i == EOF) return groupHasItem;
            int j = ReadInputByte();
            if (j == EOF) return false;
            i |= (j & 0xF0) << 4;
            j = (j & 0x0F) + MATCH_THRESHOLD;
            for (int k = 0; k <= j; ++k) {
                const unsigned char c = tree.text_buf[(i + k) & RING_MASK];
                pchar(c, outfile);
                tree.text_buf[r] = c;
                r = (r + 1) & RING_MASK;
            }
        }
        groupHasItem = true;
    }
}

void PrepareCoder(std::FILE* in, std::uint64_t limit, unsigned char* block, std::size_t blockSize) {
    infile = in;
    inputLimit = limit;
    putMem = block;
    putMemSize = blockSize;
    encodeSize = 0;
    textsize = codesize = printcount = 0;
    inputError = 0;
}

unsigned char* EncodeFile(const char* path, int* size) {
    std::printf("\n\r");
    infile = std::fopen(path, "rb");
    if (infile == nullptr) FailOpen(path, errno);
    struct stat status;
    if (fstat(fileno(infile), &status) != 0) FailRead(path, errno);
    // The length as opened is what gets compressed, so a file that grows
    // meanwhile cannot push the stream past its block.
    const auto length = static_cast<std::uint64_t>(status.st_size);
    if (length > UINT32_MAX) FailRun("The file %s is too large to compress (4 GiB or more)! Lamer...\n", path);
    const std::size_t blockSize = MaxStreamSize(length);
    auto* block = static_cast<unsigned char*>(std::malloc(blockSize == 0 ? 1 : blockSize));
    if (block == nullptr) FailAllocation();
    *size = 0;
    PrepareCoder(infile, length, block, blockSize);
    Encode();
    if (std::ferror(infile)) FailRead(path, inputError);
    if (encodeSize > INT32_MAX)
        FailRun("The compressed file %s is too large to record (2 GiB or more)! Lamer...\n", path);
    *size = static_cast<int>(encodeSize);
    std::fclose(infile);
    putMem = nullptr;  // the caller owns the block now
    return block;
}
