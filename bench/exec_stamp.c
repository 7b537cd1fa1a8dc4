/* exec_stamp PROGRAM [ARG...]: prints "exec <ns>" (CLOCK_MONOTONIC in
 * nanoseconds) to stderr, then replaces itself with PROGRAM. The process keeps
 * its pid, so the time is taken right at the start of the program's life: the
 * only work after it is the execve itself, the dynamic loader and the
 * program's own start-up. */
#define _GNU_SOURCE
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: exec_stamp PROGRAM [ARG...]\n");
        return 64;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    fprintf(stderr, "exec %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fflush(stderr);
    execvp(argv[1], argv + 1);
    perror("exec_stamp");
    return 127;
}
