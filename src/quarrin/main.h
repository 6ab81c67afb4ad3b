// The archive builder: the command-line driver and the archive writer.
//
// Usage: Quarrin source_file archive [-<compress threshold>]
// Every file that the wildcard pattern source_file matches goes into the
// archive, stored, or compressed when a threshold is given and the file is
// larger than it.  Output goes to standard output; any failure ends the run
// with a message and exit status 255 (see fatal.h).
#ifndef QUARRIN_QUARRIN_MAIN_H
#define QUARRIN_QUARRIN_MAIN_H

#include <cstdint>

#include "archive/archive_format.h"
#include "lzss/coder.h"

extern int compress;                  // the threshold; 0: nothing is compressed
extern quarrin::FILEINFO fileList[quarrin::MAX_ENTRIES];
extern std::int16_t archIndex;        // entries completed so far
extern int archRefNum;                // the archive's file descriptor
extern const std::uint16_t version;
// The ring bytes the last compression of the run left, which the next one
// starts from.  Only the driver's thread touches it; compressions ahead get
// copies.
extern quarrin::RingCarry carriedRing;

// The threshold from the third argument: its first character is skipped
// whatever it is, the rest is read as atoi(3) reads (white space, sign,
// digits; no digits give 0).  Values beyond int are clamped.
int ParseThreshold(const char* argument);

// Creates the archive with the provisional header 00 01 00 01.
void InitArchive(const char* fileName);
// Appends the file at `path` as a stored entry recorded under `fileName`.
void AddFile(const char* path, const char* fileName);
// Appends `size` bytes of `mem` as a compressed entry named `fileName`.
void AddFileRam(const char* fileName, const unsigned char* mem, int size);
// Writes the directory and the final header, and closes the archive.
void CloseArchive();

// The whole run; returns the exit status.  The `main` of the Quarrin
// executable only forwards to this.
int QuarrinMain(int argc, char** argv);

#endif  // QUARRIN_QUARRIN_MAIN_H
