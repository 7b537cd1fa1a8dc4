/* A loopback HTTP endpoint that answers every request at once with
 * "502 Bad Gateway" and closes: the soak benchmark's proxy, so every update
 * check ends at once without leaving the machine. Prints its port on stdout,
 * then serves until killed. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(s, 64) != 0 ||
        getsockname(s, (struct sockaddr *)&addr, &len) != 0)
        return 1;
    printf("%d\n", ntohs(addr.sin_port));
    fflush(stdout);
    static const char answer[] =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    for (;;) {
        const int c = accept(s, NULL, NULL);
        if (c < 0)
            continue;
        char buf[4096];
        (void)!read(c, buf, sizeof buf); /* the request line and headers */
        (void)!write(c, answer, sizeof answer - 1);
        close(c);
    }
}
