// The sizes the format cannot hold, through the shared library: an entry to
// store of 2 GiB or more and an input to compress of 4 GiB or more are
// refused with their status before a byte of them is read.  The inputs are
// address space mapped without memory behind it (POSIX only).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>

#include "quarrin.h"
#include "test_support.h"

namespace {

// `size` bytes of zeros that take no memory until they are read.
class UnreadZeros {
public:
    explicit UnreadZeros(std::uint64_t size) : size_(static_cast<std::size_t>(size)) {
        void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = mapped == MAP_FAILED ? nullptr : mapped;
    }
    ~UnreadZeros() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    UnreadZeros(const UnreadZeros&) = delete;
    UnreadZeros& operator=(const UnreadZeros&) = delete;
    const void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    void* data_;
};

constexpr std::uint64_t TWO_GIB = std::uint64_t{1} << 31;
constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;

// Takes the writer's bytes without reading them.
int DiscardWrite(void* user, uint64_t, const void*, size_t size) {
    *static_cast<std::uint64_t*>(user) += size;
    return 0;
}

struct FreeWriter {
    void operator()(quarrin_writer* writer) const { quarrin_writer_free(writer); }
};

TEST(ApiSizeLimits, InputsTooLargeForTheFormatAreRefusedUnread) {
    if (sizeof(std::size_t) < sizeof(std::uint64_t)) GTEST_SKIP() << "no buffer of 4 GiB on this machine";
    const UnreadZeros zeros(FOUR_GIB);
    if (zeros.data() == nullptr) GTEST_SKIP() << "no address space for 4 GiB";

    std::size_t streamSize = 0;
    unsigned char stream[16] = {};
    EXPECT_EQ(QUARRIN_ERROR_INPUT_TOO_LARGE,
              quarrin_compress(zeros.data(), zeros.size(), stream, sizeof stream, &streamSize, nullptr));
    EXPECT_EQ(0u, streamSize);

    struct Case {
        const char* title;
        uint32_t threshold;
        std::uint64_t size;
        quarrin_status status;
    };
    const Case cases[] = {
        {"stored, the largest a record holds", 0, TWO_GIB - 1, QUARRIN_OK},
        {"stored, 2 GiB", 0, TWO_GIB, QUARRIN_ERROR_ENTRY_TOO_LARGE},
        {"compressed, 4 GiB", 1, FOUR_GIB, QUARRIN_ERROR_INPUT_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::unique_ptr<quarrin_writer, FreeWriter> writer(quarrin_writer_new());
        ASSERT_EQ(QUARRIN_OK, quarrin_writer_set_threshold(writer.get(), c.threshold));
        std::uint64_t written = 0;
        ASSERT_EQ(QUARRIN_OK, quarrin_writer_create_callback(writer.get(), DiscardWrite, &written));
        EXPECT_EQ(c.status, quarrin_writer_add_buffer(writer.get(), "zeros", 5, zeros.data(), c.size));
        if (c.status == QUARRIN_OK) {
            EXPECT_EQ(4 + c.size, written);
            continue;
        }
        EXPECT_EQ(4u, written);  // the provisional header alone
        quarrin_failure failure;
        quarrin_writer_failure(writer.get(), &failure);
        EXPECT_EQ(c.status, failure.status);
        EXPECT_EQ(0u, failure.entry);
        EXPECT_EQ(c.status, quarrin_writer_finish(writer.get()));
    }
}

}  // namespace
