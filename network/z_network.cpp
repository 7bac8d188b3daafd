// The network side of Zantel: UDP sockets, "host:port" resolution, the
// adapter list and the NAT port-mapping client.
//
// Adapters are the interfaces with an IPv4 address (getifaddrs); an adapter's
// gateway is the first default route through it in /proc/net/route, so the
// list always describes the network namespace the process runs in.
//
// The port-mapping client keeps a table of ports. A port whose countdown runs
// out is asked for, with a lifetime of 60 seconds, from every private gateway
// on UDP port 5351: by one PCP MAP request (RFC 6887), or, once a gateway has
// said it does not speak PCP, by NAT-PMP's external-address and mapping
// requests (RFC 6886). The countdown then waits 10 seconds for an answer; a
// granted mapping waits until 5 seconds before its lifetime ends. Each call
// handles at most one reply, and only one that comes from port 5351 of a
// gateway in the list; a PCP grant must also carry this process's nonce.
//
//   PCP MAP request, 60 bytes, big-endian:
//   0 version 2 | 1 opcode 1 | 2 reserved u16 | 4 lifetime u32
//   8 client address, IPv4-mapped (10 x 0, 2 x 0xFF, 4 bytes)
//   24 nonce (12) | 36 protocol (17 UDP, 6 TCP) | 37 reserved (3)
//   40 internal port | 42 suggested external port | 44 suggested address (16)
#include "network/z_zantel.h"

#include "base/c_base.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint16_t kGatewayPort = 5351;
constexpr uint8_t kProtocolNatPmp = 0;
constexpr uint8_t kProtocolPcp = 2;
constexpr uint32_t kLifetimeAsked = 60;
constexpr double kRetrySeconds = 10.0;
constexpr double kRenewBefore = 5.0;
constexpr uint32_t kMappingStep = 8;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kSocketBuffer = 0x100000;
constexpr uint32_t kRouteTextMax = 1u << 20;
constexpr uint32_t kHostMax = 255;

ZantelAdapter* g_adapters = nullptr;
uint32_t g_adapter_count = 0;

ZantelPortMapping* g_mappings = nullptr;
uint32_t g_mapping_count = 0;
uint32_t g_mapping_size = 0;
ZantelStream* g_client = nullptr;
uint8_t g_protocol = kProtocolPcp;
timespec g_last_update = {};

uint8_t g_nonce[12];
bool g_nonce_made = false;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A gateway a request may go to: a private address that is not this machine.
bool gateway_qualifies(uint32_t gateway)
{
    return gateway != 0 && gateway != kLoopback && zantel_address_is_local(gateway);
}

// The whole text of the route table (at most 1 MiB), or null.
char* route_text_load()
{
    FILE* file = fopen("/proc/net/route", "r");
    if (file == nullptr)
        return nullptr;
    uint32_t size = 4096;
    uint32_t length = 0;
    char* text = static_cast<char*>(c_mem_malloc(size, __FILE__, __LINE__));
    for (;;) {
        if (length + 1 == size) {
            if (size >= kRouteTextMax)
                break;
            size *= 2;
            text = static_cast<char*>(c_mem_realloc(text, size, __FILE__, __LINE__));
        }
        size_t got = fread(text + length, 1, size - 1 - length, file);
        if (got == 0)
            break;
        length += static_cast<uint32_t>(got);
    }
    fclose(file);
    text[length] = 0;
    return text;
}

// The first IPv4 entry of its interface in the list.
bool first_ipv4(const ifaddrs* list, const ifaddrs* entry)
{
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
        return false;
    for (const ifaddrs* e = list; e != entry; e = e->ifa_next)
        if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == AF_INET && e->ifa_name != nullptr &&
            strcmp(e->ifa_name, entry->ifa_name) == 0)
            return false;
    return true;
}

uint32_t ipv4_of(const sockaddr* address)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

void nonce_make()
{
    if (g_nonce_made)
        return;
    uint32_t filled = 0;
    while (filled < sizeof(g_nonce)) {
        ssize_t got = getrandom(g_nonce + filled, sizeof(g_nonce) - filled, 0);
        if (got <= 0 && errno != EINTR)
            break;
        if (got > 0)
            filled += static_cast<uint32_t>(got);
    }
    if (filled < sizeof(g_nonce)) {
        // No system randomness: the clock and process id still differ
        // between processes (splitmix64 spreads them over the bytes).
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = static_cast<uint64_t>(now.tv_sec) * 1000000007ull ^ static_cast<uint64_t>(now.tv_nsec) ^
                     static_cast<uint64_t>(getpid()) << 40;
        for (uint32_t i = 0; i < sizeof(g_nonce); i++) {
            x += 0x9E3779B97F4A7C15ull;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            g_nonce[i] = static_cast<uint8_t>(z ^ (z >> 31));
        }
    }
    g_nonce_made = true;
}

// An IPv4 address in the 16-byte IPv4-mapped form.
void pack_mapped_address(ZantelStream* stream, uint32_t address)
{
    zantel_pack_uint32(stream, "IP", 0);
    zantel_pack_uint32(stream, "IP", 0);
    zantel_pack_uint32(stream, "IP", 0xFFFF);
    zantel_pack_uint32(stream, "IP", address);
}

void requests_send(const ZantelPortMapping* mapping, const ZantelAdapter* adapter)
{
    ZantelAddress to = {adapter->gateway, kGatewayPort};
    g_client->write_length = 0;
    if (g_protocol == kProtocolPcp) {
        zantel_pcp_map_request_pack(g_client, mapping, adapter->address);
        zantel_udp_stream_send(g_client, &to);
        return;
    }
    zantel_nat_pmp_address_request_pack(g_client);
    zantel_udp_stream_send(g_client, &to);
    zantel_nat_pmp_map_request_pack(g_client, mapping);
    zantel_udp_stream_send(g_client, &to);
}

void reply_apply(const ZantelPortMapReply& reply, ZantelAdapter* adapter)
{
    if (reply.version == 0) {
        // Result 1 or 5: this gateway does not know the version or opcode.
        if (reply.result == 1 || reply.result == 5) {
            g_protocol = kProtocolPcp;
            return;
        }
        if (reply.result != 0)
            return;
        if (reply.has_external_address)
            adapter->external_address = reply.external_address;
        if (reply.has_mapping) {
            ZantelPortMapping* mapping = zantel_port_mapping_find(reply.internal_port);
            if (mapping != nullptr && mapping->protocol + 128u == reply.opcode)
                mapping->countdown = reply.lifetime - kRenewBefore;
        }
        return;
    }
    if (reply.version != 2)
        return;
    switch (reply.result) {
    case 1: // unsupported version
    case 3: // not authorised
    case 4: // malformed request
    case 5: // unsupported opcode
    case 6: // unsupported option
    case 9: // address mismatch
        g_protocol = kProtocolNatPmp;
        return;
    default:
        break;
    }
    // A grant counts only with our own nonce: anything else answers
    // somebody else's request.
    nonce_make();
    if (reply.result != 0 || !reply.has_external_address || memcmp(reply.nonce, g_nonce, sizeof(g_nonce)) != 0)
        return;
    adapter->external_address = reply.external_address;
    if (reply.has_mapping) {
        ZantelPortMapping* mapping = zantel_port_mapping_find(reply.internal_port);
        if (mapping != nullptr)
            mapping->countdown = reply.lifetime - kRenewBefore;
    }
}

} // namespace

int zantel_socket_udp_create()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return s;
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(s);
        return -1;
    }
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
        int code = errno;
        fprintf(stderr, "Zantel: Failed to bind(), code %d (%s)\n", code, strerror(code));
        close(s);
        return -1;
    }
    int size = kSocketBuffer;
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
        fprintf(stderr, "Zantel: Couldn't set send buffer size of socket to %d\n", kSocketBuffer);
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
        fprintf(stderr, "Zantel: Couldn't set receive buffer size of socket to %d\n", kSocketBuffer);
    return s;
}

bool zantel_address_resolve(ZantelAddress* out, const char* host, uint16_t default_port)
{
    if (host == nullptr)
        return false;
    const char* colon = strchr(host, ':');
    size_t host_length = colon != nullptr ? static_cast<size_t>(colon - host) : strlen(host);
    uint32_t port = default_port;
    if (colon != nullptr) {
        // Digits only, at least one, nothing after them, at most 65535.
        const char* p = colon + 1;
        if (*p == 0)
            return false;
        port = 0;
        for (; *p != 0; p++) {
            if (*p < '0' || *p > '9')
                return false;
            port = port * 10 + static_cast<uint32_t>(*p - '0');
            if (port > 0xFFFF)
                return false;
        }
    }
    if (host_length == 0 || host_length > kHostMax)
        return false;
    char name[kHostMax + 1];
    memcpy(name, host, host_length);
    name[host_length] = 0;

    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    uint32_t address = ipv4_of(found->ai_addr);
    bool ipv4 = found->ai_addr != nullptr && found->ai_addr->sa_family == AF_INET;
    freeaddrinfo(found);
    if (!ipv4)
        return false;
    out->address = address;
    out->port = static_cast<uint16_t>(port);
    return true;
}

bool zantel_address_is_local(uint32_t address)
{
    return address == 0 || address == kLoopback || (address >> 24) == 10 ||
           (address & 0xFFF00000) == 0xAC100000 || (address & 0xFFFF0000) == 0xC0A80000;
}

uint32_t zantel_route_gateway(const char* route_text, const char* interface_name)
{
    if (route_text == nullptr || interface_name == nullptr)
        return 0;
    // Each line: Iface Destination Gateway Flags RefCnt Use Metric Mask ...,
    // addresses as the hexadecimal of their bytes in memory (network order).
    const char* line = route_text;
    while (*line != 0) {
        const char* end = strchr(line, '\n');
        size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
        char copy[256];
        size_t kept = length < sizeof(copy) - 1 ? length : sizeof(copy) - 1;
        memcpy(copy, line, kept);
        copy[kept] = 0;
        char name[IFNAMSIZ];
        unsigned destination = 0, gateway = 0, flags = 0, mask = 0;
        if (sscanf(copy, "%15s %8x %8x %4x %*s %*s %*s %8x", name, &destination, &gateway, &flags, &mask) == 5 &&
            strcmp(name, interface_name) == 0 && destination == 0 && mask == 0 && (flags & 0x3) == 0x3 &&
            gateway != 0)
            return ntohl(gateway);
        if (end == nullptr)
            break;
        line = end + 1;
    }
    return 0;
}

bool zantel_adapters_update()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    uint32_t count = 0;
    for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next)
        if (first_ipv4(list, e))
            count++;
    ZantelAdapter* adapters = nullptr;
    if (count != 0) {
        adapters = static_cast<ZantelAdapter*>(c_mem_malloc(uint64_t(count) * sizeof(ZantelAdapter), __FILE__, __LINE__));
        memset(adapters, 0, uint64_t(count) * sizeof(ZantelAdapter));
    }
    char* routes = route_text_load();
    uint32_t i = 0;
    for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
        if (!first_ipv4(list, e))
            continue;
        ZantelAdapter* a = &adapters[i++];
        snprintf(a->description, sizeof(a->description), "%s", e->ifa_name);
        for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
            if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_PACKET || p->ifa_name == nullptr ||
                strcmp(p->ifa_name, e->ifa_name) != 0)
                continue;
            const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
            memcpy(a->mac, link->sll_addr, link->sll_halen < 6 ? link->sll_halen : 6);
            break;
        }
        a->address = ipv4_of(e->ifa_addr);
        a->external_address = a->address;
        a->mask = ipv4_of(e->ifa_netmask);
        a->gateway = zantel_route_gateway(routes, e->ifa_name);
    }
    c_mem_free(routes, __FILE__, __LINE__);
    freeifaddrs(list);
    c_mem_free(g_adapters, __FILE__, __LINE__);
    g_adapters = adapters;
    g_adapter_count = count;
    return true;
}

const ZantelAdapter* zantel_adapters(uint32_t* count)
{
    *count = g_adapter_count;
    return g_adapters;
}

ZantelPortMapping* zantel_port_mapping_find(uint16_t port)
{
    for (uint32_t i = 0; i < g_mapping_count; i++)
        if (g_mappings[i].port == port)
            return &g_mappings[i];
    return nullptr;
}

ZantelStream* zantel_port_map_client() { return g_client; }

void zantel_pcp_nonce(uint8_t out[12])
{
    nonce_make();
    memcpy(out, g_nonce, sizeof(g_nonce));
}

bool zantel_port_map_reply_parse(const uint8_t* bytes, uint32_t length, ZantelPortMapReply* out)
{
    *out = {};
    if (length < 4)
        return false;
    out->version = bytes[0];
    out->opcode = bytes[1];
    out->result = be16(bytes + 2);
    if (out->version == 0) {
        // NAT-PMP: epoch u32 at 4, then the address, or the ports and lifetime.
        if (out->opcode == 128 && length >= 12) {
            out->has_external_address = true;
            out->external_address = be32(bytes + 8);
        }
        if ((out->opcode == 129 || out->opcode == 130) && length >= 16) {
            out->has_mapping = true;
            out->internal_port = be16(bytes + 8);
            out->external_port = be16(bytes + 10);
            out->lifetime = be32(bytes + 12);
        }
    } else if (out->version == 2 && length >= 60) {
        // PCP: lifetime at 4, epoch at 8, reserved to 24, then the MAP data.
        out->lifetime = be32(bytes + 4);
        memcpy(out->nonce, bytes + 24, sizeof(out->nonce));
        out->internal_port = be16(bytes + 40);
        out->external_port = be16(bytes + 42);
        out->has_external_address = true;
        out->external_address = be32(bytes + 56);
        out->has_mapping = out->opcode == 129;
    }
    return true;
}

void zantel_nat_pmp_address_request_pack(ZantelStream* stream)
{
    zantel_pack_uint8(stream, "version", 0);
    zantel_pack_uint8(stream, "Op", 0);
}

void zantel_nat_pmp_map_request_pack(ZantelStream* stream, const ZantelPortMapping* mapping)
{
    zantel_pack_uint8(stream, "version", 0);
    zantel_pack_uint8(stream, "TCP Protocol", mapping->protocol);
    zantel_pack_uint16(stream, "Reserved", 0);
    zantel_pack_uint16(stream, "Internal Port", mapping->port);
    zantel_pack_uint16(stream, "External Port", mapping->port);
    zantel_pack_uint32(stream, "time", kLifetimeAsked);
}

void zantel_pcp_map_request_pack(ZantelStream* stream, const ZantelPortMapping* mapping, uint32_t client_address)
{
    nonce_make();
    zantel_pack_uint8(stream, "version", 2);
    zantel_pack_uint8(stream, "MAP", 1);
    zantel_pack_uint16(stream, "Reserved", 0);
    zantel_pack_uint32(stream, "time", kLifetimeAsked);
    pack_mapped_address(stream, client_address);
    for (uint32_t i = 0; i < sizeof(g_nonce); i += 4)
        zantel_pack_uint32(stream, "random", be32(g_nonce + i));
    zantel_pack_uint8(stream, "protocol", mapping->protocol == 1 ? 17 : 6);
    for (uint32_t i = 0; i < 3; i++)
        zantel_pack_uint8(stream, "reserved", 0);
    zantel_pack_uint16(stream, "Internal Port", mapping->port);
    zantel_pack_uint16(stream, "External Port", mapping->port);
    pack_mapped_address(stream, 0);
}

void zantel_port_map_update(uint16_t port)
{
    if (g_client == nullptr) {
        g_client = zantel_udp_stream_create();
        if (g_client == nullptr)
            return;
        clock_gettime(CLOCK_MONOTONIC, &g_last_update);
    }
    if (port != 0) {
        if (zantel_port_mapping_find(port) == nullptr) {
            if (g_mapping_count == g_mapping_size) {
                g_mapping_size += kMappingStep;
                g_mappings = static_cast<ZantelPortMapping*>(c_mem_realloc(
                    g_mappings, uint64_t(g_mapping_size) * sizeof(ZantelPortMapping), __FILE__, __LINE__));
            }
            g_mappings[g_mapping_count++] = {port, 1, -1.0};
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed = static_cast<double>(now.tv_sec - g_last_update.tv_sec) +
                         static_cast<double>(now.tv_nsec - g_last_update.tv_nsec) * 1e-9;
        g_last_update = now;
        for (uint32_t m = 0; m < g_mapping_count; m++) {
            ZantelPortMapping* mapping = &g_mappings[m];
            mapping->countdown -= elapsed;
            if (mapping->countdown >= 0.0)
                continue;
            zantel_adapters_update();
            bool sent = false;
            for (uint32_t a = 0; a < g_adapter_count; a++) {
                if (!gateway_qualifies(g_adapters[a].gateway))
                    continue;
                requests_send(mapping, &g_adapters[a]);
                sent = true;
            }
            if (sent)
                mapping->countdown = kRetrySeconds;
        }
    }

    ZantelAddress from = {};
    uint32_t got = zantel_udp_stream_receive(g_client, &from);
    if (got < 4 || from.port != kGatewayPort)
        return;
    ZantelAdapter* adapter = nullptr;
    for (uint32_t a = 0; a < g_adapter_count && adapter == nullptr; a++)
        if (g_adapters[a].gateway != 0 && g_adapters[a].gateway == from.address)
            adapter = &g_adapters[a];
    if (adapter == nullptr)
        return;
    ZantelPortMapReply reply;
    if (zantel_port_map_reply_parse(g_client->read_buffer, got, &reply))
        reply_apply(reply, adapter);
}
