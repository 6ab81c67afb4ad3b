/* The public header used from C99: the version, a status in words, and the
 * calls that 2.2 made stable, declared with no macro defined first. */
#include <stdio.h>
#include <string.h>

#include "quarrin.h"

int main(void) {
    quarrin_writer* writer;
    quarrin_ring ring;
    int failed;
    if (quarrin_version_number() != QUARRIN_VERSION_NUMBER) return 1;
    if (strcmp(quarrin_version_string(), QUARRIN_VERSION_STRING) != 0) return 1;
    if (strcmp(quarrin_status_text(QUARRIN_OK), "success") != 0) return 1;
    writer = quarrin_writer_new();
    if (writer == NULL) return 1;
    failed = quarrin_writer_set_workers_ahead(writer, 0) != QUARRIN_OK ||
             quarrin_writer_set_ahead_bytes(writer, 0) != QUARRIN_OK || quarrin_writer_ring(writer, &ring) != QUARRIN_OK;
    quarrin_writer_free(writer);
    if (failed) return 1;
    printf("quarrin %s from C\n", quarrin_version_string());
    return 0;
}
