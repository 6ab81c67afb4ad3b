#include <fcntl.h>
#include <unistd.h>

#include "quarrin/address_file.h"

void WriteAddressFile(std::string_view text) {
    const int addressFile = open(ADDRESS_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (addressFile < 0) return;
    if (write(addressFile, text.data(), text.size()) < 0) {
        // ignored, as every failure here
    }
    close(addressFile);
}
