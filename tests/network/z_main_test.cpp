// Packed streams over memory, files and loopback sockets. Every socket here
// is bound to 0.0.0.0 or 127.0.0.1 and talks to 127.0.0.1 only; streams keep
// port 0, so no receive ever starts the NAT client.
#include "network/z_zantel.h"

#include "base/c_base.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoopback = 0x7F000001;

Bytes written(const ZantelStream* s) { return Bytes(s->write_buffer, s->write_buffer + s->write_length); }
Bytes unread(const ZantelStream* s)
{
    return Bytes(s->read_buffer + s->read_position, s->read_buffer + s->read_length);
}

Bytes tag(uint8_t type, const std::string& name)
{
    Bytes t(5 + name.size() + 1, 0);
    t[0] = type;
    t[4] = 1;
    memcpy(t.data() + 5, name.data(), name.size());
    return t;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A memory stream that holds exactly these bytes, as a peer sent them.
ZantelStream* memory_with(const Bytes& bytes, bool debug)
{
    ZantelStream* s = zantel_memory_stream_create();
    EXPECT_TRUE(zantel_pack_block(s, "peer", bytes.data(), static_cast<uint32_t>(bytes.size())));
    s->debug = debug;
    return s;
}

uint16_t local_port(int socket)
{
    sockaddr_in a = {};
    socklen_t size = sizeof(a);
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Whether something waits to be read within ms. A datagram or bytes sent
// over loopback are there at once; the default limit only turns a hang into
// a failure.
bool readable(int socket, int ms = 60000)
{
    pollfd p = {socket, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// One value of every type: how it is packed, checked on reading, and its
// bytes on the wire.
struct ValueCase {
    const char* name;
    uint8_t type;
    std::function<bool(ZantelStream*)> pack;
    std::function<bool(ZantelStream*)> unpack;
    Bytes bytes;
};

std::vector<ValueCase> value_cases()
{
    const uint8_t block[3] = {1, 0, 255};
    return {
        {"u8", 0, [](ZantelStream* s) { return zantel_pack_uint8(s, "u8", 0xAB); },
         [](ZantelStream* s) { uint8_t v = 0; return zantel_unpack_uint8(s, "u8", &v) && v == 0xAB; }, {0xAB}},
        {"i8", 1, [](ZantelStream* s) { return zantel_pack_int8(s, "i8", -2); },
         [](ZantelStream* s) { int8_t v = 0; return zantel_unpack_int8(s, "i8", &v) && v == -2; }, {0xFE}},
        {"u16", 2, [](ZantelStream* s) { return zantel_pack_uint16(s, "u16", 0x1234); },
         [](ZantelStream* s) { uint16_t v = 0; return zantel_unpack_uint16(s, "u16", &v) && v == 0x1234; },
         {0x12, 0x34}},
        {"i16", 3, [](ZantelStream* s) { return zantel_pack_int16(s, "i16", -300); },
         [](ZantelStream* s) { int16_t v = 0; return zantel_unpack_int16(s, "i16", &v) && v == -300; },
         {0xFE, 0xD4}},
        {"u32", 4, [](ZantelStream* s) { return zantel_pack_uint32(s, "u32", 0x12345678); },
         [](ZantelStream* s) { uint32_t v = 0; return zantel_unpack_uint32(s, "u32", &v) && v == 0x12345678; },
         {0x12, 0x34, 0x56, 0x78}},
        {"i32", 5, [](ZantelStream* s) { return zantel_pack_int32(s, "i32", -2); },
         [](ZantelStream* s) { int32_t v = 0; return zantel_unpack_int32(s, "i32", &v) && v == -2; },
         {0xFF, 0xFF, 0xFF, 0xFE}},
        {"u64", 6, [](ZantelStream* s) { return zantel_pack_uint64(s, "u64", 0x0102030405060708ull); },
         [](ZantelStream* s) {
             uint64_t v = 0;
             return zantel_unpack_uint64(s, "u64", &v) && v == 0x0102030405060708ull;
         },
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"i64", 7, [](ZantelStream* s) { return zantel_pack_int64(s, "i64", -2); },
         [](ZantelStream* s) { int64_t v = 0; return zantel_unpack_int64(s, "i64", &v) && v == -2; },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"f32", 8, [](ZantelStream* s) { return zantel_pack_real32(s, "f32", 1.5f); },
         [](ZantelStream* s) { float v = 0; return zantel_unpack_real32(s, "f32", &v) && v == 1.5f; },
         {0x3F, 0xC0, 0, 0}},
        {"f64", 9, [](ZantelStream* s) { return zantel_pack_real64(s, "f64", -2.5); },
         [](ZantelStream* s) { double v = 0; return zantel_unpack_real64(s, "f64", &v) && v == -2.5; },
         {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
        {"text", 10, [](ZantelStream* s) { return zantel_pack_text(s, "text", "hi"); },
         [](ZantelStream* s) {
             char v[8] = {};
             return zantel_unpack_text(s, "text", v, sizeof(v)) && std::string(v) == "hi";
         },
         {'h', 'i', 0}},
        {"block", 11, [block](ZantelStream* s) { return zantel_pack_block(s, "block", block, 3); },
         [](ZantelStream* s) {
             uint8_t v[3] = {};
             return zantel_unpack_block(s, "block", v, 3) && v[0] == 1 && v[1] == 0 && v[2] == 255;
         },
         {1, 0, 255}},
    };
}

TEST(ZantelPack, EveryTypeIsBigEndianAndReadsBack)
{
    for (bool debug : {false, true}) {
        ZantelStream* all = zantel_memory_stream_create();
        all->debug = debug;
        Bytes expected;
        for (const ValueCase& c : value_cases()) {
            SCOPED_TRACE(std::string(c.name) + (debug ? " tagged" : ""));
            ZantelStream* s = zantel_memory_stream_create();
            s->debug = debug;
            ASSERT_TRUE(c.pack(s));
            Bytes wire = debug ? tag(c.type, c.name) + c.bytes : c.bytes;
            EXPECT_EQ(written(s), wire);
            EXPECT_TRUE(c.unpack(s));
            EXPECT_EQ(s->read_position, s->read_length);
            EXPECT_TRUE(s->alive);
            zantel_stream_free(s);
            ASSERT_TRUE(c.pack(all));
            expected = expected + wire;
        }
        // One after the other in one stream, each read where the last ended.
        EXPECT_EQ(written(all), expected);
        for (const ValueCase& c : value_cases())
            EXPECT_TRUE(c.unpack(all)) << c.name;
        EXPECT_EQ(all->read_position, all->read_length);
        zantel_stream_free(all);
    }
}

TEST(ZantelPack, DebugTagOfTime)
{
    ZantelStream* s = zantel_memory_stream_create();
    s->debug = true;
    ASSERT_TRUE(zantel_pack_uint32(s, "time", 7));
    EXPECT_EQ(written(s), (Bytes{4, 0, 0, 0, 1, 't', 'i', 'm', 'e', 0, 0, 0, 0, 7}));

    // A name keeps 31 characters in its tag; the reader cuts its own the same way.
    std::string long_name(40, 'n');
    ASSERT_TRUE(zantel_pack_uint8(s, long_name.c_str(), 9));
    EXPECT_EQ(s->write_length, 14u + 5 + 31 + 1 + 1);
    uint32_t time = 0;
    uint8_t v = 0;
    EXPECT_TRUE(zantel_unpack_uint32(s, "time", &time));
    EXPECT_TRUE(zantel_unpack_uint8(s, long_name.c_str(), &v));
    EXPECT_EQ(time, 7u);
    EXPECT_EQ(v, 9);
    zantel_stream_free(s);
}

TEST(ZantelPack, LogLines)
{
    ZantelStream* s = zantel_memory_stream_create();
    s->log = tmpfile();
    ASSERT_NE(s->log, nullptr);
    const uint8_t block[3] = {};
    zantel_pack_uint32(s, "time", 7);
    zantel_pack_int8(s, "n", -3);
    zantel_pack_real64(s, "x", 1.5);
    zantel_pack_text(s, "t", "hi");
    zantel_pack_block(s, "b", block, 3);
    rewind(s->log);
    char text[512] = {};
    fread(text, 1, sizeof(text) - 1, s->log);
    EXPECT_STREQ(text, "Z_TYPE_UINT32 time = 7\nZ_TYPE_INT8 n = -3\nZ_TYPE_REAL64 x = 1.500000\n"
                       "Z_TYPE_RAW t = hi\nZ_TYPE_STRING b length 3\n");
    fclose(s->log);
    zantel_stream_free(s);
}

// What a peer may send never ends the process: the read fails and a tag that
// names another value marks the stream dead.
TEST(ZantelUnpack, PeerTagFaultsFailTheRead)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool dead;
        std::vector<std::string> report;
    };
    std::string long_name(40, 'a');
    const Case cases[] = {
        {"other name", tag(4, "time") + Bytes{0, 0, 0, 7}, true,
         {"ZANTEL read error on line", "(5)\n", "-Reading Z_TYPE_UINT32 -> -time-\n",
          "-Expecting Z_TYPE_UINT32 -> -private port-\n", "Buffer [0] = . (4) <------------------\n",
          "Buffer [5] = t (116)\n"}},
        {"other type", tag(2, "private port") + Bytes{0, 7}, true,
         {"-Reading Z_TYPE_UINT16 -> -private port-\n"}},
        {"unknown type", tag(200, "private port") + Bytes{0, 0, 0, 7}, true,
         {"-Reading Z_TYPE_UNKNOWN -> -private port-\n"}},
        {"count 2", Bytes{4, 0, 0, 0, 2} + Bytes{'p', 'r', 'i', 'v', 'a', 't', 'e', ' ', 'p', 'o', 'r', 't', 0}, true,
         {"-Reading private port with a vector length of 2 0\n", "-Expecting a length of 1\n", " 4  0  0  0  2 "}},
        {"overlong name", Bytes{4, 0, 0, 0, 1} + Bytes(long_name.begin(), long_name.end()) + Bytes{0}, true,
         {"-Reading Z_TYPE_UINT32 -> -" + std::string(31, 'a') + "-\n"}},
        {"escape in name", Bytes{4, 0, 0, 0, 1, 0x1B, '[', '2', 'J', 0, 0, 0, 0, 7}, true,
         {"-Reading Z_TYPE_UINT32 -> -.[2J-\n", "Buffer [5] = . (27)\n"}},
        {"header cut", Bytes{4, 0, 0}, false,
         {"ZANTEL Error: Trying to read data that isnt there in file "}},
        {"name cut", Bytes{4, 0, 0, 0, 1, 'p', 'r', 'i'}, false, {"isnt there"}},
        {"value cut", tag(4, "private port") + Bytes{0, 0}, false, {"isnt there"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZantelStream* s = memory_with(c.bytes, true);
        s->file_name = c.dead ? "peer.bin" : nullptr;
        uint32_t value = 0;
        CaptureStdout();
        bool read = zantel_unpack_uint32(s, "private port", &value);
        std::string out = GetCapturedStdout();
        EXPECT_FALSE(read);
        EXPECT_EQ(s->alive, !c.dead);
        EXPECT_EQ(s->read_position, 0u);
        for (const std::string& line : c.report)
            EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
        if (std::string(c.name) == "other name") {
            EXPECT_NE(out.find("File Name: peer.bin\n"), std::string::npos);
        }
        EXPECT_EQ(out.find('\x1b'), std::string::npos);
        zantel_stream_free(s);
    }
}

// A mismatch deep in a long memory stream: the report shows the bytes around
// the failing tag, not every byte from the start of the buffer.
TEST(ZantelUnpack, MismatchReportIsAWindowAroundTheTag)
{
    constexpr uint32_t kValues = 20000;
    ZantelStream* s = zantel_memory_stream_create();
    s->debug = true;
    for (uint32_t i = 0; i + 1 < kValues; i++)
        ASSERT_TRUE(zantel_pack_uint8(s, "v", static_cast<uint8_t>(i)));
    ASSERT_TRUE(zantel_pack_uint8(s, "w", 7));
    for (uint32_t i = 0; i + 1 < kValues; i++) {
        uint8_t v = 0;
        ASSERT_TRUE(zantel_unpack_uint8(s, "v", &v));
    }
    uint32_t at = s->read_position;
    ASSERT_GT(at, 100000u);
    uint8_t v = 0;
    CaptureStdout();
    EXPECT_FALSE(zantel_unpack_uint8(s, "v", &v));
    std::string out = GetCapturedStdout();
    EXPECT_FALSE(s->alive);
    std::vector<std::string> lines;
    for (size_t begin = 0, end; begin < out.size(); begin = end + 1) {
        end = out.find('\n', begin);
        lines.push_back(out.substr(begin, end - begin));
    }
    // The three head lines, 100 bytes before the tag and the tag's 8 bytes
    // (the stream ends there). Each value takes 8 bytes: type, count 1,
    // name and its zero, the value; the window starts at a count's last byte.
    EXPECT_EQ(lines.size(), 3u + 100u + 8u) << out.substr(0, 2000);
    EXPECT_EQ(lines[1], "-Reading Z_TYPE_UINT8 -> -w-");
    EXPECT_EQ(lines[3], "Buffer [" + std::to_string(at - 100) + "] = . (1)");
    EXPECT_EQ(lines[3 + 100], "Buffer [" + std::to_string(at) + "] = . (0) <------------------");
    EXPECT_EQ(lines[3 + 100 + 5], "Buffer [" + std::to_string(at + 5) + "] = w (119)");
    zantel_stream_free(s);
}

// A value that has not fully arrived reads once the rest is there.
TEST(ZantelUnpack, CutValueReadsWhenTheRestArrives)
{
    Bytes whole = tag(4, "time") + Bytes{0, 0, 1, 2};
    for (size_t cut = 0; cut < whole.size(); cut++) {
        SCOPED_TRACE(cut);
        ZantelStream* s = memory_with(Bytes(whole.begin(), whole.begin() + cut), true);
        uint32_t v = 0;
        CaptureStdout();
        EXPECT_FALSE(zantel_unpack_uint32(s, "time", &v));
        GetCapturedStdout();
        EXPECT_TRUE(s->alive);
        EXPECT_EQ(s->read_position, 0u);
        Bytes rest(whole.begin() + cut, whole.end());
        s->debug = false;
        zantel_pack_block(s, "rest", rest.data(), static_cast<uint32_t>(rest.size()));
        s->debug = true;
        EXPECT_TRUE(zantel_unpack_uint32(s, "time", &v));
        EXPECT_EQ(v, 0x102u);
        zantel_stream_free(s);
    }
}

TEST(ZantelUnpack, TextIsBoundedByTheBytesAndTheCapacity)
{
    char out[8];
    // No zero yet, fewer bytes than the capacity: wait for more.
    ZantelStream* s = memory_with(Bytes{'a', 'b', 'c'}, false);
    CaptureStdout();
    EXPECT_FALSE(zantel_unpack_text(s, "t", out, sizeof(out)));
    GetCapturedStdout();
    EXPECT_TRUE(s->alive);
    EXPECT_EQ(s->read_position, 0u);
    zantel_stream_free(s);

    // Longer than the reader allows: bad data.
    s = memory_with(Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0}, false);
    CaptureStdout();
    EXPECT_FALSE(zantel_unpack_text(s, "t", out, sizeof(out)));
    std::string report = GetCapturedStdout();
    EXPECT_NE(report.find("-Reading t -> a text longer than 7 bytes\n"), std::string::npos) << report;
    EXPECT_FALSE(s->alive);
    zantel_stream_free(s);

    // Seven characters and the zero fit exactly.
    s = memory_with(Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, false);
    EXPECT_TRUE(zantel_unpack_text(s, "t", out, sizeof(out)));
    EXPECT_STREQ(out, "abcdefg");
    zantel_stream_free(s);
}

// Caller mistakes end the process with C_EXIT_FATAL (never 0). The messages
// go to stdout; death tests read stderr.
TEST(ZantelDeath, CallerMistakes)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ZantelStream* s = zantel_memory_stream_create();
            s->raw_writing = true;
            zantel_pack_uint32(s, "time", 1);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "Zantel error: on line [0-9]+ in file: .*z_main_test.cpp\n-Loading non raw data in to a raw stream that "
        "have not been completed.");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ZantelStream* s = zantel_memory_stream_create();
            s->debug = true;
            s->raw_reading = true;
            uint32_t v;
            zantel_unpack_uint32(s, "time", &v);
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "-Reading non raw data from a raw stream that have not been completed.");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ZantelStream* s = memory_with(Bytes{1, 2, 3, 4}, false);
            s->raw_mark = 3;
            s->read_position = 1;
            zantel_stream_buffer_fill(s);
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "My error");
}

TEST(ZantelPack, BlockDuringARawWriteIsRefused)
{
    ZantelStream* s = zantel_memory_stream_create();
    s->raw_writing = true;
    const uint8_t b[2] = {1, 2};
    EXPECT_FALSE(zantel_pack_block(s, "b", b, 2));
    EXPECT_EQ(s->write_length, 0u);
    zantel_stream_free(s);
}

// A UDP stream holds one datagram: a receiver takes at most 1500 bytes,
// tags included, however far the write buffer has grown.
TEST(ZantelDeath, UdpPacketLimit)
{
    struct Case {
        const char* name;
        void (*pack)(ZantelStream* s);
    };
    const Case cases[] = {
        {"1496 + 8",
         [](ZantelStream* s) {
             s->write_length = 1496;
             zantel_pack_uint64(s, "big", 1);
         }},
        {"1490 + tag 10 + 4",
         [](ZantelStream* s) {
             s->write_length = 1490;
             s->debug = true;
             zantel_pack_uint32(s, "time", 1);
         }},
        {"grown to 2524, then 1444 + 60",
         [](ZantelStream* s) {
             s->write_length = 1440;
             zantel_pack_uint32(s, "v", 1);
             const uint8_t block[60] = {};
             zantel_pack_block(s, "b", block, 60);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                c.pack(zantel_udp_stream_create());
            },
            testing::ExitedWithCode(C_EXIT_FATAL),
            "Zantel error: on line [0-9]+ in file: .*\n-Adding more data then can fit in a single UDP packet "
            "without calling send");
    }
}

TEST(ZantelPack, FlushGrowsTheWriteBuffer)
{
    ZantelStream* s = zantel_udp_stream_create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->write_size, 1500u);
    s->write_length = 1440;
    ASSERT_TRUE(zantel_pack_uint32(s, "v", 5));
    EXPECT_EQ(s->write_size, 2524u);
    EXPECT_EQ(s->write_length, 1444u);
    zantel_stream_free(s);

    // A memory stream's read side moves with its grown buffer.
    ZantelStream* m = zantel_memory_stream_create();
    Bytes big(3000, 7);
    ASSERT_TRUE(zantel_pack_block(m, "big", big.data(), 3000));
    ASSERT_TRUE(zantel_pack_uint16(m, "after", 0xBEEF));
    EXPECT_EQ(m->read_buffer, m->write_buffer);
    EXPECT_EQ(m->read_size, m->write_size);
    EXPECT_GE(m->write_size, 3002u);
    Bytes back(3000);
    uint16_t after = 0;
    EXPECT_TRUE(zantel_unpack_block(m, "big", back.data(), 3000));
    EXPECT_TRUE(zantel_unpack_uint16(m, "after", &after));
    EXPECT_EQ(back, big);
    EXPECT_EQ(after, 0xBEEF);
    zantel_stream_free(m);
}

TEST(ZantelStream, SendForceOnlySendsOnTcp)
{
    ZantelStream* s = zantel_memory_stream_create();
    s->kind = ZantelStreamType::tcp_passive;
    zantel_pack_uint8(s, "v", 1);
    CaptureStdout();
    EXPECT_EQ(zantel_network_stream_send_force(s), 0u);
    EXPECT_EQ(GetCapturedStdout(), "zantel_network_stream_send_force FAILED 0 1 1");
    EXPECT_EQ(s->write_length, 1u);
    s->kind = ZantelStreamType::memory;
    zantel_stream_free(s);
}

// Filling a memory stream drops what was read and keeps everything written
// after it, also bytes a caller appended behind zantel_pack_begin.
TEST(ZantelStream, MemoryFillKeepsUnreadBytes)
{
    ZantelStream* s = zantel_memory_stream_create();
    zantel_pack_uint32(s, "a", 1);
    uint32_t v = 0;
    ASSERT_TRUE(zantel_unpack_uint32(s, "a", &v));
    ASSERT_TRUE(zantel_pack_begin(s, ZantelValueType::uint16, "b", __FILE__, __LINE__, 0, 0.0, nullptr));
    s->write_buffer[s->write_length++] = 0x12;
    s->write_buffer[s->write_length++] = 0x34;
    EXPECT_FALSE(zantel_stream_buffer_fill(s));
    EXPECT_EQ(s->read_position, 0u);
    EXPECT_EQ(s->write_length, 2u);
    uint16_t b = 0;
    ASSERT_TRUE(zantel_unpack_uint16(s, "b", &b));
    EXPECT_EQ(b, 0x1234);
    zantel_stream_free(s);
}

// A file that refuses the bytes makes the flush, and the packing that needs
// it, report failure.
TEST(ZantelStream, FailedFileWriteIsReported)
{
    ZantelStream* s = zantel_file_stream_create(fopen("/dev/null", "r"), true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(zantel_pack_uint32(s, "v", 1));
    EXPECT_FALSE(zantel_stream_buffer_flush(s));
    s->write_length = 1450;
    EXPECT_FALSE(zantel_pack_uint32(s, "v", 1));
    zantel_stream_free(s);
}

// A file written with the debug marker is read back tagged, through many
// fills (the read buffer grows and is compacted on the way).
TEST(ZantelStream, FileRoundTripWithMarker)
{
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    int copy = dup(fileno(file));
    ZantelStream* w = zantel_file_stream_create(file, true);
    ASSERT_TRUE(zantel_stream_debug_start(w));
    EXPECT_FALSE(zantel_stream_debug_start(w));
    const uint32_t count = 2000;
    for (uint32_t i = 0; i < count; i++)
        ASSERT_TRUE(zantel_pack_uint32(w, "i", i * 2654435761u));
    ASSERT_TRUE(zantel_stream_buffer_flush(w));
    fflush(file);
    EXPECT_EQ(w->write_length, 0u);
    zantel_stream_free(w);

    FILE* in = fdopen(copy, "rb");
    ASSERT_NE(in, nullptr);
    rewind(in);
    ZantelStream* r = zantel_file_stream_create(in, false);
    ASSERT_TRUE(zantel_stream_buffer_fill(r));
    EXPECT_TRUE(r->debug);
    EXPECT_EQ(r->read_position, 12u);
    // Filling again before reading: the marker is dropped and the buffer,
    // with more than 1024 bytes still unread, doubles.
    ASSERT_TRUE(zantel_stream_buffer_fill(r));
    EXPECT_EQ(r->read_size, 3000u);
    EXPECT_EQ(r->read_position, 0u);
    EXPECT_EQ(r->read_length, 3000u);
    uint32_t read = 0;
    for (uint32_t guard = 0; guard < 100 && read < count; guard++) {
        uint32_t v = 0;
        CaptureStdout(); // the last value of a fill may be cut
        while (read < count && zantel_unpack_uint32(r, "i", &v)) {
            EXPECT_EQ(v, read * 2654435761u);
            read++;
        }
        GetCapturedStdout();
        ASSERT_TRUE(r->alive);
        zantel_stream_buffer_fill(r);
    }
    EXPECT_EQ(read, count);
    zantel_stream_free(r);
}

TEST(ZantelUdp, LoopbackDatagrams)
{
    ZantelStream* a = zantel_udp_stream_create();
    ZantelStream* b = zantel_udp_stream_create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->port, 0);
    ASSERT_EQ(b->port, 0);
    ZantelAddress to_b = {kLoopback, local_port(b->socket)};
    ASSERT_NE(to_b.port, 0);

    // Nothing waiting: 0, and nothing changes.
    EXPECT_EQ(zantel_udp_stream_receive(b, nullptr), 0u);

    for (const ValueCase& c : value_cases())
        ASSERT_TRUE(c.pack(a));
    uint32_t length = a->write_length;
    zantel_udp_stream_send(a, &to_b);
    EXPECT_EQ(a->write_length, 0u);
    EXPECT_TRUE(a->alive);
    ASSERT_TRUE(readable(b->socket));
    ZantelAddress from = {};
    ASSERT_EQ(zantel_udp_stream_receive(b, &from), length);
    EXPECT_EQ(from.address, kLoopback);
    EXPECT_EQ(from.port, local_port(a->socket));
    for (const ValueCase& c : value_cases())
        EXPECT_TRUE(c.unpack(b)) << c.name;

    // An empty datagram leaves nothing of the previous one to read.
    zantel_udp_stream_send(a, &to_b);
    ASSERT_TRUE(readable(b->socket));
    EXPECT_EQ(zantel_udp_stream_receive(b, &from), 0u);
    EXPECT_EQ(b->read_length, 0u);
    EXPECT_EQ(b->read_position, 0u);
    zantel_stream_free(a);
    zantel_stream_free(b);
}

// 1500 bytes arrive whole; a longer datagram would arrive cut, so it is dropped.
TEST(ZantelUdp, DatagramLimit)
{
    ZantelStream* b = zantel_udp_stream_create();
    ASSERT_NE(b, nullptr);
    int raw = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(local_port(b->socket));
    for (uint32_t size : {1500u, 1501u, 4000u}) {
        SCOPED_TRACE(size);
        Bytes data(size, static_cast<uint8_t>(size));
        ASSERT_EQ(sendto(raw, data.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(size));
        ASSERT_TRUE(readable(b->socket));
        ZantelAddress from = {};
        uint32_t got = zantel_udp_stream_receive(b, &from);
        if (size <= ZANTEL_PACKET_SIZE) {
            EXPECT_EQ(got, size);
            EXPECT_EQ(unread(b), data);
        } else {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(b->read_length, 0u);
        }
    }
    close(raw);
    zantel_stream_free(b);
}

struct TcpPair {
    ZantelStream* writer;
    ZantelStream* reader;
};

// A connected pair over 127.0.0.1 with a port the system picks.
TcpPair tcp_pair()
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(kLoopback);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    at.sin_port = htons(local_port(listener));
    int client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    int server = accept(listener, nullptr, nullptr);
    close(listener);
    return {zantel_tcp_stream_create(client), zantel_tcp_stream_create(server)};
}

// Fills until bytes came; false after about a minute without any, which
// only turns a hang into a failure.
bool fill_wait(ZantelStream* s)
{
    for (int i = 0; i < 6000; i++) {
        if (zantel_stream_buffer_fill(s))
            return true;
        readable(s->socket, 10);
    }
    return false;
}

TEST(ZantelTcp, LoopbackMarkerValuesAndAMismatch)
{
    TcpPair p = tcp_pair();
    ASSERT_NE(p.writer, nullptr);
    ASSERT_NE(p.reader, nullptr);
    ASSERT_TRUE(zantel_stream_debug_start(p.writer));
    for (const ValueCase& c : value_cases())
        ASSERT_TRUE(c.pack(p.writer));
    uint32_t length = p.writer->write_length;
    EXPECT_EQ(zantel_network_stream_send_force(p.writer), length);
    EXPECT_EQ(p.writer->write_length, 0u);

    uint64_t before = zantel_bytes_received();
    ASSERT_TRUE(fill_wait(p.reader));
    while (p.reader->read_length < length && fill_wait(p.reader)) {
    }
    EXPECT_EQ(zantel_bytes_received() - before, length);
    EXPECT_TRUE(p.reader->debug);
    EXPECT_EQ(p.reader->read_position, 12u);
    for (const ValueCase& c : value_cases())
        EXPECT_TRUE(c.unpack(p.reader)) << c.name;

    // The peer sends "time" where "private port" is expected: the read fails,
    // the stream is dead, and this process goes on.
    ASSERT_TRUE(zantel_pack_uint32(p.writer, "time", 99));
    ASSERT_TRUE(zantel_stream_buffer_flush(p.writer));
    ASSERT_TRUE(fill_wait(p.reader));
    uint32_t v = 0;
    CaptureStdout();
    EXPECT_FALSE(zantel_unpack_uint32(p.reader, "private port", &v));
    std::string report = GetCapturedStdout();
    EXPECT_NE(report.find("-Reading Z_TYPE_UINT32 -> -time-"), std::string::npos) << report;
    EXPECT_FALSE(p.reader->alive);
    zantel_stream_free(p.writer);
    zantel_stream_free(p.reader);
}

// A peer that has gone: sending reports it on the stream, never by signal.
TEST(ZantelTcp, ClosedPeerMarksTheSenderDead)
{
    TcpPair p = tcp_pair();
    ASSERT_NE(p.writer, nullptr);
    zantel_stream_free(p.reader);
    CaptureStdout();
    // The peer's reset comes back at once over loopback; the bound only
    // turns a hang into a failure.
    for (int i = 0; i < 10000 && p.writer->alive; i++) {
        zantel_pack_uint32(p.writer, "v", 1);
        zantel_stream_buffer_flush(p.writer);
        usleep(2000);
    }
    std::string out = GetCapturedStdout();
    EXPECT_FALSE(p.writer->alive);
    EXPECT_EQ(out.rfind("send Error ", 0), 0u) << out;
    EXPECT_FALSE(zantel_stream_buffer_flush(p.writer));
    zantel_stream_free(p.writer);
}

} // namespace
