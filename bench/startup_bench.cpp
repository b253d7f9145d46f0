// Start-up of a program to its first shown window, and its peak memory: starts the program N times on
// the current X display, times from the fork to the MapNotify of its main window, then ends it and
// reads its peak RSS. Run under Xvfb: xvfb-run -a startup_bench PROGRAM [RUNS]
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string windowName(xcb_connection_t *c, xcb_window_t w) {
    const auto cookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr);
    std::string name;
    if (reply) {
        name.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    return name;
}

struct Run {
    double ms;
    long peakKiB;
};

Run once(xcb_connection_t *c, const char *program) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program, program, static_cast<char *>(nullptr));
        std::perror(program);
        _exit(127);
    }
    double ms = -1.0;
    while (ms < 0) {
        xcb_generic_event_t *e = xcb_wait_for_event(c);
        if (!e) {
            std::fprintf(stderr, "lost the X connection\n");
            std::exit(1);
        }
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(e);
            // "MainForm", or "MainForm - simulated device" on the simulated library.
            if (windowName(c, map->window).starts_with("MainForm"))
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                         .count();
        }
        std::free(e);
    }
    usleep(300000); // let it paint, so the peak includes the first frame
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {ms, usage.ru_maxrss};
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench PROGRAM [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    std::vector<double> times;
    std::vector<long> peaks;
    once(c, argv[1]); // warm the file cache
    for (int i = 0; i < runs; ++i) {
        const Run r = once(c, argv[1]);
        times.push_back(r.ms);
        peaks.push_back(r.peakKiB);
    }
    std::sort(times.begin(), times.end());
    std::sort(peaks.begin(), peaks.end());
    std::printf("%s: start to first shown window, median %.1f ms (min %.1f, max %.1f) over %d runs; "
                "peak RSS median %.1f MiB (max %.1f)\n",
                argv[1], times[times.size() / 2], times.front(), times.back(), runs,
                peaks[peaks.size() / 2] / 1024.0, peaks.back() / 1024.0);
    xcb_disconnect(c);
    return 0;
}
