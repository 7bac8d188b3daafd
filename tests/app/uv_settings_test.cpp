// The settings file as the program reads it at start-up and writes it at
// exit, in a scratch working directory per test.
#include "app/uv_app.h"

#include "base/c_base.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_users.h"
#include "tests/services/t_work_dir.h"
#include "ui/w_internal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct FileEntry {
    std::string name;
    std::string value;
    std::string comment; // empty when the line has none
};

class UVSettingsTest : public TWorkDirTest {
protected:
    void SetUp() override
    {
        o_settings_clear();
        TWorkDirTest::SetUp();
    }
    void TearDown() override
    {
        c_mem_free(uv_settings_table, __FILE__, __LINE__);
        uv_settings_table = nullptr;
        o_settings_clear();
        TWorkDirTest::TearDown();
    }

    // What start-up does before the window opens, then the table.
    UVWindowSettings start()
    {
        UVWindowSettings w = uv_settings_window_load();
        uv_settings_table = uv_settings_register();
        return w;
    }
    // What shutdown does; true when the file was written.
    static bool finish()
    {
        uv_settings_store();
        return o_settings_save();
    }
    // Shutdown, then a new start-up from the file alone.
    UVWindowSettings restart()
    {
        EXPECT_TRUE(finish());
        c_mem_free(uv_settings_table, __FILE__, __LINE__);
        uv_settings_table = nullptr;
        o_settings_clear();
        return start();
    }

    static std::string file_text() { return t_file_read("uv_config.cfg"); }
    static void write_file(const std::string& entries)
    {
        std::ofstream("uv_config.cfg", std::ios::binary)
            << "<?xml version=\"1.0\"?>\n<ROOT>\n" << entries << "</ROOT>\n";
    }
    static std::vector<FileEntry> file_entries()
    {
        static const std::regex line("\t<([^>]*)>([^<]*)</([^>]*)>(?: <!-- (.*) -->)?");
        std::vector<FileEntry> entries;
        std::istringstream in(file_text());
        std::string text;
        while (std::getline(in, text)) {
            std::smatch m;
            if (std::regex_match(text, m, line)) {
                EXPECT_EQ(m[1], m[3]) << text;
                entries.push_back({m[1], m[2], m[4]});
            }
        }
        return entries;
    }
    static std::string file_value(const std::string& name)
    {
        for (const FileEntry& e : file_entries())
            if (e.name == name)
                return e.value;
        return "(missing)";
    }
    static uint32_t index_of(const char* key)
    {
        for (uint32_t i = 0; i < uv_settings_count; i++)
            if (strcmp(uv_settings_table[i].key, key) == 0)
                return i;
        ADD_FAILURE() << key;
        return 0;
    }
    static std::vector<std::string> directory()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator("."))
            names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(UVSettingsTest, FirstStartWritesWindowKeysThenEveryCoreSetting)
{
    UVWindowSettings w = start();
    EXPECT_EQ(w.width, 1000u);
    EXPECT_EQ(w.height, 1200u);
    EXPECT_EQ(w.samples, 16u);
    ASSERT_EQ(uv_settings_count, MV_SETTINGS_COUNT);
    EXPECT_EQ(uv_settings_basic_count, MV_SETTINGS_BASIC);
    ASSERT_TRUE(finish());

    std::vector<FileEntry> expected = {
        {"AALEVEL", "16", "Level of UI Anti aliasing"},
        {"RESOLUTION_Y", "1200", "Window resolution Y"},
        {"RESOLUTION_X", "1000", "Window resolution X"},
    };
    MvSetting* defaults = mv_settings_create(nullptr, nullptr);
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++) {
        const MvSetting& s = defaults[i];
        // The table starts at the core's defaults.
        EXPECT_EQ(memcmp(&uv_settings_table[i].value, &s.value, sizeof(s.value)), 0) << s.key;
        char text[64];
        switch (s.type) {
        case MvSettingType::boolean:
            expected.push_back({s.key, s.value.boolean ? "TRUE" : "FALSE", s.description});
            break;
        case MvSettingType::integer:
            expected.push_back({s.key, std::to_string(s.value.integer), s.description});
            break;
        case MvSettingType::real:
            snprintf(text, sizeof(text), "%.6f", s.value.real);
            expected.push_back({s.key, text, s.description});
            break;
        case MvSettingType::vec3:
            for (uint32_t c = 0; c < 3; c++) {
                snprintf(text, sizeof(text), "%.6f", s.value.vec3[c]);
                expected.push_back({std::string(s.key) + "_" + "XYZ"[c], text, s.description});
            }
            break;
        }
    }
    c_mem_free(defaults, __FILE__, __LINE__);

    std::vector<FileEntry> found = file_entries();
    ASSERT_EQ(found.size(), expected.size()); // 3 window keys, 43 settings, CENTER as 3
    EXPECT_EQ(found.size(), 3u + MV_SETTINGS_COUNT + 2u);
    for (size_t i = 0; i < found.size(); i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(found[i].name, expected[i].name);
        EXPECT_EQ(found[i].value, expected[i].value);
        EXPECT_EQ(found[i].comment, expected[i].comment);
    }
    EXPECT_EQ(found[3 + index_of("CENTER")].name, "CENTER_X");
}

TEST_F(UVSettingsTest, StoredValuesAndUnknownEntriesComeBack)
{
    write_file("\t<RESOLUTION_X>800</RESOLUTION_X>\n"
               "\t<PLUGIN_PATH> a &amp; b </PLUGIN_PATH> <!-- someone else's -->\n"
               "\t<UDIMS>3</UDIMS>\n"
               "\t<OLD_SWITCH>TRUE</OLD_SWITCH>\n");
    UVWindowSettings w = start();
    EXPECT_EQ(w.width, 800u);
    EXPECT_EQ(w.height, 1200u);
    EXPECT_EQ(w.samples, 16u);
    // A key present in the file replaces the default; the others keep theirs.
    EXPECT_EQ(uv_settings_table[index_of("UDIMS")].value.integer, 3u);
    EXPECT_EQ(uv_settings_table[index_of("RESOLUTION")].value.integer, 1024u);
    ASSERT_TRUE(finish());
    EXPECT_EQ(file_value("RESOLUTION_X"), "800");
    EXPECT_EQ(file_value("UDIMS"), "3");
    EXPECT_EQ(file_value("RESOLUTION"), "1024"); // absent before, added
    std::string text = file_text();
    // Nobody asked for these: they are written back with their text.
    EXPECT_NE(text.find("\t<PLUGIN_PATH> a &amp; b </PLUGIN_PATH>\n"), std::string::npos);
    EXPECT_NE(text.find("\t<OLD_SWITCH>TRUE</OLD_SWITCH>\n"), std::string::npos);

    // And again through a whole second run.
    w = restart();
    EXPECT_EQ(w.width, 800u);
    ASSERT_TRUE(finish());
    EXPECT_EQ(file_text(), text);
}

TEST_F(UVSettingsTest, ValuesChangedWhileRunningAreInTheFile)
{
    start();
    MvSetting* t = uv_settings_table;
    t[index_of("RESOLUTION")].value.integer = 2048;
    t[index_of("SEPARATE")].value.boolean = 1;
    t[index_of("QUAD")].value.boolean = 0;
    t[index_of("ASPECT")].value.real = 2.5;
    double* center = t[index_of("CENTER")].value.vec3;
    center[0] = 1.5;
    center[1] = -2.0;
    center[2] = 0.25;
    ASSERT_TRUE(finish());
    EXPECT_EQ(file_value("RESOLUTION"), "2048");
    EXPECT_EQ(file_value("SEPARATE"), "TRUE");
    EXPECT_EQ(file_value("QUAD"), "FALSE");
    EXPECT_EQ(file_value("ASPECT"), "2.500000");
    EXPECT_EQ(file_value("CENTER_X"), "1.500000");
    EXPECT_EQ(file_value("CENTER_Y"), "-2.000000");
    EXPECT_EQ(file_value("CENTER_Z"), "0.250000");
    EXPECT_EQ(file_value("CENTER"), "(missing)");

    restart();
    t = uv_settings_table;
    EXPECT_EQ(t[index_of("RESOLUTION")].value.integer, 2048u);
    EXPECT_EQ(t[index_of("SEPARATE")].value.boolean, 1);
    EXPECT_EQ(t[index_of("QUAD")].value.boolean, 0);
    EXPECT_EQ(t[index_of("ASPECT")].value.real, 2.5);
    center = t[index_of("CENTER")].value.vec3;
    EXPECT_EQ(center[0], 1.5);
    EXPECT_EQ(center[1], -2.0);
    EXPECT_EQ(center[2], 0.25);
}

TEST_F(UVSettingsTest, ValuesOutsideTheirRangeAreTakenIntoIt)
{
    enum class End { low, high, fallback };
    struct Case {
        const char* key;
        const char* text;
        End end;
    };
    // -1 in the file is the integer 4294967295, the way the file writes it.
    const Case cases[] = {
        {"RESOLUTION", "-1", End::high},      {"RESOLUTION", "0", End::low},
        {"UDIMS", "50", End::high},           {"RASTERIZATION", "1", End::low},
        {"DENSITY", "-7", End::high},         {"CONERATIO", "7.5", End::high},
        {"FLATT", "-3", End::low},            {"ASPECT", "0", End::low},
        {"SCALETOFIT", "-1e300", End::low},   {"MERGELIMIT", "1e300", End::high},
        {"EXPAND", "11", End::high},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.text);
        o_settings_clear();
        write_file(std::string("\t<") + c.key + ">" + c.text + "</" + c.key + ">\n");
        start();
        uint32_t i = index_of(c.key);
        MvSettingRange range = mv_setting_range(i);
        double expected = c.end == End::low ? range.low : range.high;
        const MvSetting& s = uv_settings_table[i];
        double got = s.type == MvSettingType::integer ? double(s.value.integer) : s.value.real;
        EXPECT_EQ(got, expected);
        // What the file gets back is the value the table holds.
        ASSERT_TRUE(finish());
        char text[64];
        if (s.type == MvSettingType::integer)
            snprintf(text, sizeof(text), "%d", int32_t(s.value.integer));
        else
            snprintf(text, sizeof(text), "%.6f", s.value.real);
        EXPECT_EQ(file_value(c.key), text);
        c_mem_free(uv_settings_table, __FILE__, __LINE__);
        uv_settings_table = nullptr;
    }
}

// The save goes through a temporary file: when it cannot be written whole,
// the file of the last good save stays as it was.
TEST_F(UVSettingsTest, AFailedSaveLeavesTheOldFile)
{
    start();
    ASSERT_TRUE(finish());
    const std::string old_text = file_text();
    uv_settings_table[index_of("RESOLUTION")].value.integer = 4096;
    uv_settings_store();

    struct Case {
        const char* name;
        void (*restrict_child)(); // in the child, before it saves
    };
    const Case cases[] = {
        {"unwritable directory",
         [] {
             // Root writes anywhere: the child becomes nobody first.
             if (geteuid() == 0 && setuid(65534) != 0)
                 _exit(2);
         }},
        {"no room left",
         [] {
             // Writes past 1000 bytes fail as they would on a full disk.
             signal(SIGXFSZ, SIG_IGN);
             rlimit limit{};
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 1000;
             if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                 _exit(2);
         }},
    };
    ASSERT_GT(old_text.size(), 1000u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool unwritable = strcmp(c.name, "unwritable directory") == 0;
        if (unwritable) {
            ASSERT_EQ(chmod(".", 0555), 0);
        }
        // Exit code 0: the save answered false.
        EXPECT_EXIT(
            {
                c.restrict_child();
                _exit(o_settings_save() ? 1 : 0);
            },
            testing::ExitedWithCode(0), "");
        if (unwritable) {
            ASSERT_EQ(chmod(".", 0700), 0);
        }
        EXPECT_EQ(file_text(), old_text);
        EXPECT_EQ(directory(), std::vector<std::string>{"uv_config.cfg"});
    }
    // Where it can write, the same save succeeds.
    ASSERT_TRUE(o_settings_save());
    EXPECT_EQ(file_value("RESOLUTION"), "4096");
    EXPECT_EQ(directory(), std::vector<std::string>{"uv_config.cfg"});
}

// A file of the user's own: comments, an empty entry and two keys that
// differ only after their 31st character. Every entry and value is still
// there after two runs; only the comment is gone.
TEST_F(UVSettingsTest, UnknownEntriesSurviveEveryRun)
{
    const std::string one = "A_VERY_LONG_UNKNOWN_KEY_NAME_OF_40_CHARS";
    const std::string two = "A_VERY_LONG_UNKNOWN_KEY_NAME_OF_40_OTHER";
    write_file("\t<RESOLUTION_X>800</RESOLUTION_X>\n"
               "\t<MY_OWN_KEY>keep me</MY_OWN_KEY> <!-- my comment -->\n"
               "\t<" + one + ">value one</" + one + ">\n"
               "\t<" + two + ">value two</" + two + ">\n"
               "\t<EMPTY></EMPTY>\n");
    start();
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        restart();
        EXPECT_EQ(file_value("MY_OWN_KEY"), "keep me");
        EXPECT_EQ(file_value(one), "value one");
        EXPECT_EQ(file_value(two), "value two");
        EXPECT_EQ(file_value("EMPTY"), "");
        EXPECT_EQ(file_value("RESOLUTION_X"), "800");
    }
}

// The text as an editor's "Unicode" choice saves it: the byte-order mark,
// then each byte widened to a unit of width bytes in the given order.
std::string wide_text(const std::string& text, const std::string& mark, int width, bool big_end)
{
    std::string out = mark;
    for (char c : text) {
        std::string unit(size_t(width), '\0');
        unit[big_end ? size_t(width - 1) : 0] = c;
        out += unit;
    }
    return out;
}

// What stood under the name of one of the program's files and could not be
// read is reported once at start-up and is still there, unchanged, after
// the exit's writes; the other file is written as always.
class UVFilesKept : public UVSettingsTest {
protected:
    void SetUp() override
    {
        UVSettingsTest::SetUp();
        w_translate_clear();
    }
    void TearDown() override
    {
        w_translate_clear();
        UVSettingsTest::TearDown();
    }
    // Start-up's reads, reports and notice, then shutdown's writes; what
    // start-up logged (what the writes logged in exit_log_). width_ and
    // load_text_ hold what start-up read: RESOLUTION_X and the text of LOAD
    // (and, when asked, *window the window settings).
    std::string run(UVWindowSettings* window = nullptr)
    {
        uv_notice_text = nullptr;
        uv_notice_timer = 0.0f;
        testing::internal::CaptureStdout();
        UVWindowSettings w = start();
        if (window != nullptr)
            *window = w;
        uv_file_unread_report("uv_config.cfg", w.file, w.file_where);
        char where[C_FILE_WHERE];
        CLoadFailure translations = wenlow_translate_load(where, sizeof where);
        uv_file_unread_report("uv_translation_file.txt", translations, where);
        uv_files_unread_notice(w.file, translations);
        std::string log = testing::internal::GetCapturedStdout();
        width_ = w.width;
        static const char load[] = "LOAD";
        load_text_ = wenlow_translate(load, wenlow_translate_id(load));
        testing::internal::CaptureStdout();
        uv_files_save(w.file, translations);
        exit_log_ = testing::internal::GetCapturedStdout();
        return log;
    }
    void forget()
    {
        c_mem_free(uv_settings_table, __FILE__, __LINE__);
        uv_settings_table = nullptr;
        o_settings_clear();
        w_translate_clear();
    }

    uint32_t width_ = 0;
    std::string load_text_;
    std::string exit_log_;
};

TEST_F(UVFilesKept, SpecialFilesAreNeitherReadNorReplaced)
{
    struct Kind {
        const char* name;
        void (*make)(const char* path);
        bool (*still)(const char* path);
        CLoadFailure why;
    };
    const Kind kinds[] = {
        {"FIFO", [](const char* p) { ASSERT_EQ(mkfifo(p, 0600), 0); },
         [](const char* p) { return std::filesystem::is_fifo(std::filesystem::symlink_status(p)); },
         CLoadFailure::not_a_file},
        {"directory", [](const char* p) { ASSERT_TRUE(std::filesystem::create_directory(p)); },
         [](const char* p) {
             return std::filesystem::is_directory(std::filesystem::symlink_status(p));
         },
         CLoadFailure::directory},
    };
    for (const Kind& kind : kinds) {
        for (const char* file : {"uv_config.cfg", "uv_translation_file.txt"}) {
            SCOPED_TRACE(std::string(kind.name) + " " + file);
            const char* other = strcmp(file, "uv_config.cfg") == 0 ? "uv_translation_file.txt"
                                                                    : "uv_config.cfg";
            kind.make(file);
            std::string log = run();
            EXPECT_TRUE(kind.still(file));
            EXPECT_EQ(log, "UV Error: " + std::string(file) + " could not be read: " +
                               c_load_failure_text(kind.why) +
                               "; the program runs with the defaults and leaves it as it is\n");
            EXPECT_TRUE(std::filesystem::is_regular_file(other));
            const char* mark =
                strcmp(other, "uv_config.cfg") == 0 ? "<AALEVEL>16</AALEVEL>" : ">LOAD\n";
            EXPECT_NE(t_file_read(other).find(mark), std::string::npos) << other;
            std::filesystem::remove_all(file);
            std::filesystem::remove_all(other);
            forget();
        }
    }
}

// Each start-up file in every form it may come in: what start-up logs and
// reads, what it shows, and what the exit's save leaves at the name (and
// behind its links). real/target holds the bytes of a case with links,
// real/fifo is a FIFO, real itself the directory.
class UVStartUpFiles : public UVFilesKept {
protected:
    enum class After : uint8_t {
        unchanged,     // the bytes (and every link) exactly as they were
        written,       // a regular file at the name, with what start-up read
        through_link,  // every link stays, the file at written_at written
    };
    using Bytes = std::string (*)(const std::string& text);
    struct Link {
        const char* name; // "*": the file's own name
        const char* leads_to; // "*" likewise
        bool foreign; // owned by another user (needs root)
    };
    struct Row {
        const char* name;
        Bytes bytes;
        std::vector<Link> links; // none: the bytes stand at the name itself
        CLoadFailure unread;     // none: read (or missing)
        const char* where;       // the start-up line's bracket ("*" the file's name)
        bool values;             // start-up has the file's values, not the defaults
        After after;
        const char* written_at; // with through_link: the file written
    };
    // Each file's user entry holds Latin-1 and 0xFF, 0xFE bytes, which are
    // bytes of text like any other.
    struct File {
        const char* name;
        std::string text;  // what the user wrote
        const char* title; // the notice when it is left unread
        std::vector<std::string> read_marks;    // in the saved file when it was read
        std::vector<std::string> default_marks; // when it was not
    };
    static std::vector<File> files()
    {
        return {
            {"uv_config.cfg",
             "<?xml version=\"1.0\"?>\n<ROOT>\n\t<MY_KEY>k\xE9pt \xFF\xFE</MY_KEY>\n"
             "\t<RESOLUTION_X>900</RESOLUTION_X>\n</ROOT>\n",
             "Changes made in SETTINGS will not be kept",
             {"<MY_KEY>k\xE9pt \xFF\xFE</MY_KEY>", "<RESOLUTION_X>900</RESOLUTION_X>",
              "<AALEVEL>16</AALEVEL>"},
             {"<RESOLUTION_X>1000</RESOLUTION_X>", "<AALEVEL>16</AALEVEL>"}},
            {"uv_translation_file.txt", "<id=461194319>LADEN\n<id=1234>m\xE9ne \xFF\xFE\n",
             "The translation file is left as it is",
             {"<id=461194319>LADEN\n", "<id=1234>m\xE9ne \xFF\xFE\n"},
             {"<id=461194319>LOAD\n"}},
        };
    }
    static std::string same(const std::string& t) { return t; }
    // What nobody else may read: an entry of the user's own, in a file of
    // the user's that only the user may read.
    static constexpr const char* kSecret = "hunter2";
    static std::string with_secret(const std::string& t)
    {
        const size_t end = t.find("</ROOT>");
        if (end != std::string::npos)
            return t.substr(0, end) + "\t<API_TOKEN>" + kSecret + "</API_TOKEN>\n" + t.substr(end);
        return t + "<id=777>" + kSecret + "\n";
    }

    void check(const Row& row)
    {
        namespace fs = std::filesystem;
        for (const File& f : files()) {
            SCOPED_TRACE(std::string(row.name) + ", " + f.name);
            const bool settings = strcmp(f.name, "uv_config.cfg") == 0;
            // "*" at the start of a name stands for the file's name.
            auto named = [&](const char* name) {
                return name[0] == '*' ? f.name + std::string(name + 1) : std::string(name);
            };
            const std::string bytes = row.bytes(f.text);
            fs::create_directory("real");
            const bool at_name = row.links.empty();
            t_write_file(at_name ? f.name : "real/target", bytes);
            if (row.bytes == with_secret) {
                ASSERT_EQ(chmod("real/target", 0600), 0);
            }
            ASSERT_EQ(mkfifo("real/fifo", 0600), 0);
            for (const Link& link : row.links) {
                ASSERT_EQ(symlink(named(link.leads_to).c_str(), named(link.name).c_str()), 0)
                    << link.name;
                if (link.foreign) {
                    ASSERT_EQ(lchown(named(link.name).c_str(), 65534, 65534), 0);
                }
            }

            std::string log = run();
            if (row.unread == CLoadFailure::none) {
                EXPECT_EQ(log, "");
                EXPECT_EQ(uv_notice_text, nullptr);
            } else {
                const std::string where =
                    row.where == nullptr ? "" : " (" + named(row.where) + ")";
                EXPECT_EQ(log, "UV Error: " + std::string(f.name) + " could not be read: " +
                                   c_load_failure_text(row.unread) + where +
                                   "; the program runs with the defaults and leaves it as it "
                                   "is\n");
                EXPECT_STREQ(uv_notice_text, f.title);
                EXPECT_EQ(std::string(uv_notice_detail),
                          std::string(f.name) + ": " + c_load_failure_text(row.unread));
                EXPECT_TRUE(uv_notice_plain);
                EXPECT_TRUE(uv_notice_held);
            }
            EXPECT_EQ(exit_log_, "");
            if (settings) {
                EXPECT_EQ(width_, row.values ? 900u : 1000u);
            } else {
                EXPECT_EQ(load_text_, row.values ? "LADEN" : "LOAD");
            }

            // Every link stays as it was, with its owner.
            for (const Link& link : row.links) {
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(named(link.name)))) << link.name;
                EXPECT_EQ(fs::read_symlink(named(link.name)), named(link.leads_to)) << link.name;
                struct stat st;
                ASSERT_EQ(lstat(named(link.name).c_str(), &st), 0) << link.name;
                EXPECT_EQ(st.st_uid, link.foreign ? T_NOBODY : geteuid()) << link.name;
            }
            std::string written;
            switch (row.after) {
            case After::unchanged:
                EXPECT_EQ(t_file_read(at_name ? f.name : "real/target"), bytes);
                break;
            case After::written:
            case After::through_link:
                written = t_file_read(row.after == After::through_link ? row.written_at : f.name);
                EXPECT_EQ(fs::is_symlink(fs::symlink_status(f.name)),
                          row.after == After::through_link);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(
                    row.after == After::through_link ? row.written_at : f.name)));
                for (const std::string& mark : row.values ? f.read_marks : f.default_marks)
                    EXPECT_NE(written.find(mark), std::string::npos) << mark << " in\n" << written;
                // No mark or zero byte is carried over.
                EXPECT_EQ(written.find('\0'), std::string::npos);
                EXPECT_EQ(written.rfind(settings ? "<?xml" : "<id=", 0), 0u) << written;
                if (row.after == After::through_link &&
                    strcmp(row.written_at, "real/target") != 0) {
                    EXPECT_EQ(t_file_read("real/target"), bytes);
                }
                break;
            }
            // The user's own entry stays in the user's own file alone.
            if (row.bytes == with_secret) {
                struct stat st;
                ASSERT_EQ(stat("real/target", &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
                for (const fs::directory_entry& e : fs::recursive_directory_iterator(".")) {
                    if (!fs::is_regular_file(e.symlink_status()) ||
                        e.path().lexically_normal() == "real/target")
                        continue;
                    EXPECT_EQ(t_file_read(e.path().c_str()).find(kSecret), std::string::npos)
                        << e.path();
                }
            }
            EXPECT_TRUE(fs::is_fifo("real/fifo"));
            // Nothing but the file made where nothing stood, and no
            // temporary file anywhere.
            for (const fs::directory_entry& e : fs::directory_iterator("real")) {
                const std::string name = e.path().filename().string();
                EXPECT_TRUE(name == "target" || name == "fifo" ||
                            (row.after == After::through_link &&
                             "real/" + name == row.written_at))
                    << name;
            }
            for (const std::string& name : directory())
                EXPECT_EQ(name.find("uvsave"), std::string::npos) << name;
            for (const Link& link : row.links)
                fs::remove(named(link.name));
            fs::remove_all(f.name);
            fs::remove_all("real");
            fs::remove_all(settings ? "uv_translation_file.txt" : "uv_config.cfg");
            forget();
        }
    }
};

// A file that is no plain text is left unread and as it is; a file of zero
// bytes only is read as empty and written anew; a UTF-8 mark and a file on
// one line lose nothing. The user's own links stay and the file at the end
// of the chain is read and saved (made where a link leads to a folder
// without it); a chain the save could not follow to the end, and a link to
// no regular file, leave everything as it is, said at start-up.
TEST_F(UVStartUpFiles, StartUpFilesInEveryForm)
{
    // The settings on one line, without the declaration, so that an entry
    // follows ROOT's tag at once; a translation file is lines by its nature.
    static const Bytes one_line = [](const std::string& t) {
        if (t.rfind("<?xml", 0) != 0)
            return t;
        std::string line;
        for (char c : t.substr(t.find('\n')))
            if (c != '\n' && c != '\t')
                line += c;
        return line;
    };
    const Row rows[] = {
        {"zero byte", [](const std::string& t) { return t.substr(0, 20) + '\0' + t.substr(20); },
         {}, CLoadFailure::zero_byte, nullptr, false, After::unchanged, nullptr},
        {"zero bytes only", [](const std::string&) { return std::string(64, '\0'); }, {},
         CLoadFailure::none, nullptr, false, After::written, nullptr},
        {"UTF-16 LE", [](const std::string& t) { return wide_text(t, "\xFF\xFE", 2, false); },
         {}, CLoadFailure::utf16, nullptr, false, After::unchanged, nullptr},
        {"UTF-16 BE", [](const std::string& t) { return wide_text(t, "\xFE\xFF", 2, true); },
         {}, CLoadFailure::utf16, nullptr, false, After::unchanged, nullptr},
        {"UTF-32 LE",
         [](const std::string& t) {
             return wide_text(t, std::string("\xFF\xFE\0\0", 4), 4, false);
         },
         {}, CLoadFailure::utf32, nullptr, false, After::unchanged, nullptr},
        {"UTF-32 BE",
         [](const std::string& t) {
             return wide_text(t, std::string("\0\0\xFE\xFF", 4), 4, true);
         },
         {}, CLoadFailure::utf32, nullptr, false, After::unchanged, nullptr},
        {"UTF-8 mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }, {},
         CLoadFailure::none, nullptr, true, After::written, nullptr},
        {"one line", one_line, {}, CLoadFailure::none, nullptr, true, After::written, nullptr},
        {"own link", same, {{"*", "real/target", false}}, CLoadFailure::none, nullptr, true,
         After::through_link, "real/target"},
        {"own link to own link", same, {{"*", "hop", false}, {"hop", "real/target", false}},
         CLoadFailure::none, nullptr, true, After::through_link, "real/target"},
        {"own link through a linked folder", same,
         {{"*", "folder/target", false}, {"folder", "real", false}}, CLoadFailure::none, nullptr,
         true, After::through_link, "real/target"},
        {"own link made before its file", same, {{"*", "real/none", false}}, CLoadFailure::none,
         nullptr, false, After::through_link, "real/none"},
        {"own link into no folder", same, {{"*", "gone/none", false}},
         CLoadFailure::link_unsaveable, "gone: No such file or directory", false,
         After::unchanged, nullptr},
        {"own link to itself", same, {{"*", "*", false}}, CLoadFailure::link_unsaveable,
         "*: Too many levels of symbolic links", false, After::unchanged, nullptr},
        {"own link into a folder that takes no file", same, {{"*", "/proc/none", false}},
         CLoadFailure::link_unsaveable,
         "/proc/none: its folder takes no file (No such file or directory)", false,
         After::unchanged, nullptr},
        {"own link to a folder", same, {{"*", "real", false}}, CLoadFailure::directory, nullptr,
         false, After::unchanged, nullptr},
        {"own link to a FIFO", same, {{"*", "real/fifo", false}}, CLoadFailure::not_a_file,
         nullptr, false, After::unchanged, nullptr},
    };
    for (const Row& row : rows)
        check(row);
}

// Another user's link (only root can make one) is never read through:
// that user would choose what is read, and the exit would write it out
// again in a file of the user's. At the name itself (leading to the user's
// own file that only the user may read) as behind a link of the user's
// own, as a hop or among the folders of a target, the file is left unread
// and the chain as it is, which start-up says.
TEST_F(UVStartUpFiles, AnotherUsersLinks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's link needs root to make (lchown)";
    const mode_t old_mask = umask(022);
    const Row rows[] = {
        {"another user's link", with_secret, {{"*", "real/target", true}},
         CLoadFailure::foreign_link, "*", false, After::unchanged, nullptr},
        {"own link to another user's", same,
         {{"*", "shared", false}, {"shared", "real/target", true}}, CLoadFailure::foreign_link,
         "shared", false, After::unchanged, nullptr},
        {"own link through another user's folder link", same,
         {{"*", "folder/target", false}, {"folder", "real", true}}, CLoadFailure::foreign_link,
         "folder", false, After::unchanged, nullptr},
    };
    for (const Row& row : rows)
        check(row);
    umask(old_mask);
}

// A file larger than the limit (set small by the test; a sparse tail makes
// it long) is reported with its cause, the program runs with the defaults
// (the window's size, the English texts), and the file's bytes are the same
// after the exit's writes; the other file is written as always.
TEST_F(UVFilesKept, FilesTooLargeToReadKeepTheirBytesAndTheDefaults)
{
    constexpr uint64_t kLimit = 4096;
    struct Case {
        const char* file;
        const char* other;
        const char* text;
    };
    const Case cases[] = {
        {"uv_config.cfg", "uv_translation_file.txt",
         "<?xml version=\"1.0\"?>\n<ROOT>\n\t<RESOLUTION_X>900</RESOLUTION_X>\n"
         "\t<MY_OWN_KEY>keep me</MY_OWN_KEY>\n</ROOT>\n"},
        {"uv_translation_file.txt", "uv_config.cfg", "<id=461194319>LADEN\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        t_write_file(c.file, c.text);
        std::filesystem::resize_file(c.file, kLimit + 1);
        const std::string bytes = t_file_read(c.file);
        UVWindowSettings w{};
        c_text_load_limit_set(kLimit);
        std::string log = run(&w);
        c_text_load_limit_set(0);
        EXPECT_EQ(log, "UV Error: " + std::string(c.file) +
                           " could not be read: it is too large to read; the program runs with "
                           "the defaults and leaves it as it is\n");
        EXPECT_EQ(w.width, 1000u);
        EXPECT_EQ(w.file, strcmp(c.file, "uv_config.cfg") == 0 ? CLoadFailure::too_large
                                                                 : CLoadFailure::missing);
        static const char load[] = "LOAD";
        EXPECT_STREQ(wenlow_translate(load, wenlow_translate_id(load)), "LOAD");
        EXPECT_EQ(t_file_read(c.file), bytes);
        const char* mark =
            strcmp(c.other, "uv_config.cfg") == 0 ? "<AALEVEL>16</AALEVEL>" : ">LOAD\n";
        EXPECT_NE(t_file_read(c.other).find(mark), std::string::npos) << c.other;
        std::filesystem::remove(c.file);
        std::filesystem::remove(c.other);
        c_mem_free(uv_settings_table, __FILE__, __LINE__);
        uv_settings_table = nullptr;
        o_settings_clear();
        w_translate_clear();
    }
}

// Files without read permission, read as a user who is not root: in a child
// that becomes nobody when the tests run as root. Both stay as they were.
TEST_F(UVFilesKept, UnreadableFilesAreNotReplaced)
{
    const std::string settings = "<?xml version=\"1.0\"?>\n<ROOT>\n"
                                 "\t<MY_OWN_KEY>keep me</MY_OWN_KEY>\n</ROOT>\n";
    const std::string translations = "<id=461194319>LADEN\n";
    t_write_file("uv_config.cfg", settings);
    t_write_file("uv_translation_file.txt", translations);
    ASSERT_EQ(chmod("uv_config.cfg", 0), 0);
    ASSERT_EQ(chmod("uv_translation_file.txt", 0), 0);
    ASSERT_EQ(chmod(".", 0777), 0);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setuid(65534) != 0)
                _exit(2);
            std::string log = run();
            bool both = log.find("uv_config.cfg could not be read: permission") !=
                            std::string::npos &&
                        log.find("uv_translation_file.txt could not be read: permission") !=
                            std::string::npos;
            // One notice line names both files for their one cause.
            both = both && strcmp(uv_notice_detail, "uv_config.cfg, uv_translation_file.txt: "
                                                     "permission to read it is denied") == 0;
            _exit(both ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    ASSERT_EQ(chmod("uv_config.cfg", 0600), 0);
    ASSERT_EQ(chmod("uv_translation_file.txt", 0600), 0);
    EXPECT_EQ(file_text(), settings);
    EXPECT_EQ(t_file_read("uv_translation_file.txt"), translations);
    EXPECT_EQ(directory().size(), 2u);
}


// Files that can be read but not saved where they are, as an ordinary user
// sees them: in a folder of root's that takes no new file (the settings
// through root's link into another such folder, the translations plain),
// and in a sticky folder where the user owns neither the folder nor the
// files. Start-up uses them, says so once for each and in the grey notice,
// and the exit leaves both as they are, without a word. The user's own
// files in the sticky folder are read and saved as always.
TEST_F(UVFilesKept, FilesThatCannotBeSavedWhereTheyAreAreUsedAndKept)
{
    if (!t_root_missing().empty())
        GTEST_SKIP() << t_root_missing();
    const std::string settings = "<?xml version=\"1.0\"?>\n<ROOT>\n"
                                 "\t<RESOLUTION_X>700</RESOLUTION_X>\n</ROOT>\n";
    const std::string translations = "<id=461194319>LADEN\n";
    struct Case {
        const char* name;
        mode_t folder;            // the working folder's mode (root's)
        bool linked;              // uv_config.cfg is root's link to ro/uv_config.cfg
        bool own;                 // the files are nobody's
        const char* settings_at;  // the settings' bracket in the log ("": no line)
        const char* translations_at;
    };
    const Case cases[] = {
        {"a folder that takes no new file", 0755, true, false,
         "ro/uv_config.cfg: its folder takes no file (Permission denied)",
         "uv_translation_file.txt: its folder takes no file (Permission denied)"},
        {"a sticky folder", 01777, false, false,
         "uv_config.cfg: its folder is sticky and neither it nor the file is yours",
         "uv_translation_file.txt: its folder is sticky and neither it nor the file is yours"},
        {"the user's own files in a sticky folder", 01777, false, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool kept = c.settings_at[0] != 0;
        if (c.linked) {
            std::filesystem::create_directory("ro");
            t_write_file("ro/uv_config.cfg", settings);
            ASSERT_EQ(symlink("ro/uv_config.cfg", "uv_config.cfg"), 0);
        } else {
            t_write_file("uv_config.cfg", settings);
        }
        t_write_file("uv_translation_file.txt", translations);
        if (c.own) {
            ASSERT_EQ(chown("uv_config.cfg", T_NOBODY, T_NOBODY), 0);
            ASSERT_EQ(chown("uv_translation_file.txt", T_NOBODY, T_NOBODY), 0);
        }
        ASSERT_EQ(chmod(".", c.folder), 0);
        const std::vector<std::string> before = directory();
        EXPECT_EQ(t_as_nobody([&]() -> std::string {
                      std::string log = run();
                      std::string found;
                      auto line = [](const char* name, const char* at) {
                          return "UV Error: " + std::string(name) +
                                 " was read, but cannot be saved where it is (" + at +
                                 "); it is left as it is\n";
                      };
                      const std::string wanted =
                          kept ? line("uv_config.cfg", c.settings_at) +
                                     line("uv_translation_file.txt", c.translations_at)
                               : "";
                      if (log != wanted)
                          found += "log: " + log + "; ";
                      if (width_ != 700 || load_text_ != "LADEN")
                          found += "the files' values are not used; ";
                      const char* title =
                          kept ? "Changes made in SETTINGS will not be kept" : nullptr;
                      const char* detail = "uv_config.cfg, uv_translation_file.txt: it cannot be "
                                           "saved where it is";
                      if (kept ? uv_notice_text == nullptr || strcmp(uv_notice_text, title) != 0 ||
                                     strcmp(uv_notice_detail, detail) != 0 || !uv_notice_plain
                               : uv_notice_text != nullptr)
                          found += std::string("notice: ") +
                                   (uv_notice_text != nullptr ? uv_notice_text : "none") + " / " +
                                   uv_notice_detail + "; ";
                      if (exit_log_ != "")
                          found += "exit: " + exit_log_ + "; ";
                      return found;
                  }),
                  "");
        EXPECT_EQ(directory(), before);
        if (kept) {
            EXPECT_EQ(file_text(), settings);
            EXPECT_EQ(t_file_read("uv_translation_file.txt"), translations);
        } else {
            EXPECT_NE(file_text().find("<AALEVEL>16</AALEVEL>"), std::string::npos);
            EXPECT_NE(t_file_read("uv_translation_file.txt").find(">LADEN\n"),
                      std::string::npos);
        }
        ASSERT_EQ(chmod(".", 0700), 0);
        for (const std::string& name : directory())
            std::filesystem::remove_all(name);
    }
}

} // namespace
