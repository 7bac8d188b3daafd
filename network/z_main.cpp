// Packed streams: typed values as big-endian bytes in a stream's write buffer,
// sent as UDP datagrams, over TCP, into a file or kept in memory, and read back
// from its read buffer.
//
// Writing goes value by value: zantel_pack_begin makes room (flushing and
// growing the buffer as needed), writes the debug tag and the log line, and the
// value's bytes follow. A UDP stream never holds more than one datagram
// (ZANTEL_PACKET_SIZE bytes); packing past that is the caller's mistake and
// ends the process. Reading checks every value against the bytes that arrived:
// a value that has not fully arrived fails and leaves the read position where
// it was, so the caller can fill and try again; a tag that names another value
// marks the stream dead. Nothing a peer sends ends the process or reads past
// read_length.
//
// Debug tag, in front of each value while debug is set:
//   type u8 | count u32 (always 1) | name, at most 31 bytes, and its zero
// A peer that tags its values sends ZANTEL_DEBUG_MARKER first; filling finds
// it at the start of the read buffer and switches debug mode on for good.
#include "network/z_zantel.h"

#include "base/c_base.h"

#include <sys/socket.h>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <netinet/in.h>
#include <type_traits>
#include <unistd.h>

namespace {

struct TypeInfo {
    const char* name;
    uint32_t bytes; // what a value takes behind its tag (text and block: their own length)
};
constexpr TypeInfo kTypes[] = {
    {"Z_TYPE_UINT8", 1},  {"Z_TYPE_INT8", 1},   {"Z_TYPE_UINT16", 2}, {"Z_TYPE_INT16", 2},
    {"Z_TYPE_UINT32", 4}, {"Z_TYPE_INT32", 4},  {"Z_TYPE_UINT64", 8}, {"Z_TYPE_INT64", 8},
    {"Z_TYPE_REAL32", 4}, {"Z_TYPE_REAL64", 8}, {"Z_TYPE_RAW", 1},    {"Z_TYPE_STRING", 1},
};
static_assert(std::size(kTypes) == 12, "one entry per ZantelValueType");

constexpr uint32_t kTagHeader = 5;  // type and count
constexpr uint32_t kRoomMargin = 64; // room kept free for a tag when a value is packed
constexpr uint32_t kGrowStep = 1024;
constexpr uint32_t kReportBefore = 100; // bytes a mismatch report shows before the tag
constexpr uint32_t kReportAfter = 100;  // and from the tag on

uint64_t g_received = 0;

// Ids come from peers too: an unknown one still has a printable name.
const char* type_name(uint32_t id) { return id < std::size(kTypes) ? kTypes[id].name : "Z_TYPE_UNKNOWN"; }

uint32_t name_length(const char* name)
{
    uint32_t n = 0;
    while (n < ZANTEL_NAME_MAX && name[n] != 0)
        n++;
    return n;
}

// Peer bytes go to a terminal: anything but printable ASCII shows as '.'.
char printable(uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.'; }

[[noreturn]] void misuse(const char* file, uint32_t line, const char* what)
{
    printf("Zantel error: on line %u in file: %s\n", line, file);
    printf("%s", what);
    c_fatal_exit();
}

ZantelStream* stream_new(ZantelStreamType kind, int socket)
{
    ZantelStream* s = static_cast<ZantelStream*>(c_mem_malloc(sizeof(ZantelStream), __FILE__, __LINE__));
    memset(s, 0, sizeof(*s));
    s->socket = socket;
    s->kind = kind;
    s->raw_mark = ZANTEL_NO_MARK;
    s->alive = true;
    s->write_size = ZANTEL_PACKET_SIZE;
    s->write_buffer = static_cast<uint8_t*>(c_mem_malloc(s->write_size, __FILE__, __LINE__));
    if (kind == ZantelStreamType::memory) {
        s->read_buffer = s->write_buffer;
        s->read_size = s->write_size;
    } else {
        s->read_size = ZANTEL_PACKET_SIZE;
        s->read_buffer = static_cast<uint8_t*>(c_mem_malloc(s->read_size, __FILE__, __LINE__));
    }
    return s;
}

void write_grow(ZantelStream* s, uint32_t size)
{
    s->write_buffer = static_cast<uint8_t*>(c_mem_realloc(s->write_buffer, size, __FILE__, __LINE__));
    s->write_size = size;
    if (s->kind == ZantelStreamType::memory) {
        s->read_buffer = s->write_buffer;
        s->read_size = size;
    }
}

// Appends bytes the caller has made room for; a memory stream's read side
// follows.
void put_bytes(ZantelStream* s, const void* bytes, uint32_t length)
{
    if (length != 0)
        memcpy(s->write_buffer + s->write_length, bytes, length);
    s->write_length += length;
    if (s->kind == ZantelStreamType::memory)
        s->read_length = s->write_length;
}

void put_number(ZantelStream* s, uint64_t value, uint32_t bytes)
{
    uint8_t out[8];
    for (uint32_t i = 0; i < bytes; i++)
        out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    put_bytes(s, out, bytes);
}

uint64_t get_number(const uint8_t* p, uint32_t bytes)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes; i++)
        value = value << 8 | p[i];
    return value;
}

void report_missing(const ZantelStream* s, const char* file, uint32_t line, uint64_t needed_end)
{
    printf("ZANTEL Error: Trying to read data that isnt there in file %s on line %u %u %u\n",
           file, line, static_cast<uint32_t>(needed_end), s->read_length);
}

// The report for a tag that names another value: the bytes from 100 before
// the tag to 100 past it, each on a line with its place in the buffer and an
// arrow at the tag. A memory stream keeps everything written since its last
// fill, so a window, not the buffer from its start, keeps the report short
// however deep in the stream the fault lies.
void report_mismatch(const ZantelStream* s, const char* file, uint32_t line, uint8_t read_type,
                     const char* read_name, ZantelValueType type, const char* name)
{
    uint32_t at = s->read_position;
    printf("ZANTEL read error on line %u in file: %s (%u)\n", line, file, at + kTagHeader);
    printf("-Reading %s -> -%s-\n", type_name(read_type), read_name);
    printf("-Expecting %s -> -%s-\n", type_name(static_cast<uint32_t>(type)), name);
    if (s->file_name != nullptr)
        printf("File Name: %s\n", s->file_name);
    uint32_t first = at > kReportBefore ? at - kReportBefore : 0;
    for (uint32_t i = first; i < s->read_length && i < uint64_t(at) + kReportAfter; i++) {
        char text[2] = {printable(s->read_buffer[i]), 0};
        printf(i == at ? "Buffer [%u] = %s (%u) <------------------\n" : "Buffer [%u] = %s (%u)\n", i,
               text, s->read_buffer[i]);
    }
}

// A read was refused: the stream stays where it was so a later read can
// report the same, and is dead for its owner to see.
bool peer_fault(ZantelStream* s)
{
    s->alive = false;
    fflush(stdout);
    return false;
}

template <typename T>
bool pack_number(ZantelStream* s, ZantelValueType type, const char* name, T value, ZantelSite site)
{
    static_assert(sizeof(T) <= 8);
    uint64_t bits = 0;
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (sizeof(T) == 4) {
            uint32_t b;
            memcpy(&b, &value, 4);
            bits = b;
        } else {
            memcpy(&bits, &value, 8);
        }
    } else {
        bits = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    }
    // The log shows signed values with their sign.
    uint32_t logged = static_cast<uint32_t>(bits);
    if constexpr (std::is_signed_v<T> && !std::is_floating_point_v<T>)
        logged = static_cast<uint32_t>(static_cast<int64_t>(value));
    double real = 0.0;
    if constexpr (std::is_floating_point_v<T>)
        real = value;
    if (!zantel_pack_begin(s, type, name, site.file, site.line, logged, real, nullptr))
        return false;
    put_number(s, bits, sizeof(T));
    return true;
}

template <typename T>
bool unpack_number(ZantelStream* s, ZantelValueType type, const char* name, T* out, ZantelSite site)
{
    uint32_t start = s->read_position;
    if (!zantel_unpack_begin(s, type, name, site.file, site.line))
        return false;
    if (uint64_t(s->read_position) + sizeof(T) > s->read_length) {
        report_missing(s, site.file, site.line, uint64_t(s->read_position) + sizeof(T));
        s->read_position = start;
        return false;
    }
    uint64_t bits = get_number(s->read_buffer + s->read_position, sizeof(T));
    s->read_position += sizeof(T);
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (sizeof(T) == 4) {
            uint32_t b = static_cast<uint32_t>(bits);
            memcpy(out, &b, 4);
        } else {
            memcpy(out, &bits, 8);
        }
    } else {
        *out = static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    }
    return true;
}

} // namespace

ZantelStream* zantel_udp_stream_create()
{
    int socket = zantel_socket_udp_create();
    if (socket < 0)
        return nullptr;
    return stream_new(ZantelStreamType::udp, socket);
}

ZantelStream* zantel_tcp_stream_create(int socket)
{
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return nullptr;
    return stream_new(ZantelStreamType::tcp, socket);
}

ZantelStream* zantel_file_stream_create(FILE* file, bool writing)
{
    if (file == nullptr)
        return nullptr;
    ZantelStream* s = stream_new(writing ? ZantelStreamType::file_write : ZantelStreamType::file_read, -1);
    s->file = file;
    return s;
}

ZantelStream* zantel_memory_stream_create() { return stream_new(ZantelStreamType::memory, -1); }

void zantel_stream_free(ZantelStream* stream)
{
    if (stream == nullptr)
        return;
    if (stream->socket >= 0)
        close(stream->socket);
    if (stream->file != nullptr)
        fclose(stream->file);
    if (stream->read_buffer != stream->write_buffer)
        c_mem_free(stream->read_buffer, __FILE__, __LINE__);
    c_mem_free(stream->write_buffer, __FILE__, __LINE__);
    c_mem_free(stream, __FILE__, __LINE__);
}

bool zantel_stream_debug_start(ZantelStream* stream)
{
    if (stream->write_length != 0)
        return false;
    put_bytes(stream, ZANTEL_DEBUG_MARKER, sizeof(ZANTEL_DEBUG_MARKER));
    stream->debug = true;
    return true;
}

void zantel_udp_stream_send(ZantelStream* stream, const ZantelAddress* to)
{
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(to->address);
    peer.sin_port = htons(to->port);
    ssize_t sent = sendto(stream->socket, stream->write_buffer, stream->write_length, MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    if (sent < 0)
        stream->alive = false;
    stream->write_length = 0;
}

uint32_t zantel_udp_stream_receive(ZantelStream* stream, ZantelAddress* from)
{
    sockaddr_in peer = {};
    socklen_t peer_size = sizeof(peer);
    uint32_t room = stream->read_size < ZANTEL_PACKET_SIZE ? stream->read_size : ZANTEL_PACKET_SIZE;
    // MSG_TRUNC answers the datagram's whole length, so a longer one is seen
    // and dropped instead of being taken as complete.
    ssize_t got = recvfrom(stream->socket, stream->read_buffer, room, MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&peer), &peer_size);
    if (got < 0)
        return 0;
    stream->read_position = 0;
    stream->raw_mark = ZANTEL_NO_MARK;
    if (static_cast<uint64_t>(got) > room) {
        stream->read_length = 0;
        return 0;
    }
    if (got > 0 && from != nullptr) {
        stream->read_length = static_cast<uint32_t>(got);
        from->address = ntohl(peer.sin_addr.s_addr);
        from->port = ntohs(peer.sin_port);
        return static_cast<uint32_t>(got);
    }
    // Nothing of the previous datagram stays readable.
    stream->read_length = 0;
    if (stream->port != 0)
        zantel_port_map_update(stream->port);
    return 0;
}

uint32_t zantel_stream_socket_send(ZantelStream* stream, const uint8_t* bytes, uint32_t length)
{
    // MSG_NOSIGNAL: a peer that closed its end gives an error, not SIGPIPE.
    ssize_t sent = send(stream->socket, bytes, length, MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<uint32_t>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    printf("send Error %u\n", static_cast<uint32_t>(errno));
    stream->alive = false;
    return 0;
}

uint32_t zantel_network_stream_send_force(ZantelStream* stream)
{
    if (stream->kind != ZantelStreamType::tcp) {
        printf("zantel_network_stream_send_force FAILED %u %u %u", static_cast<uint32_t>(stream->kind), 1u,
               static_cast<uint32_t>(stream->alive));
        if (stream->kind == ZantelStreamType::file_write)
            zantel_stream_buffer_flush(stream);
        return 0;
    }
    if (stream->write_length == 0 || !stream->alive)
        return 0;
    uint32_t sent = zantel_stream_socket_send(stream, stream->write_buffer, stream->write_length);
    if (sent == 0)
        return 0;
    memmove(stream->write_buffer, stream->write_buffer + sent, stream->write_length - sent);
    stream->write_length -= sent;
    return sent;
}

bool zantel_stream_buffer_flush(ZantelStream* stream)
{
    bool written = true;
    switch (stream->kind) {
    case ZantelStreamType::file_write:
        if (stream->write_length != 0)
            written = fwrite(stream->write_buffer, 1, stream->write_length, stream->file) == stream->write_length;
        stream->write_length = 0;
        break;
    case ZantelStreamType::tcp_passive:
    case ZantelStreamType::tcp:
        zantel_network_stream_send_force(stream);
        written = stream->alive;
        break;
    default:
        break;
    }
    if (stream->write_size - stream->write_length < kGrowStep)
        write_grow(stream, stream->write_size + kGrowStep);
    return written;
}

bool zantel_stream_buffer_fill(ZantelStream* stream)
{
    bool memory = stream->kind == ZantelStreamType::memory;
    uint32_t consumed = stream->raw_mark != ZANTEL_NO_MARK ? stream->raw_mark : stream->read_position;
    if (consumed != 0) {
        // A memory stream holds everything written so far, read or not.
        uint32_t end = memory && stream->write_length > stream->read_length ? stream->write_length
                                                                            : stream->read_length;
        if (stream->read_position < consumed || consumed > end) {
            printf("My error\n");
            c_fatal_exit();
        }
        memmove(stream->read_buffer, stream->read_buffer + consumed, end - consumed);
        if (stream->raw_mark != ZANTEL_NO_MARK)
            stream->raw_mark -= consumed;
        stream->read_length -= consumed;
        stream->read_position -= consumed;
        if (memory)
            stream->write_length -= consumed;
    }
    if (memory) {
        stream->read_length = stream->write_length;
        return false;
    }
    if (uint64_t(stream->read_length) + kGrowStep > stream->read_size) {
        uint32_t old_size = stream->read_size;
        stream->read_size = old_size * 2;
        stream->read_buffer =
            static_cast<uint8_t*>(c_mem_realloc(stream->read_buffer, stream->read_size, __FILE__, __LINE__));
        memset(stream->read_buffer + old_size, 'E', stream->read_size - old_size);
    }
    uint32_t room = stream->read_size - stream->read_length;
    uint8_t* at = stream->read_buffer + stream->read_length;
    uint32_t got = 0;
    if (stream->kind == ZantelStreamType::file_read) {
        got = static_cast<uint32_t>(fread(at, 1, room, stream->file));
    } else if (stream->kind == ZantelStreamType::tcp || stream->kind == ZantelStreamType::tcp_passive) {
        ssize_t n = recv(stream->socket, at, room, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                stream->alive = false;
            return false;
        }
        got = static_cast<uint32_t>(n);
        g_received += got;
    }
    if (got == 0)
        return false;
    stream->read_length += got;
    if (!stream->no_marker && !stream->debug && stream->read_position == 0 &&
        stream->read_length >= sizeof(ZANTEL_DEBUG_MARKER) &&
        memcmp(stream->read_buffer, ZANTEL_DEBUG_MARKER, sizeof(ZANTEL_DEBUG_MARKER)) == 0) {
        stream->read_position = sizeof(ZANTEL_DEBUG_MARKER);
        stream->debug = true;
    }
    return true;
}

uint64_t zantel_bytes_received() { return g_received; }

bool zantel_pack_begin(ZantelStream* stream, ZantelValueType type, const char* name, const char* source_file,
                       uint32_t line, uint32_t integer_value, double real_value, const char* text)
{
    if (name == nullptr)
        name = "";
    uint32_t id = static_cast<uint32_t>(type);
    if (stream->raw_writing) {
        if (type == ZantelValueType::block)
            return false;
        misuse(source_file, line, "-Loading non raw data in to a raw stream that have not been completed.\n");
    }
    if (id >= std::size(kTypes))
        misuse(source_file, line, "-Packing a value of unknown type.\n");
    if (type == ZantelValueType::text && text == nullptr)
        text = "";

    // What the value takes: its tag and its bytes, text and block included,
    // so that the room made is the room the caller fills.
    uint32_t name_bytes = name_length(name);
    uint64_t value_bytes = type == ZantelValueType::text    ? strlen(text) + 1
                           : type == ZantelValueType::block ? integer_value
                                                            : kTypes[id].bytes;
    uint64_t tag_bytes = stream->debug ? kTagHeader + name_bytes + 1 : 0;
    uint64_t need = stream->write_length + tag_bytes + value_bytes;
    // A UDP stream is one datagram: a receiver takes no more than
    // ZANTEL_PACKET_SIZE bytes of it, however large the buffer has grown.
    if (stream->kind == ZantelStreamType::udp && need > ZANTEL_PACKET_SIZE)
        misuse(source_file, line,
               "-Adding more data then can fit in a single UDP packet without calling send\n");
    if (need + kRoomMargin > 0xFFFFFFFFull - kGrowStep)
        misuse(source_file, line, "-Packing more than a stream can hold.\n");
    if (need > stream->write_size - kRoomMargin) {
        if (!zantel_stream_buffer_flush(stream))
            return false;
        need = stream->write_length + tag_bytes + value_bytes;
        if (need > stream->write_size)
            write_grow(stream, static_cast<uint32_t>((need + kRoomMargin + kGrowStep - 1) / kGrowStep * kGrowStep));
    }

    if (stream->debug) {
        uint8_t header[kTagHeader] = {static_cast<uint8_t>(id), 0, 0, 0, 1};
        put_bytes(stream, header, kTagHeader);
        put_bytes(stream, name, name_bytes);
        put_bytes(stream, "", 1);
    }
    if (stream->log != nullptr) {
        if (type == ZantelValueType::block)
            fprintf(stream->log, "%s %s length %u\n", kTypes[id].name, name, integer_value);
        else if (type == ZantelValueType::text)
            fprintf(stream->log, "%s %s = %s\n", "Z_TYPE_RAW", name, text);
        else if (type == ZantelValueType::real32 || type == ZantelValueType::real64)
            fprintf(stream->log, "%s %s = %f\n", kTypes[id].name, name, real_value);
        else
            fprintf(stream->log, "%s %s = %i\n", kTypes[id].name, name, static_cast<int>(integer_value));
    }
    return true;
}

bool zantel_unpack_begin(ZantelStream* stream, ZantelValueType type, const char* name, const char* source_file,
                         uint32_t line)
{
    if (!stream->debug)
        return true;
    if (name == nullptr)
        name = "";
    if (stream->raw_reading)
        misuse(source_file, line, "-Reading non raw data from a raw stream that have not been completed.\n");
    uint32_t at = stream->read_position;
    if (uint64_t(at) + kTagHeader > stream->read_length) {
        report_missing(stream, source_file, line, uint64_t(at) + kTagHeader);
        return false;
    }
    const uint8_t* tag = stream->read_buffer + at;
    uint8_t read_type = tag[0];
    uint32_t count = static_cast<uint32_t>(get_number(tag + 1, 4));

    // The name ends within the bytes that arrived and within 31 characters;
    // one that runs on is not a name at all.
    uint64_t name_start = uint64_t(at) + kTagHeader;
    char read_name[ZANTEL_NAME_MAX + 1] = {};
    uint32_t n = 0;
    bool ended = false;
    while (n <= ZANTEL_NAME_MAX && name_start + n < stream->read_length) {
        uint8_t c = stream->read_buffer[name_start + n];
        if (c == 0) {
            ended = true;
            break;
        }
        if (n < ZANTEL_NAME_MAX)
            read_name[n] = printable(c);
        n++;
    }
    if (!ended && n <= ZANTEL_NAME_MAX) {
        report_missing(stream, source_file, line, name_start + n + 1);
        return false;
    }
    bool same_name = ended && n == name_length(name) && memcmp(stream->read_buffer + name_start, name, n) == 0;
    if (!same_name || read_type != static_cast<uint8_t>(type)) {
        report_mismatch(stream, source_file, line, read_type, read_name, type, name);
        return peer_fault(stream);
    }
    if (count != 1) {
        printf("ZANTEL read error on line %u in file: %s\n", line, source_file);
        for (uint32_t i = 0; i < 22 && at + i < stream->read_length; i++)
            printf(" %u ", stream->read_buffer[at + i]);
        printf("\n");
        printf("-Reading %s with a vector length of %u %u\n", name, count, at);
        printf("-Expecting a length of %u\n", 1u);
        return peer_fault(stream);
    }
    stream->read_position = static_cast<uint32_t>(name_start + n + 1);
    return true;
}

bool zantel_pack_uint8(ZantelStream* s, const char* name, uint8_t v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::uint8, name, v, site);
}
bool zantel_pack_int8(ZantelStream* s, const char* name, int8_t v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::int8, name, v, site);
}
bool zantel_pack_uint16(ZantelStream* s, const char* name, uint16_t v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::uint16, name, v, site);
}
bool zantel_pack_int16(ZantelStream* s, const char* name, int16_t v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::int16, name, v, site);
}
bool zantel_pack_uint32(ZantelStream* s, const char* name, uint32_t v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::uint32, name, v, site);
}
bool zantel_pack_int32(ZantelStream* s, const char* name, int32_t v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::int32, name, v, site);
}
bool zantel_pack_uint64(ZantelStream* s, const char* name, uint64_t v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::uint64, name, v, site);
}
bool zantel_pack_int64(ZantelStream* s, const char* name, int64_t v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::int64, name, v, site);
}
bool zantel_pack_real32(ZantelStream* s, const char* name, float v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::real32, name, v, site);
}
bool zantel_pack_real64(ZantelStream* s, const char* name, double v, ZantelSite site)
{
    return pack_number(s, ZantelValueType::real64, name, v, site);
}

bool zantel_pack_text(ZantelStream* s, const char* name, const char* text, ZantelSite site)
{
    if (text == nullptr)
        text = "";
    if (!zantel_pack_begin(s, ZantelValueType::text, name, site.file, site.line, 0, 0.0, text))
        return false;
    put_bytes(s, text, static_cast<uint32_t>(strlen(text) + 1));
    return true;
}

bool zantel_pack_block(ZantelStream* s, const char* name, const uint8_t* bytes, uint32_t length, ZantelSite site)
{
    if (!zantel_pack_begin(s, ZantelValueType::block, name, site.file, site.line, length, 0.0, nullptr))
        return false;
    put_bytes(s, bytes, length);
    return true;
}

bool zantel_unpack_uint8(ZantelStream* s, const char* name, uint8_t* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::uint8, name, out, site);
}
bool zantel_unpack_int8(ZantelStream* s, const char* name, int8_t* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::int8, name, out, site);
}
bool zantel_unpack_uint16(ZantelStream* s, const char* name, uint16_t* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::uint16, name, out, site);
}
bool zantel_unpack_int16(ZantelStream* s, const char* name, int16_t* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::int16, name, out, site);
}
bool zantel_unpack_uint32(ZantelStream* s, const char* name, uint32_t* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::uint32, name, out, site);
}
bool zantel_unpack_int32(ZantelStream* s, const char* name, int32_t* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::int32, name, out, site);
}
bool zantel_unpack_uint64(ZantelStream* s, const char* name, uint64_t* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::uint64, name, out, site);
}
bool zantel_unpack_int64(ZantelStream* s, const char* name, int64_t* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::int64, name, out, site);
}
bool zantel_unpack_real32(ZantelStream* s, const char* name, float* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::real32, name, out, site);
}
bool zantel_unpack_real64(ZantelStream* s, const char* name, double* out, ZantelSite site)
{
    return unpack_number(s, ZantelValueType::real64, name, out, site);
}

bool zantel_unpack_text(ZantelStream* s, const char* name, char* out, uint32_t capacity, ZantelSite site)
{
    uint32_t start = s->read_position;
    if (capacity == 0 || !zantel_unpack_begin(s, ZantelValueType::text, name, site.file, site.line))
        return false;
    const uint8_t* text = s->read_buffer + s->read_position;
    uint32_t available = s->read_length - s->read_position;
    uint32_t limit = available < capacity ? available : capacity;
    const void* end = memchr(text, 0, limit);
    if (end != nullptr) {
        uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - text);
        memcpy(out, text, length + 1);
        s->read_position += length + 1;
        return true;
    }
    if (available < capacity) {
        report_missing(s, site.file, site.line, uint64_t(s->read_position) + available + 1);
        s->read_position = start;
        return false;
    }
    s->read_position = start;
    printf("ZANTEL read error on line %u in file: %s\n", site.line, site.file);
    printf("-Reading %s -> a text longer than %u bytes\n", name != nullptr ? name : "", capacity - 1);
    return peer_fault(s);
}

bool zantel_unpack_block(ZantelStream* s, const char* name, uint8_t* out, uint32_t length, ZantelSite site)
{
    uint32_t start = s->read_position;
    if (!zantel_unpack_begin(s, ZantelValueType::block, name, site.file, site.line))
        return false;
    if (uint64_t(s->read_position) + length > s->read_length) {
        report_missing(s, site.file, site.line, uint64_t(s->read_position) + length);
        s->read_position = start;
        return false;
    }
    memcpy(out, s->read_buffer + s->read_position, length);
    s->read_position += length;
    return true;
}
