#include "services/o_services.h"

#include "base/c_base.h"

#include "tests/services/t_work_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Each test starts with an empty table in a fresh working directory and
// releases every entry after.
class OSettingsTest : public TWorkDirTest {
protected:
    void SetUp() override
    {
        o_settings_clear();
        TWorkDirTest::SetUp();
    }
    void TearDown() override
    {
        o_settings_clear();
        TWorkDirTest::TearDown();
    }
    static std::string file_text() { return t_file_read("uv_config.cfg"); }
    static void write_file(const std::string& text)
    {
        std::ofstream("uv_config.cfg", std::ios::binary) << text;
    }
    static void load(const std::string& text) { o_settings_load_text(text.data(), text.size()); }
    static std::string loaded(const char* name)
    {
        const OSetting* e = o_settings_entry_find(name);
        if (e == nullptr)
            return "(missing)";
        if (e->type != OSettingType::loaded_text)
            return "(typed)";
        return e->value.text != nullptr ? e->value.text : "(null)";
    }
};

const char* const kHeader = "<?xml version=\"1.0\"?>\n<ROOT>\n";

TEST_F(OSettingsTest, FreshTableIsWrittenInRequestOrder)
{
    EXPECT_EQ(o_settings_int("WINDOW_X", 1280, "Window width"), 1280u);
    EXPECT_TRUE(o_settings_boolean("AA", true, nullptr));
    EXPECT_FALSE(o_settings_boolean("FULLSCREEN", false, "Start in full screen"));
    EXPECT_EQ(o_settings_float("SCALE", 0.1, "Scale"), 0.1);
    EXPECT_EQ(o_settings_int("BIG", 4000000000u, nullptr), 4000000000u);
    EXPECT_EQ(o_settings_float("NEGATIVE", -2.5, nullptr), -2.5);
    // A second request returns the stored value, not its own default.
    EXPECT_EQ(o_settings_int("WINDOW_X", 7, nullptr), 1280u);
    EXPECT_TRUE(o_settings_save());
    // The temporary file it wrote through is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(file_text(), std::string(kHeader) +
                               "\t<WINDOW_X>1280</WINDOW_X> <!-- Window width -->\n"
                               "\t<AA>TRUE</AA>\n"
                               "\t<FULLSCREEN>FALSE</FULLSCREEN> <!-- Start in full screen -->\n"
                               "\t<SCALE>0.100000</SCALE> <!-- Scale -->\n"
                               "\t<BIG>-294967296</BIG>\n"
                               "\t<NEGATIVE>-2.500000</NEGATIVE>\n"
                               "</ROOT>\n");
}

TEST_F(OSettingsTest, RoundTripThroughTheFile)
{
    o_settings_int("WINDOW_X", 1280, "Window width");
    o_settings_boolean("AA", true, "Anti-aliasing");
    o_settings_float("SCALE", 0.1, "Scale");
    o_settings_int("BIG", 4000000000u, nullptr);
    o_settings_float("HUGE", 1e300, nullptr);
    o_settings_save();
    std::string saved = file_text();
    o_settings_clear();

    EXPECT_FALSE(o_settings_entry_find("WINDOW_X"));
    ASSERT_EQ(o_settings_load(), CLoadFailure::none);
    EXPECT_EQ(loaded("WINDOW_X"), "1280");
    EXPECT_EQ(o_settings_int("WINDOW_X", 1, "Window width"), 1280u);
    EXPECT_TRUE(o_settings_boolean("AA", false, "Anti-aliasing"));
    // Six decimals of 0.1 read back as the nearest double of 0.1.
    EXPECT_EQ(o_settings_float("SCALE", 5.0, "Scale"), 0.1);
    EXPECT_EQ(o_settings_int("BIG", 1, nullptr), 4000000000u);
    EXPECT_EQ(o_settings_float("HUGE", 1.0, nullptr), 1e300);
    o_settings_save();
    EXPECT_EQ(file_text(), saved);
}

TEST_F(OSettingsTest, LoadingKeepsUnknownTagsAndDropsComments)
{
    write_file(std::string(kHeader) +
               "\t<WINDOW_X>1280</WINDOW_X> <!-- Window width -->\n"
               "\t<PLUGIN_PATH> a &amp; b\n c </PLUGIN_PATH> <!-- nobody asks for this -->\n"
               "</ROOT>\n");
    ASSERT_EQ(o_settings_load(), CLoadFailure::none);
    EXPECT_EQ(o_settings_int("WINDOW_X", 5, nullptr), 1280u);
    o_settings_save();
    EXPECT_EQ(file_text(), std::string(kHeader) +
                               "\t<WINDOW_X>1280</WINDOW_X>\n"
                               "\t<PLUGIN_PATH> a &amp; b\n c </PLUGIN_PATH>\n"
                               "</ROOT>\n");
}

TEST_F(OSettingsTest, LoadingAgainTurnsValuesBackIntoText)
{
    o_settings_int("A", 3, "three");
    o_settings_float("B", 0.5, nullptr);
    load("<A>12</A>\n<B>x</B>\n");
    EXPECT_EQ(loaded("A"), "12");
    EXPECT_EQ(o_settings_entry_find("A")->comment, nullptr);
    EXPECT_EQ(o_settings_int("A", 3, nullptr), 12u);
    EXPECT_EQ(o_settings_float("B", 0.5, nullptr), 0.5);
}

TEST_F(OSettingsTest, WhatIsNoRegularFileIsNeitherReadNorReplaced)
{
    struct Case {
        const char* name;
        void (*make)();
        CLoadFailure load;
        const char* saved; // where a save puts its file, or null
    };
    const Case cases[] = {
        {"missing", [] {}, CLoadFailure::missing, "uv_config.cfg"},
        {"directory", [] { std::filesystem::create_directory("uv_config.cfg"); },
         CLoadFailure::directory, nullptr},
        // Opened without waiting: a FIFO with no writer never holds the load.
        {"FIFO", [] { ASSERT_EQ(mkfifo("uv_config.cfg", 0600), 0); }, CLoadFailure::not_a_file,
         nullptr},
        // The user's own links that lead to no regular file stay as they
        // are (the start-up file table in the program's tests has the rest).
        {"link to a device", [] { ASSERT_EQ(symlink("/dev/zero", "uv_config.cfg"), 0); },
         CLoadFailure::not_a_file, nullptr},
        {"link to a FIFO",
         [] {
             ASSERT_EQ(mkfifo("pipe", 0600), 0);
             ASSERT_EQ(symlink("pipe", "uv_config.cfg"), 0);
         },
         CLoadFailure::not_a_file, nullptr},
        // A link made before its file: the file is made where it leads.
        {"dangling link", [] { ASSERT_EQ(symlink("nowhere", "uv_config.cfg"), 0); },
         CLoadFailure::missing, "nowhere"},
    };
    namespace fs = std::filesystem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o_settings_clear();
        for (const char* name : {"uv_config.cfg", "pipe", "nowhere"})
            fs::remove_all(name);
        c.make();
        o_settings_int("KEEP", 9, nullptr);
        EXPECT_EQ(o_settings_load(), c.load);
        EXPECT_EQ(o_settings_int("KEEP", 1, nullptr), 9u);
        fs::file_type before = fs::symlink_status("uv_config.cfg").type();
        // What is no file is refused, and no temporary file is left.
        EXPECT_EQ(o_settings_save(), c.saved != nullptr);
        if (c.saved != nullptr) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.saved)));
            EXPECT_EQ(file_text(), std::string(kHeader) + "\t<KEEP>9</KEEP>\n</ROOT>\n");
        }
        // A link stays a link.
        if (c.saved == nullptr || strcmp(c.saved, "uv_config.cfg") != 0) {
            EXPECT_EQ(fs::symlink_status("uv_config.cfg").type(), before);
        }
        if (fs::exists(fs::symlink_status("pipe"))) {
            EXPECT_TRUE(fs::is_fifo("pipe"));
        }
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_TRUE(e.path().filename() == "uv_config.cfg" || e.path().filename() == "pipe" ||
                        e.path().filename() == "nowhere")
                << e.path();
    }
}

// A file larger than the limit (set small by the test; a sparse tail makes
// it long) is not read at all: its entries stay unknown, the table keeps
// what it held, nothing is allocated and the file is as it was; a file of
// the limit's length is read.
TEST_F(OSettingsTest, AFileTooLargeToReadIsNotRead)
{
    constexpr uint64_t kLimit = 4096;
    const std::string head = std::string(kHeader) + "\t<KEEP>5</KEEP>\n\t<MINE>x</MINE>\n</ROOT>\n";
    write_file(head);
    std::filesystem::resize_file("uv_config.cfg", kLimit + 1);
    const std::string bytes = file_text();
    o_settings_int("KEEP", 9, nullptr);
    uint64_t held = c_mem_total();
    c_text_load_limit_set(kLimit);
    CLoadFailure found = o_settings_load();
    c_text_load_limit_set(0);
    EXPECT_EQ(found, CLoadFailure::too_large);
    EXPECT_EQ(c_mem_total(), held);
    EXPECT_EQ(o_settings_int("KEEP", 1, nullptr), 9u);
    EXPECT_EQ(o_settings_entry_find("MINE"), nullptr);
    EXPECT_EQ(file_text(), bytes);
    // A file of the limit's length is read (line breaks, not the sparse
    // tail's zero bytes, fill it).
    write_file(head + std::string(kLimit - head.size(), '\n'));
    c_text_load_limit_set(kLimit);
    found = o_settings_load();
    c_text_load_limit_set(0);
    EXPECT_EQ(found, CLoadFailure::none);
    EXPECT_EQ(loaded("MINE"), "x");
}

// Read permission as a user who is not root: in a child that becomes
// nobody when the tests run as root.
TEST_F(OSettingsTest, AFileWithoutReadPermissionIsNotRead)
{
    write_file(std::string(kHeader) + "\t<MINE>keep me</MINE>\n</ROOT>\n");
    ASSERT_EQ(chmod("uv_config.cfg", 0), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setuid(65534) != 0)
                _exit(2);
            bool refused = o_settings_load() == CLoadFailure::no_permission;
            _exit(refused && o_settings_entry_find("MINE") == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(OSettingsTest, BooleanTexts)
{
    struct Case {
        const char* text;
        bool if_default_false;
        bool if_default_true;
    };
    // The whole text, blanks around it aside, is TRUE or FALSE in any case,
    // or 1 or 0; anything else keeps the default.
    const Case cases[] = {
        {"TRUE", true, true},     {"false", false, false},    {"yes", false, true},
        {" \t\n True \n", true, true}, {"\x80\xff" "F", false, true},
        {"0", false, false},      {"1", true, true},          {"7", false, true},
        {"-1", false, true},      {"\x7f" "T", false, true},   {" t", false, true},
        {"FALSE2", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool fallback : {false, true}) {
            o_settings_clear();
            load(std::string("<V>") + c.text + "</V>\n");
            ASSERT_EQ(loaded("V"), c.text);
            EXPECT_EQ(o_settings_boolean("V", fallback, nullptr),
                      fallback ? c.if_default_true : c.if_default_false);
            EXPECT_EQ(o_settings_entry_find("V")->type, OSettingType::boolean);
        }
    }
}

TEST_F(OSettingsTest, NumberTexts)
{
    struct Case {
        const char* text;
        uint32_t integer; // with default 1000
        double real;      // with default 2.0
    };
    // The whole text, blanks around it aside, is one number of the type
    // (an integer takes no point or exponent), else the default stays.
    const Case cases[] = {
        {"42", 42, 42.0},
        {" \t42 \n", 42, 42.0},
        {" \t42 and more", 1000, 2.0},
        {"+7", 7, 7.0},
        {"-1", 4294967295u, -1.0},
        {"-294967296", 4000000000u, -294967296.0},
        {"4294967295", 4294967295u, 4294967295.0},
        {"4294967296", 1000, 4294967296.0},
        {"99999999999999999999999999", 1000, 99999999999999999999999999.0},
        {"abc", 1000, 2.0},
        {"-", 1000, 2.0},
        {"+-3", 1000, 2.0},
        {"3.9", 1000, 3.9},
        {"0.123456789", 1000, 0.123456789},
        {" -1.5e3", 1000, -1500.0},
        {"1e999", 1000, 2.0},
        {"nan", 1000, 2.0},
        {"-inf", 1000, 2.0},
        {".5", 1000, 0.5},
        {".5x", 1000, 2.0},
        {"7,5", 1000, 2.0},
        {"12abc", 1000, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = std::string("<I>") + c.text + "</I>\n<R>" + c.text + "</R>\n";
        o_settings_clear();
        load(text);
        EXPECT_EQ(o_settings_int("I", 1000, nullptr), c.integer);
        EXPECT_EQ(o_settings_float("R", 2.0, nullptr), c.real);
    }
}

TEST_F(OSettingsTest, ATypedValueAskedAsAnotherTypeConvertsAsTheFileWould)
{
    o_settings_int("I", 5, nullptr);
    EXPECT_EQ(o_settings_float("I", 1.0, nullptr), 5.0);
    o_settings_float("F", 0.75, nullptr);
    EXPECT_EQ(o_settings_int("F", 9, nullptr), 9u); // "0.750000" is no integer
    o_settings_boolean("B", true, nullptr);
    EXPECT_EQ(o_settings_int("B", 9, nullptr), 9u); // "TRUE" is no number
    o_settings_int("Z", 0, nullptr);
    EXPECT_FALSE(o_settings_boolean("Z", true, nullptr)); // "0"
    o_settings_save();
    EXPECT_EQ(file_text(), std::string(kHeader) +
                               "\t<I>5.000000</I>\n\t<F>9</F>\n\t<B>9</B>\n\t<Z>FALSE</Z>\n"
                               "</ROOT>\n");
}

TEST_F(OSettingsTest, EntriesAddedDirectly)
{
    OSetting* e = o_settings_entry_add("PATH", "where");
    EXPECT_EQ(e->type, OSettingType::loaded_text);
    EXPECT_EQ(e->value.text, nullptr);
    // An entry left without a value reads and writes as an empty text.
    o_settings_entry_add("EMPTY", nullptr);
    e = o_settings_entry_add("PATH", "where");
    e->type = OSettingType::text;
    e->value.text = static_cast<char*>(c_mem_malloc(5, __FILE__, __LINE__));
    memcpy(e->value.text, "/tmp", 5);
    // Adding it again releases the text it held.
    e = o_settings_entry_add("PATH", "where");
    e->type = OSettingType::text;
    e->value.text = static_cast<char*>(c_mem_malloc(5, __FILE__, __LINE__));
    memcpy(e->value.text, "/usr", 5);
    EXPECT_EQ(o_settings_int("EMPTY", 4, nullptr), 4u);
    o_settings_save();
    EXPECT_EQ(file_text(), std::string(kHeader) +
                               "\t<PATH>/usr</PATH> <!-- where -->\n\t<EMPTY>4</EMPTY>\n</ROOT>\n");
}

TEST_F(OSettingsTest, EveryCharacterOfANameCounts)
{
    // Two names alike in their first 40 characters stay two entries.
    const std::string common(40, 'N');
    const std::string a = common + "_ONE";
    const std::string b = common + "_TWO";
    EXPECT_EQ(o_settings_int(a.c_str(), 1, nullptr), 1u);
    EXPECT_EQ(o_settings_int(b.c_str(), 2, nullptr), 2u);
    EXPECT_EQ(o_settings_entry_find(common.c_str()), nullptr);
    EXPECT_EQ(o_settings_int(a.c_str(), 3, nullptr), 1u);
    EXPECT_STREQ(o_settings_entry_find(b.c_str())->name, b.c_str());
    o_settings_save();
    EXPECT_EQ(file_text(), std::string(kHeader) + "\t<" + a + ">1</" + a + ">\n\t<" + b + ">2</" +
                               b + ">\n</ROOT>\n");
}

// Whatever a save writes, a load gives back: names of any length, texts
// with any bytes but '<' (0xFF included) and of any length, empty texts.
// Comments are the only part of a saved file that is not read back.
TEST_F(OSettingsTest, SavedEntriesComeBackWhole)
{
    struct Case {
        const char* name;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"40-character name", std::string(40, 'K'), "value one"},
        {"another 40-character name", std::string(39, 'K') + "L", "value two"},
        {"300-character name", std::string(300, 'n'), "v"},
        {"0xFF byte", "FF", "Caf\xff\xfe\x80 x"},
        {"long text", "LONG", std::string(10000, 'z') + "end"},
        {"empty text", "EMPTY", ""},
        {"line breaks and blanks", "LINES", " a\n\tb \r\n"},
    };
    for (const Case& c : cases) {
        OSetting* e = o_settings_entry_add(c.key.c_str(), "comment");
        e->type = OSettingType::text;
        e->value.text = static_cast<char*>(c_mem_malloc(c.value.size() + 1, __FILE__, __LINE__));
        memcpy(e->value.text, c.value.c_str(), c.value.size() + 1);
    }
    ASSERT_TRUE(o_settings_save());
    const std::string first = file_text();
    for (int run = 0; run < 2; run++) {
        o_settings_clear();
        ASSERT_EQ(o_settings_load(), CLoadFailure::none);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(loaded(c.key.c_str()), c.value);
        }
        ASSERT_TRUE(o_settings_save());
    }
    // The later files are the first without its comments.
    std::string uncommented = first;
    for (size_t at; (at = uncommented.find(" <!-- comment -->")) != std::string::npos;)
        uncommented.erase(at, 17);
    EXPECT_EQ(file_text(), uncommented);
}

TEST_F(OSettingsTest, ManyEntriesKeepTheirOrderAndValues)
{
    // Loaded and requested entries mixed, well past the first growth of the
    // table and of its index.
    std::string text;
    for (uint32_t i = 0; i < 5000; i += 2)
        text += "<N" + std::to_string(i) + ">" + std::to_string(i) + "</N>\n";
    load(text);
    for (uint32_t i = 1; i < 5000; i += 2)
        o_settings_int(("N" + std::to_string(i)).c_str(), i, nullptr);
    for (uint32_t i = 0; i < 5000; i++)
        EXPECT_EQ(o_settings_int(("N" + std::to_string(i)).c_str(), 0, nullptr), i);
    // The file lists the loaded entries first, in file order, then the
    // requested ones in request order.
    o_settings_save();
    std::string wanted = kHeader;
    for (uint32_t first : {0u, 1u})
        for (uint32_t i = first; i < 5000; i += 2)
            wanted += "\t<N" + std::to_string(i) + ">" + std::to_string(i) + "</N" +
                      std::to_string(i) + ">\n";
    EXPECT_EQ(file_text(), wanted + "</ROOT>\n");
}

TEST_F(OSettingsTest, MalformedTexts)
{
    struct Case {
        const char* name;
        std::string text;
        const char* a; // what entry "a" holds afterwards
        const char* b;
    };
    const Case cases[] = {
        {"empty", "", "(missing)", "(missing)"},
        {"lone open", "<", "(missing)", "(missing)"},
        {"open name", "<a", "(missing)", "(missing)"},
        {"open tag", "<a>", "(missing)", "(missing)"},
        {"unclosed text", "<a>x", "(missing)", "(missing)"},
        {"text then open", "<a>x<", "(missing)", "(missing)"},
        {"text then close", "<a>x</", "x", "(missing)"},
        {"empty text", "<a></a>", "", "(missing)"},
        {"two entries", "<a>x</a><b>y</b>", "x", "y"},
        {"tag right after a tag", "<a><b>y</b>", "(missing)", "y"},
        {"one line", "<?xml version=\"1.0\"?><ROOT><a>x</a><b>y</b></ROOT>", "x", "y"},
        {"blanks and CRLF", "<ROOT> \t<a>x</a>\r\n\t<b>y</b>\r\n</ROOT>", "x", "y"},
        {"tag after value", "<a>x<b>y</b>", "(missing)", "y"},
        {"closing names unchecked", "<a>1</b>\n", "1", "(missing)"},
        {"last value wins", "<a>1</a>\n<a>2</a>\n", "2", "(missing)"},
        {"zero ends the text", std::string("<a>x\0</a>\n<b>y</b>", 18), "(missing)",
         "(missing)"},
        {"zero after entry", std::string("<a>x</a>\n\0<b>y</b>", 18), "x", "(missing)"},
        {"only closers", "</a></a></</</", "(missing)", "(missing)"},
        {"comment markers", "<!--<!--<a>x</a>", "x", "(missing)"},
        {"binary", std::string("\x01\xff<\x80>\xfe\x00<a>", 10), "(missing)", "(missing)"},
        {"blank name", "<>v</>\n<a>x</a>", "x", "(missing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o_settings_clear();
        load(c.text);
        EXPECT_EQ(loaded("a"), c.a);
        EXPECT_EQ(loaded("b"), c.b);
    }
}

TEST_F(OSettingsTest, EveryPrefixOfAFileLoads)
{
    o_settings_int("WINDOW_X", 1280, "Window width");
    o_settings_boolean("AA", true, nullptr);
    o_settings_float("SCALE", 0.1, "Scale");
    o_settings_save();
    std::string text = file_text();
    for (size_t length = 0; length <= text.size(); length++) {
        o_settings_clear();
        load(text.substr(0, length));
        uint32_t width = o_settings_int("WINDOW_X", 7, nullptr);
        EXPECT_TRUE(width == 7 || width == 1 || width == 12 || width == 128 || width == 1280)
            << length;
        double scale = o_settings_float("SCALE", 9.0, nullptr);
        EXPECT_TRUE(scale == 9.0 || scale == 0.0 || (scale >= 0.1 && scale < 0.11)) << length;
    }
}

TEST_F(OSettingsTest, NumbersIgnoreTheLocale)
{
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* found = nullptr;
    for (const char* name : names)
        if (setlocale(LC_NUMERIC, name) != nullptr) {
            found = name;
            break;
        }
    if (found == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    o_settings_float("SCALE", 0.5, nullptr);
    o_settings_save();
    load("<V>1.25</V>\n");
    double value = o_settings_float("V", 2.0, nullptr);
    setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(file_text(), std::string(kHeader) + "\t<SCALE>0.500000</SCALE>\n</ROOT>\n");
    EXPECT_EQ(value, 1.25);
}

} // namespace
