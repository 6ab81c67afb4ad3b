#include "file_io.h"
#include "file_system.h"
#include "quarrin/address_file.h"

void WriteAddressFile(std::string_view text) {
    int addressFile;
    if (quarrin::CreateForWriting(ADDRESS_FILE_NAME, &addressFile) != 0) return;
    quarrin::WriteAll(addressFile, text.data(), text.size());  // ignored, as every failure here
    quarrin::CloseFile(addressFile);
}
