/* link_client LINK...: hands LINKs to the running instance in
 * $XDG_RUNTIME_DIR the way a later start of the app does, and nothing more:
 * a ticket file, the message, the one-byte answer, the ticket's removal
 * deciding who has the links. Exits 0 when the instance took them, 1 when
 * not. The baseline of link_forward_ratio (bench_link.sh). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static void put_u32(unsigned char *at, uint32_t v)
{
    at[0] = v >> 24;
    at[1] = v >> 16;
    at[2] = v >> 8;
    at[3] = v;
}

int main(int argc, char **argv)
{
    const char *dir = getenv("XDG_RUNTIME_DIR");
    if (argc < 2 || !dir) {
        fprintf(stderr, "usage: XDG_RUNTIME_DIR=DIR link_client LINK...\n");
        return 64;
    }
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    if (snprintf(addr.sun_path, sizeof addr.sun_path, "%s/vyre-runner.socket", dir) >=
        (int)sizeof addr.sun_path)
        return 1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        perror("link_client: connect");
        return 1;
    }

    unsigned char ticket[16];
    if (getrandom(ticket, sizeof ticket, 0) != (ssize_t)sizeof ticket)
        return 1;
    char ticket_path[4096];
    int n = snprintf(ticket_path, sizeof ticket_path, "%s/vyre-runner.ticket-", dir);
    for (int i = 0; i < 16; ++i)
        n += snprintf(ticket_path + n, sizeof ticket_path - n, "%02x", ticket[i]);
    const int tf = open(ticket_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (tf < 0) {
        perror("link_client: ticket");
        return 1;
    }
    close(tf);

    size_t size = 4 + 16 + 4;
    for (int i = 1; i < argc; ++i)
        size += 4 + strlen(argv[i]);
    unsigned char *msg = malloc(size), *at = msg;
    if (!msg)
        return 1;
    memcpy(at, "VYL2", 4);
    memcpy(at + 4, ticket, 16);
    put_u32(at + 20, (uint32_t)(argc - 1));
    at += 24;
    for (int i = 1; i < argc; ++i) {
        const size_t len = strlen(argv[i]);
        put_u32(at, (uint32_t)len);
        memcpy(at + 4, argv[i], len);
        at += 4 + len;
    }
    for (size_t sent = 0; sent < size;) {
        const ssize_t w = send(fd, msg + sent, size - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        sent += (size_t)w;
    }
    char answer = 0;
    ssize_t r;
    do
        r = read(fd, &answer, 1);
    while (r < 0 && errno == EINTR);
    close(fd);
    free(msg);
    /* As the app decides: a ticket already gone means the instance has the links. */
    if (unlink(ticket_path) != 0 && errno == ENOENT)
        return 0;
    return r == 1 && answer == 'K' ? 0 : 1;
}
