#include "quarrin/main.h"

int main(int argc, char** argv) { return QuarrinMain(argc, argv); }
