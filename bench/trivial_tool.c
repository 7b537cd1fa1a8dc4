/* The smallest useful helper tool: prints one line and exits 0. */
#include <unistd.h>
int main(void)
{
    static const char line[] = "ok\n";
    return write(1, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
