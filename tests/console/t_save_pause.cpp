// Stands in for renameat in MorvaneConsolePausing and Morvane2Pausing, the
// programs linked with --wrap=renameat (tests/CMakeLists.txt), so that a test
// can act while a save is under way. When T_SAVE_PAUSE_FDS names two inherited descriptors,
// "<report> <resume>", the rename that puts a save's temporary file in place
// first writes one byte to report (the temporary file is complete, the
// target not yet touched) and then waits for a byte, or the end, on resume.
// Without that variable, and for every other rename, it renames at once.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);

extern "C" int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    const char* fds = getenv("T_SAVE_PAUSE_FDS");
    const char* slash = strrchr(from, '/');
    const char* name = slash != nullptr ? slash + 1 : from;
    int report = -1;
    int resume = -1;
    if (fds != nullptr && strncmp(name, ".uvsave-", 8) == 0 &&
        sscanf(fds, "%d %d", &report, &resume) == 2) {
        char byte = 's';
        while (write(report, &byte, 1) < 0 && errno == EINTR) {
        }
        while (read(resume, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    return __real_renameat(from_folder, from, to_folder, to);
}
