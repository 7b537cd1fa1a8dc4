/* A loopback HTTP endpoint for the update-fetch benchmark, answering every
 * request in one of two hostile ways:
 *   manifest_server big MIB     a 200 answer with a body of MIB MiB of spaces
 *   manifest_server drip SECS   a 200 answer announcing 4096 bytes, then one
 *                               byte every SECS seconds
 * Prints its port on stdout, then serves (one connection at a time) until
 * killed. A client that goes away ends its answer. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int send_all(int c, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(c, p, n);
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "big") != 0 && strcmp(argv[1], "drip") != 0)) {
        fprintf(stderr, "usage: bench_manifest_server big MIB | drip SECONDS\n");
        return 64;
    }
    const int big = strcmp(argv[1], "big") == 0;
    const long amount = atol(argv[2]);
    signal(SIGPIPE, SIG_IGN);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(s, 16) != 0 ||
        getsockname(s, (struct sockaddr *)&addr, &len) != 0)
        return 1;
    printf("%d\n", ntohs(addr.sin_port));
    fflush(stdout);

    static char spaces[64 * 1024];
    memset(spaces, ' ', sizeof spaces);
    for (;;) {
        const int c = accept(s, NULL, NULL);
        if (c < 0)
            continue;
        char buf[4096];
        (void)!read(c, buf, sizeof buf); /* the request line and headers */
        char head[160];
        const long long length = big ? (long long)amount * 1024 * 1024 : 4096;
        snprintf(head, sizeof head,
                 "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                 "Content-Length: %lld\r\nConnection: close\r\n\r\n",
                 length);
        if (send_all(c, head, strlen(head)) == 0) {
            if (big) {
                for (long long sent = 0; sent < length; sent += (long long)sizeof spaces) {
                    if (send_all(c, spaces, sizeof spaces) != 0)
                        break;
                }
            } else {
                for (long long sent = 0; sent < length; ++sent) {
                    if (send_all(c, " ", 1) != 0)
                        break;
                    sleep((unsigned)amount);
                }
            }
        }
        close(c);
    }
}
