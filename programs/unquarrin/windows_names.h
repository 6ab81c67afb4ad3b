// The names that Windows would not create as a file of that very name, on
// every system, so that the rule is tested everywhere; extraction applies it
// on Windows alone (ExtractionFolder::Refusal).
//
// Windows takes a name with a ':' for a drive ("C:x") or a stream of
// another file ("a:b"), a reserved device name (CON, PRN, AUX, NUL, COM1 to
// COM9 and LPT1 to LPT9, the digits ¹, ² and ³ too, in any case, and with
// any extension: "nul.txt" is NUL) for the device, and drops the dots and
// spaces that end a name; it allows no control character (0x01 to 0x1F)
// and none of < > " | ? * in a name.  Its names are Unicode: bytes that are
// not UTF-8 would be created under another name.
#ifndef QUARRIN_UNQUARRIN_WINDOWS_NAMES_H
#define QUARRIN_UNQUARRIN_WINDOWS_NAMES_H

#include <string>

#include "unquarrin/unpack_entry.h"

// Why Windows would not create `name` (a name that every system accepts,
// EntryNameRefusal) as that file: "refused: " and the reason, or no problem.
EntryProblem WindowsNameRefusal(const std::string& name);

#endif  // QUARRIN_UNQUARRIN_WINDOWS_NAMES_H
