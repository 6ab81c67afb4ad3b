// Where both programs start.  The executable's entry point, its platform's
// (main on POSIX, wmain on Windows, which hands the arguments over in
// UTF-16), prepares the standard streams and hands the arguments on, as
// UTF-8, to the program's own ProgramMain.
#ifndef QUARRIN_COMMON_PROGRAM_ENTRY_H
#define QUARRIN_COMMON_PROGRAM_ENTRY_H

// The program's whole run, defined by each program: `argv` holds `argc`
// UTF-8 arguments and a null pointer after them.  Returns the exit status.
int ProgramMain(int argc, char** argv);

#endif  // QUARRIN_COMMON_PROGRAM_ENTRY_H
