// "adr.txt", the side file of every run: the address of the program's entry
// routine, as text.
#ifndef QUARRIN_QUARRIN_ADDRESS_FILE_H
#define QUARRIN_QUARRIN_ADDRESS_FILE_H

#include <string_view>

inline constexpr const char* ADDRESS_FILE_NAME = "adr.txt";

// Creates ADDRESS_FILE_NAME in the current folder, or empties the file of
// that name, and writes `text` as the whole of it: readable and writable by
// its owner alone on POSIX (0600), with the folder's permissions on Windows.
// Failures are ignored: the run goes on without the side file.
void WriteAddressFile(std::string_view text);

#endif  // QUARRIN_QUARRIN_ADDRESS_FILE_H
