/* A module for LD_PRELOAD that makes one of a program's calls into the C
 * library fail, so that the tests can fail each allocation and each system
 * call of a tool in turn, from outside and without a seam in the tool.
 *
 * It is set by the environment, read once before main runs:
 *
 *   QUARRIN_FAULT_CALL   the family of calls that counts (table below).
 *   QUARRIN_FAULT_AT     N: the Nth call of the family, counted from 1 across
 *                        every thread from the start of main, is the one
 *                        that fails.  0 or unset: none fails; the run only
 *                        counts.
 *   QUARRIN_FAULT_MODE   once     only the Nth call fails (the default);
 *                        onwards  the Nth and every later one fail;
 *                        short    the Nth read or write moves at most one
 *                                 byte (other families: nothing changes);
 *                        eintr    the Nth call returns -1 with EINTR, having
 *                                 done nothing (close, as Linux's does,
 *                                 closes first);
 *                        kill     the Nth call is made, then the process is
 *                                 killed by SIGKILL before it returns.
 *   QUARRIN_FAULT_ERRNO  the failure's errno; by default ENOMEM for alloc,
 *                        EMFILE for open, EIO for the others.
 *   QUARRIN_FAULT_FILE   when set, only calls on a path containing this text
 *                        count (for a descriptor, a stream or a folder: the
 *                        path it is open on); alloc ignores it.
 *   QUARRIN_FAULT_NO_TMPFILE  when 1, every open with O_TMPFILE fails with
 *                        EOPNOTSUPP, as on a file system without unnamed
 *                        files; such opens never count.
 *   QUARRIN_FAULT_LOG    a file this appends to: "fired FAMILY N FUNCTION"
 *                        and the failing site's backtrace when the fault
 *                        fires, and "calls N" (the family's count) when the
 *                        program exits normally.
 *
 * A failing call returns what its function returns for a failure (NULL,
 * -1, EOF, a short count with the stream's error flag set) with errno set.
 * The module's own output goes through raw system calls, so it counts
 * nothing of its own.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* glibc's own entry points, which the allocation wrappers call so that they
 * never need dlsym (which allocates). */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

enum Family { ALLOC, OPEN, READ, WRITE, CLOSE, SYNC, LINK, RENAME, UNLINK, SEARCH, STAT, SEEK, TRUNCATE, FREAD,
              FWRITE, MKDIR, FAMILIES };
static const char* const FAMILY_NAMES[FAMILIES] = {
    "alloc",  "open", "read", "write", "close", "sync",  "link",   "rename",
    "unlink", "search", "stat", "seek", "truncate", "fread", "fwrite", "mkdir"};
static const int DEFAULT_ERRORS[FAMILIES] = {ENOMEM, EMFILE, EIO, EIO, EIO, EIO, EIO, EIO,
                                             EIO,    EIO,    EIO, EIO, EIO, EIO, EIO, EIO};

enum Mode { ONCE, ONWARDS, SHORT, EINTR_ONCE, KILL };

static struct {
    int family; /* -1: nothing counts */
    unsigned long at;
    enum Mode mode;
    int error;
    const char* file;
    int log;
    int refuseUnnamedFiles;
} plan = {-1, 0, ONCE, 0, NULL, -1, 0};

static atomic_int armed;            /* main has started */
static atomic_ulong calls;          /* the family's calls so far */
static _Thread_local int reentered; /* inside the module's own work */

static void LogText(const char* text) {
    if (plan.log >= 0) syscall(SYS_write, plan.log, text, strlen(text));
}

static void LogNumberLine(const char* label, unsigned long number, const char* tail) {
    char line[160];
    snprintf(line, sizeof line, "%s %lu%s%s\n", label, number, tail[0] ? " " : "", tail);
    LogText(line);
}

/* Whether `path` holds the plan's text. */
static int PathMatches(const char* path) { return plan.file == NULL || (path != NULL && strstr(path, plan.file)); }

static int DescriptorMatches(int descriptor) {
    if (plan.file == NULL) return 1;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const long length = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = '\0';
    return strstr(target, plan.file) != NULL;
}

enum Verdict { PASS, FAIL, SHORTEN, INTERRUPT, KILL_AFTER };

#define Judge(family, matches, function) (Counting(family) ? CountCall((matches), (function)) : PASS)

/* Whether a call of `family` may count at all: the path or descriptor is
 * looked at only then. */
static int Counting(int family) { return family == plan.family && atomic_load(&armed) && !reentered; }

/* Counts a call of `family` (one that Counting allows) and says what becomes
 * of it. */
static enum Verdict CountCall(int matches, const char* function) {
    if (!matches) return PASS;
    const unsigned long n = atomic_fetch_add(&calls, 1) + 1;
    if (plan.at == 0 || n < plan.at || (n > plan.at && plan.mode != ONWARDS)) return PASS;
    if (n == plan.at) {
        reentered = 1;
        LogNumberLine("fired", n, function);
        void* frames[64];
        const int depth = backtrace(frames, 64);
        if (plan.log >= 0) backtrace_symbols_fd(frames, depth, plan.log);
        reentered = 0;
    }
    switch (plan.mode) {
        case ONCE:
        case ONWARDS: return FAIL;
        case SHORT: return SHORTEN;
        case EINTR_ONCE: return INTERRUPT;
        case KILL: return KILL_AFTER;
    }
    return PASS;
}

static void KillNow(void) { syscall(SYS_kill, syscall(SYS_getpid), SIGKILL); }

static void* Real(const char* name) {
    reentered = 1; /* dlsym may allocate */
    void* function = dlsym(RTLD_NEXT, name);
    reentered = 0;
    if (function == NULL) {
        const char* text = "fault interposer: a function of the C library is missing\n";
        syscall(SYS_write, 2, text, strlen(text));
        abort();
    }
    return function;
}

/* ---- counting from main ---- */

typedef int (*MainFunction)(int, char**, char**);
static MainFunction realMain;

static int ArmedMain(int argc, char** argv, char** environment) {
    atomic_store(&armed, 1);
    return realMain(argc, argv, environment);
}

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd) {
    typedef int (*Start)(MainFunction, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);
    const Start start = (Start)Real("__libc_start_main");
    realMain = main;
    return start(ArmedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

__attribute__((constructor)) static void ReadPlan(void) {
    const char* call = getenv("QUARRIN_FAULT_CALL");
    for (int family = 0; call != NULL && family < FAMILIES; ++family)
        if (strcmp(call, FAMILY_NAMES[family]) == 0) plan.family = family;
    const char* at = getenv("QUARRIN_FAULT_AT");
    plan.at = at != NULL ? strtoul(at, NULL, 10) : 0;
    const char* mode = getenv("QUARRIN_FAULT_MODE");
    if (mode != NULL) {
        if (strcmp(mode, "onwards") == 0) plan.mode = ONWARDS;
        else if (strcmp(mode, "short") == 0) plan.mode = SHORT;
        else if (strcmp(mode, "eintr") == 0) plan.mode = EINTR_ONCE;
        else if (strcmp(mode, "kill") == 0) plan.mode = KILL;
    }
    const char* error = getenv("QUARRIN_FAULT_ERRNO");
    plan.error = error != NULL ? atoi(error) : plan.family >= 0 ? DEFAULT_ERRORS[plan.family] : EIO;
    const char* noUnnamed = getenv("QUARRIN_FAULT_NO_TMPFILE");
    plan.refuseUnnamedFiles = noUnnamed != NULL && strcmp(noUnnamed, "1") == 0;
    plan.file = getenv("QUARRIN_FAULT_FILE");
    if (plan.file != NULL && plan.file[0] == '\0') plan.file = NULL;
    const char* log = getenv("QUARRIN_FAULT_LOG");
    if (log != NULL)
        plan.log = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    /* backtrace loads its unwinder on its first call, which allocates. */
    void* frame[1];
    backtrace(frame, 1);
}

__attribute__((destructor)) static void LogCount(void) {
    if (plan.family >= 0) LogNumberLine("calls", atomic_load(&calls), "");
}

/* ---- allocation ---- */

#define FAIL_ALLOCATION(function)                                  \
    if (Judge(ALLOC, 1, function) == FAIL) {                       \
        errno = plan.error;                                        \
        return NULL;                                               \
    }

void* malloc(size_t size) {
    FAIL_ALLOCATION("malloc");
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    FAIL_ALLOCATION("calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    if (block == NULL || size != 0) FAIL_ALLOCATION("realloc");
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    FAIL_ALLOCATION("memalign");
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    FAIL_ALLOCATION("aligned_alloc");
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (Judge(ALLOC, 1, "posix_memalign") == FAIL) return plan.error;
    void* block = __libc_memalign(alignment, size);
    if (block == NULL) return ENOMEM;
    *out = block;
    return 0;
}

/* ---- system calls ---- */

/* The common shape of a wrapped call: `verdict` from Judge, `failed` the
 * function's failure value. */
#define APPLY_VERDICT(verdict, failed, call)     \
    switch (verdict) {                           \
        case FAIL: errno = plan.error; return failed; \
        case INTERRUPT: errno = EINTR; return failed; \
        case KILL_AFTER: {                       \
            __typeof__(call) result = call;      \
            KillNow();                           \
            return result;                       \
        }                                        \
        default: break;                          \
    }

static int AsksForUnnamedFile(int flags) { return (flags & __O_TMPFILE) == __O_TMPFILE; }

static mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) || AsksForUnnamedFile(flags) ? (mode_t)va_arg(arguments, int) : 0;
}

#define REFUSE_UNNAMED_FILE(flags)                              \
    if (plan.refuseUnnamedFiles && AsksForUnnamedFile(flags)) { \
        errno = EOPNOTSUPP;                                     \
        return -1;                                              \
    }

#define DEFINE_OPEN(name)                                                           \
    int name(const char* path, int flags, ...) {                                    \
        va_list arguments;                                                          \
        va_start(arguments, flags);                                                 \
        const mode_t mode = ModeArgument(flags, arguments);                         \
        va_end(arguments);                                                          \
        static int (*real)(const char*, int, ...);                                  \
        if (real == NULL) real = Real(#name);                                       \
        REFUSE_UNNAMED_FILE(flags);                                                 \
        APPLY_VERDICT(Judge(OPEN, PathMatches(path), #name), -1, real(path, flags, mode)); \
        return real(path, flags, mode);                                             \
    }
DEFINE_OPEN(open)
DEFINE_OPEN(open64)

#define DEFINE_OPENAT(name)                                                                 \
    int name(int folder, const char* path, int flags, ...) {                                \
        va_list arguments;                                                                  \
        va_start(arguments, flags);                                                         \
        const mode_t mode = ModeArgument(flags, arguments);                                 \
        va_end(arguments);                                                                  \
        static int (*real)(int, const char*, int, ...);                                     \
        if (real == NULL) real = Real(#name);                                               \
        REFUSE_UNNAMED_FILE(flags);                                                         \
        APPLY_VERDICT(Judge(OPEN, PathMatches(path), #name), -1, real(folder, path, flags, mode)); \
        return real(folder, path, flags, mode);                                             \
    }
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

#define DEFINE_FOPEN(name)                                                          \
    FILE* name(const char* path, const char* how) {                                 \
        static FILE* (*real)(const char*, const char*);                             \
        if (real == NULL) real = Real(#name);                                       \
        APPLY_VERDICT(Judge(OPEN, PathMatches(path), #name), NULL, real(path, how)); \
        return real(path, how);                                                     \
    }
DEFINE_FOPEN(fopen)
DEFINE_FOPEN(fopen64)

FILE* fdopen(int descriptor, const char* how) {
    static FILE* (*real)(int, const char*);
    if (real == NULL) real = Real("fdopen");
    APPLY_VERDICT(Judge(OPEN, DescriptorMatches(descriptor), "fdopen"), NULL, real(descriptor, how));
    return real(descriptor, how);
}

/* A read or a write on a descriptor, with the short mode. */
#define DEFINE_TRANSFER(name, family, parameters, arguments, short_arguments) \
    ssize_t name parameters {                                                          \
        static ssize_t (*real) parameters;                                             \
        if (real == NULL) real = Real(#name);                                          \
        const enum Verdict verdict = Judge(family, DescriptorMatches(descriptor), #name); \
        if (verdict == SHORTEN && count > 1) return real short_arguments;              \
        APPLY_VERDICT(verdict, -1, real arguments);                                    \
        return real arguments;                                                         \
    }
DEFINE_TRANSFER(read, READ, (int descriptor, void* buffer, size_t count), (descriptor, buffer, count),
                (descriptor, buffer, 1))
DEFINE_TRANSFER(write, WRITE, (int descriptor, const void* buffer, size_t count),
                (descriptor, buffer, count), (descriptor, buffer, 1))
DEFINE_TRANSFER(pread, READ, (int descriptor, void* buffer, size_t count, off_t offset),
                (descriptor, buffer, count, offset), (descriptor, buffer, 1, offset))
DEFINE_TRANSFER(pread64, READ, (int descriptor, void* buffer, size_t count, off64_t offset),
                (descriptor, buffer, count, offset), (descriptor, buffer, 1, offset))
DEFINE_TRANSFER(pwrite, WRITE, (int descriptor, const void* buffer, size_t count, off_t offset),
                (descriptor, buffer, count, offset), (descriptor, buffer, 1, offset))
DEFINE_TRANSFER(pwrite64, WRITE, (int descriptor, const void* buffer, size_t count, off64_t offset),
                (descriptor, buffer, count, offset), (descriptor, buffer, 1, offset))

/* A close fails or is interrupted with what it closes closed all the same,
 * as Linux's close does whatever it reports. */
#define DEFINE_CLOSE(name, handle_type, failed, descriptor)                     \
    int name(handle_type handle) {                                              \
        static int (*real)(handle_type);                                        \
        if (real == NULL) real = Real(#name);                                   \
        const enum Verdict verdict = Judge(CLOSE, DescriptorMatches(descriptor), #name); \
        if (verdict == FAIL || verdict == INTERRUPT) {                          \
            real(handle);                                                       \
            errno = verdict == FAIL ? plan.error : EINTR;                       \
            return failed;                                                      \
        }                                                                       \
        APPLY_VERDICT(verdict, failed, real(handle));                           \
        return real(handle);                                                    \
    }
DEFINE_CLOSE(close, int, -1, handle)
DEFINE_CLOSE(fclose, FILE*, EOF, fileno(handle))
DEFINE_CLOSE(closedir, DIR*, -1, dirfd(handle))

#define DEFINE_ON_DESCRIPTOR(name, family, result_type, failed, parameters, arguments) \
    result_type name parameters {                                                      \
        static result_type (*real) parameters;                                         \
        if (real == NULL) real = Real(#name);                                          \
        APPLY_VERDICT(Judge(family, DescriptorMatches(descriptor), #name), failed, real arguments); \
        return real arguments;                                                         \
    }
DEFINE_ON_DESCRIPTOR(fsync, SYNC, int, -1, (int descriptor), (descriptor))
DEFINE_ON_DESCRIPTOR(fdatasync, SYNC, int, -1, (int descriptor), (descriptor))
DEFINE_ON_DESCRIPTOR(lseek, SEEK, off_t, -1, (int descriptor, off_t offset, int whence), (descriptor, offset, whence))
DEFINE_ON_DESCRIPTOR(lseek64, SEEK, off64_t, -1, (int descriptor, off64_t offset, int whence),
                     (descriptor, offset, whence))
DEFINE_ON_DESCRIPTOR(ftruncate, TRUNCATE, int, -1, (int descriptor, off_t length), (descriptor, length))
DEFINE_ON_DESCRIPTOR(ftruncate64, TRUNCATE, int, -1, (int descriptor, off64_t length), (descriptor, length))
DEFINE_ON_DESCRIPTOR(fstat, STAT, int, -1, (int descriptor, struct stat* facts), (descriptor, facts))
DEFINE_ON_DESCRIPTOR(fstat64, STAT, int, -1, (int descriptor, struct stat64* facts), (descriptor, facts))
DEFINE_ON_DESCRIPTOR(fdopendir, SEARCH, DIR*, NULL, (int descriptor), (descriptor))

#define DEFINE_ON_PATH(name, family, result_type, failed, parameters, arguments, path) \
    result_type name parameters {                                                      \
        static result_type (*real) parameters;                                         \
        if (real == NULL) real = Real(#name);                                          \
        APPLY_VERDICT(Judge(family, PathMatches(path), #name), failed, real arguments); \
        return real arguments;                                                         \
    }
DEFINE_ON_PATH(stat, STAT, int, -1, (const char* path, struct stat* facts), (path, facts), path)
DEFINE_ON_PATH(stat64, STAT, int, -1, (const char* path, struct stat64* facts), (path, facts), path)
DEFINE_ON_PATH(lstat, STAT, int, -1, (const char* path, struct stat* facts), (path, facts), path)
DEFINE_ON_PATH(lstat64, STAT, int, -1, (const char* path, struct stat64* facts), (path, facts), path)
DEFINE_ON_PATH(fstatat, STAT, int, -1, (int folder, const char* path, struct stat* facts, int flags),
               (folder, path, facts, flags), path)
DEFINE_ON_PATH(fstatat64, STAT, int, -1, (int folder, const char* path, struct stat64* facts, int flags),
               (folder, path, facts, flags), path)
DEFINE_ON_PATH(statx, STAT, int, -1,
               (int folder, const char* path, int flags, unsigned int mask, struct statx* facts),
               (folder, path, flags, mask, facts), path)
DEFINE_ON_PATH(opendir, SEARCH, DIR*, NULL, (const char* path), (path), path)
DEFINE_ON_PATH(link, LINK, int, -1, (const char* from, const char* to), (from, to), to)
DEFINE_ON_PATH(linkat, LINK, int, -1, (int fromFolder, const char* from, int toFolder, const char* to, int flags),
               (fromFolder, from, toFolder, to, flags), to)
DEFINE_ON_PATH(symlink, LINK, int, -1, (const char* target, const char* path), (target, path), path)
DEFINE_ON_PATH(rename, RENAME, int, -1, (const char* from, const char* to), (from, to), to)
DEFINE_ON_PATH(renameat, RENAME, int, -1, (int fromFolder, const char* from, int toFolder, const char* to),
               (fromFolder, from, toFolder, to), to)
DEFINE_ON_PATH(renameat2, RENAME, int, -1,
               (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags),
               (fromFolder, from, toFolder, to, flags), to)
DEFINE_ON_PATH(unlink, UNLINK, int, -1, (const char* path), (path), path)
DEFINE_ON_PATH(unlinkat, UNLINK, int, -1, (int folder, const char* path, int flags), (folder, path, flags), path)
DEFINE_ON_PATH(mkdir, MKDIR, int, -1, (const char* path, mode_t mode), (path, mode), path)
DEFINE_ON_PATH(mkdirat, MKDIR, int, -1, (int folder, const char* path, mode_t mode), (folder, path, mode), path)

/* readdir reports a failure as NULL with errno set, an end as NULL alone. */
#define DEFINE_READDIR(name, entry_type)                                                  \
    entry_type* name(DIR* folder) {                                                       \
        static entry_type* (*real)(DIR*);                                                 \
        if (real == NULL) real = Real(#name);                                             \
        APPLY_VERDICT(Judge(SEARCH, DescriptorMatches(dirfd(folder)), #name), NULL, real(folder)); \
        return real(folder);                                                              \
    }
DEFINE_READDIR(readdir, struct dirent)
DEFINE_READDIR(readdir64, struct dirent64)

/* ---- streams ---- */

/* A stream's failure as glibc's reports one: the error flag set. */
static void MarkStreamFailed(FILE* stream, int error) {
    stream->_flags |= _IO_ERR_SEEN;
    errno = error;
}

/* A call on a stream: `failed` is what it returns for a failure. */
#define DEFINE_ON_STREAM(name, family, result_type, failed, parameters, arguments)        \
    result_type name parameters {                                                         \
        static result_type (*real) parameters;                                            \
        if (real == NULL) real = Real(#name);                                             \
        switch (Judge(family, DescriptorMatches(fileno(stream)), #name)) {                \
            case FAIL: MarkStreamFailed(stream, plan.error); return failed;               \
            case INTERRUPT: MarkStreamFailed(stream, EINTR); return failed;               \
            case KILL_AFTER: {                                                            \
                const result_type result = real arguments;                                \
                KillNow();                                                                \
                return result;                                                            \
            }                                                                             \
            default: return real arguments;                                               \
        }                                                                                 \
    }
DEFINE_ON_STREAM(fread, FREAD, size_t, 0, (void* buffer, size_t size, size_t count, FILE* stream),
                 (buffer, size, count, stream))
DEFINE_ON_STREAM(getc, FREAD, int, EOF, (FILE * stream), (stream))
DEFINE_ON_STREAM(fgetc, FREAD, int, EOF, (FILE * stream), (stream))
DEFINE_ON_STREAM(_IO_getc, FREAD, int, EOF, (FILE * stream), (stream))
DEFINE_ON_STREAM(fwrite, FWRITE, size_t, 0, (const void* buffer, size_t size, size_t count, FILE* stream),
                 (buffer, size, count, stream))
DEFINE_ON_STREAM(putc, FWRITE, int, EOF, (int c, FILE* stream), (c, stream))
DEFINE_ON_STREAM(fputc, FWRITE, int, EOF, (int c, FILE* stream), (c, stream))
DEFINE_ON_STREAM(_IO_putc, FWRITE, int, EOF, (int c, FILE* stream), (c, stream))
