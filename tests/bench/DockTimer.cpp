// Starts a command and prints, once its tray icon is docked, "<pid> <milliseconds since exec>".
// Docked: a viewable window of at most 32 x 32 carrying the child's _NET_WM_PID, which is how a
// tray shows an embedded icon. The command keeps running after this exits.
//   corvane-dock-timer [--cpu N] [--timeout-ms T] -- command [args...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto reply = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<uint32_t> windowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom) {
    auto reply =
        own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return std::nullopt;
    return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
}

// Walks the whole tree: an embedded icon sits below the tray's own windows.
bool hasDockedIcon(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom, uint32_t pid) {
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        const xcb_window_t child = children[i];
        auto attributes =
            own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, child), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (windowPid(c, child, pidAtom) == pid) {
            auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr));
            if (geometry && geometry->width <= 32 && geometry->height <= 32)
                return true;
        }
        if (hasDockedIcon(c, child, pidAtom, pid))
            return true;
    }
    return false;
}

void pinTo(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

} // namespace

int main(int argc, char** argv) {
    std::optional<int> cpu;
    long timeoutMs = 10000;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--cpu" && first + 1 < argc)
            cpu = std::atoi(argv[++first]);
        else if (arg == "--timeout-ms" && first + 1 < argc)
            timeoutMs = std::atol(argv[++first]);
        else if (arg == "--") {
            ++first;
            break;
        } else
            break;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--cpu N] [--timeout-ms T] -- command [args...]\n", argv[0]);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot connect to the X display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");

    // The child waits on a pipe until the clock has been read, so the time counts from its exec.
    int go[2];
    if (pipe(go) != 0)
        return 2;
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) != 1)
            _exit(127);
        close(go[0]);
        execvp(argv[first], argv + first);
        std::perror("exec");
        _exit(127);
    }
    close(go[0]);
    if (cpu)
        pinTo(child, *cpu);
    const auto start = std::chrono::steady_clock::now();
    if (write(go[1], "x", 1) != 1)
        return 2;
    close(go[1]);

    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (hasDockedIcon(c, root, pidAtom, static_cast<uint32_t>(child))) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::printf("%d %.1f\n", child, ms);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::printf("%d timeout\n", child);
    return 1;
}
