/* Real pointer and key events for KWin, through its fake-input protocol.
 *
 *   fake_input STEP...
 *     move X Y      pointer to X,Y (global, logical pixels)
 *     press B       button B down (272 is the left button)
 *     release B     button B up
 *     key K         key K down and up (evdev codes: 1 Escape, 28 Enter,
 *                   103 Up, 108 Down)
 *     sleep MS      wait MS milliseconds
 *
 * A roundtrip follows every step, so the compositor has each event before the
 * next is sent. Exit status 1 when the compositor offers no fake input. */
#include "fake-input-client-protocol.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input *fake;

static void global_added(void *data, struct wl_registry *registry, uint32_t name,
                         const char *interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_removed(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

static void pause_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char **argv)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "fake_input: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake) {
        fprintf(stderr, "fake_input: the compositor offers no org_kde_kwin_fake_input v4\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake, "vyre desktop test", "end-to-end test input");
    wl_display_roundtrip(display);

    for (int i = 1; i < argc; i++) {
        const char *step = argv[i];
        if (strcmp(step, "move") == 0 && i + 2 < argc) {
            double x = atof(argv[i + 1]), y = atof(argv[i + 2]);
            org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
            i += 2;
        } else if ((strcmp(step, "press") == 0 || strcmp(step, "release") == 0) && i + 1 < argc) {
            org_kde_kwin_fake_input_button(fake, (uint32_t)atoi(argv[++i]), step[0] == 'p' ? 1 : 0);
        } else if (strcmp(step, "key") == 0 && i + 1 < argc) {
            uint32_t code = (uint32_t)atoi(argv[++i]);
            org_kde_kwin_fake_input_keyboard_key(fake, code, 1);
            wl_display_roundtrip(display);
            pause_ms(40);
            org_kde_kwin_fake_input_keyboard_key(fake, code, 0);
        } else if (strcmp(step, "sleep") == 0 && i + 1 < argc) {
            pause_ms(atol(argv[++i]));
        } else {
            fprintf(stderr, "fake_input: bad step '%s'\n", step);
            return 2;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "fake_input: the compositor closed the connection\n");
            return 1;
        }
    }
    wl_display_disconnect(display);
    return 0;
}
