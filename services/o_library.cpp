// Loads a plug-in library and starts it. Only an absolute path is accepted:
// a bare name would make the loader search its path list and the working
// directory, where a downloaded folder could plant code. A library that fails
// any check is unloaded before its main entry could run.
//
// Before the system's loader sees the file it is read here, through one open
// descriptor, and refused when others could change it (writable by group or
// others) or when it is no whole shared library of this machine. The loader
// maps the segments the program headers name and reads the dynamic section
// and the tables it points to straight from that mapping: in a file cut short
// (a half-finished copy) those lie past the end of the file and touching them
// ends the process with SIGBUS or SIGSEGV inside dlopen. So the ELF header
// must name this machine's class, byte order and machine and a shared object,
// and the program headers, every segment's bytes, the section header table and
// every section's bytes, the dynamic section and the tables it names must lie
// inside the file. Damage that only loading reveals (a flipped byte in code or
// in a relocation) is not looked for: a plug-in is code this process runs.
#include "services/o_services.h"

#include "base/c_base.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char* kHostName = "Kestrun";

typedef ElfW(Ehdr) Header;
typedef ElfW(Phdr) Segment;
typedef ElfW(Shdr) Section;
typedef ElfW(Dyn) Dynamic;

constexpr uint8_t kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr uint8_t kData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kMachine = EM_PPC64;
#else
constexpr uint16_t kMachine = EM_NONE; // not known here: the loader's own check decides
#endif

// Section headers, symbols and relocations are read this many at a time.
constexpr uint32_t kBatch = 64;

// The system's reason in the place where the message names an error code.
const char* load_error_text()
{
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

// The file being checked: its descriptor and its size when it was opened.
struct ElfFile {
    int fd;
    uint64_t size;
};

// Whether bytes [offset, offset + length) lie inside a file of that size.
bool inside(uint64_t size, uint64_t offset, uint64_t length)
{
    return offset <= size && length <= size - offset;
}

// Reads length bytes at offset; false when they do not lie inside the file
// or the file gave fewer (it was cut while being read).
bool read_at(const ElfFile& f, uint64_t offset, void* out, uint64_t length)
{
    if (!inside(f.size, offset, length))
        return false;
    uint8_t* to = static_cast<uint8_t*>(out);
    while (length > 0) {
        ssize_t got = pread(f.fd, to, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        offset += uint64_t(got);
        length -= uint64_t(got);
    }
    return true;
}

// The load segment whose bytes in the file hold [address, address + length)
// of the library's image, or null.
const Segment* file_backed(const CScratch<Segment>& segments, uint64_t address, uint64_t length)
{
    for (const Segment& s : segments)
        if (s.p_type == PT_LOAD && address >= s.p_vaddr &&
            inside(s.p_filesz, address - s.p_vaddr, length))
            return &s;
    return nullptr;
}

// Whether [address, address + length) lies in the memory of one load segment.
bool in_image(const CScratch<Segment>& segments, uint64_t address, uint64_t length)
{
    for (const Segment& s : segments)
        if (s.p_type == PT_LOAD && address >= s.p_vaddr &&
            inside(s.p_memsz, address - s.p_vaddr, length))
            return true;
    return false;
}

const char* segments_check(const CScratch<Segment>& segments, uint64_t file_size)
{
    bool loads = false;
    for (const Segment& s : segments) {
        if (s.p_filesz != 0 && !inside(file_size, s.p_offset, s.p_filesz))
            return "a segment lies beyond the end of the file (cut short?)";
        if (s.p_type == PT_LOAD) {
            loads = true;
            if (s.p_filesz > s.p_memsz || !inside(UINT64_MAX, s.p_vaddr, s.p_memsz))
                return "a load segment of impossible sizes";
        }
    }
    if (!loads)
        return "no load segment";
    // Load segments come in address order and do not overlap: the loader
    // maps them one after the other and clears the memory past each one's
    // file bytes, which would wipe a segment lying inside another. It
    // reserves their span rounded up to their alignment and makes the
    // read-only-after-relocation range (which linkers may round up to a
    // page) read-only within that span.
    uint64_t image_end = 0;
    uint64_t align = 1;
    for (const Segment& s : segments) {
        if (s.p_type != PT_LOAD)
            continue;
        if (s.p_vaddr < image_end)
            return "load segments overlap or are out of order";
        image_end = s.p_vaddr + s.p_memsz;
        align = s.p_align > align ? s.p_align : align;
    }
    if (align > (uint64_t(1) << 30) || (align & (align - 1)) != 0)
        return "load segments of impossible alignment";
    image_end = (image_end + align - 1) & ~(align - 1);
    // The loader reads these from the mapped image, not from the file.
    for (const Segment& s : segments) {
        bool read_in_image = s.p_type == PT_DYNAMIC || s.p_type == PT_NOTE || s.p_type == PT_TLS ||
                             s.p_type == PT_PHDR || s.p_type == PT_GNU_EH_FRAME ||
                             s.p_type == PT_GNU_PROPERTY;
        if (read_in_image && s.p_filesz != 0 && file_backed(segments, s.p_vaddr, s.p_filesz) == nullptr)
            return "a segment the loader reads lies outside the loaded bytes";
        if (s.p_type == PT_GNU_RELRO &&
            (!in_image(segments, s.p_vaddr, 0) || !inside(image_end, s.p_vaddr, s.p_memsz)))
            return "the read-only-after-relocation range lies outside the image";
    }
    return nullptr;
}

const char* sections_check(const ElfFile& f, const Header& h)
{
    if (h.e_shoff == 0)
        return nullptr; // no section headers: nothing the loader needs
    if (h.e_shentsize != sizeof(Section))
        return "section headers of the wrong size";
    Section first;
    if (!read_at(f, h.e_shoff, &first, sizeof(first)))
        return "the section headers lie beyond the end of the file (cut short?)";
    // Past 0xFF00 sections the count is kept in the first header.
    uint64_t count = h.e_shnum != 0 ? h.e_shnum : first.sh_size;
    if (count > f.size / sizeof(Section) || !inside(f.size, h.e_shoff, count * sizeof(Section)))
        return "the section headers lie beyond the end of the file (cut short?)";
    if (h.e_shstrndx != SHN_UNDEF && h.e_shstrndx != SHN_XINDEX && h.e_shstrndx >= count)
        return "the section name table is not one of the sections";
    Section batch[kBatch];
    for (uint64_t i = 0; i < count; i += kBatch) {
        uint64_t n = count - i < kBatch ? count - i : kBatch;
        if (!read_at(f, h.e_shoff + i * sizeof(Section), batch, n * sizeof(Section)))
            return "the file changed while it was read";
        for (uint64_t k = 0; k < n; k++)
            if (batch[k].sh_type != SHT_NOBITS && !inside(f.size, batch[k].sh_offset, batch[k].sh_size))
                return "a section lies beyond the end of the file (cut short?)";
    }
    return nullptr;
}

// Reads length bytes of the library's image at address from the file; false
// when they do not lie in the file's part of one load segment.
bool image_read(const ElfFile& f, const CScratch<Segment>& segments, uint64_t address, void* out,
                uint64_t length)
{
    const Segment* s = file_backed(segments, address, length);
    return s != nullptr && read_at(f, s->p_offset + (address - s->p_vaddr), out, length);
}

// The dynamic section, read up to its end marker, with lookups by tag.
struct DynamicEntries {
    const Dynamic* entries;
    uint64_t count;

    bool value(int64_t tag, uint64_t* out) const
    {
        for (uint64_t i = 0; i < count; i++)
            if (entries[i].d_tag == tag) {
                *out = entries[i].d_un.d_val;
                return true;
            }
        return false;
    }
    bool has(int64_t tag) const
    {
        uint64_t ignored = 0;
        return value(tag, &ignored);
    }
};

// The number of dynamic symbols, from the hash table the loader searches:
// the chain count of the classic table, or for the GNU table the end of the
// chain that starts at the highest bucket (hashed symbols come last). 0 when
// the table is damaged or hashes no symbol: such a library exports nothing,
// so it can be no plug-in, and the count of its symbols is unknown.
uint64_t symbol_count(const ElfFile& f, const CScratch<Segment>& segments, const DynamicEntries& d)
{
    uint64_t at = 0;
    uint32_t words[4];
    if (d.value(DT_HASH, &at))
        return image_read(f, segments, at, words, 8) ? words[1] : 0;
    if (!d.value(DT_GNU_HASH, &at) || !image_read(f, segments, at, words, 16))
        return 0;
    uint64_t buckets = words[0];
    uint64_t first = words[1]; // symbols below it are not hashed
    uint64_t bucket_at = at + 16 + uint64_t(words[2]) * sizeof(ElfW(Addr));
    if (buckets == 0 || buckets > f.size / 4)
        return 0;
    uint64_t last = 0;
    for (uint64_t i = 0; i < buckets; i++) {
        uint32_t b = 0;
        if (!image_read(f, segments, bucket_at + 4 * i, &b, 4))
            return 0;
        last = b > last ? b : last;
    }
    if (last < first)
        return 0;
    uint64_t chain_at = bucket_at + 4 * buckets;
    for (uint64_t i = last; i - first < f.size / 4; i++) {
        uint32_t hash = 0;
        if (!image_read(f, segments, chain_at + 4 * (i - first), &hash, 4))
            return 0;
        if ((hash & 1) != 0)
            return i + 1;
    }
    return 0;
}

// Every defined symbol names a place in the image and a name in the string
// table; the loader hands such addresses to the plug-in's relocations.
const char* symbols_check(const ElfFile& f, const CScratch<Segment>& segments, uint64_t symtab,
                          uint64_t count, uint64_t strsz)
{
    typedef ElfW(Sym) Symbol;
    if (count == 0 || count > f.size / sizeof(Symbol) ||
        file_backed(segments, symtab, count * sizeof(Symbol)) == nullptr)
        return "the symbol table lies outside the loaded bytes";
    Symbol batch[kBatch];
    for (uint64_t i = 0; i < count; i += kBatch) {
        uint64_t n = count - i < kBatch ? count - i : kBatch;
        if (!image_read(f, segments, symtab + i * sizeof(Symbol), batch, n * sizeof(Symbol)))
            return "the file changed while it was read";
        for (uint64_t k = 0; k < n; k++) {
            const Symbol& y = batch[k];
            if (y.st_name >= strsz)
                return "a symbol name lies outside the string table";
            bool placed = y.st_shndx != SHN_UNDEF && y.st_shndx < SHN_LORESERVE &&
                          (y.st_info & 0xF) != STT_TLS;
            if (placed && !in_image(segments, y.st_value, 0))
                return "a symbol lies outside the image";
            // Only a default symbol is looked for in other libraries; the
            // loader would take any other undefined one as found here.
            if (i + k != 0 && y.st_shndx == SHN_UNDEF && (y.st_other & 3) != STV_DEFAULT)
                return "an undefined symbol is not visible to other libraries";
        }
    }
    return nullptr;
}

// The symbol index of a relocation's info word, for this word size.
uint64_t relocation_symbol(uint64_t info)
{
    return sizeof(void*) == 8 ? info >> 32 : info >> 8;
}

// Each relocation writes into the image and names an existing symbol.
template <typename Relocation>
const char* relocations_check(const ElfFile& f, const CScratch<Segment>& segments,
                              uint64_t address, uint64_t size, uint64_t symbols)
{
    Relocation batch[kBatch];
    uint64_t count = size / sizeof(Relocation);
    for (uint64_t i = 0; i < count; i += kBatch) {
        uint64_t n = count - i < kBatch ? count - i : kBatch;
        if (!image_read(f, segments, address + i * sizeof(Relocation), batch, n * sizeof(Relocation)))
            return "the file changed while it was read";
        for (uint64_t k = 0; k < n; k++) {
            if (!in_image(segments, batch[k].r_offset, 1))
                return "a relocation lies outside the image";
            if (relocation_symbol(batch[k].r_info) >= symbols)
                return "a relocation names a symbol that does not exist";
        }
    }
    return nullptr;
}

// The dynamic section and the tables its entries point to: the loader walks
// the section to its end marker, reads every table from the image, writes
// where the relocations say and takes addresses from the symbols.
const char* dynamic_check(const ElfFile& f, const CScratch<Segment>& segments)
{
    const Segment* dynamic = nullptr;
    for (const Segment& s : segments)
        if (s.p_type == PT_DYNAMIC)
            dynamic = &s;
    if (dynamic == nullptr || dynamic->p_filesz < sizeof(Dynamic))
        return "no dynamic section";
    uint64_t capacity = dynamic->p_filesz / sizeof(Dynamic);
    CScratch<Dynamic> entries(capacity);
    if (!read_at(f, dynamic->p_offset, entries.get(), capacity * sizeof(Dynamic)))
        return "the file changed while it was read";
    DynamicEntries d = {entries.get(), 0};
    while (d.count < capacity && entries[d.count].d_tag != DT_NULL)
        d.count++;
    if (d.count == capacity)
        return "the dynamic section has no end marker";

    // The address of each table by its tag, and the size tag that bounds it.
    struct Table {
        int64_t address_tag;
        int64_t size_tag; // DT_NULL: only the first bytes are known to be read
        uint64_t least;   // bytes the loader reads at least
    };
    static constexpr Table kTables[] = {
        {DT_STRTAB, DT_STRSZ, 1},           {DT_SYMTAB, DT_NULL, sizeof(ElfW(Sym))},
        {DT_HASH, DT_NULL, 8},              {DT_GNU_HASH, DT_NULL, 16},
        {DT_RELA, DT_RELASZ, 0},            {DT_REL, DT_RELSZ, 0},
        {DT_JMPREL, DT_PLTRELSZ, 0},        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, 0},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, 0}, {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, 0},
        {DT_VERSYM, DT_NULL, 2},            {DT_VERDEF, DT_NULL, sizeof(ElfW(Verdef))},
        {DT_VERNEED, DT_NULL, sizeof(ElfW(Verneed))},
#ifdef DT_RELR
        {DT_RELR, DT_RELRSZ, 0},
#endif
    };
    for (const Table& t : kTables) {
        uint64_t address = 0;
        if (!d.value(t.address_tag, &address))
            continue;
        uint64_t length = t.least;
        if (t.size_tag != DT_NULL && !d.value(t.size_tag, &length))
            return "a table of the dynamic section has no size";
        if (length < t.least)
            return "a table of the dynamic section is too small";
        if (file_backed(segments, address, length > 0 ? length : 1) == nullptr)
            return "a table the dynamic section names lies outside the loaded bytes";
    }
    for (int64_t code : {DT_INIT, DT_FINI}) {
        uint64_t address = 0;
        if (d.value(code, &address) && !in_image(segments, address, 1))
            return "an entry point of the dynamic section lies outside the image";
    }
    // Entry sizes other than this machine's would make the loader misread.
    struct Entry {
        int64_t tag;
        uint64_t size;
    };
    static constexpr Entry kEntrySizes[] = {{DT_SYMENT, sizeof(ElfW(Sym))},
                                            {DT_RELAENT, sizeof(ElfW(Rela))},
                                            {DT_RELENT, sizeof(ElfW(Rel))}};
    for (const Entry& e : kEntrySizes) {
        uint64_t size = 0;
        if (d.value(e.tag, &size) && size != e.size)
            return "the dynamic section names entries of the wrong size";
    }

    // Names are offsets into the string table, which must end with a zero.
    uint64_t strtab = 0;
    uint64_t strsz = 0;
    uint64_t symtab = 0;
    if (!d.value(DT_STRTAB, &strtab) || !d.value(DT_STRSZ, &strsz) || strsz == 0 ||
        !d.value(DT_SYMTAB, &symtab) || !(d.has(DT_HASH) || d.has(DT_GNU_HASH)))
        return "the dynamic section lacks its string, symbol or hash table";
    uint8_t last = 1;
    if (!image_read(f, segments, strtab + strsz - 1, &last, 1) || last != 0)
        return "the string table of the dynamic section does not end with a zero";
    for (uint64_t i = 0; i < d.count; i++) {
        int64_t tag = entries[i].d_tag;
        bool names = tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH ||
                     tag == DT_AUXILIARY || tag == DT_FILTER;
        if (names && entries[i].d_un.d_val >= strsz)
            return "a name of the dynamic section lies outside its string table";
    }

    uint64_t symbols = symbol_count(f, segments, d);
    if (symbols == 0)
        return "the hash table names no symbol";
    const char* reason = symbols_check(f, segments, symtab, symbols, strsz);
    uint64_t address = 0;
    uint64_t size = 0;
    if (reason == nullptr && d.value(DT_RELA, &address) && d.value(DT_RELASZ, &size))
        reason = relocations_check<ElfW(Rela)>(f, segments, address, size, symbols);
    if (reason == nullptr && d.value(DT_REL, &address) && d.value(DT_RELSZ, &size))
        reason = relocations_check<ElfW(Rel)>(f, segments, address, size, symbols);
    uint64_t kind = 0;
    if (reason == nullptr && d.value(DT_JMPREL, &address) && d.value(DT_PLTRELSZ, &size)) {
        if (!d.value(DT_PLTREL, &kind) || (kind != DT_RELA && kind != DT_REL))
            return "the procedure linkage relocations are of no known kind";
        reason = kind == DT_RELA
                     ? relocations_check<ElfW(Rela)>(f, segments, address, size, symbols)
                     : relocations_check<ElfW(Rel)>(f, segments, address, size, symbols);
    }
    return reason;
}

// Null when the loader may be given the file; otherwise the reason why not.
const char* elf_check(const ElfFile& f)
{
    Header h;
    if (!read_at(f, 0, &h, sizeof(h)))
        return "shorter than an ELF header";
    if (memcmp(h.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (h.e_ident[EI_CLASS] != kClass)
        return "an ELF file of another word size than this program";
    if (h.e_ident[EI_DATA] != kData)
        return "an ELF file of another byte order than this program";
    if (h.e_ident[EI_VERSION] != EV_CURRENT || h.e_version != EV_CURRENT)
        return "an ELF file of an unknown version";
    if (kMachine != EM_NONE && h.e_machine != kMachine)
        return "an ELF file for another machine";
    if (h.e_type != ET_DYN)
        return "an ELF file that is no shared library";
    if (h.e_ehsize < sizeof(Header) || h.e_phentsize != sizeof(Segment) || h.e_phnum == 0 ||
        h.e_phnum == PN_XNUM)
        return "an ELF header with unusable sizes";
    if (!inside(f.size, h.e_phoff, uint64_t(h.e_phnum) * sizeof(Segment)))
        return "the program headers lie beyond the end of the file (cut short?)";
    CScratch<Segment> segments(h.e_phnum);
    if (!read_at(f, h.e_phoff, segments.get(), segments.size() * sizeof(Segment)))
        return "the file changed while it was read";
    const char* reason = segments_check(segments, f.size);
    if (reason == nullptr)
        reason = sections_check(f, h);
    if (reason == nullptr)
        reason = dynamic_check(f, segments);
    return reason;
}

// Null when the file at path may be handed to the loader; otherwise the
// reason. A link is judged by the file it leads to.
const char* file_check(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return strerror(errno);
    struct stat info;
    const char* reason = nullptr;
    if (fstat(fd, &info) != 0)
        reason = strerror(errno);
    else if (!S_ISREG(info.st_mode))
        reason = "not a regular file";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        reason = "writable by group or others, refused";
    else
        reason = elf_check(ElfFile{fd, uint64_t(info.st_size)});
    close(fd);
    return reason;
}

} // namespace

OLibrary* o_library_load(const char* path, void* host_interface)
{
    if (path == nullptr || path[0] != '/') {
        printf("Oskary ERROR: library %s not found. Windows error code: %s\n",
               path != nullptr ? path : "(null)", "not an absolute path");
        return nullptr;
    }
    const char* refused = file_check(path);
    if (refused != nullptr) {
        printf("Oskary ERROR: library %s not found. Windows error code: %s\n", path, refused);
        return nullptr;
    }
    dlerror();
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        printf("Oskary ERROR: library %s not found. Windows error code: %s\n", path,
               load_error_text());
        return nullptr;
    }
    OLibraryName name_func = reinterpret_cast<OLibraryName>(dlsym(module, "oskary_lib_name"));
    if (name_func == nullptr) {
        dlclose(module);
        printf("Oskary ERROR: oskary_lib_name not found in %s.\n", path);
        return nullptr;
    }
    const char* name = name_func();
    if (name == nullptr || strcmp(name, kHostName) != 0) {
        printf("Oskary ERROR: Dll %s is of type %s not %s.\n", path,
               name != nullptr ? name : "(null)", kHostName);
        dlclose(module);
        return nullptr;
    }
    OLibraryMain main_func = reinterpret_cast<OLibraryMain>(dlsym(module, "oskary_lib_main"));
    if (main_func == nullptr) {
        printf("Oskary ERROR: oskary_lib_main not found in %s.\n", path);
        dlclose(module);
        return nullptr;
    }
    OLibrary* library = static_cast<OLibrary*>(c_mem_malloc(sizeof(OLibrary), __FILE__, __LINE__));
    library->module = module;
    library->main_result = main_func(host_interface);
    library->host_interface = host_interface;
    return library;
}
