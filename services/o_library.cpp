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
// inside the file.
//
// The loader also trusts the entries of the dynamic section to fit together:
// it reads a size whose table is not there (DT_PLTRELSZ without DT_JMPREL
// ends the process), looks a symbol's version index up among the versions it
// found without a bound, writes where the relocations say and calls every
// word of the init arrays. So each table comes with its sizes and each size
// with its table, none of them twice; every version index is 0, 1 or a
// version defined or needed, whose chains lie inside the loaded bytes;
// relocations write only writable memory and set every word the loader
// calls; the functions it or the host call lie in code. Damage that only
// loading reveals (a flipped byte in code, a code address moved within the
// code, a relocation's type or addend) is not looked for: a plug-in is code
// this process runs.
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
constexpr const char* kNameEntry = "oskary_lib_name";
constexpr const char* kMainEntry = "oskary_lib_main";

typedef ElfW(Ehdr) Header;
typedef ElfW(Phdr) Segment;
typedef ElfW(Shdr) Section;
typedef ElfW(Dyn) Dynamic;

constexpr uint8_t kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr uint8_t kData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// This machine, the one kind of relocation table its loader reads and the
// type of its relative relocation (0: not known here, not checked).
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
constexpr int64_t kRelocationKind = DT_RELA;
constexpr uint32_t kRelative = R_X86_64_RELATIVE;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
constexpr int64_t kRelocationKind = DT_RELA;
constexpr uint32_t kRelative = R_AARCH64_RELATIVE;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
constexpr int64_t kRelocationKind = DT_REL;
constexpr uint32_t kRelative = R_386_RELATIVE;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
constexpr int64_t kRelocationKind = DT_REL;
constexpr uint32_t kRelative = R_ARM_RELATIVE;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
constexpr int64_t kRelocationKind = DT_RELA;
constexpr uint32_t kRelative = R_RISCV_RELATIVE;
#elif defined(__powerpc64__)
constexpr uint16_t kMachine = EM_PPC64;
constexpr int64_t kRelocationKind = DT_RELA;
constexpr uint32_t kRelative = R_PPC64_RELATIVE;
#else
constexpr uint16_t kMachine = EM_NONE; // not known here: the loader's own check decides
constexpr int64_t kRelocationKind = DT_NULL; // either kind
constexpr uint32_t kRelative = 0;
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

// The readable load segment whose bytes in the file hold [address, address
// + length) of the library's image, or null: what the loader reads from the
// image must be mapped from the file and readable.
const Segment* file_backed(const CScratch<Segment>& segments, uint64_t address, uint64_t length)
{
    for (const Segment& s : segments)
        if (s.p_type == PT_LOAD && (s.p_flags & PF_R) != 0 && address >= s.p_vaddr &&
            inside(s.p_filesz, address - s.p_vaddr, length))
            return &s;
    return nullptr;
}

// Whether [address, address + length) lies in the memory of one load segment
// that has every one of the flags (PF_X: code the loader may call, PF_W:
// memory relocations may write).
bool in_image(const CScratch<Segment>& segments, uint64_t address, uint64_t length,
              uint32_t flags = 0)
{
    for (const Segment& s : segments)
        if (s.p_type == PT_LOAD && (s.p_flags & flags) == flags && address >= s.p_vaddr &&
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
    // page) read-only within that span. Linkers lay out their bytes in the
    // file in the same order, each segment's apart: one whose bytes come
    // from the wrong place (its code from the headers, say) is damaged.
    uint64_t image_end = 0;
    uint64_t file_end = 0;
    uint64_t align = 1;
    for (const Segment& s : segments) {
        if (s.p_type != PT_LOAD)
            continue;
        if (s.p_vaddr < image_end)
            return "load segments overlap or are out of order";
        if (s.p_filesz != 0 && s.p_offset < file_end)
            return "load segments take their bytes from overlapping places in the file";
        image_end = s.p_vaddr + s.p_memsz;
        file_end = s.p_filesz != 0 ? s.p_offset + s.p_filesz : file_end;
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
        const Segment* load = read_in_image && s.p_filesz != 0
                                  ? file_backed(segments, s.p_vaddr, s.p_filesz)
                                  : nullptr;
        if (read_in_image && s.p_filesz != 0 && load == nullptr)
            return "a segment the loader reads lies outside the loaded bytes";
        // These checks read it from the file, the loader from the image.
        if (load != nullptr && s.p_offset - load->p_offset != s.p_vaddr - load->p_vaddr)
            return "a segment lies at other places in the file and in the image";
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
    uint64_t occurrences(int64_t tag) const
    {
        uint64_t n = 0;
        for (uint64_t i = 0; i < count; i++)
            n += entries[i].d_tag == tag;
        return n;
    }
};

// Tags of which the loader keeps one value: with two entries it could read
// the one these checks did not.
constexpr int64_t kSingleTags[] = {
    DT_STRTAB, DT_STRSZ, DT_SYMTAB, DT_SYMENT, DT_HASH, DT_GNU_HASH,
    DT_RELA, DT_RELASZ, DT_RELAENT, DT_RELACOUNT,
    DT_REL, DT_RELSZ, DT_RELENT, DT_RELCOUNT,
    DT_JMPREL, DT_PLTRELSZ, DT_PLTREL,
    DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_FINI_ARRAY, DT_FINI_ARRAYSZ,
    DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ,
    DT_VERSYM, DT_VERDEF, DT_VERDEFNUM, DT_VERNEED, DT_VERNEEDNUM,
    DT_FLAGS, DT_FLAGS_1, DT_TEXTREL, DT_SONAME,
#ifdef DT_RELR
    DT_RELR, DT_RELRSZ, DT_RELRENT,
#endif
};

// A table and the entries that size it. The loader reads the table through
// them, and one of them without the table as though the table were there:
// each must come with the others.
struct Companions {
    int64_t table;
    int64_t size;
    int64_t entry;             // a second entry, or DT_NULL
    const char* without_size;  // the reason when the table lacks one
    const char* without_table; // the reason when the table is missing
};
constexpr Companions kCompanions[] = {
    {DT_STRTAB, DT_STRSZ, DT_NULL,
     "a table of the dynamic section has no size: DT_STRTAB without DT_STRSZ",
     "a size of the dynamic section has no table: DT_STRSZ without DT_STRTAB"},
    {DT_RELA, DT_RELASZ, DT_RELAENT,
     "a table of the dynamic section has no size: DT_RELA without DT_RELASZ or DT_RELAENT",
     "a size of the dynamic section has no table: DT_RELASZ or DT_RELAENT without DT_RELA"},
    {DT_REL, DT_RELSZ, DT_RELENT,
     "a table of the dynamic section has no size: DT_REL without DT_RELSZ or DT_RELENT",
     "a size of the dynamic section has no table: DT_RELSZ or DT_RELENT without DT_REL"},
    {DT_JMPREL, DT_PLTRELSZ, DT_PLTREL,
     "a table of the dynamic section has no size: DT_JMPREL without DT_PLTRELSZ or DT_PLTREL",
     "a size of the dynamic section has no table: DT_PLTRELSZ or DT_PLTREL without DT_JMPREL"},
#ifdef DT_RELR
    {DT_RELR, DT_RELRSZ, DT_RELRENT,
     "a table of the dynamic section has no size: DT_RELR without DT_RELRSZ or DT_RELRENT",
     "a size of the dynamic section has no table: DT_RELRSZ or DT_RELRENT without DT_RELR"},
#endif
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_NULL,
     "a table of the dynamic section has no size: DT_INIT_ARRAY without DT_INIT_ARRAYSZ",
     "a size of the dynamic section has no table: DT_INIT_ARRAYSZ without DT_INIT_ARRAY"},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, DT_NULL,
     "a table of the dynamic section has no size: DT_FINI_ARRAY without DT_FINI_ARRAYSZ",
     "a size of the dynamic section has no table: DT_FINI_ARRAYSZ without DT_FINI_ARRAY"},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, DT_NULL,
     "a table of the dynamic section has no size: DT_PREINIT_ARRAY without DT_PREINIT_ARRAYSZ",
     "a size of the dynamic section has no table: DT_PREINIT_ARRAYSZ without DT_PREINIT_ARRAY"},
    {DT_VERDEF, DT_VERDEFNUM, DT_NULL,
     "a table of the dynamic section has no size: DT_VERDEF without DT_VERDEFNUM",
     "a size of the dynamic section has no table: DT_VERDEFNUM without DT_VERDEF"},
    {DT_VERNEED, DT_VERNEEDNUM, DT_NULL,
     "a table of the dynamic section has no size: DT_VERNEED without DT_VERNEEDNUM",
     "a size of the dynamic section has no table: DT_VERNEEDNUM without DT_VERNEED"},
    {DT_RELA, DT_RELACOUNT, DT_NULL, nullptr,
     "a size of the dynamic section has no table: DT_RELACOUNT without DT_RELA"},
    {DT_REL, DT_RELCOUNT, DT_NULL, nullptr,
     "a size of the dynamic section has no table: DT_RELCOUNT without DT_REL"},
};

// Which tags come together and which once; the kind and the entry sizes of
// the relocations.
const char* tags_check(const DynamicEntries& d)
{
    for (int64_t tag : kSingleTags)
        if (d.occurrences(tag) > 1)
            return "the dynamic section gives a table or size twice";
    for (const Companions& c : kCompanions) {
        bool table = d.has(c.table);
        bool size = d.has(c.size) && (c.entry == DT_NULL || d.has(c.entry));
        bool some = d.has(c.size) || (c.entry != DT_NULL && d.has(c.entry));
        if (table && !size && c.without_size != nullptr)
            return c.without_size;
        if (!table && some)
            return c.without_table;
    }
    // The symbol versions are read through the tables of defined and needed
    // versions, and those are read for the symbols' versions.
    bool versions = d.has(DT_VERDEF) || d.has(DT_VERNEED);
    if (d.has(DT_VERSYM) != versions)
        return d.has(DT_VERSYM)
                   ? "the dynamic section gives DT_VERSYM without DT_VERDEF or DT_VERNEED"
                   : "the dynamic section gives DT_VERDEF or DT_VERNEED without DT_VERSYM";
    uint64_t kind = 0;
    if (kRelocationKind != DT_NULL && d.has(kRelocationKind == DT_RELA ? DT_REL : DT_RELA))
        return "relocations of a kind this machine does not use";
    if (d.value(DT_PLTREL, &kind) && kind != uint64_t(kRelocationKind) &&
        (kRelocationKind != DT_NULL || (kind != DT_RELA && kind != DT_REL)))
        return "the procedure linkage relocations are of no known kind";
    // Entry sizes other than this machine's would make the loader misread.
    struct Entry {
        int64_t tag;
        uint64_t size;
    };
    static constexpr Entry kEntrySizes[] = {
        {DT_SYMENT, sizeof(ElfW(Sym))},
        {DT_RELAENT, sizeof(ElfW(Rela))},
        {DT_RELENT, sizeof(ElfW(Rel))},
#ifdef DT_RELR
        {DT_RELRENT, sizeof(ElfW(Relr))},
#endif
    };
    for (const Entry& e : kEntrySizes) {
        uint64_t size = 0;
        if (d.value(e.tag, &size) && size != e.size)
            return "the dynamic section names entries of the wrong size";
    }
    return nullptr;
}

// The number of dynamic symbols, from the hash tables the loader searches
// (the greater when there are both), each read through: the chain count of
// the classic table, or for the GNU table the end of the chain that starts
// at the highest bucket (hashed symbols come last). 0 with the reason when
// a table is damaged or hashes no symbol: such a library exports nothing,
// so it can be no plug-in, and the count of its symbols is unknown.
uint64_t symbol_count(const ElfFile& f, const CScratch<Segment>& segments, const DynamicEntries& d,
                      const char** reason)
{
    uint64_t at = 0;
    uint32_t words[4];
    uint64_t count = 0;
    *reason = "the hash table names no symbol";
    // Classic: bucket count, chain count, buckets, chains; every entry a
    // symbol index, 0 ending a chain. The loader divides by the bucket count
    // and follows a chain until its 0: each symbol is on one chain, once.
    if (d.value(DT_HASH, &at)) {
        if (!image_read(f, segments, at, words, 8) || words[0] == 0 || words[1] == 0)
            return 0;
        uint64_t buckets = words[0];
        uint64_t chains = words[1];
        if (buckets + chains > f.size / 4 ||
            file_backed(segments, at + 8, 4 * (buckets + chains)) == nullptr) {
            *reason = "the hash table lies outside the loaded bytes";
            return 0;
        }
        CScratch<uint32_t> table(buckets + chains, CUnfilled{});
        CScratch<uint8_t> seen(chains, uint8_t(0));
        if (!image_read(f, segments, at + 8, table.get(), 4 * table.size()))
            return 0;
        for (uint32_t entry : table)
            if (entry >= chains) {
                *reason = "the hash table names a symbol that does not exist";
                return 0;
            }
        for (uint64_t b = 0; b < buckets; b++)
            for (uint32_t y = table[b]; y != 0; y = table[buckets + y]) {
                if (seen[y] != 0) {
                    *reason = "the chains of the hash table run into each other";
                    return 0;
                }
                seen[y] = 1;
            }
        count = chains;
    }
    // GNU: bucket count, first hashed symbol, filter words, filter shift,
    // the filter, buckets (0 or a hashed symbol), chains (the last of each
    // chain marked by its low bit).
    if (d.value(DT_GNU_HASH, &at)) {
        if (!image_read(f, segments, at, words, 16))
            return 0;
        uint64_t buckets = words[0];
        uint64_t first = words[1]; // symbols below it are not hashed
        uint64_t filter = uint64_t(words[2]) * sizeof(ElfW(Addr));
        uint64_t bucket_at = at + 16 + filter;
        if (buckets == 0 || buckets > f.size / 4 || words[2] == 0 || filter > f.size ||
            file_backed(segments, at + 16, filter + 4 * buckets) == nullptr)
            return 0;
        uint64_t last = 0;
        for (uint64_t i = 0; i < buckets; i++) {
            uint32_t b = 0;
            if (!image_read(f, segments, bucket_at + 4 * i, &b, 4))
                return 0;
            if (b != 0 && b < first) {
                *reason = "the hash table names a symbol that is not hashed";
                return 0;
            }
            last = b > last ? b : last;
        }
        if (last < first)
            return 0;
        uint64_t chain_at = bucket_at + 4 * buckets;
        uint64_t end = 0;
        for (uint64_t i = last; end == 0 && i - first < f.size / 4; i++) {
            uint32_t hash = 0;
            if (!image_read(f, segments, chain_at + 4 * (i - first), &hash, 4))
                return 0;
            if ((hash & 1) != 0)
                end = i + 1;
        }
        if (end == 0)
            return 0;
        count = end > count ? end : count;
    }
    *reason = nullptr;
    return count;
}

// Whether the name at offset in the string table is one of the entries the
// host calls.
bool is_entry_name(const ElfFile& f, const CScratch<Segment>& segments, uint64_t strtab,
                   uint64_t strsz, uint64_t offset)
{
    char name[24] = {};
    uint64_t length = strsz - offset < sizeof(name) - 1 ? strsz - offset : sizeof(name) - 1;
    return image_read(f, segments, strtab + offset, name, length) &&
           (strcmp(name, kNameEntry) == 0 || strcmp(name, kMainEntry) == 0);
}

// Every defined symbol names a place in the image and a name in the string
// table; the loader hands such addresses to the plug-in's relocations, and
// the host calls its functions. The entries the host calls are plain
// functions: it would call the address of anything else as code, and an
// indirect function is itself called by the loader, with other arguments.
const char* symbols_check(const ElfFile& f, const CScratch<Segment>& segments, uint64_t symtab,
                          uint64_t count, uint64_t strtab, uint64_t strsz)
{
    typedef ElfW(Sym) Symbol;
    const Segment* tls = nullptr;
    for (const Segment& s : segments)
        if (s.p_type == PT_TLS)
            tls = &s;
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
            uint32_t type = y.st_info & 0xF;
            // Lookups find symbols of these types only: with any other a
            // reference stays unbound, or is bound to 0 when weak.
            constexpr uint32_t kFound = 1u << STT_NOTYPE | 1u << STT_OBJECT | 1u << STT_FUNC |
                                        1u << STT_COMMON | 1u << STT_TLS | 1u << STT_GNU_IFUNC;
            if ((y.st_info >> 4) != STB_LOCAL && ((kFound >> type) & 1) == 0)
                return "a global symbol is of a type no lookup finds";
            bool placed = y.st_shndx != SHN_UNDEF && y.st_shndx < SHN_LORESERVE && type != STT_TLS;
            if (placed && !in_image(segments, y.st_value, 0))
                return "a symbol lies outside the image";
            // A thread-local symbol's value is a place in the storage each
            // thread gets.
            bool thread_local_symbol = y.st_shndx != SHN_UNDEF && type == STT_TLS;
            if (thread_local_symbol && (tls == nullptr || y.st_value > tls->p_memsz))
                return "a thread-local symbol lies outside the thread-local storage";
            // The image starts with the ELF header: no symbol lies there,
            // though an undefined one given a section would.
            if (placed && y.st_value == 0)
                return "a symbol lies at the start of the image";
            if (placed && (type == STT_FUNC || type == STT_GNU_IFUNC) &&
                !in_image(segments, y.st_value, 1, PF_X))
                return "a function lies outside the code of the image";
            if (y.st_shndx != SHN_UNDEF && type != STT_FUNC &&
                is_entry_name(f, segments, strtab, strsz, y.st_name))
                return "an entry the host calls is no plain function";
            // Only a default symbol is looked for in other libraries; the
            // loader would take any other undefined one, or one with a
            // value, as found here.
            if (i + k != 0 && y.st_shndx == SHN_UNDEF && (y.st_other & 3) != STV_DEFAULT)
                return "an undefined symbol is not visible to other libraries";
            if (y.st_shndx == SHN_UNDEF && y.st_value != 0)
                return "an undefined symbol has a value";
        }
    }
    return nullptr;
}

// Whether the strings at offsets a and b of the string table (which ends
// with a zero) are the same.
bool same_string(const ElfFile& f, const CScratch<Segment>& segments, uint64_t strtab,
                 uint64_t strsz, uint64_t a, uint64_t b)
{
    for (; a != b; a++, b++) {
        uint8_t x = 1;
        uint8_t y = 2;
        if (a >= strsz || b >= strsz || !image_read(f, segments, strtab + a, &x, 1) ||
            !image_read(f, segments, strtab + b, &y, 1) || x != y)
            return false;
        if (x == 0)
            return true;
    }
    return true;
}

// Where the string and version tables lie, with the dynamic section.
struct VersionTables {
    const DynamicEntries& d;
    uint64_t strtab;
    uint64_t strsz;
};

// Walks one chain of version records of type T: count records, each inside
// the loaded bytes, linked by the offset next() gives from one to the next,
// the last one's 0. Calls visit(record, address) on each; a reason it gives
// ends the walk. The loader follows the offsets, not the count.
template <typename T, typename Next, typename Visit>
const char* version_chain(const ElfFile& f, const CScratch<Segment>& segments, uint64_t at,
                          uint64_t count, Next next, Visit visit)
{
    if (count > f.size / sizeof(T))
        return "a version table lies outside the loaded bytes";
    for (uint64_t i = 0; i < count; i++) {
        T record;
        if (!image_read(f, segments, at, &record, sizeof(T)))
            return "a version table lies outside the loaded bytes";
        const char* reason = visit(record, at);
        if (reason != nullptr)
            return reason;
        uint64_t step = next(record);
        if ((step == 0) != (i + 1 == count))
            return "a chain of versions does not end where its count says";
        at += step;
    }
    return nullptr;
}

// The versions the library defines and needs, and the version of each
// symbol: the loader keeps one record per version index the tables name and
// looks up a symbol's index in them without a bound, so every index must be
// 0, 1 or one of those. A needed version names one of the needed libraries.
const char* versions_check(const ElfFile& f, const CScratch<Segment>& segments,
                           const VersionTables& t, uint64_t symbols)
{
    constexpr uint32_t kIndexMask = 0x7FFF; // the top bit hides a definition
    CScratch<uint8_t> known(kIndexMask + 1, uint8_t(0));
    known[0] = known[1] = 1;
    uint64_t at = 0;
    uint64_t count = 0;
    const char* reason = nullptr;
    if (t.d.value(DT_VERDEF, &at) && t.d.value(DT_VERDEFNUM, &count)) {
        typedef ElfW(Verdef) Verdef;
        typedef ElfW(Verdaux) Verdaux;
        reason = version_chain<Verdef>(
            f, segments, at, count, [](const Verdef& v) { return uint64_t(v.vd_next); },
            [&](const Verdef& v, uint64_t where) -> const char* {
                if (v.vd_version != VER_DEF_CURRENT || v.vd_cnt == 0)
                    return "a version definition of an unknown form";
                known[v.vd_ndx & kIndexMask] = 1;
                return version_chain<Verdaux>(
                    f, segments, where + v.vd_aux, v.vd_cnt,
                    [](const Verdaux& a) { return uint64_t(a.vda_next); },
                    [&](const Verdaux& a, uint64_t) -> const char* {
                        if (a.vda_name >= t.strsz)
                            return "a version name lies outside the string table";
                        return nullptr;
                    });
            });
    }
    if (reason == nullptr && t.d.value(DT_VERNEED, &at) && t.d.value(DT_VERNEEDNUM, &count)) {
        typedef ElfW(Verneed) Verneed;
        typedef ElfW(Vernaux) Vernaux;
        reason = version_chain<Verneed>(
            f, segments, at, count, [](const Verneed& v) { return uint64_t(v.vn_next); },
            [&](const Verneed& v, uint64_t where) -> const char* {
                if (v.vn_version != VER_NEED_CURRENT || v.vn_cnt == 0)
                    return "a needed version of an unknown form";
                bool named = false;
                for (uint64_t i = 0; i < t.d.count && !named; i++)
                    named = t.d.entries[i].d_tag == DT_NEEDED &&
                            same_string(f, segments, t.strtab, t.strsz, v.vn_file,
                                        t.d.entries[i].d_un.d_val);
                if (!named)
                    return "a version is needed from a library that is not needed";
                return version_chain<Vernaux>(
                    f, segments, where + v.vn_aux, v.vn_cnt,
                    [](const Vernaux& a) { return uint64_t(a.vna_next); },
                    [&](const Vernaux& a, uint64_t) -> const char* {
                        if (a.vna_name >= t.strsz)
                            return "a version name lies outside the string table";
                        known[a.vna_other & kIndexMask] = 1;
                        return nullptr;
                    });
            });
    }
    if (reason != nullptr || !t.d.value(DT_VERSYM, &at))
        return reason;
    if (file_backed(segments, at, 2 * symbols) == nullptr)
        return "the symbol versions lie outside the loaded bytes";
    uint16_t batch[kBatch];
    for (uint64_t i = 0; i < symbols; i += kBatch) {
        uint64_t n = symbols - i < kBatch ? symbols - i : kBatch;
        if (!image_read(f, segments, at + 2 * i, batch, 2 * n))
            return "the file changed while it was read";
        for (uint64_t k = 0; k < n; k++)
            if (known[batch[k] & kIndexMask] == 0)
                return "a symbol's version is neither defined nor needed";
    }
    return nullptr;
}

// The symbol index and the type of a relocation's info word, for this word
// size. Type 0 is no relocation on every machine: it writes nothing.
uint64_t relocation_symbol(uint64_t info)
{
    return sizeof(void*) == 8 ? info >> 32 : info >> 8;
}
uint32_t relocation_type(uint64_t info)
{
    return sizeof(void*) == 8 ? uint32_t(info) : uint32_t(info & 0xFF);
}

// The init, fini and preinit arrays: the loader calls every word of them.
// In a shared library a relocation writes each word, as the link-time
// address it holds is not where the code is loaded; a word none writes
// (an array that grew or moved) would be called as it is.
constexpr int64_t kCalledArrays[][2] = {{DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
                                        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
                                        {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ}};
constexpr uint32_t kArrayCount = sizeof(kCalledArrays) / sizeof(kCalledArrays[0]);

// What the relocation checks share: the image, where relocations may write
// and, one mark per word, which words of the called arrays they write.
struct RelocationPass {
    const ElfFile& f;
    const CScratch<Segment>& segments;
    uint64_t symbols;
    bool text_writable; // DT_TEXTREL: the loader makes the code writable
    uint64_t array_start[kArrayCount];
    uint64_t array_words[kArrayCount];
    uint8_t* written; // the arrays' marks, one array after the other
};

const char* relocation_write(RelocationPass& p, uint64_t address)
{
    if (!in_image(p.segments, address, 1))
        return "a relocation lies outside the image";
    if (!p.text_writable && !in_image(p.segments, address, 1, PF_W))
        return "a relocation writes outside the writable part of the image";
    uint8_t* marks = p.written;
    for (uint32_t a = 0; a < kArrayCount; a++) {
        uint64_t offset = address - p.array_start[a];
        if (address >= p.array_start[a] && offset % sizeof(ElfW(Addr)) == 0 &&
            offset / sizeof(ElfW(Addr)) < p.array_words[a])
            marks[offset / sizeof(ElfW(Addr))] = 1;
        marks += p.array_words[a];
    }
    return nullptr;
}

// Each relocation writes into the writable image and names an existing
// symbol; the first `relative` of them (the count the loader takes as
// relative without looking) are relative.
template <typename Relocation>
const char* relocations_check(RelocationPass& p, uint64_t address, uint64_t size, uint64_t relative)
{
    Relocation batch[kBatch];
    uint64_t count = size / sizeof(Relocation);
    if (relative > count)
        return "the dynamic section counts more relative relocations than there are";
    for (uint64_t i = 0; i < count; i += kBatch) {
        uint64_t n = count - i < kBatch ? count - i : kBatch;
        if (!image_read(p.f, p.segments, address + i * sizeof(Relocation), batch,
                        n * sizeof(Relocation)))
            return "the file changed while it was read";
        for (uint64_t k = 0; k < n; k++) {
            uint32_t type = relocation_type(batch[k].r_info);
            if (relocation_symbol(batch[k].r_info) >= p.symbols)
                return "a relocation names a symbol that does not exist";
            if (i + k < relative && kRelative != 0 && type != kRelative)
                return "a relocation counted as relative is not";
            const char* reason = type != 0 ? relocation_write(p, batch[k].r_offset) : nullptr;
            if (reason != nullptr)
                return reason;
        }
    }
    return nullptr;
}

#ifdef DT_RELR
// Packed relative relocations: an even word is an address to relocate, an
// odd one a bitmap of the words after the last address, one bit for each.
const char* packed_relocations_check(RelocationPass& p, uint64_t address, uint64_t size)
{
    typedef ElfW(Relr) Word;
    constexpr uint64_t kBits = 8 * sizeof(Word) - 1;
    Word batch[kBatch];
    uint64_t count = size / sizeof(Word);
    uint64_t where = 0;
    for (uint64_t i = 0; i < count; i += kBatch) {
        uint64_t n = count - i < kBatch ? count - i : kBatch;
        if (!image_read(p.f, p.segments, address + i * sizeof(Word), batch, n * sizeof(Word)))
            return "the file changed while it was read";
        for (uint64_t k = 0; k < n; k++) {
            const char* reason = nullptr;
            if ((batch[k] & 1) == 0) {
                reason = relocation_write(p, batch[k]);
                where = batch[k] + sizeof(Word);
            } else {
                for (uint64_t bit = 1; bit <= kBits && reason == nullptr; bit++)
                    if (((batch[k] >> bit) & 1) != 0)
                        reason = relocation_write(p, where + (bit - 1) * sizeof(Word));
                where += kBits * sizeof(Word);
            }
            if (reason != nullptr)
                return reason;
        }
    }
    return nullptr;
}
#endif

// Every relocation table, then the words of the called arrays.
const char* relocation_tables_check(const ElfFile& f, const CScratch<Segment>& segments,
                                    const DynamicEntries& d, uint64_t symbols)
{
    uint64_t flags = 0;
    bool text_writable =
        d.has(DT_TEXTREL) || (d.value(DT_FLAGS, &flags) && (flags & DF_TEXTREL) != 0);
    RelocationPass p = {f, segments, symbols, text_writable, {}, {}, nullptr};
    uint64_t words = 0;
    for (uint32_t a = 0; a < kArrayCount; a++) {
        uint64_t size = 0;
        // Inside the file: the tables are checked before.
        if (d.value(kCalledArrays[a][0], &p.array_start[a]) && d.value(kCalledArrays[a][1], &size))
            p.array_words[a] = size / sizeof(ElfW(Addr));
        words += p.array_words[a];
    }
    CScratch<uint8_t> written(words, uint8_t(0));
    p.written = written.get();
    const char* reason = nullptr;
    uint64_t address = 0;
    uint64_t size = 0;
    uint64_t relative = 0;
    if (d.value(DT_RELA, &address) && d.value(DT_RELASZ, &size)) {
        d.value(DT_RELACOUNT, &relative);
        reason = relocations_check<ElfW(Rela)>(p, address, size, relative);
    }
    relative = 0;
    if (reason == nullptr && d.value(DT_REL, &address) && d.value(DT_RELSZ, &size)) {
        d.value(DT_RELCOUNT, &relative);
        reason = relocations_check<ElfW(Rel)>(p, address, size, relative);
    }
    uint64_t kind = 0;
    if (reason == nullptr && d.value(DT_JMPREL, &address) && d.value(DT_PLTRELSZ, &size) &&
        d.value(DT_PLTREL, &kind))
        reason = kind == DT_RELA ? relocations_check<ElfW(Rela)>(p, address, size, 0)
                                 : relocations_check<ElfW(Rel)>(p, address, size, 0);
#ifdef DT_RELR
    if (reason == nullptr && d.value(DT_RELR, &address) && d.value(DT_RELRSZ, &size))
        reason = packed_relocations_check(p, address, size);
#endif
    for (uint64_t i = 0; reason == nullptr && i < words; i++)
        if (written[i] == 0)
            reason = "an init or fini array holds a word no relocation sets";
    return reason;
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
    if (!image_read(f, segments, dynamic->p_vaddr, entries.get(), capacity * sizeof(Dynamic)))
        return "the file changed while it was read";
    DynamicEntries d = {entries.get(), 0};
    while (d.count < capacity && entries[d.count].d_tag != DT_NULL)
        d.count++;
    if (d.count == capacity)
        return "the dynamic section has no end marker";
    const char* reason = tags_check(d);
    if (reason != nullptr)
        return reason;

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
        if (d.value(code, &address) && !in_image(segments, address, 1, PF_X))
            return "an entry point of the dynamic section lies outside the code of the image";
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

    uint64_t symbols = symbol_count(f, segments, d, &reason);
    if (symbols == 0)
        return reason;
    reason = symbols_check(f, segments, symtab, symbols, strtab, strsz);
    if (reason == nullptr)
        reason = versions_check(f, segments, VersionTables{d, strtab, strsz}, symbols);
    if (reason == nullptr)
        reason = relocation_tables_check(f, segments, d, symbols);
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
    else if (uint64_t(info.st_size) > c_text_load_limit())
        // Its tables are read into blocks as large as the file may be.
        reason = c_load_failure_text(CLoadFailure::too_large);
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
    OLibraryName name_func = reinterpret_cast<OLibraryName>(dlsym(module, kNameEntry));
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
    OLibraryMain main_func = reinterpret_cast<OLibraryMain>(dlsym(module, kMainEntry));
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
