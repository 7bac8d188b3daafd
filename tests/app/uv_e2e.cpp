// uv_e2e <scenario>: the interactive program Morvane2 as a user meets it.
// The scenario writes its own mesh and settings file into the working
// directory, starts the program with tests/platform/fake_bin first in PATH
// (a fake zenity answers the file dialogs from a list, one path per call),
// types and clicks with xdotool, looks at the screen through one open X
// connection and checks what it sees by region statistics, never against
// stored pictures. Afterwards it reads the files the program left.
//
//   session          start, a failed load, load, the result, the 3D view and
//                    an orbit, the settings popup, a failed and a good save,
//                    quit by SIGTERM, the files; a restart with a translated
//                    menu
//   close_computing  SIGTERM while a large mesh is being unwrapped: the
//                    timer and stage names move on screen, the core stops
//                    short of its end, the program ends with 0 and its
//                    settings file is whole
//   special_files    FIFOs for the settings and translation files, links
//                    for the logs: the window is drawn, its close button
//                    ends the program with 0, nothing is read, replaced or
//                    written through, and each refusal is reported once
//   too_large_files  the settings and translation files longer than the
//                    program's address-space limit: the window is drawn with
//                    the defaults, each file is reported once and is left
//                    as it was
//   no_display       no display a user sees (none named, names no server
//                    answers to, an off-screen driver): one line, exit 1
//   sighup           SIGHUP closes as the close button does (exit 0, both
//                    files written); started ignoring it, the program runs on
//   signal_during_save  SIGQUIT, SIGUSR1 while a save is held before its
//                    rename (Morvane2Pausing): ended by the signal, no
//                    temporary file, the old target whole, nothing written
//   save_during_run  SAVE while a newer load computes: the earlier result
//                    is written, logged with both files, and said in grey
//   dialog_ended     an open file dialog ends with the program: close
//                    button, SIGTERM, SIGHUP, SIGKILL
//   no_dialog_program  neither zenity nor kdialog on PATH: the red notice
//
// All but no_display run under tests/platform/xvfb_run.sh (an X server and
// a scratch working directory of their own); no_display runs in a directory
// it makes, inside the test's folder of tool_path.sh. Exit status: 0
// passed, 1 failed (a tool it runs is missing too), 77 skipped (no
// display). The pictures it keeps (uv_e2e_*.png) are for people;
// xvfb_run.sh copies them to build/tests/app_screenshots.
//
// Screenshots come from XGetImage on the root window over the scenario's own
// connection, which is what `import -window root` does: starting an X client
// costs 0.1 to 0.6 s on a loaded machine, too slow for pictures 100 ms apart.
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_mesh.h"
#include "tests/fixtures/t_process.h"
#include "tests/fixtures/t_sanitizer.h"
#include "tests/fixtures/t_test_folder.h"

#include "base/c_base.h"
#include "core/mv_api.h"
#include "ui/w_toolkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that other headers may use
// as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kSkipped = 77;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr uint32_t kSamples = 4;
// The menu row's centre line, 0.084 - a units below the middle (a = 0.75):
// 34 pixels above the bottom.
constexpr int kMenuY = kHeight - 34;
// How long a quit with no computation running may take before it counts as
// hung. A quit takes a fraction of a second (the log shows it), but the leak
// check of a sanitizer build, or a loaded machine, can stretch it to many.
constexpr double kQuitSeconds = 60.0;

// A box of pixels, from (x0, y0) to below (x1, y1), rows from the top.
struct Box {
    int x0, y0, x1, y1;
};

// The middle of the view, where the logo, the stage names and the layout
// show.
constexpr Box kMiddle = {250, 150, 550, 450};

int failures = 0;

using Clock = std::chrono::steady_clock;
const Clock::time_point started = Clock::now();

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A line of the scenario's progress, with the seconds since it began.
__attribute__((format(printf, 1, 2))) void note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%6.2f ", seconds_since(started));
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

__attribute__((format(printf, 2, 3))) void check(bool ok, const char* format, ...)
{
    if (ok)
        return;
    failures++;
    va_list args;
    va_start(args, format);
    fprintf(stderr, "FAIL: ");
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

void pause_for(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Polls every 50 ms until the condition holds (true) or the time is up.
bool wait_for(double seconds, const std::function<bool()>& condition)
{
    Clock::time_point start = Clock::now();
    for (;;) {
        if (condition())
            return true;
        if (seconds_since(start) > seconds)
            return false;
        pause_for(0.05);
    }
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string working_dir()
{
    char path[4096];
    return getcwd(path, sizeof(path)) != nullptr ? std::string(path) : std::string();
}

// ---- Input

// xdotool with its command chain; false when it failed.
bool xdo(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    int status = t_run(args);
    check(status == 0, "xdotool %s ended with %d", args[1].c_str(), status);
    return status == 0;
}

// ---- The screen

struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // rows from the top
    const uint8_t* pixel(int x, int y) const
    {
        return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
    }
};

Display* display = nullptr;

struct ProgramWindow {
    Window id = 0;
    int x = 0; // its origin on the screen
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window's size and its place on the screen; false when it is gone.
bool window_geometry(ProgramWindow* w)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, w->id, &attributes) == 0)
        return false;
    Window child = 0;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(display, w->id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    w->x = x;
    w->y = y;
    w->width = attributes.width;
    w->height = attributes.height;
    return attributes.map_state == IsViewable;
}

int mask_shift(unsigned long mask)
{
    return mask == 0 ? 0 : __builtin_ctzl(mask);
}

// The window's part of the root window, as the X server shows it.
Shot grab(const ProgramWindow& w)
{
    Shot shot;
    XImage* image = XGetImage(display, DefaultRootWindow(display), w.x, w.y,
                              unsigned(w.width), unsigned(w.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return shot;
    shot.width = w.width;
    shot.height = w.height;
    shot.rgb.resize(size_t(w.width) * size_t(w.height) * 3);
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    int shifts[3];
    for (int k = 0; k < 3; k++)
        shifts[k] = mask_shift(masks[k]);
    uint8_t* out = shot.rgb.data();
    for (int y = 0; y < w.height; y++) {
        for (int x = 0; x < w.width; x++) {
            // Xvfb's 24-bit screen keeps 32-bit pixels in the client's
            // byte order; anything else goes the slow, general way.
            unsigned long p = 0;
            if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
                uint32_t word = 0;
                memcpy(&word, image->data + size_t(y) * size_t(image->bytes_per_line) + 4 * x, 4);
                p = word;
            } else {
                p = XGetPixel(image, x, y);
            }
            for (int k = 0; k < 3; k++)
                *out++ = uint8_t((p & masks[k]) >> shifts[k]);
        }
    }
    XDestroyImage(image);
    return shot;
}

// Keeps the picture as name.png (through a PPM and ImageMagick).
void keep(const Shot& shot, const char* name)
{
    if (shot.width == 0)
        return;
    std::string ppm = std::string(name) + ".ppm";
    std::string header = "P6\n" + std::to_string(shot.width) + " " +
                         std::to_string(shot.height) + "\n255\n";
    t_write_file(ppm, header + std::string(shot.rgb.begin(), shot.rgb.end()));
    check(t_run({"convert", ppm, std::string(name) + ".png"}) == 0, "convert %s", name);
    unlink(ppm.c_str());
}

int luminance(const uint8_t* p)
{
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
}

// Pixels of the box for which the test holds.
uint32_t count(const Shot& s, Box b, const std::function<bool(const uint8_t*)>& test)
{
    uint32_t n = 0;
    for (int y = std::max(b.y0, 0); y < std::min(b.y1, s.height); y++)
        for (int x = std::max(b.x0, 0); x < std::min(b.x1, s.width); x++)
            n += test(s.pixel(x, y)) ? 1 : 0;
    return n;
}

double area(Box b)
{
    return double(b.x1 - b.x0) * double(b.y1 - b.y0);
}

// The share of the box's pixels darker than the limit.
double dark_share(const Shot& s, Box b, int limit)
{
    return count(s, b, [limit](const uint8_t* p) { return luminance(p) < limit; }) / area(b);
}

// How far apart the channels are: 0 for grey.
int spread(const uint8_t* p)
{
    return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
}

bool grey(const uint8_t* p)
{
    return spread(p) < 20;
}

// The share of the box's pixels that differ between two pictures by more
// than 40 in some channel; with grey_only, of those grey in both pictures
// (text, not the tinted lines and surfaces).
double changed_share(const Shot& a, const Shot& b, Box box, bool grey_only = false)
{
    if (a.width != b.width || a.height != b.height || a.width == 0)
        return 0.0;
    uint32_t n = 0;
    for (int y = box.y0; y < box.y1; y++) {
        for (int x = box.x0; x < box.x1; x++) {
            const uint8_t* p = a.pixel(x, y);
            const uint8_t* q = b.pixel(x, y);
            if (grey_only && (!grey(p) || !grey(q)))
                continue;
            int d = 0;
            for (int k = 0; k < 3; k++)
                d = std::max(d, std::abs(int(p[k]) - int(q[k])));
            n += d > 40 ? 1 : 0;
        }
    }
    return n / area(box);
}

// The mean of each channel over the box.
void mean_colour(const Shot& s, Box b, double out[3])
{
    double sum[3] = {0, 0, 0};
    for (int y = b.y0; y < b.y1; y++)
        for (int x = b.x0; x < b.x1; x++)
            for (int k = 0; k < 3; k++)
                sum[k] += s.pixel(x, y)[k];
    for (int k = 0; k < 3; k++)
        out[k] = sum[k] / area(b);
}

struct Span {
    int first;
    int last;
    int middle() const { return (first + last) / 2; }
    int width() const { return last - first + 1; }
};

// The columns of the band that hold pixels the test picks, joined across
// gaps narrower than `join` pixels (the spaces between letters), each span
// at least `least` pixels wide: one span per word or group of words.
std::vector<Span> spans(const Shot& s, Box band, const std::function<bool(const uint8_t*)>& test,
                        int join, int least)
{
    std::vector<Span> found;
    for (int x = band.x0; x < band.x1; x++) {
        if (count(s, {x, band.y0, x + 1, band.y1}, test) == 0)
            continue;
        if (!found.empty() && x - found.back().last <= join)
            found.back().last = x;
        else
            found.push_back({x, x});
    }
    std::vector<Span> wide;
    for (const Span& span : found)
        if (span.width() >= least)
            wide.push_back(span);
    return wide;
}

// The menu entries: text clusters of the row 34 pixels above the bottom,
// dark grey or, under the pointer, yellow. The yellow separators between
// the entries are too thin to count.
std::vector<Span> menu_clusters(const Shot& s)
{
    auto text = [](const uint8_t* p) {
        return luminance(p) < 150 || (p[0] > 200 && p[1] > 150 && p[2] < 120);
    };
    return spans(s, {0, kMenuY - 8, s.width, kMenuY + 8}, text, 20, 10);
}

// The share of the middle that is tinted (some channel 25 apart from
// another): the pale class tints of the layout fill much of it, the mesh in
// 3D little, the grey view nothing.
double tinted_share(const Shot& s)
{
    return count(s, kMiddle, [](const uint8_t* p) { return spread(p) > 25; }) / area(kMiddle);
}

// A pixel of the mesh in 3D: darker than the pale background, and not one
// of the greenish stage circles that recede around it.
bool mesh_pixel(const uint8_t* p)
{
    return luminance(p) < 175 && !(p[1] > p[0] + 25);
}

// The share of the box's pixels that are mesh in one picture and not in
// the other.
double mesh_moved(const Shot& a, const Shot& b, Box box)
{
    uint32_t n = 0;
    for (int y = box.y0; y < box.y1; y++)
        for (int x = box.x0; x < box.x1; x++)
            n += mesh_pixel(a.pixel(x, y)) != mesh_pixel(b.pixel(x, y)) ? 1 : 0;
    return n / area(box);
}

std::string spans_text(const std::vector<Span>& spans)
{
    std::string text;
    for (const Span& c : spans)
        text += "[" + std::to_string(c.first) + "," + std::to_string(c.last) + "] ";
    return text;
}

// ---- The program

// The window titled "Brisvel" once xdotool finds it mapped, with its
// geometry; id 0 when none shows within the time.
ProgramWindow window_find(double seconds)
{
    ProgramWindow w;
    wait_for(seconds, [&] {
        if (t_run({"xdotool", "search", "--name", "Brisvel"}, "window_ids.txt") != 0)
            return false;
        for (const std::string& line : lines_of(t_read_file("window_ids.txt"))) {
            ProgramWindow candidate;
            candidate.id = Window(strtoul(line.c_str(), nullptr, 10));
            if (candidate.id != 0 && window_geometry(&candidate)) {
                w = candidate;
                return true;
            }
        }
        return false;
    });
    return w;
}

// Writes the settings file the scenarios start from: the window keys only.
void config_write()
{
    t_write_file("uv_config.cfg", "<?xml version=\"1.0\"?>\n<ROOT>\n"
                                  "\t<AALEVEL>4</AALEVEL>\n"
                                  "\t<RESOLUTION_Y>600</RESOLUTION_Y>\n"
                                  "\t<RESOLUTION_X>800</RESOLUTION_X>\n"
                                  "</ROOT>\n");
}

// The dialogs answer these paths in turn; the program logs its stages.
void environment_set(const std::string& dialog_paths)
{
    setenv("PATH", (std::string(FAKE_BIN) + ":" + getenv("PATH")).c_str(), 1);
    setenv("FAKE_LOG", (working_dir() + "/dialog.log").c_str(), 1);
    setenv("FAKE_DIALOG_PATHS", dialog_paths.c_str(), 1);
    unsetenv("FAKE_DIALOG_PATH");
    unlink("dialog.log");
    unlink("dialog.log.count");
    setenv("UV_TRACE_STAGES", "1", 1);
}

// The longest the program's start may take, to its window and to its first
// frames: under the sanitizers, on a machine busy with other tests, that
// takes tens of seconds. The bound only turns a start that hangs into a
// failure, well before the test's own time limit.
constexpr double kStartSeconds = 120.0;

// Starts the program and waits for its window; then puts the pointer in the
// window, below the middle, and the keyboard focus on it. A window of id 0
// when none showed within kStartSeconds (the program is then ended). With
// path, the program alone runs with that PATH.
ProgramWindow program_launch(pid_t* pid, const char* program = MORVANE2,
                             const char* path = nullptr)
{
    const std::string kept_path = getenv("PATH");
    if (path != nullptr)
        setenv("PATH", path, 1);
    *pid = t_spawn({program});
    setenv("PATH", kept_path.c_str(), 1);
    check(*pid > 0, "Morvane2 did not start");
    ProgramWindow w = *pid > 0 ? window_find(kStartSeconds) : ProgramWindow();
    check(w.id != 0, "no Brisvel window within %.0f s", kStartSeconds);
    if (w.id == 0) {
        if (*pid > 0) {
            kill(*pid, SIGKILL);
            t_wait_exit(*pid, 5.0);
        }
        return w;
    }
    xdo({"mousemove", std::to_string(w.x + kWidth / 2), std::to_string(w.y + kHeight - 120)});
    xdo({"windowfocus", "--sync", std::to_string(w.id)});
    return w;
}

// The first picture of the idle program once it has drawn its first frames
// (under the sanitizers that takes seconds): the pale view with its three
// menu entries, then half a second more for the fades.
Shot idle_wait(const ProgramWindow& w)
{
    Shot shot;
    bool drawn = wait_for(kStartSeconds, [&] {
        shot = grab(w);
        return menu_clusters(shot).size() == 3 && luminance(shot.pixel(20, kHeight / 2)) > 180;
    });
    check(drawn, "the idle view did not show within %.0f s", kStartSeconds);
    pause_for(0.5);
    return grab(w);
}

// The tools the graphical scenarios run; each missing one is named.
bool tools_present()
{
    return t_tools_present({"xdotool", "convert", "prlimit"});
}

// The program's exit status once it ends within the time; -1 when it did
// not (it is then killed).
int program_end_wait(pid_t pid, double seconds)
{
    int status = t_wait_exit(pid, seconds);
    if (status == -1) {
        kill(pid, SIGKILL);
        t_wait_exit(pid, 5.0);
    }
    return status;
}

// Ends the program as the window's close button does and waits for it.
void program_close(pid_t pid, const char* when, double seconds)
{
    kill(pid, SIGTERM);
    Clock::time_point sent = Clock::now();
    int status = program_end_wait(pid, seconds);
    double took = seconds_since(sent);
    check(status == 0, "%s: SIGTERM gave exit status %d (-1: still running after %.0f s)",
          when, status, seconds);
    note("ok: %s: closed with %d after %.2f s", when, status, took);
}

// The program's two logs exist, and no line begins with "Error" (the GL
// extension list names GL_KHR_no_error, so only whole lines count). In a
// sanitizer build its reports land there too.
void logs_check(const char* when)
{
    for (const char* log : {"kestrun_stdout.txt", "kestrun_stderr.txt"}) {
        check(access(log, F_OK) == 0, "%s: %s is missing", when, log);
        for (const std::string& line : lines_of(t_read_file(log)))
            check(line.rfind("Error", 0) != 0 && !contains(line, "runtime error:") &&
                      !contains(line, "Sanitizer"),
                  "%s: %s has '%s'", when, log, line.c_str());
    }
}

std::vector<std::string> logged_stages()
{
    std::vector<std::string> stages;
    for (const std::string& line : lines_of(t_read_file("kestrun_stdout.txt")))
        if (line.rfind("UV stage: ", 0) == 0)
            stages.push_back(line.substr(10));
    return stages;
}

// Dialog calls logged so far by the fake zenity.
size_t dialog_calls()
{
    return lines_of(t_read_file("dialog.log")).size();
}

// Clicks the first button at (x, y) of the window as quickly as xdotool
// can, press and release together, and waits up to `seconds` for the
// effect: however slow the program's frames, one frame sees the press and
// a later one the release.
bool click_shows(const ProgramWindow& w, int x, int y, double seconds,
                 const std::function<bool()>& effect)
{
    xdo({"mousemove", std::to_string(w.x + x), std::to_string(w.y + y), "click", "1"});
    return wait_for(seconds, effect);
}

// ---- The fixture

// A sheet bent round a third of a circle beside a capped cylinder: 300
// quads, two 24-gons and four islands at least (the sheet, the tube, the
// caps).
TMesh fixture_mesh()
{
    TMesh sheet = t_mesh_grid(18, 10);
    for (uint32_t v = 0; v < sheet.vertex_count(); v++) {
        double angle = (sheet.pos[3 * v] / 18.0 - 0.5) * 2.0;
        double y = sheet.pos[3 * v + 1] / 10.0 * 2.0;
        sheet.pos[3 * v] = 1.5 * std::sin(angle);
        sheet.pos[3 * v + 1] = y;
        sheet.pos[3 * v + 2] = 1.5 * std::cos(angle);
    }
    TMesh tube = t_translate(t_scale(t_mesh_cylinder(24, 5, true), 0.6, 0.6, 2.0), 3.0, 0.0,
                             0.0);
    return t_concat(sheet, tube);
}

// A sphere of 180,000 quads, or 80,000 under the sanitizers: seconds of
// work, as .obj text.
std::string large_mesh_text()
{
#if defined(__SANITIZE_ADDRESS__)
    return t_obj_text(t_mesh_uv_sphere(400, 200));
#else
    return t_obj_text(t_mesh_uv_sphere(600, 300));
#endif
}

// What a saved .obj holds.
struct ObjCounts {
    uint32_t vertices = 0;
    uint32_t texture_coordinates = 0;
    uint32_t faces = 0;
    uint32_t corners = 0;
    bool uv_in_unit_square = true;
    // Every corner names its own texture coordinate, each exactly once.
    bool one_per_corner = true;
};

ObjCounts obj_read(const std::string& text)
{
    ObjCounts c;
    std::vector<uint32_t> used;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("v ", 0) == 0) {
            c.vertices++;
        } else if (line.rfind("vt ", 0) == 0) {
            c.texture_coordinates++;
            double u = NAN;
            double v = NAN;
            if (sscanf(line.c_str() + 3, "%lf %lf", &u, &v) != 2 || !(u >= 0.0 && u <= 1.0) ||
                !(v >= 0.0 && v <= 1.0))
                c.uv_in_unit_square = false;
        } else if (line.rfind("f ", 0) == 0) {
            c.faces++;
            size_t at = 2;
            while (at < line.size()) {
                size_t end = line.find(' ', at);
                if (end == std::string::npos)
                    end = line.size();
                std::string corner = line.substr(at, end - at);
                at = end + 1;
                if (corner.empty())
                    continue;
                c.corners++;
                size_t slash = corner.find('/');
                long vt = slash == std::string::npos ? 0 : atol(corner.c_str() + slash + 1);
                if (vt <= 0)
                    c.one_per_corner = false;
                else
                    used.push_back(uint32_t(vt));
            }
        }
    }
    std::sort(used.begin(), used.end());
    for (size_t i = 0; i < used.size(); i++)
        if (used[i] != i + 1)
            c.one_per_corner = false;
    c.one_per_corner = c.one_per_corner && used.size() == c.texture_coordinates;
    return c;
}

// ---- The files the program keeps

struct ConfigEntry {
    std::string key;
    std::string value;
};

// The entries of uv_config.cfg in file order: "<KEY>value</KEY>" lines.
std::vector<ConfigEntry> config_read()
{
    std::vector<ConfigEntry> entries;
    for (const std::string& line : lines_of(t_read_file("uv_config.cfg"))) {
        size_t open = line.find('<');
        size_t close = line.find('>', open);
        if (open == std::string::npos || close == std::string::npos ||
            line.compare(open, 2, "<?") == 0 || line.compare(open, 2, "</") == 0)
            continue;
        std::string key = line.substr(open + 1, close - open - 1);
        size_t end = line.find("</" + key + ">", close);
        if (key == "ROOT" || end == std::string::npos)
            continue;
        entries.push_back({key, line.substr(close + 1, end - close - 1)});
    }
    return entries;
}

double config_number(const std::string& text)
{
    if (text == "TRUE")
        return 1.0;
    if (text == "FALSE")
        return 0.0;
    char* end = nullptr;
    double value = strtod(text.c_str(), &end);
    return end != text.c_str() && *end == 0 ? value : NAN;
}

// The core's default for each entry the settings file holds (a vec3 as
// three entries).
std::vector<std::pair<std::string, double>> config_defaults()
{
    uint32_t count = 0;
    MvSetting* table = mv_settings_create(nullptr, &count);
    std::vector<std::pair<std::string, double>> defaults;
    for (uint32_t i = 0; i < count; i++) {
        const MvSetting& s = table[i];
        switch (s.type) {
        case MvSettingType::boolean:
            defaults.push_back({s.key, double(s.value.boolean)});
            break;
        case MvSettingType::integer:
            defaults.push_back({s.key, double(s.value.integer)});
            break;
        case MvSettingType::real:
            defaults.push_back({s.key, s.value.real});
            break;
        case MvSettingType::vec3:
            for (int k = 0; k < 3; k++)
                defaults.push_back(
                    {std::string(s.key) + "_" + char('X' + k), s.value.vec3[k]});
            break;
        }
    }
    c_mem_free(table, __FILE__, __LINE__);
    return defaults;
}

// The settings file lists the window keys first, then every core entry in
// the core's order; the core entries hold their defaults except the ones
// named in changed, which hold the values given.
void config_check(const char* when, const std::map<std::string, double>& changed)
{
    std::vector<ConfigEntry> entries = config_read();
    std::string text = t_read_file("uv_config.cfg");
    check(text.size() > 8 && text.compare(text.size() - 8, 8, "</ROOT>\n") == 0,
          "%s: the settings file does not end with </ROOT>", when);
    const ConfigEntry window[3] = {{"AALEVEL", "4"}, {"RESOLUTION_Y", "600"},
                                   {"RESOLUTION_X", "800"}};
    std::vector<std::pair<std::string, double>> defaults = config_defaults();
    check(entries.size() == 3 + defaults.size(), "%s: %zu entries, wanted 3 + %zu", when,
          entries.size(), defaults.size());
    for (size_t i = 0; i < 3 && i < entries.size(); i++)
        check(entries[i].key == window[i].key && entries[i].value == window[i].value,
              "%s: entry %zu is %s = %s, wanted %s = %s", when, i, entries[i].key.c_str(),
              entries[i].value.c_str(), window[i].key.c_str(), window[i].value.c_str());
    std::vector<std::string> differing;
    for (size_t i = 0; i < defaults.size() && i + 3 < entries.size(); i++) {
        const ConfigEntry& e = entries[i + 3];
        check(e.key == defaults[i].first, "%s: entry %zu is %s, wanted %s", when, i + 3,
              e.key.c_str(), defaults[i].first.c_str());
        double value = config_number(e.value);
        auto found = changed.find(e.key);
        double wanted = found != changed.end() ? found->second : defaults[i].second;
        // Doubles are written with six decimals.
        if (!(std::fabs(value - wanted) <= 1e-6 * std::max(1.0, std::fabs(wanted))))
            differing.push_back(e.key + " = " + e.value);
    }
    std::string list;
    for (const std::string& d : differing)
        list += " " + d;
    check(differing.empty(), "%s: settings other than wanted:%s", when, list.c_str());
}

// ---- Scenarios

// The four menu entries, read from two pictures in a row that agree (a
// stage name, a circle or the turning mesh crossing the row makes a cluster
// of its own for a frame); empty when none settle within a minute.
std::vector<Span> menu_settled(const ProgramWindow& w)
{
    std::vector<Span> menu;
    bool settled = wait_for(60.0, [&] {
        std::vector<Span> now = menu_clusters(grab(w));
        bool same = now.size() == 4 && menu.size() == 4;
        for (size_t i = 0; same && i < 4; i++)
            same = now[i].first == menu[i].first && now[i].last == menu[i].last;
        menu = now;
        return same;
    });
    return settled ? menu : std::vector<Span>();
}

// Puts the pointer on the menu's entry (of four, once a result is in) and
// waits for a frame that shows it lit. Two slow frames can give one passing
// picture twice, so the row is read and pointed at again, five times at
// most, until the entry lights; false when it never does.
bool menu_point(const ProgramWindow& w, size_t entry)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        std::vector<Span> menu = menu_settled(w);
        if (menu.size() != 4)
            continue;
        const Span at = menu[entry];
        xdo({"mousemove", std::to_string(w.x + at.middle()), std::to_string(w.y + kMenuY)});
        bool lit = wait_for(10.0, [&] {
            return count(grab(w), {at.first, kMenuY - 8, at.last + 1, kMenuY + 8},
                         [](const uint8_t* p) {
                             return p[0] > 200 && p[1] > 150 && p[2] < 120;
                         }) > 10;
        });
        if (lit)
            return true;
        note("the menu read %s; entry %zu did not light", spans_text(menu).c_str(), entry);
    }
    return false;
}


// The settings panel: yellow-green (0.8, 0.9, 0.2) at half cover over the
// pale view. Nothing else of the picture above the menu row has that hue.
bool panel_pixel(const uint8_t* p)
{
    return p[0] > 150 && p[1] > 170 && p[2] + 50 < p[1];
}

constexpr Box kAboveMenu = {0, 0, kWidth, kMenuY - 20};

uint32_t panel_pixels(const Shot& s)
{
    return count(s, kAboveMenu, panel_pixel);
}

// The box around the panel's pixels.
Box panel_box(const Shot& s)
{
    Box b = {s.width, s.height, 0, 0};
    for (int y = kAboveMenu.y0; y < kAboveMenu.y1; y++) {
        for (int x = kAboveMenu.x0; x < kAboveMenu.x1; x++) {
            if (!panel_pixel(s.pixel(x, y)))
                continue;
            b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1),
                 std::max(b.y1, y + 1)};
        }
    }
    return b;
}

struct Ring {
    int x, y, radius;
};

// The picture's dark pixels (luminance below 120), each grown by its eight
// neighbours: the rings are lines of a pixel or two around centres that
// fall between pixels.
struct DarkMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dark;
    explicit DarkMask(const Shot& s) : width(s.width), height(s.height)
    {
        dark.assign(size_t(width) * size_t(height), 0);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if (luminance(s.pixel(x, y)) < 120)
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++)
                            if (x + dx >= 0 && y + dy >= 0 && x + dx < width && y + dy < height)
                                dark[size_t(y + dy) * size_t(width) + size_t(x + dx)] = 1;
    }
    bool at(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height &&
               dark[size_t(y) * size_t(width) + size_t(x)] != 0;
    }
    // Whether the circle of radius r around (x, y) is dark at `least` of
    // 24 points.
    bool circle(int x, int y, double r, int least) const
    {
        int on = 0;
        for (int k = 0; k < 24 && on + 24 - k >= least; k++) {
            double a = 2.0 * M_PI * k / 24.0;
            on += at(x + int(std::lround(r * std::cos(a))), y + int(std::lround(r * std::sin(a))))
                      ? 1
                      : 0;
        }
        return on >= least;
    }
};

// The rows' rings inside the box, top to bottom: centres whose circle of
// some radius from 5 to 14 pixels is dark nearly all round while the
// circle of a third of that radius is light (a toggle that is on has its
// second circle at 0.6 of the radius). Only the column that holds most of
// them counts: the rings of a panel stand one below the other.
std::vector<Ring> rings_find(const DarkMask& mask, Box box)
{
    std::vector<Ring> found;
    for (int y = box.y0; y < box.y1; y++) {
        for (int x = box.x0; x < box.x1; x++) {
            for (int r = 5; r <= 14; r++) {
                if (!mask.circle(x, y, r, 22) || mask.circle(x, y, r / 3.0, 4))
                    continue;
                bool merged = false;
                for (const Ring& f : found)
                    merged = merged || (std::abs(f.x - x) < 8 && std::abs(f.y - y) < 8);
                if (!merged)
                    found.push_back({x, y, r});
                break;
            }
        }
    }
    if (found.empty())
        return found;
    std::vector<int> xs;
    for (const Ring& f : found)
        xs.push_back(f.x);
    std::sort(xs.begin(), xs.end());
    std::vector<Ring> column;
    for (const Ring& f : found)
        if (std::abs(f.x - xs[xs.size() / 2]) <= 4)
            column.push_back(f);
    std::sort(column.begin(), column.end(),
              [](const Ring& a, const Ring& b) { return a.y < b.y; });
    return column;
}

// SETTINGS (the third of four menu entries) opens the settings panel with
// a row per basic setting and the "Debug settings" toggle. A click on the
// ring of the CENTER row, the last one before that toggle, turns it on
// (stored as (0, -1, 0)): its second circle shows and the panel stays open.
// A click on empty space closes the panel.
void settings_step(const ProgramWindow& w, std::map<std::string, double>* changed)
{
    Shot before = grab(w);
    std::vector<Span> menu = menu_settled(w);
    check(menu.size() == 4, "before the settings the menu does not settle at four entries");
    if (menu.size() != 4)
        return;
    uint32_t pale = panel_pixels(before);
    click_shows(w, menu[2].middle(), kMenuY, 15.0,
                [&] { return panel_pixels(grab(w)) > pale + 20000; });
    // The panel fades in over a second, its rows spreading out as it does
    // (longer under the sanitizers, whose frames are slow): it has settled
    // once two pictures a quarter of a second apart show the same rings.
    Shot open;
    std::vector<Ring> rings;
    bool settled = wait_for(15.0, [&] {
        Shot now = grab(w);
        std::vector<Ring> found;
        if (panel_pixels(now) > pale + 20000)
            found = rings_find(DarkMask(now), panel_box(now));
        bool same = found.size() >= 7 && found.size() == rings.size();
        for (size_t i = 0; same && i < found.size(); i++)
            same = std::abs(found[i].x - rings[i].x) <= 1 && std::abs(found[i].y - rings[i].y) <= 1;
        open = now;
        rings = found;
        if (!same)
            pause_for(0.25);
        return same;
    });
    keep(open, "uv_e2e_6_settings");
    uint32_t shown = panel_pixels(open);
    Box panel = panel_box(open);
    check(shown > pale + 20000, "the settings panel did not open (%u yellow pixels, %u before)",
          shown, pale);
    const DarkMask open_mask(open);
    std::string list;
    for (const Ring& r : rings)
        list += " (" + std::to_string(r.x) + "," + std::to_string(r.y) + ")";
    // Seven rings: six toggles of basic settings and the debug toggle (the
    // dial's ring is drawn paler, the number fields are capsules).
    check(settled && rings.size() >= 7, "the panel [%d,%d]-[%d,%d] shows %zu rings:%s",
          panel.x0, panel.y0, panel.x1, panel.y1, rings.size(), list.c_str());
    // Empty space: beside the panel, above the menu.
    int empty_x = panel.x0 > 80 ? 40 : kWidth - 40;
    if (rings.size() >= 2) {
        const Ring center = rings[rings.size() - 2];
        check(!open_mask.circle(center.x, center.y, 0.6 * center.radius, 16),
              "CENTER shows as on before the click");
        Shot toggled;
        bool on = click_shows(w, center.x, center.y, 15.0, [&] {
            toggled = grab(w);
            return DarkMask(toggled).circle(center.x, center.y, 0.6 * center.radius, 16);
        });
        keep(toggled, "uv_e2e_6_settings_toggled");
        check(on, "the CENTER row at (%d, %d) shows no second circle after the click", center.x,
              center.y);
        check(panel_pixels(toggled) > pale + 20000, "a click on a row closed the panel");
        (*changed)["CENTER_Y"] = -1.0;
    }
    uint32_t left = 0;
    bool closed = click_shows(w, empty_x, kHeight / 2, 15.0, [&] {
        left = panel_pixels(grab(w));
        return left < pale + 500;
    });
    check(closed, "after a click on empty space %u panel pixels are left", left);
    note("ok: settings (panel of %u pixels, %zu rings:%s)", shown - pale, rings.size(),
         list.c_str());
}

// A notice is deep red text centred 80 pixels below the top; neither the
// logo nor the class tints of a layout behind it are ever that saturated.
uint32_t notice_red(const Shot& shot)
{
    return count(shot, {100, 50, 700, 110},
                 [](const uint8_t* p) { return p[0] > 150 && p[1] < 70 && p[2] < 70; });
}

// The notice's band of a window w pixels wide: the title 0.1 w below the
// top, its detail line under it.
Box notice_band(int w)
{
    return {w * 15 / 100, w * 6 / 100, w * 85 / 100, w * 14 / 100};
}

// A grey notice's text (the toolkit's text grey, 0.2) in the notice's band.
// The idle timer's digits share the grey and, in a tall window, the band:
// the notice's plate hides those behind it while it shows.
uint32_t notice_grey(const Shot& shot, int w)
{
    return count(shot, notice_band(w), [](const uint8_t* p) {
        return spread(p) <= 6 && p[0] >= 38 && p[0] <= 64;
    });
}

// A line of the program's log, within the time.
bool logged(const std::string& wanted, double seconds)
{
    return wait_for(seconds, [&] {
        for (const std::string& line : lines_of(t_read_file("kestrun_stdout.txt")))
            if (line == wanted)
                return true;
        return false;
    });
}

int scenario_session()
{
    const std::string dir = working_dir();
    const TMesh mesh = fixture_mesh();
    t_write_file("fixture.obj", t_obj_text(mesh));
    config_write();
    unlink("uv_translation_file.txt");
    // A file that is not there; the fixture; a save into a folder that does
    // not exist; then the good save, to a Jyv name.
    environment_set(dir + "/missing.obj:" + dir + "/fixture.obj:" + dir + "/missing/out.obj:" +
                    dir + "/out.jyv");

    // 1. Start. (At 800 x 600 the timer, 0.8 up while no job computes,
    // lies above the top edge: it shows only while computing.)
    pid_t pid = -1;
    ProgramWindow w = program_launch(&pid);
    if (w.id == 0)
        return kFailed;
    check(w.width == kWidth && w.height == kHeight, "the window is %dx%d, wanted %dx%d",
          w.width, w.height, kWidth, kHeight);
    std::string asked = "Morvane2: window " + std::to_string(kWidth) + " x " +
                        std::to_string(kHeight) + ", " + std::to_string(kSamples) +
                        " samples requested";
    bool asked_seen = false;
    for (const std::string& line : lines_of(t_read_file("kestrun_stdout.txt")))
        asked_seen = asked_seen || line == asked;
    check(asked_seen, "no line '%s' in kestrun_stdout.txt", asked.c_str());
    logs_check("start");
    Shot idle = idle_wait(w);
    keep(idle, "uv_e2e_1_idle");
    double background[3];
    mean_colour(idle, {20, 200, 120, 400}, background);
    check(std::fabs(background[0] - 230) < 20 && std::fabs(background[1] - 230) < 20 &&
              std::fabs(background[2] - 230) < 20,
          "the background is (%.0f, %.0f, %.0f), wanted about (230, 230, 230)", background[0],
          background[1], background[2]);
    double logo = dark_share(idle, {330, 230, 470, 370}, 60);
    check(logo > 0.2, "the logo: %.2f of the middle is dark", logo);
    std::vector<Span> menu = menu_clusters(idle);
    const std::vector<Span> idle_menu = menu;
    check(menu.size() == 3, "the idle menu row has %zu clusters: %s", menu.size(),
          spans_text(menu).c_str());
    uint32_t version = count(idle, {620, 0, kWidth, 30},
                             [](const uint8_t* p) { return luminance(p) < 190; });
    check(version > 30, "the version text: %u grey pixels at the top right", version);
    note("ok: start (background %.0f, logo %.2f, menu %s)", background[0], logo,
         spans_text(menu).c_str());

    // 2. A load that fails: the dialog answers a file that is not there. It
    // is logged and shown in red at the top; nothing else changes.
    xdo({"key", "l"});
    std::string not_loaded =
        "UV Error: could not load " + dir + "/missing.obj: there is no such file";
    check(logged(not_loaded, 30.0), "no line '%s' in the log", not_loaded.c_str());
    Shot load_failed;
    bool shown = wait_for(10.0, [&] {
        load_failed = grab(w);
        return notice_red(load_failed) > notice_red(idle) + 40;
    });
    keep(load_failed, "uv_e2e_2_load_failed");
    check(shown, "the failed load shows %u red pixels at the top (%u before)",
          notice_red(load_failed), notice_red(idle));
    check(menu_clusters(load_failed).size() == 3, "after the failed load the menu has %zu "
          "clusters", menu_clusters(load_failed).size());
    // It goes after a few seconds.
    bool gone = wait_for(30.0, [&] { return notice_red(grab(w)) <= notice_red(idle) + 10; });
    check(gone, "the failed load's notice stays");
    note("ok: failed load (%u red pixels)", notice_red(load_failed));

    // 3. Load: the L key opens the dialog again, which answers the fixture.
    xdo({"key", "l"});
    Clock::time_point pressed = Clock::now();
    std::vector<Shot> computing;
    Shot last;
    bool published = wait_for(120.0, [&] {
        last = grab(w);
        if (menu_clusters(last).size() == 4)
            return true;
        computing.push_back(last);
        return false;
    });
    check(published, "no result within 120 s (the menu never gained SAVE)");
    double load_seconds = seconds_since(pressed);
    std::vector<std::string> dialogs = lines_of(t_read_file("dialog.log"));
    for (size_t i = 0; i < 2; i++)
        check(dialogs.size() > i && dialogs[i].rfind("zenity [--file-selection]", 0) == 0 &&
                  !contains(dialogs[i], "[--save]"),
              "load dialog %zu was called as '%s'", i,
              dialogs.size() > i ? dialogs[i].c_str() : "");
    std::vector<std::string> stages = logged_stages();
    std::vector<std::string> distinct = stages;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    check(distinct.size() >= 5, "%zu stage names logged", distinct.size());
    note("ok: load: %zu stages (%zu names, first '%s'), result after %.2f s; %zu pictures "
         "taken while it computed",
         stages.size(), distinct.size(), stages.empty() ? "" : stages[0].c_str(), load_seconds,
         computing.size());

    // 4. The result: the layout replaces the logo, and SAVE is in the menu.
    // It dissolves in over a second or two of frames: the pictures are
    // looked at until they show it (the limits here and below only turn a
    // hang into a failure).
    Shot layout;
    double replaced = 0.0;
    double tinted = 0.0;
    double seams = 0.0;
    wait_for(30.0, [&] {
        layout = grab(w);
        replaced = changed_share(idle, layout, kMiddle);
        tinted = tinted_share(layout);
        seams = dark_share(layout, kMiddle, 90);
        // Stage names swelling out may still cross the menu row for a
        // frame or two after the result is in.
        return replaced > 0.3 && tinted > 0.3 && seams > 0.002 && seams < 0.3 &&
               menu_clusters(layout).size() == 4;
    });
    keep(layout, "uv_e2e_4_result");
    menu = menu_clusters(layout);
    check(menu.size() == 4, "the menu row with a result has %zu clusters: %s", menu.size(),
          spans_text(menu).c_str());
    check(replaced > 0.3, "the middle changed by %.2f from the logo to the layout", replaced);
    check(tinted > 0.3, "%.2f of the layout is tinted", tinted);
    check(seams > 0.002 && seams < 0.3, "%.3f of the layout is dark", seams);
    note("ok: result (changed %.2f, tinted %.2f, dark %.3f)", replaced, tinted, seams);

    // 5. Space turns the layout into the mesh in 3D; a drag with the
    // second button orbits it, and the orbit runs on after the release.
    xdo({"key", "space"});
    Shot view;
    double turned = 0.0;
    wait_for(30.0, [&] {
        view = grab(w);
        turned = changed_share(layout, view, kMiddle);
        return turned > 0.2 && tinted_share(view) < 0.15;
    });
    keep(view, "uv_e2e_5_view");
    check(turned > 0.2 && tinted_share(view) < 0.15,
          "Space changed %.2f of the middle, leaving %.2f tinted", turned, tinted_share(view));
    // The drag, from the left part of the window to the right, at the
    // height of the middle: steps of 3 pixels, each shorter than a frame (a
    // frame takes 10 ms at least), so that every frame until the release
    // sees the pointer move: the spin keeps the last frame's speed. Events
    // that all arrive within one frame are seen as one press and release
    // with no drag between, so the drag goes on, five steps at a time, until
    // the mesh has turned on the screen. The last stretch, released at its
    // end, then lasts twice as long as that took (as far as the window
    // allows): however slow the frames, several of them see it.
    const int cy = w.y + kHeight / 2;
    int x = w.x + 60;
    auto steps = [&](int count) {
        std::vector<std::string> words;
        for (int i = 0; i < count; i++) {
            x += 3;
            for (const std::string& word : {std::string("mousemove"), std::to_string(x),
                                            std::to_string(cy), std::string("sleep"),
                                            std::string("0.01")})
                words.push_back(word);
        }
        return words;
    };
    Shot still = grab(w);
    xdo({"mousemove", std::to_string(x), std::to_string(cy), "sleep", "0.2", "mousedown", "3",
         "sleep", "0.1"});
    Clock::time_point held = Clock::now();
    double turning = 0.0;
    for (int n = 0; n < 60 && turning <= 0.005; n += 5) {
        xdo(steps(5));
        turning = mesh_moved(still, grab(w), kMiddle);
    }
    const int room = (w.x + kWidth - 20 - x) / 3;
    const int stretch = std::min(room, std::max(20, int(2.0 * seconds_since(held) / 0.01)));
    std::vector<std::string> release = steps(stretch);
    release.back() = "0";
    release.push_back("mouseup");
    release.push_back("3");
    xdo(release);
    // Without a hand on it the mesh turns on: a later picture differs.
    Shot spin_a = grab(w);
    Shot spin_b;
    double spun = 0.0;
    wait_for(10.0, [&] {
        spin_b = grab(w);
        spun = mesh_moved(spin_a, spin_b, kMiddle);
        return spun > 0.002;
    });
    keep(spin_b, "uv_e2e_5_orbit");
    double orbited = mesh_moved(still, spin_b, kMiddle);
    check(orbited > 0.005, "the drag moved %.4f of the middle", orbited);
    check(spun > 0.002, "after the drag %.4f of the middle moved: no inertia", spun);
    xdo({"key", "space"});
    Shot back;
    wait_for(30.0, [&] {
        back = grab(w);
        return tinted_share(back) > 0.3;
    });
    keep(back, "uv_e2e_5_back");
    check(tinted_share(back) > 0.3, "Space again left %.2f of the middle tinted",
          tinted_share(back));
    note("ok: view (Space %.2f, drag %.4f, inertia %.4f; tinted %.2f, %.2f, %.2f)", turned,
         orbited, spun, tinted, tinted_share(view), tinted_share(back));

    // 6. Settings.
    std::map<std::string, double> changed;
    settings_step(w, &changed);

    // 7. Save: first into a folder that does not exist, which fails, then
    // to a Jyv name for a mesh read as .obj, which writes .obj text.
    Shot unsaved = grab(w);
    menu = menu_settled(w);
    check(menu.size() == 4, "before saving the menu does not settle at four entries");
    if (menu.size() == 4)
        click_shows(w, menu[1].middle(), kMenuY, 15.0, [] { return dialog_calls() >= 3; });
    std::string failed = "UV Error: could not save " + dir +
                         "/missing/out.obj: no file can be made in its directory";
    check(logged(failed, 10.0), "no line '%s' in the log", failed.c_str());
    Shot notice;
    wait_for(10.0, [&] {
        notice = grab(w);
        return notice_red(notice) > notice_red(unsaved) + 40;
    });
    keep(notice, "uv_e2e_7_save_failed");
    uint32_t red = notice_red(notice);
    check(red > notice_red(unsaved) + 40, "the failed save shows %u red pixels at the top (%u "
          "before)", red, notice_red(unsaved));
    if (menu.size() == 4)
        click_shows(w, menu[1].middle(), kMenuY, 15.0, [] { return dialog_calls() >= 4; });
    bool saved = wait_for(10.0, [] { return access("out.jyv", F_OK) == 0; });
    // The save renames a complete file into place: once there, it is whole.
    check(saved, "out.jyv was not written");
    ObjCounts out = obj_read(t_read_file("out.jyv"));
    const uint32_t polygons = mesh.polygon_count();
    check(out.vertices == mesh.vertex_count() && out.faces == polygons &&
              out.corners == mesh.ref_count(),
          "out.jyv has %u v, %u f, %u corners; the fixture %u, %u, %u", out.vertices, out.faces,
          out.corners, mesh.vertex_count(), polygons, mesh.ref_count());
    check(out.texture_coordinates == mesh.ref_count() && out.one_per_corner,
          "out.jyv has %u vt for %u corners (one each: %d)", out.texture_coordinates,
          mesh.ref_count(), out.one_per_corner);
    check(out.uv_in_unit_square, "a vt of out.jyv lies outside [0,1]");
    dialogs = lines_of(t_read_file("dialog.log"));
    check(dialogs.size() == 4 && contains(dialogs[2], "[--save]") &&
              contains(dialogs[3], "[--save]"),
          "the dialogs were called %zu times, the last two with --save", dialogs.size());
    for (const std::string& name : t_dir_entries("."))
        check(!contains(name, ".tmp") && !contains(name, "uvsave"), "a save left %s",
              name.c_str());
    note("ok: save (%u red pixels for the failure; %u v, %u vt)", red, out.vertices,
         out.texture_coordinates);

    // 8. Quit.
    program_close(pid, "quit", kQuitSeconds);
    logs_check("quit");
    config_check("quit", changed);
    std::string translations = t_read_file("uv_translation_file.txt");
    check(contains(translations, "<id=461194319>LOAD\n"), "no LOAD line in the translations");
    for (const char* text : {"SAVE", "SETTINGS", "VELMARK", "VERSION", "Minutes", "Seconds",
                             "Hundreds", "Could not save the file", "Could not load the file",
                             "there is no such file"}) {
        std::string line = "<id=" + std::to_string(wenlow_translate_id(text)) + ">" + text + "\n";
        check(contains(translations, line), "no line %s in the translations", line.c_str());
    }

    // 9. A translated entry: LADEN is wider than LOAD.
    std::string laden = translations;
    laden.replace(laden.find("<id=461194319>LOAD"), 18, "<id=461194319>LADEN");
    t_write_file("uv_translation_file.txt", laden);
    ProgramWindow again = program_launch(&pid);
    std::vector<Span> translated = again.id != 0 ? menu_clusters(idle_wait(again))
                                                 : std::vector<Span>();
    check(translated.size() == 3 && translated[0].width() > idle_menu[0].width() + 5,
          "the translated menu %s, the first LOAD %s", spans_text(translated).c_str(),
          spans_text(idle_menu).c_str());
    note("ok: translated: the first entry is %d pixels wide, LOAD was %d",
         translated.empty() ? 0 : translated[0].width(), idle_menu[0].width());
    program_close(pid, "translated", kQuitSeconds);
    logs_check("translated");
    return kPassed;
}

// Closing the window while a job computes: the timer and the stage names
// move on screen meanwhile; SIGTERM (the close button's path) stops the
// computation, the program ends with 0 within 5 s, and the settings file it
// writes on the way out is whole, with the values it started from.
int scenario_close_computing()
{
    // Six seconds of work or more.
    t_write_file("sphere.obj", large_mesh_text());
    config_write();
    environment_set(working_dir() + "/sphere.obj");
    pid_t pid = -1;
    ProgramWindow w = program_launch(&pid);
    if (w.id == 0)
        return kFailed;
    pause_for(1.0);
    xdo({"key", "l"});
    bool began = wait_for(60.0, [] { return !logged_stages().empty(); });
    check(began, "no stage was logged within 60 s of the L key");
    Clock::time_point start = Clock::now();
    std::vector<Shot> shots;
    std::vector<double> at;
    // From about a second on the timer sits in the middle of the view. Its
    // hundredths change from frame to frame while its minutes stay 00; the
    // stage names, centred on it, come and go on both sides alike, so the
    // hundredths' box changes more than the minutes' by the digits' share.
    constexpr Box kMinutes = {110, 215, 250, 330};
    constexpr Box kHundreds = {550, 215, 690, 330};
    constexpr Box kTimerRow = {110, 215, 690, 330};
    // Pictures about every 100 ms for 2.5 s, and on until six new frames
    // are taken after the timer has come down to the middle. Only a picture
    // that differs from the last one kept counts: on a loaded machine a
    // frame can take longer than the pause, and two pictures of one frame
    // say nothing of the timer. (The 60 s only turns a hang into a failure.)
    constexpr double kSettled = 1.2;
    uint32_t settled = 0;
    while (seconds_since(start) < 60.0 && (seconds_since(start) < 2.5 || settled < 6)) {
        Shot shot = grab(w);
        if (!shots.empty() && changed_share(shots.back(), shot, kTimerRow) == 0.0) {
            pause_for(0.02);
            continue;
        }
        at.push_back(seconds_since(start));
        shots.push_back(std::move(shot));
        settled += at.back() >= kSettled ? 1 : 0;
        pause_for(0.1);
    }
    std::vector<Span> menu = menu_clusters(shots.back());
    check(menu.size() == 3, "the job ended before the close: the menu has %zu clusters",
          menu.size());
    std::vector<std::string> stages = logged_stages();
    // The core asks whether to stop inside its long stages too; the
    // program waits for it up to 30 s.
    program_close(pid, "close while computing", 40.0);
    // The core was told to stop: it never reached its last stage.
    std::vector<std::string> all_stages = logged_stages();
    check(std::find(all_stages.begin(), all_stages.end(), "DONE") == all_stages.end(),
          "the computation ran to its end (%zu stages) after the close", all_stages.size());
    for (size_t i = 0; i < shots.size(); i += 5) {
        std::string name = "uv_e2e_computing_" + std::to_string(i);
        keep(shots[i], name.c_str());
    }
    // Only untinted changes count: the stage circles are tinted.
    double minutes = 0.0;
    double hundreds = 0.0;
    double most_beside = 0.0; // the most the text changed beside the timer's digits
    uint32_t pairs = 0;
    for (size_t i = 1; i < shots.size(); i++) {
        if (at[i - 1] < kSettled)
            continue;
        double m = changed_share(shots[i - 1], shots[i], kMinutes, true);
        minutes += m;
        hundreds += changed_share(shots[i - 1], shots[i], kHundreds, true);
        most_beside = std::max(most_beside, m);
        pairs++;
    }
    check(pairs >= 5 && hundreds - minutes > 0.04 * pairs,
          "over %u pictures the hundredths changed by %.3f, the minutes by %.3f", pairs,
          hundreds, minutes);
    check(most_beside > 0.005, "no stage name moved beside the timer's digits (%.4f)",
          most_beside);
    note("ok: computing: %zu pictures over %.2f s, hundredths %.3f against minutes %.3f over "
         "%u, stage text %.4f; %zu stages logged before the close, the last '%s'",
         shots.size(), at.back(), hundreds, minutes, pairs, most_beside, stages.size(),
         stages.empty() ? "" : stages.back().c_str());
    logs_check("close while computing");
    config_check("close while computing", {});
    return kPassed;
}

// Without a display a user sees, the program says so in one line on its
// standard error and ends with 1 by itself, writing no file: with neither
// DISPLAY nor WAYLAND_DISPLAY, with names that no server answers to, and
// with an off-screen video driver that SDL could run on instead. The wait
// is only a safety net: a program that keeps running fails instead of
// hanging the test.
int scenario_no_display()
{
    std::string scratch = t_temp_pattern("uv_e2e_no_display.");
    if (mkdtemp(scratch.data()) == nullptr || chdir(scratch.c_str()) != 0)
        return kFailed;
    // The Wayland socket is looked for in the runtime directory: this empty one.
    const std::string runtime = scratch + "/runtime";
    mkdir(runtime.c_str(), 0700);
    // An X display number no server here listens on.
    std::string nowhere = ":54321";
    for (int n = 54321; access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0;)
        nowhere = ":" + std::to_string(++n);
    struct Case {
        const char* name;
        const char* display;         // NULL: unset
        const char* wayland_display; // NULL: unset
        const char* video_driver;    // SDL_VIDEODRIVER, NULL: unset
    };
    const Case cases[] = {
        {"no DISPLAY and no WAYLAND_DISPLAY", nullptr, nullptr, nullptr},
        {"DISPLAY naming no server", nowhere.c_str(), nullptr, nullptr},
        {"WAYLAND_DISPLAY naming no socket", nullptr, "wayland-none", nullptr},
        {"both naming nothing", nowhere.c_str(), "wayland-none", nullptr},
        {"SDL_VIDEODRIVER=offscreen", nowhere.c_str(), nullptr, "offscreen"},
    };
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* value) {
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland_display);
        set("SDL_VIDEODRIVER", c.video_driver);
        pid_t pid = t_spawn({MORVANE2}, "out.txt", "err.txt");
        int status = pid < 0 ? -2 : t_wait_exit(pid, 60.0);
        if (status == -1) {
            kill(pid, SIGKILL);
            t_wait_exit(pid, 5.0);
        }
        check(status == 1, "%s: exit status %d (-1: still running after 60 s), wanted 1", c.name,
              status);
        std::string err = t_read_file("err.txt");
        std::vector<std::string> err_lines = lines_of(err);
        check(err_lines.size() == 1 && contains(err_lines[0], "needs a display"),
              "%s: standard error was '%s', wanted one line about the display", c.name,
              err.c_str());
        check(t_read_file("out.txt").empty(), "%s: standard output was '%s'", c.name,
              t_read_file("out.txt").c_str());
        std::vector<std::string> left = t_dir_entries(".");
        check(left == std::vector<std::string>({"err.txt", "out.txt", "runtime"}),
              "%s: %zu files were left", c.name, left.size());
        note("%s: %s", c.name, err_lines.empty() ? "" : err_lines[0].c_str());
        unlink("err.txt");
        unlink("out.txt");
    }
    rmdir(runtime.c_str());
    chdir("/");
    rmdir(scratch.c_str());
    return kPassed;
}

// Asks the window to close as a window manager's close button does: the
// WM_DELETE_WINDOW message of the WM_PROTOCOLS the window takes part in.
bool window_close_request(const ProgramWindow& w)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = w.id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, w.id, False, NoEventMask, &event);
    XFlush(display);
    return sent != 0;
}

// The type of what stands at the path, links not followed ('-' when nothing
// does): 'f' file, 'p' FIFO, 'l' link, 'd' directory, '?' anything else.
char entry_kind(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return '-';
    if (S_ISREG(st.st_mode))
        return 'f';
    if (S_ISFIFO(st.st_mode))
        return 'p';
    if (S_ISLNK(st.st_mode))
        return 'l';
    if (S_ISDIR(st.st_mode))
        return 'd';
    return '?';
}

// Lines of the text that begin with the start.
size_t lines_starting(const std::string& text, const std::string& start)
{
    size_t n = 0;
    for (const std::string& line : lines_of(text))
        n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

// Starts Morvane2 (through the launcher's program and arguments, when
// given) with no dialog program, its output in out.txt and err.txt; waits
// until it shows its logo at the default size, keeps that picture and sends
// the close request: the program must end with 0. False when no window
// appeared (the checks that failed are counted).
// The start-up files stood there unread: the grey notice says so and
// waits for a press; a click on empty space lets it run out.
void notice_runs_out(const ProgramWindow& w, const Shot& shot)
{
    // Its letters go and what its plate hid comes back, while nothing else
    // of the idle picture moves there.
    const uint32_t shown = notice_grey(shot, w.width);
    double changed = 0.0;
    bool gone = click_shows(w, 20, w.height / 2, 60.0, [&] {
        changed = changed_share(shot, grab(w), notice_band(w.width));
        return changed > 0.03;
    });
    check(shown > 600 && gone,
          "no grey notice at the top that a click lets run out (%u grey pixels, %.3f of them "
          "changed after)", shown, changed);
    note("ok: the notice of the unread files (%u grey pixels, %.3f of the band changed after)",
         shown, changed);
}

bool default_window_closed(const std::vector<std::string>& launcher, const char* shot_name,
                           void (*before_close)(const ProgramWindow&, const Shot&) = nullptr)
{
    environment_set("");
    std::vector<std::string> args = launcher;
    args.push_back(MORVANE2);
    pid_t pid = t_spawn(args, "out.txt", "err.txt");
    check(pid > 0, "Morvane2 did not start");
    ProgramWindow w = pid > 0 ? window_find(60.0) : ProgramWindow();
    check(w.id != 0, "no Brisvel window within 60 s");
    if (w.id == 0) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            t_wait_exit(pid, 5.0);
        }
        return false;
    }
    // Drawn: the pale background beside the logo's dark strokes in the
    // middle (the settings are the defaults, so the window has its default
    // size; an undrawn window shows no such picture).
    const Box middle = {w.width / 2 - 80, w.height / 2 - 80, w.width / 2 + 80,
                        w.height / 2 + 80};
    Shot shot;
    bool drawn = wait_for(60.0, [&] {
        shot = grab(w);
        return shot.width > 0 && luminance(shot.pixel(20, w.height / 2)) > 180 &&
               dark_share(shot, middle, 60) > 0.05;
    });
    keep(shot, shot_name);
    check(drawn, "the %dx%d window was not drawn within 60 s", w.width, w.height);
    if (before_close != nullptr)
        before_close(w, shot);

    check(window_close_request(w), "the close request was not sent");
    Clock::time_point sent = Clock::now();
    int status = program_end_wait(pid, 60.0);
    check(status == 0, "the close gave exit status %d (-1: still running after 60 s)", status);
    note("ok: drawn %dx%d, closed with %d after %.2f s", w.width, w.height, status,
         seconds_since(sent));
    return true;
}

// What stands under the names of the program's own files is not always a
// file: here the settings and translation files are FIFOs (a read of either
// would wait for a writer for ever) and both logs are links to someone's
// files. The window is drawn, a close ends the program with 0, the FIFOs are
// still FIFOs, the links and the files they lead to are as they were, and
// each refusal is one line: on standard output for the two files, on
// standard error for the logs, which stay where they were.
int scenario_special_files()
{
    const char* fifos[] = {"uv_config.cfg", "uv_translation_file.txt"};
    for (const char* fifo : fifos)
        check(mkfifo(fifo, 0600) == 0, "mkfifo %s", fifo);
    struct Link {
        const char* log;
        const char* target;
        const char* text;
    };
    const Link links[] = {{"kestrun_stdout.txt", "victim1.txt", "precious data\n"},
                          {"kestrun_stderr.txt", "victim2.txt", "precious 2\n"}};
    for (const Link& l : links) {
        t_write_file(l.target, l.text);
        check(symlink(l.target, l.log) == 0, "symlink %s", l.log);
    }
    if (!default_window_closed({}, "uv_e2e_special_files", notice_runs_out))
        return kFailed;

    for (const char* fifo : fifos)
        check(entry_kind(fifo) == 'p', "%s is no longer a FIFO ('%c')", fifo, entry_kind(fifo));
    for (const Link& l : links) {
        check(entry_kind(l.log) == 'l', "%s is no longer a link ('%c')", l.log,
              entry_kind(l.log));
        check(t_read_file(l.target) == l.text, "%s holds '%s'", l.target,
              t_read_file(l.target).c_str());
    }
    const std::string out = t_read_file("out.txt");
    const std::string err = t_read_file("err.txt");
    for (const char* fifo : fifos)
        check(lines_starting(out, "UV Error: " + std::string(fifo) + " could not be read: it is "
                                                                     "no regular file") == 1,
              "no single line about %s on standard output:\n%s", fifo, out.c_str());
    for (const Link& l : links)
        check(lines_starting(err, "KESTRUN Error: log file " + std::string(l.log) +
                                      " not opened: it is a symbolic link") == 1,
              "no single line about %s on standard error:\n%s", l.log, err.c_str());
    check(lines_starting(out, "UV Error: could not save") == 0, "a save failed:\n%s",
          out.c_str());
    // The program ran on: its usual output went to the streams it was given.
    check(contains(out, "Morvane2: window "), "standard output lacks the window line:\n%s",
          out.c_str());
    for (const std::string& name : t_dir_entries("."))
        check(!contains(name, ".tmp") && !contains(name, "uvsave"), "a save left %s",
              name.c_str());
    note("ok: the FIFOs, links and their files are as they were; %zu + %zu lines reported",
         lines_starting(out, "UV Error"), lines_starting(err, "KESTRUN Error"));
    return kPassed;
}

// The settings and translation files are each one byte longer than the
// address-space limit the program runs under (prlimit; sparse files, which
// cost no disk): neither can be read. The window is drawn with the
// defaults, a close ends the program with 0, each file is reported once with
// its cause, and both are as they were (their length and first bytes: they
// are not read whole here either). The sanitizers reserve terabytes of
// address space and cannot run under such a limit.
int scenario_too_large_files()
{
    if (t_address_sanitizer) {
        note("SKIP: an address-space limit breaks the address sanitizer");
        return kSkipped;
    }
    constexpr uint64_t kLimit = uint64_t(4) << 30;
    struct Large {
        const char* name;
        std::string head;
    };
    const Large files[] = {
        {"uv_config.cfg", "<?xml version=\"1.0\"?>\n<ROOT>\n\t<RESOLUTION_X>640</RESOLUTION_X>\n"
                          "\t<MY_OWN_KEY>keep me</MY_OWN_KEY>\n</ROOT>\n"},
        {"uv_translation_file.txt", "<id=461194319>LADEN\n"},
    };
    for (const Large& f : files) {
        t_write_file(f.name, f.head);
        check(truncate(f.name, off_t(kLimit + 1)) == 0, "truncate %s", f.name);
    }
    if (!default_window_closed({"prlimit", "--as=" + std::to_string(kLimit)},
                               "uv_e2e_too_large_files", notice_runs_out))
        return kFailed;

    for (const Large& f : files) {
        struct stat st;
        std::string head(f.head.size(), '\0');
        FILE* file = fopen(f.name, "rb");
        bool read = file != nullptr && fread(head.data(), 1, head.size(), file) == head.size();
        if (file != nullptr)
            fclose(file);
        check(stat(f.name, &st) == 0 && uint64_t(st.st_size) == kLimit + 1 && read &&
                  head == f.head,
              "%s is not as it was", f.name);
    }
    // The program's output goes to its log.
    const std::string out = t_read_file("kestrun_stdout.txt");
    for (const Large& f : files)
        check(lines_starting(out, "UV Error: " + std::string(f.name) +
                                      " could not be read: it is too large to read; the program "
                                      "runs with the defaults and leaves it as it is") == 1,
              "no single line about %s on standard output:\n%s", f.name, out.c_str());
    check(lines_starting(out, "UV Error") == 2, "other errors:\n%s", out.c_str());
    // The defaults: the window's size, not the file's RESOLUTION_X.
    check(contains(out, "Morvane2: window 1000 x 1200"), "the log lacks the default window:\n%s",
          out.c_str());
    for (const std::string& name : t_dir_entries("."))
        check(!contains(name, ".tmp") && !contains(name, "uvsave"), "a save left %s",
              name.c_str());
    note("ok: both files are as they were, each reported once");
    return kPassed;
}

// ---- Signals, saves during a run, file dialogs

// The program's log lines so far.
std::vector<std::string> log_lines()
{
    return lines_of(t_read_file("kestrun_stdout.txt"));
}

// The index of the first line at or after `from` that equals the text;
// the line count when there is none.
size_t line_index(const std::vector<std::string>& lines, const std::string& text, size_t from)
{
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i] == text)
            return i;
    return lines.size();
}

// Whether the program is still running (not yet waited for).
bool running(pid_t pid)
{
    return t_wait_exit(pid, 0.0) == -1;
}

// A process that has ended: gone, or a zombie nobody has reaped yet.
bool process_ended(pid_t pid)
{
    std::string stat = t_read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
}

// The entries of the working directory a save under way leaves.
std::vector<std::string> temporary_files()
{
    std::vector<std::string> found;
    for (const std::string& name : t_dir_entries("."))
        if (contains(name, ".uvsave-") || contains(name, ".tmp"))
            found.push_back(name);
    return found;
}

// Clicks the menu's entry (of four) that opens a file dialog, and waits
// for the dialog's call: a click that opened none (the frame saw it before
// it saw the pointer there) is made again, three times at most.
bool menu_dialog_click(const ProgramWindow& w, size_t entry)
{
    size_t calls = dialog_calls();
    for (int attempt = 0; attempt < 3; attempt++) {
        if (!menu_point(w, entry))
            continue;
        xdo({"click", "1"});
        if (wait_for(20.0, [&] { return dialog_calls() > calls; }))
            return true;
        note("a click on menu entry %zu opened no dialog", entry);
    }
    return false;
}

// SIGHUP (the terminal closed) ends the idle program as its close button
// does: exit 0 with the settings and translation files written. Started
// with SIGHUP ignored (nohup), it keeps running: it still opens the dialog
// the L key asks for, and ends on SIGTERM.
int scenario_sighup()
{
    // Whatever this test was started with, the program gets the default.
    signal(SIGHUP, SIG_DFL);
    config_write();
    unlink("uv_translation_file.txt");
    environment_set("");
    pid_t pid = -1;
    ProgramWindow w = program_launch(&pid);
    if (w.id == 0)
        return kFailed;
    idle_wait(w);
    kill(pid, SIGHUP);
    int status = program_end_wait(pid, kQuitSeconds);
    check(status == 0, "SIGHUP gave exit status %d (-1: still running after %.0f s)", status,
          kQuitSeconds);
    logs_check("sighup");
    config_check("sighup", {});
    check(contains(t_read_file("uv_translation_file.txt"), "<id=461194319>LOAD\n"),
          "SIGHUP: the translation file was not written");
    note("ok: SIGHUP closed with %d, both files written", status);

    // Ignored from the start.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction kept {};
    sigaction(SIGHUP, &ignore, &kept);
    w = program_launch(&pid);
    sigaction(SIGHUP, &kept, nullptr);
    if (w.id == 0)
        return kFailed;
    idle_wait(w);
    kill(pid, SIGHUP);
    xdo({"key", "l"});
    check(wait_for(30.0, [] { return dialog_calls() >= 1; }),
          "after an ignored SIGHUP the L key opened no dialog");
    check(running(pid), "the program ended on a SIGHUP it was started ignoring");
    program_close(pid, "after an ignored SIGHUP", kQuitSeconds);
    return kPassed;
}

// A signal that ends the program while its save is held (Morvane2Pausing,
// the program with a save that waits before it renames its complete
// temporary file over the target): the program ends by that signal, the
// temporary file is gone, the earlier target is whole, and no settings or
// translations are written.
int scenario_signal_during_save()
{
    const std::string dir = working_dir();
    t_write_file("fixture.obj", t_obj_text(fixture_mesh()));
    // SIGQUIT would leave a core file.
    struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    for (int signal_number : {SIGQUIT, SIGUSR1}) {
        const char* name = strsignal(signal_number);
        config_write();
        unlink("uv_translation_file.txt");
        const std::string settings = t_read_file("uv_config.cfg");
        t_write_file("out.obj", "earlier output\n");
        environment_set(dir + "/fixture.obj:" + dir + "/out.obj");
        // The program's ends are inherited; ours are not, so the report
        // pipe ends when the program does.
        int report[2];
        int resume[2];
        if (pipe(report) != 0 || pipe(resume) != 0)
            return kFailed;
        fcntl(report[0], F_SETFD, FD_CLOEXEC);
        fcntl(resume[1], F_SETFD, FD_CLOEXEC);
        setenv("T_SAVE_PAUSE_FDS",
               (std::to_string(report[1]) + " " + std::to_string(resume[0])).c_str(), 1);
        pid_t pid = -1;
        ProgramWindow w = program_launch(&pid, MORVANE2_PAUSING);
        unsetenv("T_SAVE_PAUSE_FDS");
        close(report[1]);
        close(resume[0]);
        if (w.id == 0)
            return kFailed;
        idle_wait(w);
        xdo({"key", "l"});
        check(logged("UV stage: DONE", 120.0), "%s: no result within 120 s", name);
        check(menu_dialog_click(w, 1), "%s: SAVE opened no dialog", name);
        // The save reports once its temporary file is complete; the limit
        // only turns a hang into a failure.
        struct pollfd held = {report[0], POLLIN, 0};
        char byte = 0;
        bool paused = poll(&held, 1, 60000) == 1 && read(report[0], &byte, 1) == 1;
        close(report[0]);
        check(paused, "%s: the save was not held; the dialogs were called so:\n%s", name,
              t_read_file("dialog.log").c_str());
        check(temporary_files().size() == 1, "%s: %zu temporary files while the save is held",
              name, temporary_files().size());
        kill(pid, signal_number);
        int status = program_end_wait(pid, kQuitSeconds);
        close(resume[1]);
        check(status == 128 + signal_number, "%s: exit status %d, wanted %d", name, status,
              128 + signal_number);
        std::vector<std::string> left = temporary_files();
        check(left.empty(), "%s: %s was left", name, left.empty() ? "" : left[0].c_str());
        check(t_read_file("out.obj") == "earlier output\n", "%s: out.obj holds '%.40s'", name,
              t_read_file("out.obj").c_str());
        check(t_read_file("uv_config.cfg") == settings, "%s: the settings file was written",
              name);
        check(access("uv_translation_file.txt", F_OK) != 0,
              "%s: the translation file was written", name);
        note("ok: %s during the save: status %d, nothing left, nothing written", name, status);
    }
    return kPassed;
}

// SAVE while a newer, larger load is unwrapped writes the result still
// shown before it, the fixture's: one log line names both files, and a
// notice in the menu's grey (no red) says so at the top. Whether the run
// was still going when the save was made is read from the log (no DONE
// stage between its start and the save); a run that ended first is tried
// again, twice at most.
int scenario_save_during_run()
{
    const std::string dir = working_dir();
    const TMesh mesh = fixture_mesh();
    t_write_file("fixture.obj", t_obj_text(mesh));
    t_write_file("big.obj", large_mesh_text());
    config_write();
    constexpr int kAttempts = 3;
    std::string answers = dir + "/fixture.obj";
    for (int k = 1; k <= kAttempts; k++)
        answers += ":" + dir + "/big.obj:" + dir + "/out" + std::to_string(k) + ".obj";
    environment_set(answers);
    pid_t pid = -1;
    ProgramWindow w = program_launch(&pid);
    if (w.id == 0)
        return kFailed;
    Shot idle = idle_wait(w);
    xdo({"key", "l"});
    check(logged("UV stage: DONE", 120.0), "no result of the fixture within 120 s");
    int saved_during = 0;
    std::string out;
    // The mesh whose result is current: the fixture's, or after an attempt
    // whose run ended before the save, the large one's.
    std::string current = dir + "/fixture.obj";
    uint32_t current_vertices = mesh.vertex_count();
    const uint32_t big_vertices = obj_read(t_read_file("big.obj")).vertices;
    for (int k = 1; k <= kAttempts && saved_during == 0; k++) {
        // The pointer rests on SAVE before the run starts, so that the
        // click can come as soon as it has.
        check(menu_point(w, 1), "attempt %d: SAVE is not lit under the pointer", k);
        size_t run_start = log_lines().size();
        xdo({"key", "l"});
        check(wait_for(60.0, [&] { return log_lines().size() > run_start + 1; }),
              "attempt %d: the large load did not start", k);
        out = dir + "/out" + std::to_string(k) + ".obj";
        const std::string line = "Morvane2: saved the result of " + current + " as " + out;
        check(menu_dialog_click(w, 1), "attempt %d: SAVE opened no dialog", k);
        check(logged(line, 60.0), "attempt %d: no line '%s'; the dialogs were called so:\n%s", k,
              line.c_str(), t_read_file("dialog.log").c_str());
        std::vector<std::string> lines = log_lines();
        size_t saved_at = line_index(lines, line, run_start);
        size_t done_at = line_index(lines, "UV stage: DONE", run_start);
        note("attempt %d: the save is line %zu, the run's DONE line %zu", k, saved_at, done_at);
        if (saved_at < done_at) {
            saved_during = k;
        } else {
            current = dir + "/big.obj";
            current_vertices = big_vertices;
            // The published result dissolves in before the next attempt.
            wait_for(60.0, [&] { return tinted_share(grab(w)) > 0.1; });
        }
    }
    check(saved_during != 0, "no save came while the large load computed in %d attempts",
          kAttempts);
    if (saved_during != 0) {
        // Once the earlier layout has dissolved (the run goes on for
        // seconds after the save), dark grey at the top is the notice's
        // text: the timer has come down below it by then.
        Shot notice;
        bool shown = wait_for(30.0, [&] {
            notice = grab(w);
            return tinted_share(notice) < 0.02 && notice_grey(notice, w.width) > 600;
        });
        keep(notice, "uv_e2e_save_during_run");
        check(shown, "the notice shows %u grey pixels at the top (%.3f of the middle tinted)",
              notice_grey(notice, w.width), tinted_share(notice));
        check(notice_red(notice) <= notice_red(idle) + 10, "the notice is red (%u pixels)",
              notice_red(notice));
        // The earlier result, never the one being computed.
        ObjCounts saved = obj_read(t_read_file(out));
        check(saved.vertices == current_vertices, "%s holds %u v; %s has %u", out.c_str(),
              saved.vertices, current.c_str(), current_vertices);
        note("ok: saved during the run (attempt %d): %u grey pixels at the top, %u v",
             saved_during, notice_grey(notice, w.width), saved.vertices);
    }
    program_close(pid, "after the save during the run", kQuitSeconds);
    logs_check("save during a run");
    return kPassed;
}

// A file dialog open when the program ends, whichever way it ends: the
// close button, SIGTERM, SIGHUP (orderly: the program ends it) and SIGKILL
// (the parent-death signal of the dialog's process does). The dialog, a
// fake that stays open until a file appears that never does, is gone.
int scenario_dialog_ended()
{
    struct Way {
        const char* name;
        int signal_number; // 0: the close button
        int status;
    };
    const Way ways[] = {{"close button", 0, 0},
                        {"SIGTERM", SIGTERM, 0},
                        {"SIGHUP", SIGHUP, 0},
                        {"SIGKILL", SIGKILL, 128 + SIGKILL}};
    const std::string dir = working_dir();
    config_write();
    signal(SIGHUP, SIG_DFL);
    for (const Way& way : ways) {
        environment_set("");
        unlink("pids");
        setenv("FAKE_GATE", (dir + "/never made").c_str(), 1);
        setenv("FAKE_PID_LOG", (dir + "/pids").c_str(), 1);
        pid_t pid = -1;
        ProgramWindow w = program_launch(&pid);
        unsetenv("FAKE_GATE");
        unsetenv("FAKE_PID_LOG");
        if (w.id == 0)
            return kFailed;
        idle_wait(w);
        xdo({"key", "l"});
        pid_t dialog = 0;
        check(wait_for(30.0,
                       [&] {
                           dialog = pid_t(atol(t_read_file("pids").c_str()));
                           return dialog > 0;
                       }),
              "%s: the dialog did not start", way.name);
        check(dialog <= 0 || !process_ended(dialog), "%s: the dialog ended by itself",
              way.name);
        if (way.signal_number == 0)
            check(window_close_request(w), "%s: the close request was not sent", way.name);
        else
            kill(pid, way.signal_number);
        int status = program_end_wait(pid, kQuitSeconds);
        check(status == way.status, "%s: exit status %d, wanted %d", way.name, status,
              way.status);
        // An orphan is reaped by whoever takes it over; the limit only
        // turns a dialog that stays into a failure.
        bool gone = dialog > 0 && wait_for(30.0, [&] { return process_ended(dialog); });
        check(gone, "%s: the dialog %d still runs", way.name, int(dialog));
        if (dialog > 0 && !gone)
            kill(-dialog, SIGKILL);
        note("ok: %s: exit %d, the dialog %d is gone", way.name, status, int(dialog));
    }
    return kPassed;
}

// Neither zenity nor kdialog on PATH: L shows the red notice that no file
// dialog program was found, logged once, its texts in the translation file.
int scenario_no_dialog_program()
{
    config_write();
    unlink("uv_translation_file.txt");
    environment_set("");
    mkdir("empty", 0755);
    const std::string empty = working_dir() + "/empty";
    pid_t pid = -1;
    ProgramWindow w = program_launch(&pid, MORVANE2, empty.c_str());
    if (w.id == 0)
        return kFailed;
    Shot idle = idle_wait(w);
    xdo({"key", "l"});
    const std::string line =
        "KESTRUN Error: no file dialog program found (neither zenity nor kdialog is installed)";
    check(logged(line, 30.0), "no line '%s'", line.c_str());
    Shot notice;
    bool shown = wait_for(10.0, [&] {
        notice = grab(w);
        return notice_red(notice) > notice_red(idle) + 40;
    });
    keep(notice, "uv_e2e_no_dialog_program");
    check(shown, "the notice shows %u red pixels (%u before)", notice_red(notice),
          notice_red(idle));
    program_close(pid, "no dialog program", kQuitSeconds);
    std::string translations = t_read_file("uv_translation_file.txt");
    for (const char* text : {"No file dialog program was found", "Install zenity or kdialog"}) {
        std::string entry = "<id=" + std::to_string(wenlow_translate_id(text)) + ">" + text + "\n";
        check(contains(translations, entry), "no line %s in the translations", entry.c_str());
    }
    note("ok: no dialog program: %u red pixels", notice_red(notice));
    return kPassed;
}

struct Scenario {
    const char* name;
    int (*run)();
    bool needs_display;
};

constexpr Scenario kScenarios[] = {
    {"session", scenario_session, true},
    {"close_computing", scenario_close_computing, true},
    {"special_files", scenario_special_files, true},
    {"too_large_files", scenario_too_large_files, true},
    {"no_display", scenario_no_display, false},
    {"sighup", scenario_sighup, true},
    {"signal_during_save", scenario_signal_during_save, true},
    {"save_during_run", scenario_save_during_run, true},
    {"dialog_ended", scenario_dialog_ended, true},
    {"no_dialog_program", scenario_no_dialog_program, true},
};

} // namespace

int main(int argc, char** argv)
{
    const Scenario* scenario = t_scenario_find(argc, argv, kScenarios);
    if (scenario == nullptr)
        return 2;
    if (scenario->needs_display) {
        if (!tools_present())
            return kFailed;
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            fprintf(stderr, "SKIP: no display\n");
            return kSkipped;
        }
    }
    int result = scenario->run();
    if (result == kPassed && failures > 0)
        result = kFailed;
    fprintf(stderr, "%s %s\n",
            result == kPassed ? "PASS" : (result == kSkipped ? "SKIP" : "FAIL"),
            scenario->name);
    if (display != nullptr)
        XCloseDisplay(display);
    return result;
}
