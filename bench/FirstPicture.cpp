// Times a picture viewer black-box, as a user sees it: starts the command, grabs the middle of the
// X screen every interval until a picture covers it, and then, settle ms later, reads the
// proportional memory (PSS) of the command's process and every process it started. Prints one line:
//   FIRST_MS PSS_KIB PROCESSES PRIVATE_KIB
// PRIVATE_KIB is what of it no other process shares (PSS also counts a share of the libraries
// that other programs running meanwhile map, so it moves with them).
// FIRST_MS is the time of the first grab that saw the picture, from just before the command was
// started. Plain Xlib, so that the measuring costs the display next to nothing.
//
//   first-picture [--interval MS] [--settle MS] [--timeout MS] [--patch PX] [--save FILE.ppm] -- COMMAND [ARG...]
//
// "Covered": the grabbed square (PX × PX at the screen's centre) is no longer one flat colour. A
// viewer's window before its picture (its background, a black or grey window, the bare root) is
// flat; a photo is not. The square must be flat before the command starts, else nothing is timed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void sleepUntil(double ms)
{
    timespec t{};
    t.tv_sec = time_t(ms / 1e3);
    t.tv_nsec = long((ms - double(t.tv_sec) * 1e3) * 1e6);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

struct Patch {
    double spread = 0; // of the luminance: the standard deviation
    int range = 0;     // the largest minus the smallest luminance
};

// The luminance spread of the square at the screen's centre.
Patch grab(Display *display, Window root, int x, int y, int side)
{
    Patch patch;
    XImage *image = XGetImage(display, root, x, y, unsigned(side), unsigned(side), AllPlanes, ZPixmap);
    if (!image)
        return patch;
    double sum = 0, squares = 0;
    int lowest = 255, highest = 0;
    for (int row = 0; row < side; ++row)
        for (int column = 0; column < side; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            const int r = int((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            const int g = int((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            const int b = int((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
            const int luma = (r * 299 + g * 587 + b * 114) / 1000;
            sum += luma;
            squares += double(luma) * luma;
            lowest = std::min(lowest, luma);
            highest = std::max(highest, luma);
        }
    XDestroyImage(image);
    const double n = double(side) * side;
    patch.spread = std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
    patch.range = highest - lowest;
    return patch;
}

bool covered(const Patch &patch)
{
    return patch.spread >= 3.0 && patch.range >= 16;
}

// The whole screen, as a binary PPM, to look at what was taken for the picture.
void saveScreen(Display *display, Window root, int width, int height, const char *file)
{
    XImage *image = XGetImage(display, root, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    FILE *out = image ? std::fopen(file, "wb") : nullptr;
    if (out) {
        std::fprintf(out, "P6\n%d %d\n255\n", width, height);
        std::vector<unsigned char> line(size_t(width) * 3);
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(image, column, row);
                line[size_t(column) * 3 + 0] = (pixel & image->red_mask) >> __builtin_ctzl(image->red_mask);
                line[size_t(column) * 3 + 1] = (pixel & image->green_mask) >> __builtin_ctzl(image->green_mask);
                line[size_t(column) * 3 + 2] = (pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask);
            }
            std::fwrite(line.data(), 1, line.size(), out);
        }
        std::fclose(out);
    }
    if (image)
        XDestroyImage(image);
}

// Every process now running, by its parent.
std::multimap<pid_t, pid_t> childrenByParent()
{
    std::multimap<pid_t, pid_t> children;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (dirent *entry = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (name) state ppid ...: the name may hold spaces and parentheses.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            children.emplace(pid_t(parent), pid);
    }
    ::closedir(proc);
    return children;
}

// The process and all it started, still running.
std::vector<pid_t> processTree(pid_t top)
{
    const auto children = childrenByParent();
    std::vector<pid_t> tree{top};
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it)
            tree.push_back(it->second);
    }
    return tree;
}

struct Memory {
    long pss = 0;     // KiB
    long privat = 0;  // KiB: pages no other process maps
};

Memory memoryOf(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    Memory memory;
    long value = 0;
    while (rollup >> key) {
        if (key == "Pss:" && rollup >> value)
            memory.pss = value;
        else if ((key == "Private_Clean:" || key == "Private_Dirty:") && rollup >> value)
            memory.privat += value;
        rollup.ignore(1 << 12, '\n');
    }
    return memory;
}

void endTree(pid_t top)
{
    // The command's own process group first, then whatever of its tree left it.
    ::kill(-top, SIGTERM);
    for (pid_t pid : processTree(top))
        ::kill(pid, SIGTERM);
    const double deadline = nowMs() + 2000;
    int status = 0;
    while (nowMs() < deadline) {
        if (::waitpid(top, &status, WNOHANG) == top)
            break;
        ::usleep(10000);
    }
    for (pid_t pid : processTree(top))
        ::kill(pid, SIGKILL);
    ::kill(-top, SIGKILL);
    while (::waitpid(top, &status, 0) < 0 && errno == EINTR) {
    }
}

int usage()
{
    std::fprintf(stderr, "usage: first-picture [--interval MS] [--settle MS] [--timeout MS] [--patch PX] "
                         "[--save FILE.ppm] -- COMMAND [ARG...]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    double interval = 20, settle = 3000, timeout = 30000;
    int side = 64;
    const char *save = nullptr;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        const std::string option = argv[at];
        if (at + 1 >= argc)
            return usage();
        const char *value = argv[++at];
        if (option == "--interval")
            interval = std::atof(value);
        else if (option == "--settle")
            settle = std::atof(value);
        else if (option == "--timeout")
            timeout = std::atof(value);
        else if (option == "--patch")
            side = std::atoi(value);
        else if (option == "--save")
            save = value;
        else
            return usage();
    }
    if (at + 1 >= argc || interval <= 0 || side < 8)
        return usage();
    char **command = argv + at + 1;

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first-picture: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const int x = (width - side) / 2, y = (height - side) / 2;

    // What the last command left may still be going away.
    const double flatBy = nowMs() + 5000;
    while (covered(grab(display, root, x, y, side))) {
        if (nowMs() > flatBy) {
            std::fprintf(stderr, "first-picture: the middle of the screen is not flat before the start\n");
            return 1;
        }
        ::usleep(20000);
    }

    const double start = nowMs();
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::setpgid(0, 0);
        ::execvp(command[0], command);
        std::fprintf(stderr, "first-picture: cannot start %s: %s\n", command[0], std::strerror(errno));
        ::_exit(127);
    }
    ::setpgid(child, child);

    double first = -1;
    for (int tick = 1; first < 0; ++tick) {
        const double due = start + tick * interval;
        if (due - start > timeout)
            break;
        sleepUntil(due);
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "first-picture: %s ended before its picture showed\n", command[0]);
            return 1;
        }
        if (covered(grab(display, root, x, y, side)))
            first = due - start;
    }
    if (first < 0) {
        std::fprintf(stderr, "first-picture: no picture in the middle of the screen within %.0f ms\n", timeout);
        endTree(child);
        return 1;
    }
    if (save)
        saveScreen(display, root, width, height, save);
    sleepUntil(start + first + settle);
    const std::vector<pid_t> tree = processTree(child);
    Memory total;
    for (pid_t pid : tree) {
        const Memory memory = memoryOf(pid);
        total.pss += memory.pss;
        total.privat += memory.privat;
    }
    std::printf("%.0f %ld %zu %ld\n", first, total.pss, tree.size(), total.privat);
    std::fflush(stdout);
    endTree(child);
    XCloseDisplay(display);
    return 0;
}
