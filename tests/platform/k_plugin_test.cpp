// The plug-in host without a display: the interface table, where plug-ins
// are looked for and which files count, the loading messages, "Post Plugin",
// the event pumps, the view providers and the draw of the program into a
// plug-in's target. Real plug-ins in a real window: kestrun_harness plugins.
#include "platform/k_internal.h"
#include "platform/kestrun_plugin.h"

#include "base/c_base.h"
#include "tests/fixtures/t_files.h"
#include "services/o_services.h"
#include "tests/services/t_work_dir.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each test starts the host with an empty plug-in directory of its own.
// The host's table and lists stay; starting it again at the end must bring
// the allocator back to where the test began.
class KPlugin : public TWorkDirTest {
protected:
    void SetUp() override
    {
        TWorkDirTest::SetUp();
        mkdir("plugins", 0755);
        setenv("KESTRUN_PLUGIN_DIR", (dir_ + "/plugins").c_str(), 1);
        k_window = {};
        k_window.window_width = 800;
        k_window.window_height = 600;
        k_draw_target_reset();
        kestrun_action_func_set(nullptr, nullptr);
        k_plugin_host_start();
        live_ = c_mem_total();
    }
    void TearDown() override
    {
        remove_plugins();
        k_plugin_host_start();
        unsetenv("KESTRUN_PLUGIN_DIR");
        TWorkDirTest::TearDown();
    }
    void remove_plugins()
    {
        for (const std::string& name : t_dir_entries(dir_ + "/plugins"))
            unlink((dir_ + "/plugins/" + name).c_str());
    }
};

TEST_F(KPlugin, InterfaceTableNamesItsOperations)
{
    const OskaryInterface* table = k_plugin_interface();
    ASSERT_EQ(table->count, 68u);
    EXPECT_STREQ(table->entries[0].name, "kestrun_plugin_callback_set_main");
    EXPECT_STREQ(table->entries[67].name, "kestrun_settings_4x4_matrix_set");
    for (uint32_t i = 0; i < table->count; i++)
        for (uint32_t j = i + 1; j < table->count; j++)
            EXPECT_STRNE(table->entries[i].name, table->entries[j].name);
    struct Case {
        const char* name;
        OskaryFunction function;
    };
    const Case cases[] = {
        {"kestrun_plugin_get_input_state", OskaryFunction(kestrun_get_input_state)},
        {"kestrun_plugin_clipboard_get", OskaryFunction(kestrun_clipboard_get)},
        {"kestrun_plugin_audio_master_volume_get", OskaryFunction(kestrun_audio_master_volume_get)},
        {"kestrun_plugin_axis_free", OskaryFunction(kestrun_plugin_axis_free)},
        {"kestrun_settings_create", OskaryFunction(k_settings_create)},
        // The plug-in's trigger takes and clears; the export only raises it.
        {"kestrun_settings_trigger", OskaryFunction(k_settings_trigger_take)},
        {"kestrun_settings_color_set", OskaryFunction(kestrun_settings_color_set)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oskary_interface_find(table, c.name), c.function) << c.name;
    EXPECT_EQ(oskary_interface_find(table, "kestrun_plugin_nothing"), nullptr);
}

TEST_F(KPlugin, DirectoryChoice)
{
    char out[64] = "untouched";
    EXPECT_TRUE(k_plugin_dir_choose("/opt/plugins", "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_STREQ(out, "/opt/plugins");
    EXPECT_TRUE(k_plugin_dir_choose(nullptr, "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_STREQ(out, "/usr/bin/plugins");
    EXPECT_TRUE(k_plugin_dir_choose("", "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_STREQ(out, "/usr/bin/plugins");
    // A relative setting would be found from the working directory.
    CaptureStdout();
    EXPECT_FALSE(k_plugin_dir_choose("plugins", "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_FALSE(k_plugin_dir_choose(".", "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_NE(GetCapturedStdout().find("KESTRUN_PLUGIN_DIR is not an absolute path"),
              std::string::npos);
    EXPECT_FALSE(k_plugin_dir_choose(nullptr, "morvane", out, sizeof(out)));
    EXPECT_FALSE(k_plugin_dir_choose(nullptr, "", out, sizeof(out)));
    std::string deep = "/" + std::string(80, 'd') + "/morvane";
    EXPECT_FALSE(k_plugin_dir_choose(nullptr, deep.c_str(), out, sizeof(out)));
}

TEST_F(KPlugin, OnlyRegularFilesWithTheExactSuffix)
{
    for (const char* name : {"b.so", "B.so", "a.so.txt", "c.so.1", ".so", "x.dll", "d.SO",
                             "eso", "a.so"})
        t_write_file("plugins/" + std::string(name), "x");
    mkdir("plugins/folder.so", 0755);
    ASSERT_EQ(symlink("b.so", "plugins/link.so"), 0);
    ASSERT_EQ(symlink("missing", "plugins/dangling.so"), 0);
    KPluginFiles files = k_plugin_files((dir_ + "/plugins").c_str());
    std::vector<std::string> names(files.names, files.names + files.count);
    k_plugin_files_free(&files);
    EXPECT_EQ(names, (std::vector<std::string>{"B.so", "a.so", "b.so", "link.so"}));
    files = k_plugin_files((dir_ + "/missing").c_str());
    EXPECT_EQ(files.count, 0u);
}

// Files that are no libraries are reported and loading goes on; the
// working directory is never looked at.
TEST_F(KPlugin, LoadingReportsEveryFile)
{
    t_write_file("plugins/a.so", "not a library");
    t_write_file("plugins/b.so", "not one either");
    t_write_file("planted.so", "x");
    CaptureStdout();
    k_plugin_host_start();
    std::string out = GetCapturedStdout();
    std::string a_path = dir_ + "/plugins/a.so";
    EXPECT_EQ(out.rfind("Loading: a.so Oskary ERROR: library " + a_path + " not found.", 0), 0u)
        << out;
    EXPECT_NE(out.find("a.so failed.\nLoading: b.so Oskary ERROR: library "), std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 14), "\nb.so failed.\n") << out;
    EXPECT_EQ(out.find("planted"), std::string::npos) << out;
}

// Copies the marker plug-in (which leaves "<file name>.loaded" in the
// working directory when loaded and "<file name>.main" when started) with
// the given mode, cut to length bytes when that is given.
void marker_copy(const std::string& path, mode_t mode, size_t length = std::string::npos)
{
    std::string bytes = t_read_file(KPLUG_MARKER);
    ASSERT_FALSE(bytes.empty());
    t_write_file(path, bytes.substr(0, length));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

typedef ElfW(Ehdr) ElfHeader;
typedef ElfW(Phdr) ElfSegment;
typedef ElfW(Shdr) ElfSection;
typedef ElfW(Dyn) ElfDynamic;
typedef ElfW(Sym) ElfSymbol;

// A value of type T at offset in bytes (zero past the end).
template <typename T>
T bytes_at(const std::string& bytes, uint64_t offset)
{
    T value{};
    if (offset <= bytes.size() && sizeof(T) <= bytes.size() - offset)
        memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// A working library and where its parts lie, read from its own headers.
struct ElfParts {
    std::string bytes;
    ElfHeader header;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::vector<std::string> names; // of the sections

    const ElfSection* section(const char* name) const
    {
        for (size_t i = 0; i < sections.size(); i++)
            if (names[i] == name)
                return &sections[i];
        return nullptr;
    }
    const ElfSegment* segment(uint32_t type) const
    {
        for (const ElfSegment& s : segments)
            if (s.p_type == type)
                return &s;
        return nullptr;
    }
};

ElfParts elf_parts(const std::string& bytes)
{
    ElfParts p;
    p.bytes = bytes;
    p.header = bytes_at<ElfHeader>(bytes, 0);
    for (uint64_t i = 0; i < p.header.e_phnum; i++)
        p.segments.push_back(
            bytes_at<ElfSegment>(bytes, p.header.e_phoff + i * sizeof(ElfSegment)));
    for (uint64_t i = 0; i < p.header.e_shnum; i++)
        p.sections.push_back(
            bytes_at<ElfSection>(bytes, p.header.e_shoff + i * sizeof(ElfSection)));
    uint64_t names = p.header.e_shstrndx < p.sections.size()
                         ? p.sections[p.header.e_shstrndx].sh_offset
                         : bytes.size();
    for (const ElfSection& s : p.sections) {
        uint64_t at = names + s.sh_name;
        p.names.push_back(at < bytes.size() ? std::string(bytes.c_str() + at) : "");
    }
    return p;
}

// Lengths that cut the library inside each of its parts: the program
// headers, every segment and section with bytes in the file and the
// section headers (never inside the ELF header).
std::vector<size_t> cuts_inside_parts(const ElfParts& p)
{
    std::vector<size_t> cuts = {p.header.e_phoff + p.header.e_phnum * sizeof(ElfSegment) / 2,
                                p.header.e_shoff + p.header.e_shnum * sizeof(ElfSection) / 2,
                                p.bytes.size() - 1};
    for (const ElfSegment& s : p.segments)
        if (s.p_filesz > 1)
            cuts.push_back(s.p_offset + s.p_filesz / 2);
    for (const ElfSection& s : p.sections)
        if (s.sh_type != SHT_NOBITS && s.sh_size > 1)
            cuts.push_back(s.sh_offset + s.sh_size / 2);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.erase(std::remove_if(cuts.begin(), cuts.end(),
                              [&](size_t cut) {
                                  return cut < sizeof(ElfHeader) || cut >= p.bytes.size();
                              }),
               cuts.end());
    return cuts;
}

bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A directory that group or others may write is refused as a whole.
TEST_F(KPlugin, PluginDirectoryOthersMayWriteLoadsNothing)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool loads;
    };
    const Case cases[] = {
        {"0777", 0777, false}, {"1777", 01777, false}, {"0775", 0775, false},
        {"0757", 0757, false}, {"0700", 0700, true},   {"0755", 0755, true},
    };
    std::string dir = dir_ + "/plugins";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_plugins();
        // A name of its own each time: a file loaded once stays loaded.
        std::string name = std::string("dir_") + c.name + ".so";
        marker_copy("plugins/" + name, 0644);
        ASSERT_EQ(chmod("plugins", c.mode), 0);
        CaptureStdout();
        k_plugin_host_start();
        std::string out = GetCapturedStdout();
        if (c.loads) {
            EXPECT_EQ(out, "Loading: " + name + " " + name + " succeded.\n");
            EXPECT_TRUE(exists(name + ".main"));
            live_ += sizeof(OLibrary); // the record of a loaded plug-in stays
        } else {
            EXPECT_EQ(out, "KESTRUN Error: the plug-in directory " + dir +
                               " is writable by group or others; no plug-ins are loaded\n");
            EXPECT_FALSE(exists(name + ".loaded"));
        }
    }
    chmod("plugins", 0755);
}

// A half-copied plug-in, one that others may change and a link that leads
// out of the directory are each refused with a word in the log, and loading
// goes on with the next file; only the files loaded ran any of their code.
TEST_F(KPlugin, RefusesDamagedWritableAndOutsidePlugins)
{
    mkdir("elsewhere", 0755);
    mkdir("plugins/sub", 0755);
    marker_copy("elsewhere/x.so", 0644);
    marker_copy("plugins/sub/x.bin", 0644);
    marker_copy("plugins/good.so", 0644);
    marker_copy("plugins/owner_only.so", 0600);
    marker_copy("plugins/target1.bin", 0644);
    marker_copy("plugins/target2.bin", 0644);
    marker_copy("plugins/target3.bin", 0644);
    marker_copy("plugins/open.so", 0666);
    marker_copy("plugins/group.so", 0664);
    marker_copy("plugins/open.bin", 0666);
    ASSERT_EQ(symlink("target1.bin", "plugins/inside.so"), 0);
    ASSERT_EQ(symlink((dir_ + "/plugins/target2.bin").c_str(), "plugins/absolute.so"), 0);
    ASSERT_EQ(symlink("../plugins/target3.bin", "plugins/updown.so"), 0);
    ASSERT_EQ(symlink("open.bin", "plugins/link_to_open.so"), 0);
    ASSERT_EQ(symlink("../elsewhere/x.so", "plugins/outside.so"), 0);
    ASSERT_EQ(symlink("sub/x.bin", "plugins/deeper.so"), 0);
    ASSERT_EQ(symlink("hop.lnk", "plugins/chain.so"), 0);
    ASSERT_EQ(symlink("../elsewhere/x.so", "plugins/hop.lnk"), 0);
    std::vector<std::string> cuts;
    for (size_t cut : cuts_inside_parts(elf_parts(t_read_file(KPLUG_MARKER)))) {
        char name[32];
        snprintf(name, sizeof(name), "cut_%06zu.so", cut);
        cuts.push_back(name);
        marker_copy("plugins/" + cuts.back(), 0644, cut);
    }
    ASSERT_GT(cuts.size(), 10u);

    CaptureStdout();
    k_plugin_host_start();
    std::string out = GetCapturedStdout();
    std::string dir = dir_ + "/plugins/";
    auto refused_by_loader = [&](const std::string& name, const std::string& reason) {
        return "Loading: " + name + " Oskary ERROR: library " + dir + name +
               " not found. Windows error code: " + reason;
    };
    struct Case {
        std::string name;
        std::string report; // the text between "Loading: <name> " and the result line
        bool loads;
    };
    std::vector<Case> cases = {
        {"good.so", "", true},
        {"owner_only.so", "", true},
        {"inside.so", "", true},
        {"absolute.so", "", true},
        {"updown.so", "", true},
        {"open.so", refused_by_loader("open.so", "writable by group or others, refused\n"), false},
        {"group.so", refused_by_loader("group.so", "writable by group or others, refused\n"), false},
        {"link_to_open.so",
         refused_by_loader("link_to_open.so", "writable by group or others, refused\n"), false},
        {"outside.so",
         "Loading: outside.so KESTRUN Error: outside.so leads out of the plug-in directory\n", false},
        {"deeper.so",
         "Loading: deeper.so KESTRUN Error: deeper.so leads out of the plug-in directory\n", false},
        {"chain.so",
         "Loading: chain.so KESTRUN Error: chain.so leads out of the plug-in directory\n", false},
    };
    for (const std::string& cut : cuts)
        cases.push_back({cut, refused_by_loader(cut, ""), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result = c.name + (c.loads ? " succeded.\n" : " failed.\n");
        std::string block = c.loads ? "Loading: " + c.name + " " + result : c.report;
        size_t at = out.find(block);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(result, at), std::string::npos) << out;
        if (c.loads) {
            EXPECT_TRUE(exists(c.name + ".loaded"));
            EXPECT_TRUE(exists(c.name + ".main"));
            live_ += sizeof(OLibrary);
        } else {
            EXPECT_FALSE(exists(c.name + ".loaded"));
            // A cut copy: the end of the file is missing.
            if (c.name.rfind("cut_", 0) == 0) {
                EXPECT_NE(out.find("(cut short?)\n" + result, at), std::string::npos) << out;
            }
        }
    }
    EXPECT_FALSE(exists("x.so.loaded"));
    EXPECT_FALSE(exists("x.bin.loaded"));
    EXPECT_FALSE(exists("open.bin.loaded"));
    // Every file of the listing was reported, one result line each.
    size_t results = 0;
    for (size_t at = out.find("\n"); at != std::string::npos; at = out.find("\n", at + 1))
        results += out.compare(at - 7, 7, "failed.") == 0 || out.compare(at - 9, 9, "succeded.") == 0;
    EXPECT_EQ(results, cases.size());
    unlink("plugins/sub/x.bin");
    rmdir("plugins/sub");
}

// A copy of a working plug-in with some of its bytes changed, and where.
struct Damage {
    std::string what;
    std::string bytes;
};

// Builds damaged copies of one library. A flip changes one byte of it; a
// garbled run replaces some bytes with ones from a fixed-seed generator.
struct DamageList {
    const ElfParts& good;
    std::vector<Damage> copies;
    uint32_t seed = 12345;

    void flip(const std::string& what, uint64_t offset, uint8_t mask)
    {
        if (offset >= good.bytes.size())
            return;
        std::string bytes = good.bytes;
        bytes[offset] = char(uint8_t(bytes[offset]) ^ mask);
        copies.push_back({what, bytes});
    }
    void cut(const std::string& what, uint64_t length)
    {
        copies.push_back({what, good.bytes.substr(0, length)});
    }
    void garble(const std::string& what, uint64_t offset, uint64_t length)
    {
        std::string bytes = good.bytes;
        for (uint64_t i = offset; i < offset + length && i < bytes.size(); i++) {
            seed = seed * 1103515245u + 12345u;
            bytes[i] = char(seed >> 16);
        }
        copies.push_back({what, bytes});
    }
};

std::string numbered(const char* what, uint64_t n)
{
    return std::string(what) + " " + std::to_string(n);
}

constexpr char kJumpTableLost[] = "the DT_JMPREL entry's tag made unknown";
constexpr char kImportVersion[] = "an unversioned import's version index made 0xfe";

// Damaged copies of a working plug-in, each at a place its own headers
// give: truncations, one-byte flips in the ELF header, the program headers,
// the dynamic section, the symbol, version and section tables, and garbled
// runs in those. The first copy is the library unchanged; the next two
// are damage once seen to kill the program inside the system loader.
// Bytes that only running reveals are left alone: a code address moved
// within the code (the low bytes of a defined function's value, of DT_INIT
// or DT_FINI) or a relocation's addend is a library with wrong code, as
// with damaged code itself, so those are changed in a high byte, which
// takes them out of the image.
std::vector<Damage> damaged_copies(const ElfParts& p)
{
    DamageList d = {p, {}};
    d.copies.push_back({"unchanged", p.bytes});
    const ElfSegment* dynamic = p.segment(PT_DYNAMIC);
    const ElfSection* dynsym = p.section(".dynsym");
    const ElfSection* dynstr = p.section(".dynstr");
    const ElfSection* versym = p.section(".gnu.version");
    const ElfSection* verneed = p.section(".gnu.version_r");
    const ElfSection* gnu_hash = p.section(".gnu.hash");
    if (dynamic == nullptr || dynsym == nullptr || dynstr == nullptr || versym == nullptr ||
        verneed == nullptr || gnu_hash == nullptr)
        return {};
    uint64_t symbols = dynsym->sh_size / sizeof(ElfSymbol);

    for (uint64_t at = dynamic->p_offset; at < dynamic->p_offset + dynamic->p_filesz;
         at += sizeof(ElfDynamic))
        if (bytes_at<ElfDynamic>(p.bytes, at).d_tag == DT_JMPREL)
            d.flip(kJumpTableLost, at + 4, 0x10);
    for (uint64_t i = 1; i < symbols; i++) {
        ElfSymbol y = bytes_at<ElfSymbol>(p.bytes, dynsym->sh_offset + i * sizeof(ElfSymbol));
        uint64_t at = versym->sh_offset + 2 * i;
        if (y.st_shndx == SHN_UNDEF && (y.st_info & 0xF) == STT_FUNC &&
            bytes_at<uint16_t>(p.bytes, at) == 1) {
            d.flip(kImportVersion, at, 1 ^ 0xFE);
            break;
        }
    }
    if (d.copies.size() != 3)
        return {};

    const uint64_t cuts[] = {0,
                             40,
                             p.header.e_phoff + sizeof(ElfSegment) * 3 / 2,
                             dynamic->p_offset + 8,
                             dynsym->sh_offset + dynsym->sh_size / 2,
                             p.header.e_shoff + sizeof(ElfSection) / 2,
                             p.bytes.size() - 1};
    for (uint64_t length : cuts)
        d.cut(numbered("cut to", length), length);
    for (const ElfSegment& s : p.segments)
        if (s.p_type == PT_LOAD && s.p_filesz > 0)
            d.cut(numbered("cut inside the load segment at", s.p_offset),
                  s.p_offset + s.p_filesz / 2);

    struct Field {
        const char* name;
        uint64_t offset;
        uint8_t mask;
    };
    const Field header[] = {
        {"e_ident class", EI_CLASS, 0x03},
        {"e_ident byte order", EI_DATA, 0x03},
        {"e_ident version", EI_VERSION, 0x01},
        {"e_ident OS ABI", EI_OSABI, 0x01},
        {"e_type", offsetof(ElfHeader, e_type), 0x01},
        {"e_machine", offsetof(ElfHeader, e_machine), 0x01},
        {"e_version", offsetof(ElfHeader, e_version), 0x01},
        {"e_phoff", offsetof(ElfHeader, e_phoff), 0x08},
        {"e_shoff", offsetof(ElfHeader, e_shoff) + 1, 0x01},
        {"e_ehsize", offsetof(ElfHeader, e_ehsize), 0x01},
        {"e_phentsize", offsetof(ElfHeader, e_phentsize), 0x01},
        {"e_phnum low", offsetof(ElfHeader, e_phnum), 0x01},
        {"e_phnum high", offsetof(ElfHeader, e_phnum) + 1, 0x80},
        {"e_shentsize", offsetof(ElfHeader, e_shentsize), 0x01},
        {"e_shnum", offsetof(ElfHeader, e_shnum), 0x01},
        {"e_shstrndx", offsetof(ElfHeader, e_shstrndx), 0x01},
    };
    for (const Field& f : header)
        d.flip(std::string("header ") + f.name, f.offset, f.mask);

    // Each program header's type and one more of its fields in turn; each
    // load segment's read, write and execute flags.
    const Field segment_fields[] = {
        {"p_offset", offsetof(ElfSegment, p_offset) + 1, 0x01},
        {"p_vaddr", offsetof(ElfSegment, p_vaddr) + 1, 0x01},
        {"p_filesz", offsetof(ElfSegment, p_filesz) + 1, 0x01},
        {"p_memsz", offsetof(ElfSegment, p_memsz) + 1, 0x01},
        {"p_align", offsetof(ElfSegment, p_align), 0x01},
        {"p_flags", offsetof(ElfSegment, p_flags), 0x07},
    };
    for (size_t i = 0; i < p.segments.size(); i++) {
        uint64_t at = p.header.e_phoff + i * sizeof(ElfSegment);
        d.flip(numbered("segment", i) + " p_type", at + offsetof(ElfSegment, p_type), 0x01);
        const Field& f = segment_fields[i % std::size(segment_fields)];
        d.flip(numbered("segment", i) + " " + f.name, at + f.offset, f.mask);
        if (p.segments[i].p_type == PT_LOAD)
            for (const Field& flag :
                 {Field{"R", 0, PF_R}, Field{"W", 0, PF_W}, Field{"X", 0, PF_X}})
                d.flip(numbered("segment", i) + " flag " + flag.name,
                       at + offsetof(ElfSegment, p_flags), flag.mask);
    }

    // Every dynamic entry loses its tag (a bit far above every tag's); then
    // in turn its tag becomes a neighbouring one or its value changes.
    for (uint64_t i = 0;; i++) {
        uint64_t at = dynamic->p_offset + i * sizeof(ElfDynamic);
        ElfDynamic e = bytes_at<ElfDynamic>(p.bytes, at);
        std::string name = numbered("dynamic entry", i) + " (tag " + std::to_string(e.d_tag) + ")";
        d.flip(name + " tag unknown", at + 4, 0x10);
        bool code = e.d_tag == DT_INIT || e.d_tag == DT_FINI;
        if (i % 2 == 0)
            d.flip(name + " tag", at, 0x01);
        else
            d.flip(name + " value", at + offsetof(ElfDynamic, d_un) + (code ? 2 : 1), 0x01);
        if (e.d_tag == DT_NULL)
            break;
    }

    // Every dynamic symbol, one field in turn; each defined one made
    // thread-local (its value no address). The entries the host calls are
    // also made indirect (the loader calls them to find the function):
    // another function made indirect is a library whose code runs where it
    // should not, as with damaged code.
    const Field symbol_fields[] = {
        {"st_name", offsetof(ElfSymbol, st_name) + 1, 0x01},
        {"st_info", offsetof(ElfSymbol, st_info), 0x04},
        {"st_other", offsetof(ElfSymbol, st_other), 0x03},
        {"st_shndx", offsetof(ElfSymbol, st_shndx), 0x01},
        {"st_value", offsetof(ElfSymbol, st_value) + 2, 0x01},
        {"st_info", offsetof(ElfSymbol, st_info), 0x01},
        {"st_size", offsetof(ElfSymbol, st_size) + 1, 0x01},
        {"st_name", offsetof(ElfSymbol, st_name), 0x40},
    };
    for (uint64_t i = 0; i < symbols; i++) {
        uint64_t at = dynsym->sh_offset + i * sizeof(ElfSymbol);
        const Field& f = symbol_fields[i % std::size(symbol_fields)];
        d.flip(numbered("symbol", i) + " " + f.name, at + f.offset, f.mask);
        ElfSymbol y = bytes_at<ElfSymbol>(p.bytes, at);
        std::string name = p.bytes.c_str() + dynstr->sh_offset + y.st_name;
        uint64_t info = at + offsetof(ElfSymbol, st_info);
        if (y.st_shndx != SHN_UNDEF)
            d.flip(numbered("symbol", i) + " made thread-local", info, 0x04);
        if (name == "oskary_lib_name" || name == "oskary_lib_main")
            d.flip(numbered("symbol", i) + " made indirect", info, 0x08);
    }

    // Version indices, and every field of the first needed file and version.
    for (uint64_t i = 1; i < versym->sh_size / 2; i += 3)
        d.flip(numbered("version index", i), versym->sh_offset + 2 * i, 0x02);
    uint64_t need = verneed->sh_offset;
    uint64_t aux = need + bytes_at<ElfW(Verneed)>(p.bytes, need).vn_aux;
    const Field need_fields[] = {
        {"vn_version", need + offsetof(ElfW(Verneed), vn_version), 0x01},
        {"vn_cnt", need + offsetof(ElfW(Verneed), vn_cnt), 0x02},
        {"vn_file", need + offsetof(ElfW(Verneed), vn_file), 0x01},
        {"vn_aux", need + offsetof(ElfW(Verneed), vn_aux), 0x20},
        {"vn_next", need + offsetof(ElfW(Verneed), vn_next) + 1, 0x01},
        {"vna_hash", aux + offsetof(ElfW(Vernaux), vna_hash), 0x01},
        {"vna_flags", aux + offsetof(ElfW(Vernaux), vna_flags), 0x02},
        {"vna_other", aux + offsetof(ElfW(Vernaux), vna_other), 0x04},
        {"vna_name", aux + offsetof(ElfW(Vernaux), vna_name) + 1, 0x01},
        {"vna_next", aux + offsetof(ElfW(Vernaux), vna_next), 0x10},
    };
    for (const Field& f : need_fields)
        d.flip(std::string("needed version ") + f.name, f.offset, f.mask);

    // Every third section header, one field in turn (only these checks read
    // them, not the loader).
    const Field section_fields[] = {
        {"sh_name", offsetof(ElfSection, sh_name), 0x01},
        {"sh_type", offsetof(ElfSection, sh_type), 0x01},
        {"sh_offset", offsetof(ElfSection, sh_offset) + 1, 0x01},
        {"sh_size", offsetof(ElfSection, sh_size) + 1, 0x01},
        {"sh_link", offsetof(ElfSection, sh_link), 0x01},
        {"sh_addr", offsetof(ElfSection, sh_addr) + 1, 0x01},
        {"sh_size", offsetof(ElfSection, sh_size) + 3, 0x01},
    };
    for (size_t i = 0; i < p.sections.size(); i += 3) {
        const Field& f = section_fields[i % std::size(section_fields)];
        d.flip(numbered("section", i) + " " + f.name,
               p.header.e_shoff + i * sizeof(ElfSection) + f.offset, f.mask);
    }

    d.garble("garbled ELF header", 16, 24);
    d.garble("garbled program headers", p.header.e_phoff + sizeof(ElfSegment) / 2,
             sizeof(ElfSegment));
    d.garble("garbled dynamic section start", dynamic->p_offset, 24);
    d.garble("garbled dynamic section middle", dynamic->p_offset + dynamic->p_filesz / 3, 24);
    d.garble("garbled hash table", gnu_hash->sh_offset + 4, 20);
    d.garble("garbled symbol table", dynsym->sh_offset + dynsym->sh_size / 2, 16);
    d.garble("garbled string table", dynstr->sh_offset + dynstr->sh_size / 2, 16);
    d.garble("garbled version tables", versym->sh_offset + versym->sh_size - 8, 24);
    d.garble("garbled section headers",
             p.header.e_shoff + p.header.e_shnum * sizeof(ElfSection) / 2, 40);
    return d.copies;
}

// The host loads the plug-in directory in a child of its own; what it
// wrote, and how the child ended: "" when by itself, as it should, else
// the signal or exit status that ended it (the loader crashed or gave up).
struct ChildLoad {
    std::string log;
    std::string ended;
};

ChildLoad load_in_child(const std::string& dir)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {"", "no pipe"};
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        setenv("KESTRUN_PLUGIN_DIR", dir.c_str(), 1);
        k_button_table_init(); // as the program does before plug-ins load
        k_plugin_host_start();
        fflush(stdout);
        _exit(0);
    }
    close(ends[1]);
    ChildLoad result = {"", ""};
    char buffer[4096];
    for (;;) {
        ssize_t got = read(ends[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.log.append(buffer, size_t(got));
    }
    close(ends[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0)
        result.ended = "no child";
    else if (WIFSIGNALED(status))
        result.ended = "crashed with signal " + std::to_string(WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.ended = "ended with status " + std::to_string(WEXITSTATUS(status));
    return result;
}

// "loads", or the reason the log gives for refusing the file name at path
// (the path itself written as <file>); "" when the log gives none.
std::string load_outcome(const std::string& log, const std::string& name, const std::string& path)
{
    std::string start = "Loading: " + name + " ";
    if (log == start + name + " succeded.\n")
        return "loads";
    std::string end = "\n" + name + " failed.\n";
    if (log.rfind(start, 0) != 0 || log.size() < start.size() + end.size() ||
        log.compare(log.size() - end.size(), end.size(), end) != 0)
        return "";
    std::string reason = log.substr(start.size(), log.size() - start.size() - end.size());
    std::string prefix = "Oskary ERROR: library " + path + " not found. Windows error code: ";
    if (reason.rfind(prefix, 0) == 0)
        reason = reason.substr(prefix.size());
    for (size_t at = reason.find(path); at != std::string::npos; at = reason.find(path, at))
        reason.replace(at, path.size(), "<file>");
    return reason;
}

// No damaged copy of a working plug-in crashes the program: each is refused
// with a reason in the log or loads. Each is loaded by the host in a child
// of its own, so that a crash inside the system loader shows as a signal.
TEST_F(KPlugin, DamagedCopiesAreRefusedOrLoadWithoutCrashing)
{
    std::vector<Damage> copies = damaged_copies(elf_parts(t_read_file(KPLUG_OK)));
    ASSERT_FALSE(copies.empty()) << "the test plug-in lacks a part the copies damage";
    std::string dir = dir_ + "/one";
    std::string path = dir + "/kplug.so";
    mkdir(dir.c_str(), 0755);
    std::map<std::string, std::vector<std::string>> by_outcome;
    for (const Damage& c : copies) {
        SCOPED_TRACE(c.what);
        t_write_file(path, c.bytes);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        ChildLoad load = load_in_child(dir);
        EXPECT_EQ(load.ended, "") << load.log;
        std::string outcome = load_outcome(load.log, "kplug.so", path);
        EXPECT_NE(outcome, "") << load.log;
        by_outcome[load.ended != "" ? load.ended : outcome != "" ? outcome : "no reason given"]
            .push_back(c.what);
        // What once killed the program is refused by the host's own checks.
        if (c.what == kJumpTableLost) {
            EXPECT_EQ(outcome, "a size of the dynamic section has no table: DT_PLTRELSZ or "
                               "DT_PLTREL without DT_JMPREL");
        }
        if (c.what == kImportVersion) {
            EXPECT_EQ(outcome, "a symbol's version is neither defined nor needed");
        }
    }
    ASSERT_EQ(by_outcome["loads"].front(), "unchanged");

    // The table: every reason with its count; the copies that load or
    // crashed, each by name.
    size_t loads = by_outcome["loads"].size() - 1;
    printf("%zu damaged copies: %zu refused, %zu load\n", copies.size() - 1,
           copies.size() - 1 - loads, loads);
    for (const auto& [outcome, whats] : by_outcome) {
        printf("  %3zu %s\n", whats.size(), outcome.c_str());
        bool named = outcome == "loads" || outcome.rfind("crashed", 0) == 0 ||
                     outcome.rfind("ended", 0) == 0;
        if (named)
            for (const std::string& what : whats)
                printf("        %s\n", what.c_str());
    }
}

TEST_F(KPlugin, PostPluginWithoutWarpsIsRemoved)
{
    ASSERT_EQ(kestrun_settings_count(), 1u);
    EXPECT_STREQ(kestrun_settings_name(0), "Post Plugin");
    EXPECT_EQ(kestrun_settings_type(0), 1u);
    k_settings_create(5, "A plug-in's own", 0, nullptr);
    k_plugin_host_finish();
    ASSERT_EQ(kestrun_settings_count(), 1u);
    EXPECT_STREQ(kestrun_settings_name(0), "A plug-in's own");
    EXPECT_EQ(k_plugin_warp_count(), 0u);
    EXPECT_FALSE(k_plugin_warp_draw(kestrun_get_input_state()));
}

uint32_t warp_runs[2];
bool warp_answer = true;
bool warp_first(KestrunInputState*)
{
    warp_runs[0]++;
    return warp_answer;
}
bool warp_second(KestrunInputState*)
{
    warp_runs[1]++;
    return warp_answer;
}

TEST_F(KPlugin, PostPluginChoosesTheWarp)
{
    warp_runs[0] = warp_runs[1] = 0;
    EXPECT_EQ(kestrun_plugin_callback_set_image_warp(warp_first, "First"), 0u);
    EXPECT_EQ(kestrun_plugin_callback_set_image_warp(warp_second, "Second"), 1u);
    k_plugin_host_finish();
    ASSERT_EQ(kestrun_settings_type(0), 2u);
    ASSERT_EQ(kestrun_settings_select_count_get(0), 3u);
    EXPECT_STREQ(kestrun_settings_select_name_get(0, 0), "First");
    EXPECT_STREQ(kestrun_settings_select_name_get(0, 1), "Second");
    EXPECT_STREQ(kestrun_settings_select_name_get(0, 2), "None");
    EXPECT_EQ(kestrun_settings_select_get(0), 2u);
    KestrunInputState* input = kestrun_get_input_state();
    EXPECT_FALSE(k_plugin_warp_draw(input)); // "None"
    kestrun_settings_select_set(0, 1);
    EXPECT_TRUE(k_plugin_warp_draw(input));
    warp_answer = false;
    EXPECT_FALSE(k_plugin_warp_draw(input));
    warp_answer = true;
    EXPECT_EQ(warp_runs[0], 0u);
    EXPECT_EQ(warp_runs[1], 2u);
}

std::vector<std::string> pumped;
void pump(const char* who, uint32_t type, uintptr_t event, uintptr_t last)
{
    const SDL_Event* e = reinterpret_cast<const SDL_Event*>(event);
    pumped.push_back(std::string(who) + " " + std::to_string(type) + " " +
                     std::to_string(e->type == type) + " " + std::to_string(last));
}
void pump_keys(KestrunInputState*, void*, uint32_t type, uintptr_t event, uintptr_t last)
{
    pump("keys", type, event, last);
}
void pump_all(KestrunInputState*, void*, uint32_t type, uintptr_t event, uintptr_t last)
{
    pump("all", type, event, last);
}

// The filter is the event's type: the first matching pump alone gets it.
TEST_F(KPlugin, EventPumps)
{
    pumped.clear();
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(k_plugin_event_offer(&key));
    kestrun_plugin_callback_set_event_pump(SDL_KEYDOWN, true, pump_keys);
    kestrun_plugin_callback_set_event_pump(KESTRUN_NONE, false, pump_all);
    EXPECT_TRUE(k_plugin_event_offer(&key));
    EXPECT_FALSE(k_plugin_event_offer(&motion));
    std::string k = std::to_string(SDL_KEYDOWN);
    std::string m = std::to_string(SDL_MOUSEMOTION);
    EXPECT_EQ(pumped, (std::vector<std::string>{"keys " + k + " 1 0", "all " + m + " 1 0"}));

    // A pump for every event registered first takes them all.
    k_plugin_host_start();
    pumped.clear();
    kestrun_plugin_callback_set_event_pump(KESTRUN_NONE, true, pump_all);
    kestrun_plugin_callback_set_event_pump(SDL_KEYDOWN, false, pump_keys);
    EXPECT_TRUE(k_plugin_event_offer(&key));
    EXPECT_EQ(pumped, (std::vector<std::string>{"all " + k + " 1 0"}));
}

std::vector<uint32_t> main_indices;
void main_a(KestrunInputState*, uint32_t index) { main_indices.push_back(index); }
void main_b(KestrunInputState*, uint32_t index) { main_indices.push_back(10 + index); }

TEST_F(KPlugin, MainCallbacksInOrderWithTheirIndex)
{
    main_indices.clear();
    kestrun_plugin_callback_set_main(main_a);
    kestrun_plugin_callback_set_main(main_b);
    k_plugin_main_callbacks(kestrun_get_input_state());
    EXPECT_EQ(main_indices, (std::vector<uint32_t>{0, 11}));
}

// A quarter turn about x, then one about z.
void turn_x(float* m)
{
    const float r[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    memcpy(m, r, sizeof(r));
}
void turn_z(float* m)
{
    const float r[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(m, r, sizeof(r));
}

TEST_F(KPlugin, DirectionProvidersTurnInOrder)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m[16];
    kestrun_view_direction(m);
    EXPECT_EQ(memcmp(m, identity, sizeof(m)), 0);

    kestrun_plugin_callback_set_view_direction(turn_x);
    kestrun_plugin_callback_set_view_direction(turn_z);
    float a[16], b[16], wanted[16];
    turn_x(a);
    turn_z(b);
    c_matrix_multiply4f(wanted, b, a); // B x A
    kestrun_view_direction(m);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[i], wanted[i]) << i;

    // Inside a plug-in's draw its matrix is the base: B x (A x target).
    const float target[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    k_draw_target.direction = target;
    float at[16];
    c_matrix_multiply4f(at, a, target);
    c_matrix_multiply4f(wanted, b, at);
    kestrun_view_direction(m);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[i], wanted[i]) << i;
}

void vantage_absolute(float* v)
{
    v[0] = 5;
    v[1] = 5;
    v[2] = 5;
}
// Each relative provider sees the scratch as the one before left it.
void vantage_offset(float* v)
{
    v[0] += 1;
}

TEST_F(KPlugin, VantageProviders)
{
    float v[3] = {1, 2, 3};
    kestrun_view_vantage(v);
    EXPECT_EQ(v[0] + v[1] + v[2], 6.0f);

    kestrun_plugin_callback_set_view_vantage(vantage_offset, true);
    kestrun_plugin_callback_set_view_vantage(vantage_absolute, false);
    kestrun_plugin_callback_set_view_vantage(vantage_offset, true);
    // Absolute (5,5,5), then offsets (1,0,1) and (2,0,1).
    float w[3] = {1, 2, 3};
    kestrun_view_vantage(w);
    EXPECT_EQ(w[0], 8.0f);
    EXPECT_EQ(w[1], 5.0f);
    EXPECT_EQ(w[2], 7.0f);

    // A target that fixes the eye: absolute provider, offsets, then the
    // target's vantage added.
    const float eye[3] = {10, 20, 30};
    k_draw_target.vantage = eye;
    float x[3] = {0, 0, 0};
    kestrun_view_vantage(x);
    EXPECT_EQ(x[0], 18.0f);
    EXPECT_EQ(x[1], 25.0f);
    EXPECT_EQ(x[2], 37.0f);
    // A target that does not fix it replaces the caller's eye, and the
    // absolute provider is not asked.
    k_draw_target.fixed = false;
    float y[3] = {0, 0, 0};
    kestrun_view_vantage(y);
    EXPECT_EQ(y[0], 13.0f);
    EXPECT_EQ(y[1], 20.0f);
    EXPECT_EQ(y[2], 32.0f);
}

struct DrawSeen {
    KDrawTarget target;
    uint32_t calls;
};
DrawSeen draw_seen;
void action_record(KestrunInputState*, void*)
{
    draw_seen.target = k_draw_target;
    draw_seen.calls++;
}

TEST_F(KPlugin, ApplicationDrawIntoATarget)
{
    KestrunInputState* input = kestrun_get_input_state();
    input->draw_id = 0;
    draw_seen = {};
    kestrun_plugin_application_draw(5, 0, 0, nullptr, true, nullptr);
    EXPECT_EQ(input->draw_id, 0u); // no action function: nothing happens
    kestrun_action_func_set(action_record, nullptr);
    const float eye[3] = {1, 2, 3};
    kestrun_plugin_application_draw(5, 0, 240, eye, false, nullptr);
    EXPECT_EQ(draw_seen.calls, 1u);
    EXPECT_EQ(draw_seen.target.framebuffer, 5u);
    EXPECT_EQ(draw_seen.target.width, 800u); // 0: the window's
    EXPECT_EQ(draw_seen.target.height, 240u);
    EXPECT_EQ(draw_seen.target.vantage, eye);
    EXPECT_FALSE(draw_seen.target.fixed);
    EXPECT_EQ(input->draw_id, 1u);
    // Afterwards the window is the target again.
    EXPECT_EQ(k_draw_target.framebuffer, 0u);
    EXPECT_EQ(k_draw_target.vantage, nullptr);
    EXPECT_TRUE(k_draw_target.fixed);
    int w = 0;
    int h = 0;
    kestrun_screen_mode_get(&w, &h, nullptr);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
}

} // namespace
