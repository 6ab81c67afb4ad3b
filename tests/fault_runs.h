// A tool run with one of its calls into the C library made to fail by the
// fault interposer (fault_interposer.c, loaded with LD_PRELOAD): the Nth
// allocation, read, write, open, ... counted from the start of main.
#ifndef QUARRIN_TESTS_FAULT_RUNS_H
#define QUARRIN_TESTS_FAULT_RUNS_H

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

struct FaultPlan {
    std::string call;           // the family that counts: "alloc", "open", "read", "write", "close", "sync",
                                // "link", "rename", "unlink", "search", "stat", "seek", "truncate", "fread",
                                // "fwrite", "mkdir"
    unsigned long at = 0;       // the Nth call of the family fails; 0: none does, the run only counts
    std::string mode = "once";  // "once", "onwards", "short", "eintr" or "kill" (fault_interposer.c)
    int error = 0;              // the failure's errno; 0: the family's own (ENOMEM, EMFILE, EIO)
    std::string file;           // when not empty, only calls on a path holding this text count
};

struct FaultRun {
    RunResult run;
    unsigned long calls = 0;  // the family's calls, as the program counted them when it exited normally
    bool fired = false;       // the Nth call was reached
    std::string site;         // the interposer's log: the failing call and its backtrace, for messages
};

// Empty where the interposer is built (Linux with glibc, no sanitizer, which
// would take malloc's place itself); otherwise the reason, for GTEST_SKIP.
std::string FaultInterposerMissing();
#define SKIP_WITHOUT_FAULT_INTERPOSER()                                                                       \
    do {                                                                                                      \
        if (const std::string missing = FaultInterposerMissing(); !missing.empty()) GTEST_SKIP() << missing; \
    } while (false)

// Runs `argv` as RunProcess does, under `plan`.
FaultRun RunUnderFault(const std::vector<std::string>& argv, const std::string& workingDir, const FaultPlan& plan,
                       const std::function<void()>& inChild = {});

#endif  // QUARRIN_TESTS_FAULT_RUNS_H
