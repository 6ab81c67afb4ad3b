#include "unquarrin/temporary_names.h"

#include <atomic>
#include <cstdio>
#include <iterator>

#include "unquarrin/pending_file.h"

namespace {

constexpr std::size_t TEMPORARY_NAME_SIZE = 48;

// `state` orders the rest: the path is written while a slot is CLAIMED, and
// only a LIVE slot is read by RemoveLiveTemporaries.  The path's room is
// reserved at the claim, so that naming the slot again never moves its
// bytes.
enum SlotState { FREE, CLAIMED, LIVE };
struct TemporarySlot {
    std::atomic<int> state{FREE};
    int base = -1;
    std::string path;
    std::size_t prefixSize = 0;
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots' states");
// One per pending file, and one for the name that replaces an existing file.
TemporarySlot temporaries[MAX_PENDING_FILES + 1];
std::atomic<unsigned> temporarySerial{0};

}  // namespace

int ClaimTemporary(int base, const std::string& prefix) {
    for (int i = 0; i < static_cast<int>(std::size(temporaries)); ++i) {
        int expected = FREE;
        if (temporaries[i].state.compare_exchange_strong(expected, CLAIMED)) {
            TemporarySlot& temporary = temporaries[i];
            temporary.base = base;
            temporary.path.reserve(prefix.size() + TEMPORARY_NAME_SIZE);
            temporary.path = prefix;
            temporary.prefixSize = prefix.size();
            return i;
        }
    }
    return -1;
}

const char* NameTemporary(int slot, long processNumber) {
    TemporarySlot& temporary = temporaries[slot];
    temporary.state.store(CLAIMED);
    char name[TEMPORARY_NAME_SIZE];
    std::snprintf(name, sizeof name, ".unquarrin-%ld-%u", processNumber, temporarySerial++);
    temporary.path.resize(temporary.prefixSize);
    temporary.path += name;
    temporary.state.store(LIVE);
    return temporary.path.c_str();
}

const char* TemporaryPath(int slot) { return temporaries[slot].path.c_str(); }

void ReleaseTemporary(int slot) { temporaries[slot].state.store(FREE); }

void RemoveLiveTemporaries(void (*remove)(int base, const char* path)) {
    for (TemporarySlot& temporary : temporaries)
        if (temporary.state.load() == LIVE) remove(temporary.base, temporary.path.c_str());
}
