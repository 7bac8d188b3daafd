// Zantel, the packed-stream library: typed values as big-endian bytes over
// UDP datagrams, TCP connections, files and memory, with an optional debug mode
// in which every value carries its type and name; and its network side:
// non-blocking UDP sockets, "host:port" resolution, the adapter list, and a NAT
// port-mapping client (PCP, falling back to NAT-PMP) that keeps UDP ports open
// on the gateways of private networks.
//
// Whatever a peer sends can make a read fail and mark its stream dead, never
// end the process. Only misuse by the caller (a value in the middle of a raw
// block, more than one datagram's worth of data, a broken read mark) prints
// its message and ends the process with C_EXIT_FATAL.
#ifndef Z_ZANTEL_H
#define Z_ZANTEL_H

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Packed streams (z_main.cpp)

// An IPv4 address and port, both in host byte order.
struct ZantelAddress {
    uint32_t address;
    uint16_t port;
};

enum class ZantelStreamType : uint32_t {
    tcp_passive = 0, // a TCP stream that only receives
    tcp = 1,
    udp = 2,
    file_read = 3,
    file_write = 4,
    memory = 5, // one buffer for both sides
};

// Value ids, one byte on the wire. The logged names of text (10) and block
// (11) are "Z_TYPE_RAW" and "Z_TYPE_STRING".
enum class ZantelValueType : uint8_t {
    uint8 = 0,
    int8 = 1,
    uint16 = 2,
    int16 = 3,
    uint32 = 4,
    int32 = 5,
    uint64 = 6,
    int64 = 7,
    real32 = 8,
    real64 = 9,
    text = 10,  // zero-terminated text
    block = 11, // raw bytes of a length both sides know
};

// The largest datagram a UDP stream sends or receives.
constexpr uint32_t ZANTEL_PACKET_SIZE = 1500;
// Sent first by a peer that tags its values; switches the reader to debug mode.
constexpr char ZANTEL_DEBUG_MARKER[12] = {'T', 'e', 'M', 'b', 'R', 'a',
                                          'X', 'd', 'E', 'b', 'U', 'g'};
// A debug tag's name keeps at most this many characters.
constexpr uint32_t ZANTEL_NAME_MAX = 31;
constexpr uint32_t ZANTEL_NO_MARK = 0xFFFFFFFF;

struct ZantelStream {
    uint32_t address; // remote IPv4 address
    uint16_t port;    // for UDP: the port the NAT client keeps mapped (0 = none)
    int socket;       // -1 when there is none
    ZantelStreamType kind;
    uint8_t* read_buffer;
    uint32_t read_length;   // valid bytes
    uint32_t read_position; // next byte to read
    uint32_t read_size;     // capacity
    uint32_t raw_mark;      // start of an unfinished raw block, ZANTEL_NO_MARK when none
    bool raw_reading;
    uint8_t* write_buffer;
    uint32_t write_length; // bytes waiting
    uint32_t write_size;   // capacity
    bool raw_writing;
    FILE* file;            // file kinds; closed with the stream
    FILE* log;             // one text line per value written; the caller's
    const char* file_name; // shown in read reports; the caller's
    bool debug;
    bool no_marker; // filling never looks for ZANTEL_DEBUG_MARKER
    bool alive;     // false after a socket error other than would-block, or bad peer data
};

// Where a value is packed or read from, for the reports.
struct ZantelSite {
    const char* file;
    uint32_t line;
};
// As a default argument this names the caller's statement (a braced list:
// written as ZantelSite{...} GCC would name this header instead).
#define ZANTEL_CALLER {__builtin_FILE(), __builtin_LINE()}

// Streams start alive with empty buffers of ZANTEL_PACKET_SIZE bytes. Null
// when the socket cannot be made.
ZantelStream* zantel_udp_stream_create();
// Takes a connected TCP socket (made non-blocking here).
ZantelStream* zantel_tcp_stream_create(int socket);
// Takes the file, which the stream closes when freed.
ZantelStream* zantel_file_stream_create(FILE* file, bool writing);
ZantelStream* zantel_memory_stream_create();
// Closes the socket or file and releases the buffers; null does nothing.
void zantel_stream_free(ZantelStream* stream);
// Puts the debug marker in front of everything the stream sends and tags the
// values from here on. False when values are already waiting.
bool zantel_stream_debug_start(ZantelStream* stream);

// Sends the waiting bytes as one datagram; write_length becomes 0.
void zantel_udp_stream_send(ZantelStream* stream, const ZantelAddress* to);
// Receives one datagram of at most ZANTEL_PACKET_SIZE bytes and answers its
// length; 0 when nothing waited, the datagram was longer (it is dropped) or
// empty, or from is null. The last two run the NAT update for the stream's
// port when it is not 0.
uint32_t zantel_udp_stream_receive(ZantelStream* stream, ZantelAddress* from);

// Empties the write side (file: written; TCP: sent as far as the socket
// takes) and keeps at least 1024 bytes free. False when writing failed.
bool zantel_stream_buffer_flush(ZantelStream* stream);
// Drops what was read, then reads what the file or socket has; true when
// bytes arrived. A memory stream only catches up with its write side.
bool zantel_stream_buffer_fill(ZantelStream* stream);
// For a sending TCP stream: one send of the waiting bytes; the unsent rest
// stays. Answers the bytes sent.
uint32_t zantel_network_stream_send_force(ZantelStream* stream);
uint32_t zantel_stream_socket_send(ZantelStream* stream, const uint8_t* bytes, uint32_t length);
// Bytes received by every TCP stream so far.
uint64_t zantel_bytes_received();

// Makes room for one value (and its tag in debug mode) and writes the tag and
// the log line; the caller then appends the value: big-endian number bytes,
// the text and its zero (integer_value unused), or integer_value raw bytes.
// False when a flush failed, or for a block while a raw write is open.
bool zantel_pack_begin(ZantelStream* stream, ZantelValueType type, const char* name,
                       const char* source_file, uint32_t line, uint32_t integer_value,
                       double real_value, const char* text);
// In debug mode, checks and steps over the tag of the next value. A tag that
// has not fully arrived fails and leaves the stream as it was; a tag of
// another type or name, a count other than 1 or an overlong name prints a
// report, marks the stream dead and fails. Outside debug mode: true.
bool zantel_unpack_begin(ZantelStream* stream, ZantelValueType type, const char* name,
                         const char* source_file, uint32_t line);

// Whole values. A read fails and leaves the position where it was when the
// value has not fully arrived; otherwise the position moves past the value.
bool zantel_pack_uint8(ZantelStream* stream, const char* name, uint8_t value,
                       ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_int8(ZantelStream* stream, const char* name, int8_t value,
                      ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_uint16(ZantelStream* stream, const char* name, uint16_t value,
                        ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_int16(ZantelStream* stream, const char* name, int16_t value,
                       ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_uint32(ZantelStream* stream, const char* name, uint32_t value,
                        ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_int32(ZantelStream* stream, const char* name, int32_t value,
                       ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_uint64(ZantelStream* stream, const char* name, uint64_t value,
                        ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_int64(ZantelStream* stream, const char* name, int64_t value,
                       ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_real32(ZantelStream* stream, const char* name, float value,
                        ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_real64(ZantelStream* stream, const char* name, double value,
                        ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_text(ZantelStream* stream, const char* name, const char* text,
                      ZantelSite site = ZANTEL_CALLER);
bool zantel_pack_block(ZantelStream* stream, const char* name, const uint8_t* bytes,
                       uint32_t length, ZantelSite site = ZANTEL_CALLER);

bool zantel_unpack_uint8(ZantelStream* stream, const char* name, uint8_t* out,
                         ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_int8(ZantelStream* stream, const char* name, int8_t* out,
                        ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_uint16(ZantelStream* stream, const char* name, uint16_t* out,
                          ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_int16(ZantelStream* stream, const char* name, int16_t* out,
                         ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_uint32(ZantelStream* stream, const char* name, uint32_t* out,
                          ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_int32(ZantelStream* stream, const char* name, int32_t* out,
                         ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_uint64(ZantelStream* stream, const char* name, uint64_t* out,
                          ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_int64(ZantelStream* stream, const char* name, int64_t* out,
                         ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_real32(ZantelStream* stream, const char* name, float* out,
                          ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_real64(ZantelStream* stream, const char* name, double* out,
                          ZantelSite site = ZANTEL_CALLER);
// A text that does not end within capacity bytes (its zero included) is bad
// peer data: the stream is marked dead.
bool zantel_unpack_text(ZantelStream* stream, const char* name, char* out, uint32_t capacity,
                        ZantelSite site = ZANTEL_CALLER);
bool zantel_unpack_block(ZantelStream* stream, const char* name, uint8_t* out, uint32_t length,
                         ZantelSite site = ZANTEL_CALLER);

// ---------------------------------------------------------------------------
// Sockets, addresses, adapters and NAT port mapping (z_network.cpp)

// A non-blocking IPv4 UDP socket bound to 0.0.0.0, port 0, asking for 1 MiB
// buffers; -1 on failure.
int zantel_socket_udp_create();
// "host" or "host:port" (one decimal number up to 65535, nothing after it).
// out is written only on success.
bool zantel_address_resolve(ZantelAddress* out, const char* host, uint16_t default_port);
// 0, 127.0.0.1 and the private ranges 10/8, 172.16/12, 192.168/16.
bool zantel_address_is_local(uint32_t address);

struct ZantelAdapter {
    char description[64]; // the interface name
    uint8_t mac[6];
    uint32_t mask;
    uint32_t address;
    uint32_t external_address; // the address a gateway reports for us
    uint32_t gateway;          // 0 when the interface has no default route
};

// Rebuilds the adapter list: one entry per interface with an IPv4 address,
// its gateway from the default routes of the route table. False, with the old
// list kept, when the system cannot list its interfaces.
bool zantel_adapters_update();
const ZantelAdapter* zantel_adapters(uint32_t* count);
// The gateway of the first default route through the interface in the text of
// a route table (the format of /proc/net/route); 0 when there is none.
uint32_t zantel_route_gateway(const char* route_text, const char* interface_name);

struct ZantelPortMapping {
    uint16_t port;
    uint8_t protocol; // 1 UDP, 2 TCP
    double countdown; // seconds until the next request
};

// Adds the port to the table (when it is not 0 and not there yet), sends the
// requests that are due to every private gateway (UDP port 5351), and handles
// at most one reply. Never waits. Call it regularly.
void zantel_port_map_update(uint16_t port);
// The table's entry for a port, or null.
ZantelPortMapping* zantel_port_mapping_find(uint16_t port);
// The stream the mapping client sends and receives on; null before first use.
ZantelStream* zantel_port_map_client();
// The 12-byte mapping nonce of this process, the same in every PCP request.
void zantel_pcp_nonce(uint8_t out[12]);

// A gateway's answer. version, opcode and result always; the rest as far as
// the reply holds them.
struct ZantelPortMapReply {
    uint8_t version; // 0 NAT-PMP, 2 PCP
    uint8_t opcode;
    uint16_t result; // PCP: the reserved byte and the result byte
    bool has_external_address;
    uint32_t external_address;
    bool has_mapping;
    uint16_t internal_port;
    uint16_t external_port;
    uint32_t lifetime;
    uint8_t nonce[12]; // PCP only
};
// False when fewer than 4 bytes came.
bool zantel_port_map_reply_parse(const uint8_t* bytes, uint32_t length, ZantelPortMapReply* out);
// The requests, packed into the stream (which must have nothing waiting), one
// datagram each: NAT-PMP's external-address request (2 bytes) or mapping
// request (12), or PCP's MAP request (60) for the client address.
void zantel_nat_pmp_address_request_pack(ZantelStream* stream);
void zantel_nat_pmp_map_request_pack(ZantelStream* stream, const ZantelPortMapping* mapping);
void zantel_pcp_map_request_pack(ZantelStream* stream, const ZantelPortMapping* mapping,
                                 uint32_t client_address);

#endif
