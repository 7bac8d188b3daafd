// Addresses, the route table, the NAT port-mapping requests and replies, and
// the mapping client against a fake gateway.
//
// Only numeric addresses are resolved (no name ever reaches a resolver), and
// the mapping client runs only inside a pair of network namespaces that the
// test makes itself:
//
//   namespace <pid>-c                 namespace <pid>-g
//   zv0 192.168.77.2/24  <-- veth -->  zv1 192.168.77.1/24 (gateway, port 5351)
//   default via 192.168.77.1               192.168.77.3/24 (not a gateway)
//
// The client's namespace holds nothing but that link, so its route table
// names the fake gateway and nothing else; the test checks this before the
// first request. Where namespaces cannot be made the test skips.
#include "network/z_zantel.h"

#include "base/c_base.h"

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

std::string hex(const Bytes& bytes)
{
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

// Started with ZANTEL_TEST_PRINT_NONCE set, this program prints its mapping
// nonce and ends before any test runs.
const bool g_nonce_printed = [] {
    if (getenv("ZANTEL_TEST_PRINT_NONCE") == nullptr)
        return false;
    uint8_t n[12];
    zantel_pcp_nonce(n);
    fputs(hex(Bytes(n, n + 12)).c_str(), stdout);
    fflush(stdout);
    _exit(0);
}();

int run(const std::vector<std::string>& args, std::string* output);

TEST(ZantelAddress, IsLocal)
{
    struct Case {
        uint32_t address;
        bool local;
    };
    const Case cases[] = {
        {0, true},
        {ip(127, 0, 0, 1), true},
        {ip(127, 0, 0, 2), false},
        {ip(10, 0, 0, 1), true},
        {ip(10, 255, 255, 255), true},
        {ip(9, 255, 255, 255), false},
        {ip(11, 0, 0, 0), false},
        {ip(172, 15, 255, 255), false},
        {ip(172, 16, 0, 0), true},
        {ip(172, 31, 255, 255), true},
        {ip(172, 32, 0, 1), false},
        {ip(192, 167, 255, 255), false},
        {ip(192, 168, 0, 7), true},
        {ip(192, 168, 1, 1), true},
        {ip(192, 169, 0, 1), false},
        {ip(8, 8, 8, 8), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zantel_address_is_local(c.address), c.local) << std::hex << c.address;
}

// Numeric hosts only: nothing here asks a name server.
TEST(ZantelAddress, Resolve)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, ip(127, 0, 0, 1), 8080},
        {"10.1.2.3", true, ip(10, 1, 2, 3), 4000},
        {"127.0.0.1:0", true, ip(127, 0, 0, 1), 0},
        {"127.0.0.1:00080", true, ip(127, 0, 0, 1), 80},
        {"127.0.0.1:65535", true, ip(127, 0, 0, 1), 65535},
        {"127.0.0.1:65536", false, 0, 0},
        {"127.0.0.1:70000", false, 0, 0},
        {"h:70000", false, 0, 0},
        {"127.0.0.1:99999999999999999999", false, 0, 0},
        {"127.0.0.1:80x", false, 0, 0},
        {"127.0.0.1:80 ", false, 0, 0},
        {"127.0.0.1: 80", false, 0, 0},
        {"127.0.0.1:+80", false, 0, 0},
        {"127.0.0.1:-1", false, 0, 0},
        {"127.0.0.1:", false, 0, 0},
        {"10.1.2.3:1:2", false, 0, 0},
        {":80", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZantelAddress out = {1, 1};
        EXPECT_EQ(zantel_address_resolve(&out, c.text, 4000), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.address, c.address);
            EXPECT_EQ(out.port, c.port);
        } else {
            EXPECT_EQ(out.address, 1u);
            EXPECT_EQ(out.port, 1);
        }
    }
    ZantelAddress out = {};
    EXPECT_FALSE(zantel_address_resolve(&out, nullptr, 1));
}

std::string hex_of(uint32_t address)
{
    char text[16];
    snprintf(text, sizeof(text), "%08X", htonl(address));
    return text;
}

TEST(ZantelAdapters, RouteGateway)
{
    std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t" + hex_of(ip(192, 168, 1, 0)) + "\t00000000\t0001\t0\t0\t0\t" + hex_of(ip(255, 255, 255, 0)) +
        "\t0\t0\t0\n"
        // not up
        "eth1\t00000000\t" + hex_of(ip(10, 0, 0, 9)) + "\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth1\t00000000\t" + hex_of(ip(10, 0, 0, 1)) + "\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t" + hex_of(ip(192, 168, 1, 1)) + "\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t" + hex_of(ip(192, 168, 1, 254)) + "\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
        // a route to a network, not a default route
        "wlan0\t" + hex_of(ip(172, 16, 0, 0)) + "\t" + hex_of(ip(172, 16, 0, 1)) + "\t0003\t0\t0\t0\t" +
        hex_of(ip(255, 240, 0, 0)) + "\t0\t0\t0\n" +
        std::string(600, 'x') + "\n"
        "eth0 garbage\n"
        "eth2\t00000000\t" + hex_of(ip(192, 168, 9, 1)) + "\t0003"; // no line break at the end
    EXPECT_EQ(zantel_route_gateway(table.c_str(), "eth0"), ip(192, 168, 1, 1));
    EXPECT_EQ(zantel_route_gateway(table.c_str(), "eth1"), ip(10, 0, 0, 1));
    EXPECT_EQ(zantel_route_gateway(table.c_str(), "wlan0"), 0u);
    EXPECT_EQ(zantel_route_gateway(table.c_str(), "eth2"), 0u); // the line stops before its mask
    EXPECT_EQ(zantel_route_gateway(table.c_str(), "eth"), 0u);
    EXPECT_EQ(zantel_route_gateway("", "eth0"), 0u);
    EXPECT_EQ(zantel_route_gateway(nullptr, "eth0"), 0u);
}

// Listing this machine's interfaces sends nothing.
TEST(ZantelAdapters, ListsLoopback)
{
    ASSERT_TRUE(zantel_adapters_update());
    uint32_t count = 0;
    const ZantelAdapter* adapters = zantel_adapters(&count);
    for (uint32_t i = 0; i < count; i++) {
        if (adapters[i].address != ip(127, 0, 0, 1))
            continue;
        EXPECT_EQ(adapters[i].mask, ip(255, 0, 0, 0));
        EXPECT_EQ(adapters[i].external_address, adapters[i].address);
        EXPECT_EQ(adapters[i].gateway, 0u);
        EXPECT_STREQ(adapters[i].description, "lo");
        return;
    }
    GTEST_SKIP() << "no interface holds 127.0.0.1 here";
}

TEST(ZantelSocket, UdpIsNonBlockingAndBound)
{
    int s = zantel_socket_udp_create();
    ASSERT_GE(s, 0);
    EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    sockaddr_in at = {};
    socklen_t size = sizeof(at);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&at), &size), 0);
    EXPECT_EQ(at.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_NE(at.sin_port, 0);
    char byte;
    EXPECT_EQ(recv(s, &byte, 1, 0), -1); // would block instead of waiting
    close(s);
}

Bytes be(uint64_t value, int bytes)
{
    Bytes out;
    for (int i = bytes - 1; i >= 0; i--)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes nonce()
{
    uint8_t n[12];
    zantel_pcp_nonce(n);
    return Bytes(n, n + 12);
}

Bytes mapped(uint32_t address) { return Bytes(10, 0) + Bytes{0xFF, 0xFF} + be(address, 4); }

// What a gateway answers to a PCP MAP request.
Bytes pcp_reply(uint8_t result, uint32_t lifetime, const Bytes& reply_nonce, uint16_t port, uint32_t external,
                uint8_t opcode = 129)
{
    return Bytes{2, opcode, 0, result} + be(lifetime, 4) + be(1234, 4) + Bytes(12, 0) + reply_nonce +
           Bytes{17, 0, 0, 0} + be(port, 2) + be(port, 2) + mapped(external);
}

Bytes pcp_request(uint16_t port, uint32_t client, uint8_t protocol)
{
    return Bytes{2, 1, 0, 0} + be(60, 4) + mapped(client) + nonce() + Bytes{protocol, 0, 0, 0} + be(port, 2) +
           be(port, 2) + mapped(0);
}

Bytes nat_pmp_map_request(uint16_t port, uint8_t protocol)
{
    return Bytes{0, protocol, 0, 0} + be(port, 2) + be(port, 2) + be(60, 4);
}

Bytes written(const ZantelStream* s) { return Bytes(s->write_buffer, s->write_buffer + s->write_length); }

TEST(ZantelPortMap, Requests)
{
    ZantelStream* s = zantel_memory_stream_create();
    zantel_nat_pmp_address_request_pack(s);
    EXPECT_EQ(written(s), (Bytes{0, 0}));
    s->write_length = 0;
    for (uint8_t protocol : {1, 2}) {
        ZantelPortMapping m = {40000, protocol, -1.0};
        zantel_nat_pmp_map_request_pack(s, &m);
        EXPECT_EQ(written(s), nat_pmp_map_request(40000, protocol));
        s->write_length = 0;
        zantel_pcp_map_request_pack(s, &m, ip(192, 168, 77, 2));
        EXPECT_EQ(s->write_length, 60u);
        EXPECT_EQ(written(s), pcp_request(40000, ip(192, 168, 77, 2), protocol == 1 ? 17 : 6));
        s->write_length = 0;
    }

    // A peer in debug mode sees the values named.
    s->debug = true;
    zantel_nat_pmp_address_request_pack(s);
    uint8_t v = 9;
    EXPECT_TRUE(zantel_unpack_uint8(s, "version", &v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(zantel_unpack_uint8(s, "Op", &v));
    zantel_stream_free(s);
}

// The nonce stays the same within a process and differs between processes:
// this test program started again prints its own.
TEST(ZantelPortMap, NonceIsRandomPerProcess)
{
    Bytes mine = nonce();
    EXPECT_EQ(nonce(), mine);
    EXPECT_NE(mine, Bytes(12, 0));
    std::string texts[2];
    setenv("ZANTEL_TEST_PRINT_NONCE", "1", 1);
    for (std::string& text : texts)
        EXPECT_EQ(run({"/proc/self/exe"}, &text), 0) << text;
    unsetenv("ZANTEL_TEST_PRINT_NONCE");
    EXPECT_EQ(texts[0].size(), 24u) << texts[0];
    EXPECT_NE(texts[0], texts[1]);
    EXPECT_NE(texts[0], hex(mine));
}

TEST(ZantelPortMap, ReplyParse)
{
    ZantelPortMapReply r;
    EXPECT_FALSE(zantel_port_map_reply_parse(Bytes{0, 128, 0}.data(), 3, &r));

    Bytes address = Bytes{0, 128, 0, 0} + be(77, 4) + be(ip(203, 0, 113, 7), 4);
    ASSERT_TRUE(zantel_port_map_reply_parse(address.data(), 12, &r));
    EXPECT_TRUE(r.has_external_address);
    EXPECT_EQ(r.external_address, ip(203, 0, 113, 7));
    ASSERT_TRUE(zantel_port_map_reply_parse(address.data(), 11, &r));
    EXPECT_FALSE(r.has_external_address);

    Bytes map = Bytes{0, 130, 0, 3} + be(77, 4) + be(40000, 2) + be(40001, 2) + be(7200, 4);
    ASSERT_TRUE(zantel_port_map_reply_parse(map.data(), 16, &r));
    EXPECT_EQ(r.version, 0);
    EXPECT_EQ(r.opcode, 130);
    EXPECT_EQ(r.result, 3);
    EXPECT_TRUE(r.has_mapping);
    EXPECT_EQ(r.internal_port, 40000);
    EXPECT_EQ(r.external_port, 40001);
    EXPECT_EQ(r.lifetime, 7200u);
    ASSERT_TRUE(zantel_port_map_reply_parse(map.data(), 15, &r));
    EXPECT_FALSE(r.has_mapping);

    Bytes n = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes pcp = pcp_reply(0, 7200, n, 40000, ip(198, 51, 100, 9));
    ASSERT_EQ(pcp.size(), 60u);
    ASSERT_TRUE(zantel_port_map_reply_parse(pcp.data(), 60, &r));
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.lifetime, 7200u);
    EXPECT_EQ(Bytes(r.nonce, r.nonce + 12), n);
    EXPECT_EQ(r.internal_port, 40000);
    EXPECT_EQ(r.external_address, ip(198, 51, 100, 9));
    EXPECT_TRUE(r.has_mapping);
    ASSERT_TRUE(zantel_port_map_reply_parse(pcp.data(), 59, &r));
    EXPECT_FALSE(r.has_external_address);
    EXPECT_FALSE(r.has_mapping);
}

// ---------------------------------------------------------------------------
// The mapping client against a fake gateway in namespaces made here.

// Runs a program (no shell) and answers its exit status, -1 when it could
// not run; its output goes to *output.
int run(const std::vector<std::string>& args, std::string* output)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    output->clear();
    if (started != 0) {
        close(fds[0]);
        *output = args[0] + ": " + strerror(started);
        return -1;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0 && output->size() < 65536)
        output->append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ino_t namespace_inode(const char* path)
{
    struct stat st = {};
    return stat(path, &st) == 0 ? st.st_ino : 0;
}

// A UDP socket of the fake gateway, bound in the current namespace.
int gateway_socket(uint32_t address, uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    at.sin_port = htons(port);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// How long a datagram that was sent may take to be readable: it is there at
// once, so this only turns a hang into a failure. (Checks that nothing came
// wait 100 ms: a datagram sent by mistake would be there by then.)
constexpr int kArrives = 60000;

// Whether something waits to be read within ms.
bool readable(int socket, int ms)
{
    pollfd p = {socket, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

struct Datagram {
    Bytes bytes;
    uint32_t from;
    uint16_t port;
};

class ZantelNatTest : public testing::Test {
protected:
    static constexpr uint32_t kClient = ip(192, 168, 77, 2);
    static constexpr uint32_t kGateway = ip(192, 168, 77, 1);
    static constexpr uint32_t kStranger = ip(192, 168, 77, 3);

    void SetUp() override
    {
        // Namespaces left by a test process that died on the way.
        if (DIR* dir = opendir("/run/netns")) {
            std::vector<std::string> stale;
            while (dirent* e = readdir(dir)) {
                int pid = 0;
                char side = 0;
                if (sscanf(e->d_name, "zantel-%d-%c", &pid, &side) == 2 && pid > 0 && kill(pid, 0) != 0 &&
                    errno == ESRCH)
                    stale.push_back(e->d_name);
            }
            closedir(dir);
            std::string ignored;
            for (const std::string& name : stale)
                run({"ip", "netns", "del", name}, &ignored);
        }

        std::string prefix = "zantel-" + std::to_string(getpid());
        client_ns_ = prefix + "-c";
        gateway_ns_ = prefix + "-g";
        home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home_, 0);
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", client_ns_},
            {"ip", "netns", "add", gateway_ns_},
            {"ip", "-n", client_ns_, "link", "add", "zv0", "type", "veth", "peer", "name", "zv1", "netns",
             gateway_ns_},
            {"ip", "-n", client_ns_, "addr", "add", "192.168.77.2/24", "dev", "zv0"},
            {"ip", "-n", gateway_ns_, "addr", "add", "192.168.77.1/24", "dev", "zv1"},
            {"ip", "-n", gateway_ns_, "addr", "add", "192.168.77.3/24", "dev", "zv1"},
            {"ip", "-n", client_ns_, "link", "set", "zv0", "up"},
            {"ip", "-n", gateway_ns_, "link", "set", "zv1", "up"},
            {"ip", "-n", client_ns_, "route", "add", "default", "via", "192.168.77.1"},
        };
        for (const std::vector<std::string>& step : steps) {
            std::string output;
            if (run(step, &output) != 0)
                GTEST_SKIP() << "cannot make the test's network namespaces (" << step[3] << "): " << output;
            if (step[2] == "add" && step[1] == "netns")
                made_.push_back(step[3]);
        }
        int client_fd = open(("/run/netns/" + client_ns_).c_str(), O_RDONLY | O_CLOEXEC);
        int gateway_fd = open(("/run/netns/" + gateway_ns_).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(client_fd, 0);
        ASSERT_GE(gateway_fd, 0);
        // Sockets stay in the namespace they were made in.
        switched_ = true;
        ASSERT_EQ(setns(gateway_fd, CLONE_NEWNET), 0) << strerror(errno);
        gateway_ = gateway_socket(kGateway, 5351);
        stranger_ = gateway_socket(kStranger, 5351);
        side_port_ = gateway_socket(kGateway, 5350);
        ASSERT_EQ(setns(client_fd, CLONE_NEWNET), 0) << strerror(errno);
        close(client_fd);
        close(gateway_fd);
        ASSERT_GE(gateway_, 0);
        ASSERT_GE(stranger_, 0);
        ASSERT_GE(side_port_, 0);
    }

    void TearDown() override
    {
        if (switched_) {
            EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
        }
        if (home_ >= 0)
            close(home_);
        for (int s : {gateway_, stranger_, side_port_})
            if (s >= 0)
                close(s);
        std::string ignored;
        for (const std::string& name : made_)
            run({"ip", "netns", "del", name}, &ignored);
    }

    // Before anything is sent: this process is in the client's namespace,
    // whose route table and adapter list know only the fake gateway.
    void check_isolated()
    {
        ASSERT_NE(namespace_inode("/proc/self/ns/net"), 0u);
        ASSERT_NE(namespace_inode("/proc/self/ns/net"), namespace_inode("/proc/1/ns/net"));
        FILE* f = fopen("/proc/net/route", "r");
        ASSERT_NE(f, nullptr);
        char text[8192] = {};
        fread(text, 1, sizeof(text) - 1, f);
        fclose(f);
        EXPECT_EQ(zantel_route_gateway(text, "zv0"), kGateway);
        int lines = 0;
        for (const char* p = text; *p != 0; p++)
            lines += *p == '\n';
        ASSERT_EQ(lines, 3) << text; // header, the link's network, the default route
        ASSERT_TRUE(zantel_adapters_update());
        uint32_t count = 0;
        const ZantelAdapter* adapters = zantel_adapters(&count);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(adapters[0].address, kClient);
        ASSERT_EQ(adapters[0].gateway, kGateway);
        // The client's socket is made on first use, so inside this namespace.
        ASSERT_EQ(zantel_port_map_client(), nullptr);
    }

    // Waits for one datagram at the gateway. It crosses the namespaces'
    // link at once; the minute's limit only turns a hang into a failure.
    Datagram receive(int socket)
    {
        Datagram d = {};
        if (!readable(socket, kArrives))
            return d;
        uint8_t buffer[2048];
        sockaddr_in from = {};
        socklen_t size = sizeof(from);
        ssize_t got = recvfrom(socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got > 0)
            d.bytes.assign(buffer, buffer + got);
        d.from = ntohl(from.sin_addr.s_addr);
        d.port = ntohs(from.sin_port);
        received_++;
        return d;
    }

    // Sends a reply to the client and waits until it is there to be read.
    void reply(int socket, const Bytes& bytes)
    {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kClient);
        to.sin_port = htons(client_port_);
        ASSERT_EQ(sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(readable(zantel_port_map_client()->socket, kArrives));
    }

    // One reply handled, then nothing left waiting.
    void handle(int socket, const Bytes& bytes)
    {
        ASSERT_NO_FATAL_FAILURE(reply(socket, bytes));
        zantel_port_map_update(0);
        EXPECT_FALSE(readable(zantel_port_map_client()->socket, 0));
    }

    std::string client_ns_, gateway_ns_;
    std::vector<std::string> made_;
    int home_ = -1;
    bool switched_ = false;
    int gateway_ = -1, stranger_ = -1, side_port_ = -1;
    uint16_t client_port_ = 0;
    int received_ = 0;
};

TEST_F(ZantelNatTest, PcpNatPmpSwitchAndLifetimes)
{
    ASSERT_NO_FATAL_FAILURE(check_isolated());
    const uint16_t port = 40000;

    // First call: one 60-byte PCP MAP request; the entry waits 10 seconds.
    zantel_port_map_update(port);
    ZantelPortMapping* mapping = zantel_port_mapping_find(port);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->protocol, 1);
    EXPECT_EQ(mapping->countdown, 10.0);
    Datagram d = receive(gateway_);
    EXPECT_EQ(d.bytes, pcp_request(port, kClient, 17));
    EXPECT_EQ(d.from, kClient);
    client_port_ = d.port;
    ASSERT_NE(client_port_, 0);
    EXPECT_FALSE(readable(gateway_, 100));

    // Not from the gateway's port 5351, or a grant without our nonce: ignored.
    const Bytes unsupported = pcp_reply(1, 0, nonce(), port, 0);
    handle(stranger_, unsupported);
    handle(side_port_, unsupported);
    Bytes other_nonce = nonce();
    other_nonce[0] ^= 1;
    handle(gateway_, pcp_reply(0, 7200, other_nonce, port, ip(198, 51, 100, 9)));
    EXPECT_EQ(mapping->countdown, 10.0);
    uint32_t count = 0;
    EXPECT_EQ(zantel_adapters(&count)[0].external_address, kClient);

    // Still PCP when the entry is due again.
    mapping->countdown = -1.0;
    zantel_port_map_update(port);
    EXPECT_EQ(receive(gateway_).bytes, pcp_request(port, kClient, 17));

    // PCP result 1 from the gateway: NAT-PMP from now on (2 + 12 bytes).
    handle(gateway_, unsupported);
    mapping->countdown = -1.0;
    zantel_port_map_update(port);
    EXPECT_EQ(receive(gateway_).bytes, (Bytes{0, 0}));
    EXPECT_EQ(receive(gateway_).bytes, nat_pmp_map_request(port, 1));
    EXPECT_EQ(mapping->countdown, 10.0);

    // Granted for 7200 seconds: asked again 5 seconds before the end.
    handle(gateway_, Bytes{0, 128, 0, 0} + be(5, 4) + be(ip(203, 0, 113, 7), 4));
    EXPECT_EQ(zantel_adapters(&count)[0].external_address, ip(203, 0, 113, 7));
    handle(gateway_, Bytes{0, 129, 0, 0} + be(5, 4) + be(port, 2) + be(port, 2) + be(7200, 4));
    EXPECT_EQ(mapping->countdown, 7195.0);

    // A mapping reply for TCP does not touch the UDP entry.
    handle(gateway_, Bytes{0, 130, 0, 0} + be(5, 4) + be(port, 2) + be(port, 2) + be(100, 4));
    EXPECT_EQ(mapping->countdown, 7195.0);

    // NAT-PMP result 1: back to PCP.
    handle(gateway_, Bytes{0, 129, 0, 1} + be(5, 4));
    mapping->countdown = -1.0;
    zantel_port_map_update(port);
    EXPECT_EQ(receive(gateway_).bytes, pcp_request(port, kClient, 17));

    // A PCP grant with our nonce.
    handle(gateway_, pcp_reply(0, 7200, nonce(), port, ip(198, 51, 100, 9)));
    EXPECT_EQ(mapping->countdown, 7195.0);
    EXPECT_EQ(zantel_adapters(&count)[0].external_address, ip(198, 51, 100, 9));

    // Not due: nothing more is sent.
    zantel_port_map_update(port);
    EXPECT_FALSE(readable(gateway_, 100));

    // A stream that keeps its own port mapped: an empty datagram, or a
    // receive without a sender to fill in, runs the update for its port.
    ZantelStream* stream = zantel_udp_stream_create();
    ASSERT_NE(stream, nullptr);
    stream->port = 40001;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kClient);
    sockaddr_in at = {};
    socklen_t size = sizeof(at);
    ASSERT_EQ(getsockname(stream->socket, reinterpret_cast<sockaddr*>(&at), &size), 0);
    to.sin_port = at.sin_port;
    ASSERT_EQ(sendto(stranger_, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    ASSERT_TRUE(readable(stream->socket, kArrives));
    ZantelAddress from = {};
    EXPECT_EQ(zantel_udp_stream_receive(stream, &from), 0u);
    ASSERT_NE(zantel_port_mapping_find(40001), nullptr);
    EXPECT_EQ(receive(gateway_).bytes, pcp_request(40001, kClient, 17));
    ASSERT_EQ(sendto(stranger_, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 1);
    ASSERT_TRUE(readable(stream->socket, kArrives));
    zantel_port_mapping_find(40001)->countdown = -1.0;
    EXPECT_EQ(zantel_udp_stream_receive(stream, nullptr), 0u);
    EXPECT_EQ(receive(gateway_).bytes, pcp_request(40001, kClient, 17));
    zantel_stream_free(stream);

    EXPECT_FALSE(readable(gateway_, 100));
    EXPECT_FALSE(readable(stranger_, 0));
    EXPECT_FALSE(readable(side_port_, 0));
    EXPECT_EQ(received_, 7);
}

} // namespace
