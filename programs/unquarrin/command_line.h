// unquarrin's command line:
//
//   unquarrin -l [-q] [-O CODEPAGE] ARCHIVE [PATTERN...] [-x PATTERN...]
//                                                    list the entries
//   unquarrin -t [-q] [-O CODEPAGE] ARCHIVE [PATTERN...] [-x PATTERN...]
//                                                    test the archive and the entries
//   unquarrin -p [-q] [-O CODEPAGE] ARCHIVE [PATTERN...] [-x PATTERN...]
//                                                    write the entries to standard output
//   unquarrin [-f] [-q] [-O CODEPAGE] [-d DIR] ARCHIVE [PATTERN...] [-x PATTERN...]
//                                                    extract the entries
//   unquarrin -h | --help, unquarrin --version
#ifndef QUARRIN_UNQUARRIN_COMMAND_LINE_H
#define QUARRIN_UNQUARRIN_COMMAND_LINE_H

#include <cstdio>

#include "unquarrin/unpack_options.h"

// The whole command line; the `main` of the unquarrin executable forwards
// to this with stdout and stderr.  Progress is shown on `errors` when it is a
// terminal and -q is not given.  Output to `out` that fails is reported as
// the loss of standard output and makes the status UNQUARRIN_FAILED, as
// memory that runs out does.
// `testSettings` are for tests; the executable gives none.
int UnquarrinMain(int argc, char** argv, std::FILE* out, std::FILE* errors,
                  const UnpackTestSettings& testSettings = {});

#endif  // QUARRIN_UNQUARRIN_COMMAND_LINE_H
