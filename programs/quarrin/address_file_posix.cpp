#include <fcntl.h>
#include <unistd.h>

#include "file_io.h"
#include "file_system.h"
#include "quarrin/address_file.h"

void WriteAddressFile(std::string_view text) {
    const int addressFile =
        quarrin::RetryInterrupted([] { return open(ADDRESS_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0600); });
    if (addressFile < 0) return;
    quarrin::WriteAll(addressFile, text.data(), text.size());  // ignored, as every failure here
    quarrin::CloseFile(addressFile);
}
