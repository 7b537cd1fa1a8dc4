#define _GNU_SOURCE
/* Plain C baseline: posix_spawn with stdout+stderr on one pipe, read to EOF,
 * waitpid. Returns the number of bytes read, or -1. */
#include "baseline_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

long long baseline_spawn_capture(const char *path, char *const argv[], char *buffer,
                                 size_t capacity)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, path, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    long long total = 0;
    for (;;) {
        size_t room = capacity - (size_t)total;
        if (room == 0)
            break; /* the caller sized the buffer for the whole output */
        ssize_t n = read(fds[0], buffer + total, room < 65536 ? room : 65536);
        if (n > 0)
            total += n;
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return total;
}
