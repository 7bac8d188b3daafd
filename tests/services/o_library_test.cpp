/*
 * Tests o_library_load, which loads a plug-in by absolute path and checks the name its
 * oskary_lib_name returns. On success it calls oskary_lib_main once with the host interface and
 * returns a record; otherwise it prints an error and returns null. load_output captures the
 * printed message. OLibraryPluginTest::build compiles plug-ins from C source at test time, and
 * ElfImage edits a compiled file's ELF headers in memory to make damaged copies. Each refused case
 * checks the exact message, that main was not called and that the file is not left loaded. Where
 * c_mem_total is measured, it must return to its starting value.
 */
#include "services/o_services.h"

#include "base/c_base.h"

#include "tests/services/t_work_dir.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Standard output is captured around the load so the text o_library_load prints can be compared;
// out receives the result before the capture ends.
std::string load_output(const char* path, void* host_interface, OLibrary** out)
{
    CaptureStdout();
    *out = o_library_load(path, host_interface);
    return GetCapturedStdout();
}

TEST(OLibrary, RefusesWhatCannotBeLoaded)
{
    OLibrary* library = nullptr;
    std::string text = load_output("/nonexistent/plugin.so", nullptr, &library);
    EXPECT_EQ(library, nullptr);
    // Only this prefix is fixed; the reason that follows depends on the system's error.
    const std::string missing =
        "Oskary ERROR: library /nonexistent/plugin.so not found. Windows error code: ";
    EXPECT_EQ(text.substr(0, missing.size()), missing) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("plugin.so"), std::string::npos);

    // A bare name would be searched for; it is refused even though the
    // system's loader would find this one.
    text = load_output("libm.so.6", nullptr, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(text, "Oskary ERROR: library libm.so.6 not found. Windows error code: not an "
                    "absolute path\n");
    // A relative path is refused the same way as a bare name.
    text = load_output("./plugin.so", nullptr, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(text.rfind("Oskary ERROR: library ./plugin.so not found.", 0), 0u) << text;
}

TEST(OLibrary, RefusesALibraryWithoutTheNameEntry)
{
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    if (libm == nullptr)
        GTEST_SKIP() << "libm.so.6 is not loadable here";
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(libm, RTLD_DI_LINKMAP, &map), 0);
    // The path is copied out of the link map before dlclose. It is absolute, so the load passes
    // the path checks and fails only on the missing name entry.
    std::string path = map->l_name;
    dlclose(libm);
    ASSERT_EQ(path[0], '/') << path;

    OLibrary* library = nullptr;
    std::string text = load_output(path.c_str(), nullptr, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(text, "Oskary ERROR: oskary_lib_name not found in " + path + ".\n");
}

// Plug-ins are built by the system's C compiler at test time; where there is
// none the test is skipped.
class OLibraryPluginTest : public TWorkDirTest {
protected:
    // The path of a plug-in built from the source, or "" when it cannot be built.
    std::string build(const char* name, const std::string& source)
    {
        std::string c_path = dir_ + "/" + name + ".c";
        std::string so_path = dir_ + "/" + name + ".so";
        // Every source gets stdint.h first, so each case can use intptr_t.
        std::ofstream(c_path) << "#include <stdint.h>\n" << source;
        std::string command =
            "cc -shared -fPIC -o '" + so_path + "' '" + c_path + "' >/dev/null 2>&1";
        // Any non-zero status, including a missing compiler, yields "" and the caller skips.
        if (system(command.c_str()) != 0)
            return "";
        // Whatever the umask: a library group or others may write is refused.
        chmod(so_path.c_str(), 0755);
        return so_path;
    }
};

TEST_F(OLibraryPluginTest, ChecksTheHostNameAndCallsMainOnce)
{
    // oskary_lib_main counts its calls in the int that the interface points to.
    const std::string main_entry =
        "intptr_t oskary_lib_main(void* host) { ++*(int*)host; return 77; }\n";
    struct Case {
        const char* name;
        std::string source;
        bool loads;
        std::string message; // with %s for the path
    };
    // The name must match exactly: "Kestrun2" is refused although it starts with "Kestrun", and a
    // null name is printed as "(null)".
    const Case cases[] = {
        {"good", "const char* oskary_lib_name(void) { return \"Kestrun\"; }\n" + main_entry,
         true, ""},
        {"other", "const char* oskary_lib_name(void) { return \"Kestrel\"; }\n" + main_entry,
         false, "Oskary ERROR: Dll %s is of type Kestrel not Kestrun.\n"},
        {"prefix", "const char* oskary_lib_name(void) { return \"Kestrun2\"; }\n" + main_entry,
         false, "Oskary ERROR: Dll %s is of type Kestrun2 not Kestrun.\n"},
        {"null_name", "const char* oskary_lib_name(void) { return 0; }\n" + main_entry, false,
         "Oskary ERROR: Dll %s is of type (null) not Kestrun.\n"},
        {"no_main", "const char* oskary_lib_name(void) { return \"Kestrun\"; }\n", false,
         "Oskary ERROR: oskary_lib_main not found in %s.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = build(c.name, c.source);
        if (path.empty())
            GTEST_SKIP() << "no C compiler to build test plug-ins";
        // calls is the host interface itself; the plug-in's main increments it, so its value is
        // the number of main calls.
        int calls = 0;
        // On success the total returns to this value only after the record is freed, so the record
        // must be the only allocation left; a refused load must leave nothing behind.
        uint64_t live = c_mem_total();
        OLibrary* library = nullptr;
        std::string text = load_output(path.c_str(), &calls, &library);
        if (c.loads) {
            ASSERT_NE(library, nullptr);
            EXPECT_EQ(text, "");
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(library->main_result, 77);
            EXPECT_EQ(library->host_interface, &calls);
            EXPECT_NE(library->module, nullptr);
            // The record is the caller's for good; released here only to
            // keep the test's books balanced.
            dlclose(library->module);
            c_mem_free(library, __FILE__, __LINE__);
        } else {
            EXPECT_EQ(library, nullptr);
            std::string expected = c.message;
            // Replaces the %s placeholder with the built path.
            expected.replace(expected.find("%s"), 2, path);
            EXPECT_EQ(text, expected);
            EXPECT_EQ(calls, 0);
            // Nothing of a refused library stays loaded.
            EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        }
        EXPECT_EQ(c_mem_total(), live);
    }
}

// The bytes of a built plug-in, changed in place by the damage cases.
struct ElfImage {
    // A full copy of the file; the accessors return pointers into it, and those pointers become
    // invalid if bytes is resized.
    std::string bytes;

    ElfW(Ehdr)* header() { return reinterpret_cast<ElfW(Ehdr)*>(bytes.data()); }
    // Searches the program headers in order and returns the first one of that type, or null.
    ElfW(Phdr)* segment(uint32_t type)
    {
        for (uint32_t i = 0; i < header()->e_phnum; i++) {
            auto* p = reinterpret_cast<ElfW(Phdr)*>(bytes.data() + header()->e_phoff) + i;
            if (p->p_type == type)
                return p;
        }
        return nullptr;
    }
    // The bytes at an address of the loaded image, by the load segments.
    template <typename T>
    T* at(uint64_t address)
    {
        for (uint32_t i = 0; i < header()->e_phnum; i++) {
            auto* p = reinterpret_cast<ElfW(Phdr)*>(bytes.data() + header()->e_phoff) + i;
            // Maps a virtual address to file bytes through the load segment that contains it.
            // Addresses covered only by p_memsz beyond p_filesz give null. For example, a segment
            // with vaddr 0x3000 and offset 0x2000 maps 0x3010 to byte 0x2010.
            if (p->p_type == PT_LOAD && address >= p->p_vaddr && address < p->p_vaddr + p->p_filesz)
                return reinterpret_cast<T*>(bytes.data() + p->p_offset + (address - p->p_vaddr));
        }
        return nullptr;
    }
    // The dynamic symbol of that name.
    ElfW(Sym)* symbol(const char* name)
    {
        auto* symbols = at<ElfW(Sym)>(dynamic(DT_SYMTAB)->d_un.d_ptr);
        const char* names = at<char>(dynamic(DT_STRTAB)->d_un.d_ptr);
        // The symbol table's length is not read here; it is walked up to where the string table
        // begins, which assumes the string table follows it. Entry 0, the null symbol, is skipped.
        for (uint32_t i = 1; reinterpret_cast<const char*>(symbols + i) < names; i++)
            if (strcmp(names + symbols[i].st_name, name) == 0)
                return symbols + i;
        return nullptr;
    }
    // The first entry of the dynamic section with that tag.
    ElfW(Dyn)* dynamic(int64_t tag)
    {
        ElfW(Phdr)* d = segment(PT_DYNAMIC);
        // Requires a PT_DYNAMIC segment; the test asserts one exists before any case calls this.
        auto* e = reinterpret_cast<ElfW(Dyn)*>(bytes.data() + d->p_offset);
        for (uint64_t i = 0; i < d->p_filesz / sizeof(ElfW(Dyn)); i++)
            if (e[i].d_tag == tag)
                return &e[i];
        return nullptr;
    }
};

// A plug-in whose file is cut short or damaged in its headers is refused
// before the system's loader maps it (which would fault on the missing
// bytes), with the reason in the loader's message; the whole file loads.
TEST_F(OLibraryPluginTest, RefusesDamagedFilesBeforeLoading)
{
    // getenv makes the C library a needed library, named in the string table.
    std::string good = build("whole",
                             "#include <stdlib.h>\n"
                             "const char* oskary_lib_name(void) { return \"Kestrun\"; }\n"
                             "intptr_t oskary_lib_main(void* host)\n"
                             "{ ++*(int*)host; return getenv(\"MORVANE_NO_SUCH\") ? 6 : 5; }\n");
    if (good.empty())
        GTEST_SKIP() << "no C compiler to build test plug-ins";
    // The file must be over 4000 bytes so that the cuts every 1000 bytes give several cases.
    const std::string whole = t_file_read(good.c_str());
    ASSERT_GT(whole.size(), 4000u);
    ASSERT_TRUE(ElfImage{whole}.segment(PT_DYNAMIC) != nullptr);

    struct Case {
        std::string name;
        std::function<void(ElfImage&)> damage;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"magic", [](ElfImage& e) { e.bytes[1] = 'L'; }, "not an ELF file"},
        {"word size",
         [](ElfImage& e) {
             // Switches the class to the word size this build does not use.
             e.header()->e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
         },
         "another word size"},
        {"byte order",
         [](ElfImage& e) {
             // XOR with both values swaps the byte order in one step: LSB becomes MSB and MSB
             // becomes LSB.
             e.header()->e_ident[EI_DATA] ^= ELFDATA2LSB ^ ELFDATA2MSB;
         },
         "another byte order"},
        {"machine",
         [](ElfImage& e) { e.header()->e_machine = e.header()->e_machine == EM_386 ? EM_ARM : EM_386; },
         "another machine"},
        {"executable", [](ElfImage& e) { e.header()->e_type = ET_EXEC; }, "no shared library"},
        {"relocatable", [](ElfImage& e) { e.header()->e_type = ET_REL; }, "no shared library"},
        {"program headers past the end",
         [](ElfImage& e) { e.header()->e_phoff = e.bytes.size() - 8; }, "program headers lie beyond"},
        {"section headers past the end",
         [](ElfImage& e) { e.header()->e_shoff = e.bytes.size() - 8; }, "section headers lie beyond"},
        {"section count past the end",
         [](ElfImage& e) { e.header()->e_shnum = 0xFEFF; }, "section headers lie beyond"},
        {"load segment past the end",
         [](ElfImage& e) { e.segment(PT_LOAD)->p_filesz += e.bytes.size(); },
         "segment lies beyond the end"},
        {"dynamic section outside the loaded bytes",
         [](ElfImage& e) { e.segment(PT_DYNAMIC)->p_vaddr += 1u << 30; },
         "outside the loaded bytes"},
        {"dynamic section past the end",
         [](ElfImage& e) { e.segment(PT_DYNAMIC)->p_offset = e.bytes.size() - 16; },
         "segment lies beyond the end"},
        {"string table outside the loaded bytes",
         [](ElfImage& e) { e.dynamic(DT_STRTAB)->d_un.d_val += 1u << 30; },
         "names lies outside the loaded bytes"},
        {"string table longer than the loaded bytes",
         [](ElfImage& e) { e.dynamic(DT_STRSZ)->d_un.d_val = 1u << 30; },
         "names lies outside the loaded bytes"},
        {"dynamic section without its end",
         [](ElfImage& e) {
             // dynamic returns the first match on each call, so the loop retags every DT_NULL
             // until none is left.
             for (ElfW(Dyn)* d = e.dynamic(DT_NULL); d != nullptr; d = e.dynamic(DT_NULL))
                 d->d_tag = DT_DEBUG;
         },
         "no end marker"},
        {"library name outside the string table",
         [](ElfImage& e) {
             ElfW(Dyn)* needed = e.dynamic(DT_NEEDED);
             ASSERT_NE(needed, nullptr);
             // An offset equal to the string table's size lies one past its last byte.
             needed->d_un.d_val = e.dynamic(DT_STRSZ)->d_un.d_val;
         },
         "outside its string table"},
        {"string table without its last zero",
         [](ElfImage& e) {
             // at() resolves the string table's address to file bytes, and the table's last byte
             // is overwritten.
             e.at<char>(e.dynamic(DT_STRTAB)->d_un.d_ptr)[e.dynamic(DT_STRSZ)->d_un.d_val - 1] = 'x';
         },
         "does not end with a zero"},
        {"no symbol table",
         [](ElfImage& e) { e.dynamic(DT_SYMTAB)->d_tag |= int64_t(1) << 37; },
         "lacks its string, symbol or hash table"},
        {"relocations without their size",
         [](ElfImage& e) { e.dynamic(DT_RELASZ)->d_tag = DT_DEBUG; }, "has no size"},
        {"relocations of the wrong size",
         [](ElfImage& e) { e.dynamic(DT_RELAENT)->d_un.d_val = 16; }, "entries of the wrong size"},
        {"relocation outside the image",
         [](ElfImage& e) { e.at<ElfW(Rela)>(e.dynamic(DT_RELA)->d_un.d_ptr)->r_offset += 1ull << 40; },
         "a relocation lies outside the image"},
        {"relocation of a symbol past the table",
         [](ElfImage& e) {
             ElfW(Rela)* r = e.at<ElfW(Rela)>(e.dynamic(DT_JMPREL)->d_un.d_ptr);
             // Keeps the relocation's type but points it at symbol index 0xFFFF, far beyond the
             // table.
             r->r_info = ELF64_R_INFO(0xFFFF, ELF64_R_TYPE(r->r_info));
         },
         "names a symbol that does not exist"},
        {"symbol outside the image",
         [](ElfImage& e) {
             ElfW(Sym)* y = e.symbol("oskary_lib_name");
             ASSERT_NE(y, nullptr);
             // Moves the symbol's value far outside every load segment.
             y->st_value += 1ull << 40;
         },
         "a symbol lies outside the image"},
        {"symbol name outside the string table",
         [](ElfImage& e) {
             ElfW(Sym)* y = e.symbol("oskary_lib_name");
             ASSERT_NE(y, nullptr);
             y->st_name = e.dynamic(DT_STRSZ)->d_un.d_val;
         },
         "a symbol name lies outside the string table"},
        {"undefined symbol not visible",
         [](ElfImage& e) {
             ElfW(Sym)* y = e.symbol("getenv");
             ASSERT_NE(y, nullptr);
             // getenv is an undefined import in this plug-in; marking it internal means it cannot
             // be resolved from other libraries.
             y->st_other = STV_INTERNAL;
         },
         "not visible to other libraries"},
        {"overlapping load segments",
         [](ElfImage& e) { e.segment(PT_LOAD)->p_memsz += 1ull << 39; }, "overlap"},
    };
    // A copy cut short anywhere: every 1,000 bytes, and inside the header.
    for (size_t cut = 1000; cut < whole.size(); cut += 1000)
        cases.push_back({"cut at " + std::to_string(cut),
                         [cut](ElfImage& e) { e.bytes.resize(cut); }, "(cut short?)"});
    // 40 bytes is shorter than the ELF header of either word size (52 or 64 bytes).
    cases.push_back({"cut at 40", [](ElfImage& e) { e.bytes.resize(40); }, "shorter than an ELF header"});

    // One counter serves all cases: no damaged file may reach main, so it must still be 0 after
    // the loop.
    int calls = 0;
    uint64_t live = c_mem_total();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElfImage image{whole};
        c.damage(image);
        // Each case writes its own file, named by its index, so every load sees a path not used
        // before.
        std::string path = dir_ + "/damaged_" + std::to_string(&c - cases.data()) + ".so";
        std::ofstream(path, std::ios::binary) << image.bytes;
        // Mode 0644 avoids the refusal of files writable by group or others, so only the damage
        // decides the outcome.
        chmod(path.c_str(), 0644);
        OLibrary* library = nullptr;
        std::string text = load_output(path.c_str(), &calls, &library);
        EXPECT_EQ(library, nullptr);
        EXPECT_EQ(text.rfind("Oskary ERROR: library " + path + " not found. Windows error code: ", 0), 0u)
            << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        // With RTLD_NOLOAD, dlopen returns null unless the path is already loaded, which shows the
        // refusal left nothing mapped.
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(c_mem_total(), live);

    // The undamaged file, written the same way, loads.
    std::string copy = dir_ + "/undamaged.so";
    // Written and given its mode exactly like the damaged copies, so the refusals above come from
    // the damage and not from how the files were written.
    std::ofstream(copy, std::ios::binary) << whole;
    chmod(copy.c_str(), 0644);
    OLibrary* library = nullptr;
    EXPECT_EQ(load_output(copy.c_str(), &calls, &library), "");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(calls, 1);
    dlclose(library->module);
    c_mem_free(library, __FILE__, __LINE__);
}

// A file that others could change between this check and the next start is
// refused, as is anything but a regular file; a link is judged by its target.
TEST_F(OLibraryPluginTest, RefusesWritableFilesAndNonFiles)
{
    std::string good = build("plain",
                             "const char* oskary_lib_name(void) { return \"Kestrun\"; }\n"
                             "intptr_t oskary_lib_main(void* host) { ++*(int*)host; return 5; }\n");
    if (good.empty())
        GTEST_SKIP() << "no C compiler to build test plug-ins";
    const std::string whole = t_file_read(good.c_str());
    struct Case {
        const char* name;
        mode_t mode;      // of the file (for a link: of its target)
        bool link;        // loaded through a symbolic link
        bool fifo;        // a named pipe instead of a file
        const char* reason; // null: it loads
    };
    // The group and other write bits decide: 0664 and 0646 each set one of them and are refused,
    // while 0600 and 0755 set neither. The named pipe's message has no ", refused" suffix.
    const Case cases[] = {
        {"0644", 0644, false, false, nullptr},
        {"0600", 0600, false, false, nullptr},
        {"0755", 0755, false, false, nullptr},
        {"0666", 0666, false, false, "writable by group or others"},
        {"0664", 0664, false, false, "writable by group or others"},
        {"0646", 0646, false, false, "writable by group or others"},
        {"link to 0644", 0644, true, false, nullptr},
        {"link to 0666", 0666, true, false, "writable by group or others"},
        {"named pipe", 0644, false, true, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index keeps file names distinct across cases.
        std::string stem = dir_ + "/mode_" + std::to_string(&c - cases);
        std::string file = stem + (c.link ? ".target" : ".so");
        if (c.fifo) {
            ASSERT_EQ(mkfifo(file.c_str(), c.mode), 0);
        } else {
            std::ofstream(file, std::ios::binary) << whole;
        }
        // The mode is set after creation because the umask reduces the mode a file is created
        // with.
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        std::string path = stem + ".so";
        // The link carries the .so name and points at the .target file, so the loader must judge
        // the target's mode.
        if (c.link) {
            ASSERT_EQ(symlink(file.c_str(), path.c_str()), 0);
        }
        int calls = 0;
        OLibrary* library = nullptr;
        std::string text = load_output(path.c_str(), &calls, &library);
        if (c.reason == nullptr) {
            ASSERT_NE(library, nullptr) << text;
            EXPECT_EQ(calls, 1);
            dlclose(library->module);
            c_mem_free(library, __FILE__, __LINE__);
        } else {
            EXPECT_EQ(library, nullptr);
            EXPECT_EQ(text, "Oskary ERROR: library " + path + " not found. Windows error code: " +
                                c.reason + (c.fifo ? "" : ", refused") + "\n");
            EXPECT_EQ(calls, 0);
        }
    }
}

// A plug-in larger than the limit (set by the test, just below the file's
// size) is refused before the loader reads any of it; at the limit it loads.
TEST_F(OLibraryPluginTest, RefusesAFileTooLargeToRead)
{
    std::string path = build("large",
                             "const char* oskary_lib_name(void) { return \"Kestrun\"; }\n"
                             "intptr_t oskary_lib_main(void* host) { ++*(int*)host; return 5; }\n");
    if (path.empty())
        GTEST_SKIP() << "no C compiler to build test plug-ins";
    const uint64_t size = std::filesystem::file_size(path);
    int calls = 0;
    OLibrary* library = nullptr;
    // size - 1 puts the limit one byte below the file, so the limit alone causes the refusal; each
    // load is followed by setting the limit back to 0.
    c_text_load_limit_set(size - 1);
    std::string text = load_output(path.c_str(), &calls, &library);
    c_text_load_limit_set(0);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(text, "Oskary ERROR: library " + path +
                        " not found. Windows error code: it is too large to read\n");
    EXPECT_EQ(calls, 0);
    // A limit equal to the file's size loads, so a file exactly at the limit is allowed.
    c_text_load_limit_set(size);
    text = load_output(path.c_str(), &calls, &library);
    c_text_load_limit_set(0);
    ASSERT_NE(library, nullptr) << text;
    EXPECT_EQ(calls, 1);
    dlclose(library->module);
    c_mem_free(library, __FILE__, __LINE__);
}

} // namespace

