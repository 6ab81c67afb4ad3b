#include "common/console.h"
#include "common/program_entry.h"

int main(int argc, char** argv) {
    PrepareStandardStreams();
    return ProgramMain(argc, argv);
}
