// settings_file_bench [N ...]: how long the interactive program's two text
// files take at start-up and at exit as they grow: uv_config.cfg with N keys
// <K0>v0</K0> beside the window keys, and uv_translation_file.txt with N ids
// "<id=1000000+i>t<i>". For each size it prints the file's size, the load,
// the lookups the program makes (the window keys and 50 core keys once; one
// lookup of every id, as frames do for the texts they show) and the save.
// Sizes default to 10,000, 100,000 and 1,000,000 entries. Every size runs in
// a child process of its own with a fresh table, in a scratch directory.
#include "base/c_base.h"
#include "bench/bench_input.h"
#include "services/o_services.h"
#include "ui/w_internal.h"
#include "ui/w_toolkit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

bool write_text(const char* path, const std::string& text)
{
    FILE* f = fopen(path, "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

void settings_measure(uint32_t n)
{
    std::string text = "<?xml version=\"1.0\"?>\n<ROOT>\n\t<AALEVEL>4</AALEVEL>\n"
                       "\t<RESOLUTION_Y>600</RESOLUTION_Y>\n\t<RESOLUTION_X>800</RESOLUTION_X>\n";
    for (uint32_t i = 0; i < n; i++) {
        std::string k = "K" + std::to_string(i);
        text += "\t<" + k + ">v" + std::to_string(i) + "</" + k + ">\n";
    }
    text += "</ROOT>\n";
    if (!write_text("uv_config.cfg", text)) {
        printf("settings: cannot write the file\n");
        return;
    }
    Clock::time_point start = Clock::now();
    o_settings_load();
    double load = bench_seconds_since(start);
    start = Clock::now();
    uint32_t sum = o_settings_int("AALEVEL", 16, "Level of UI Anti aliasing") +
                   o_settings_int("RESOLUTION_Y", 1200, "Window resolution Y") +
                   o_settings_int("RESOLUTION_X", 1000, "Window resolution X");
    for (uint32_t k = 0; k < 50; k++)
        sum += o_settings_int(("CORE_KEY_" + std::to_string(k)).c_str(), k, "a core setting");
    double lookups = bench_seconds_since(start);
    start = Clock::now();
    bool saved = o_settings_save();
    double save = bench_seconds_since(start);
    printf("settings     %8u keys %6.2f MB: load %8.3f s, lookups %8.4f s, save %8.3f s%s\n", n,
           double(text.size()) / 1e6, load, lookups, save,
           saved && sum == 4 + 600 + 800 + 49 * 25 ? "" : " (wrong result)");
}

void translations_measure(uint32_t n)
{
    const char* path = "uv_translation_file.txt";
    std::string text;
    for (uint32_t i = 0; i < n; i++)
        text += "<id=" + std::to_string(1000000 + i) + ">t" + std::to_string(i) + "\n";
    if (!write_text(path, text)) {
        printf("translations: cannot write the file\n");
        return;
    }
    Clock::time_point start = Clock::now();
    w_translate_load_path(path);
    double load = bench_seconds_since(start);
    start = Clock::now();
    uint32_t found = 0;
    for (uint32_t i = 0; i < n; i++)
        found += wenlow_translate("default", 1000000 + i)[0] == 't' ? 1 : 0;
    double lookups = bench_seconds_since(start);
    start = Clock::now();
    bool saved = w_translate_save_path(path);
    double save = bench_seconds_since(start);
    printf("translations %8u ids  %6.2f MB: load %8.3f s, lookups %8.4f s, save %8.3f s%s\n", n,
           double(text.size()) / 1e6, load, lookups, save,
           saved && found == n ? "" : " (wrong result)");
}

// Runs the measure in a child inside a fresh scratch directory, so that each
// size starts from empty tables and nothing is left behind.
void isolated(void (*measure)(uint32_t), uint32_t n)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        char dir[] = "/tmp/settings_file_bench.XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
            _exit(1);
        measure(n);
        fflush(stdout);
        std::string command = std::string("rm -rf ") + dir;
        if (chdir("/") != 0 || system(command.c_str()) != 0)
            _exit(1);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        printf("size %u: the measuring process failed\n", n);
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t sizes[16] = {10000, 100000, 1000000};
    uint32_t count = 3;
    if (argc > 1) {
        count = 0;
        for (int i = 1; i < argc && count < 16; i++)
            sizes[count++] = uint32_t(strtoul(argv[i], nullptr, 10));
    }
    for (uint32_t i = 0; i < count; i++)
        isolated(settings_measure, sizes[i]);
    for (uint32_t i = 0; i < count; i++)
        isolated(translations_measure, sizes[i]);
    return 0;
}
