/* The public header used from C99: the version, and a status in words. */
#include <stdio.h>
#include <string.h>

#include "quarrin.h"

int main(void) {
    if (quarrin_version_number() != QUARRIN_VERSION_NUMBER) return 1;
    if (strcmp(quarrin_version_string(), QUARRIN_VERSION_STRING) != 0) return 1;
    if (strcmp(quarrin_status_text(QUARRIN_OK), "success") != 0) return 1;
    printf("quarrin %s from C\n", quarrin_version_string());
    return 0;
}
