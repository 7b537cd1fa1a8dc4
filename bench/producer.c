/* Writes N MiB of ASCII to stdout in 64 KiB blocks (default 256). */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    long mib = argc > 1 ? atol(argv[1]) : 256;
    static char block[65536];
    memset(block, 'x', sizeof block);
    for (long i = 0; i < mib * 16; ++i) {
        size_t off = 0;
        while (off < sizeof block) {
            ssize_t n = write(1, block + off, sizeof block - off);
            if (n <= 0)
                return 1;
            off += (size_t)n;
        }
    }
    return 0;
}
