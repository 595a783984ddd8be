// Runs a command, and with it ends whatever the command's processes leave running, as the
// test programs do for their cases (the script tests run through it).
//
//   kx_keeper <program> [arguments...]
//
// Exit code: the command's, or 127 when it cannot be started.

#include <cstdio>
#include <unistd.h>

#include "support/KXProcessKeeper.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kx_keeper <program> [arguments...]\n");
        return 2;
    }
    return KXRunKept([&] {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        return 127;
    });
}
