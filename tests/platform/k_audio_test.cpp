// Audio fan-out with fake units: slot numbers and their reuse, each unit's
// own handles, the answers combined across units, capture units, and the
// refusals (illegal unit ids, a unit after the first slot, a slot not in use).
#include "platform/k_internal.h"
#include "platform/kestrun_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// What the fake units were called with: "<unit><what>(<handle>)".
std::vector<std::string> calls;

// Builds one entry of calls by joining unit, action and handle, so record("A", "play", 102) adds
// "Aplay(102)"; the tests compare calls against such lists to see which unit got which handle, in
// what order.
void record(const char* unit, const char* what, uint32_t handle)
{
    calls.push_back(std::string(unit) + what + "(" + std::to_string(handle) + ")");
}

uint32_t a_sound_create(uint32_t a, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t)
{
    // Offsets the first argument by 100, so a create called with 2 gives handle 102, and later
    // calls can be traced back to the create that made them.
    return 100 + a;
}
void a_sound_destroy(uint32_t h) { record("A", "destroy", h); }
uint32_t a_sound_play(uint32_t sound, void*, void*, float, float, bool, bool, bool detached)
{
    record("A", detached ? "play detached" : "play", sound);
    // Returns ten times the sound handle, so a play of sound 102 yields 1020 and the is_playing
    // and stop calls on that play are recognizable.
    return sound * 10;
}
void b_sound_destroy(uint32_t h) { record("B", "destroy", h); }
uint32_t b_sound_play(uint32_t sound, void*, void*, float, float, bool, bool, bool detached)
{
    record("B", detached ? "play detached" : "play", sound);
    return 7;
}
bool a_is_playing(uint32_t h) { record("A", "is_playing", h); return false; }
// A answers false and B answers true, so a combined answer of true shows that one playing unit is
// enough.
bool b_is_playing(uint32_t h) { record("B", "is_playing", h); return true; }
void a_stop(uint32_t h) { record("A", "stop", h); }
uint32_t a_stream_create(uint32_t, uintptr_t, uintptr_t, float, bool) { return 40; }
uint32_t b_stream_create(uint32_t, uintptr_t, uintptr_t, float, bool) { return 41; }
// A reports 500 and B reports 200, so the combined answer of 200 shows that the smallest value is
// taken.
uint32_t a_buffer_left(uint32_t) { return 500; }
uint32_t b_buffer_left(uint32_t) { return 200; }
void a_feed(uint32_t h, uint32_t, uint32_t, uint32_t, uintptr_t) { record("A", "feed", h); }
uint32_t b_read(void*, uint32_t a, uint32_t b)
{
    record("B", "read", a);
    // Returns the sum of both counts, so reading with 30 and 4 gives 34 and proves both arguments
    // were passed through.
    return a + b;
}

class KAudio : public testing::Test {
protected:
    void SetUp() override
    {
        // Resetting before each test makes slot numbers and unit ids start again from their first
        // values; calls is cleared so only this test's calls are compared.
        k_audio_reset();
        calls.clear();
    }
    void TearDown() override { k_audio_reset(); }
};

TEST_F(KAudio, SlotsWithoutUnits)
{
    // Before any set, the master volume reads as 0.5.
    EXPECT_EQ(kestrun_audio_master_volume_get(), 0.5f);
    EXPECT_EQ(kestrun_audio_sound_create(0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(kestrun_audio_sound_create(0, 0, 0, 0, 0, 0), 1u);
    kestrun_audio_sound_destroy(0);
    // The freed slot 0 is handed out again before a new number, and the next create then gets 2,
    // since 1 is still in use.
    EXPECT_EQ(kestrun_audio_sound_create(0, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(kestrun_audio_sound_create(0, 0, 0, 0, 0, 0), 2u);
    // Plays are numbered apart from sounds: slots 0, 1 and 2 hold sounds, yet this play gets 0.
    EXPECT_EQ(kestrun_audio_sound_play(1, nullptr, nullptr, 1, 1, false, false, false), 0u);
    EXPECT_EQ(kestrun_audio_stream_create(0, 0, 0, 0, false), 0u);
    // With no unit to ask, the buffer left is KESTRUN_NONE, not 0.
    EXPECT_EQ(kestrun_audio_stream_buffer_left(0), KESTRUN_NONE);
    EXPECT_FALSE(kestrun_audio_sound_is_playing(0));
    EXPECT_EQ(kestrun_audio_read_units(), 0u);
    EXPECT_EQ(kestrun_audio_read(0, nullptr, 1, 2), 0u);
    kestrun_audio_master_volume_set(0.8f);
    EXPECT_EQ(kestrun_audio_master_volume_get(), 0.8f);
}

TEST_F(KAudio, FanOutKeepsEachUnitsHandles)
{
    uint32_t a = kestrun_plugin_audio_unit_create();
    uint32_t b = kestrun_plugin_audio_unit_create();
    // Unit ids start at KESTRUN_AUDIO_UNIT_ID_BASE and go up by one per unit in creation order.
    EXPECT_EQ(a, KESTRUN_AUDIO_UNIT_ID_BASE);
    EXPECT_EQ(b, KESTRUN_AUDIO_UNIT_ID_BASE + 1);
    kestrun_plugin_callback_set_audio_sound_create(a, a_sound_create);
    kestrun_plugin_callback_set_audio_sound_destroy(a, a_sound_destroy);
    kestrun_plugin_callback_set_audio_sound_destroy(b, b_sound_destroy);
    kestrun_plugin_callback_set_audio_sound_play(a, a_sound_play);
    kestrun_plugin_callback_set_audio_sound_play(b, b_sound_play);
    kestrun_plugin_callback_set_audio_sound_is_playing(a, a_is_playing);
    kestrun_plugin_callback_set_audio_sound_is_playing(b, b_is_playing);
    kestrun_plugin_callback_set_audio_sound_stop(a, a_stop);

    // Only A has a create callback, so A's handles are 101 for s0 and 102 for s1.
    uint32_t s0 = kestrun_audio_sound_create(1, 0, 0, 0, 0, 0);
    uint32_t s1 = kestrun_audio_sound_create(2, 0, 0, 0, 0, 0);
    EXPECT_EQ(s0, 0u);
    EXPECT_EQ(s1, 1u);
    // B has no create callback: its handle is "none", never left undefined.
    EXPECT_EQ(kestrun_audio_sound_play(s1, nullptr, nullptr, 1, 1, false, false, true),
              KESTRUN_NONE);
    // A returns 1020 and B returns 7; the slot keeps both handles, one per unit.
    uint32_t p = kestrun_audio_sound_play(s1, nullptr, nullptr, 1, 1, false, false, false);
    EXPECT_EQ(p, 0u); // the detached play made no slot
    // Each unit is asked with its own handle (A with 1020, B with 7), and the answer is true
    // because B says true.
    EXPECT_TRUE(kestrun_audio_sound_is_playing(p));
    // Only A has a stop callback, so only A is called, with 1020; stopping also frees the play
    // slot.
    kestrun_audio_sound_stop(p);
    EXPECT_FALSE(kestrun_audio_sound_is_playing(p)); // the slot is free: nobody is asked
    // Each unit's destroy gets its own handle for slot 1: A gets 102 and B gets KESTRUN_NONE,
    // which shows as 4294967295.
    kestrun_audio_sound_destroy(s1);
    kestrun_audio_sound_destroy(s1); // no longer in use: ignored
    // The detached plays come first, then the play, is_playing, stop and one destroy per unit; the
    // second destroy and the last is_playing add nothing.
    std::vector<std::string> wanted = {
        "Aplay detached(102)", "Bplay detached(4294967295)",
        "Aplay(102)",          "Bplay(4294967295)",
        "Ais_playing(1020)",   "Bis_playing(7)",
        "Astop(1020)",         "Adestroy(102)",
        "Bdestroy(4294967295)",
    };
    EXPECT_EQ(calls, wanted);
}

TEST_F(KAudio, StreamsTakeTheSmallestBufferLeft)
{
    uint32_t a = kestrun_plugin_audio_unit_create();
    uint32_t b = kestrun_plugin_audio_unit_create();
    kestrun_plugin_callback_set_audio_stream_create(a, a_stream_create);
    kestrun_plugin_callback_set_audio_stream_create(b, b_stream_create);
    kestrun_plugin_callback_set_audio_stream_buffer_left(a, a_buffer_left);
    kestrun_plugin_callback_set_audio_stream_buffer_left(b, b_buffer_left);
    kestrun_plugin_callback_set_audio_stream_feed(a, a_feed);
    // A's handle is 40 and B's is 41, held in the one stream slot.
    uint32_t s = kestrun_audio_stream_create(0, 0, 0, 1.0f, false);
    EXPECT_EQ(kestrun_audio_stream_buffer_left(s), 200u);
    // Only A has a feed callback, so only A is called, with its handle 40.
    kestrun_audio_stream_feed(s, 1, 2, 3, 0);
    kestrun_audio_stream_destroy(s);
    kestrun_audio_stream_feed(s, 1, 2, 3, 0); // freed: ignored
    kestrun_audio_stream_feed(9, 1, 2, 3, 0); // never made: ignored
    // Once the slot is freed, no unit is asked, and the answer is KESTRUN_NONE.
    EXPECT_EQ(kestrun_audio_stream_buffer_left(s), KESTRUN_NONE);
    EXPECT_EQ(calls, std::vector<std::string>{"Afeed(40)"});
}

TEST_F(KAudio, CaptureUnitsAreCountedAmongThemselves)
{
    kestrun_plugin_audio_unit_create(); // A: no capture
    uint32_t b = kestrun_plugin_audio_unit_create();
    const uint32_t descriptors[6] = {1, 2, 3, 4, 5, 6};
    kestrun_plugin_callback_set_audio_read(b, b_read, 2, descriptors);
    // Only units with a read callback are counted, so B, the second unit, becomes capture unit 0.
    EXPECT_EQ(kestrun_audio_read_units(), 1u);
    EXPECT_EQ(kestrun_audio_read_channels_availables(0), 2u);
    // Capture unit 1 does not exist, so it reports 0 channels.
    EXPECT_EQ(kestrun_audio_read_channels_availables(1), 0u);
    // Capture index 0 reaches B's read with 30 and 4, returning 34; index 1 returns 0 without
    // calling anything.
    EXPECT_EQ(kestrun_audio_read(0, nullptr, 30, 4), 34u);
    EXPECT_EQ(kestrun_audio_read(1, nullptr, 30, 4), 0u);
    EXPECT_EQ(calls, std::vector<std::string>{"Bread(30)"});
}

// Each setter with an id just below the first unit and just past the last:
// its own message, and nothing stored.
TEST_F(KAudio, IllegalUnitIdsAreRefused)
{
    uint32_t a = kestrun_plugin_audio_unit_create();
    // Pairs the name the error message prints with a lambda that calls one setter with a given id.
    struct Case {
        const char* name; // as the message names it
        void (*set)(uint32_t id);
    };
    const Case cases[] = {
        {"kestrun_plugin_callback_set_audio_sound_create",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_sound_create(id, a_sound_create); }},
        {"kestrun_plugin_callback_set_audio_sound_destroy",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_sound_destroy(id, a_sound_destroy); }},
        {"kestrun_plugin_callback_set_audio_sound_play",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_sound_play(id, a_sound_play); }},
        {"kestrun_plugin_callback_set_is_playing_set",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_sound_is_playing(id, a_is_playing); }},
        {"kestrun_plugin_callback_set_audio_sound_set",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_sound_set(id, nullptr); }},
        {"kestrun_plugin_callback_set_audio_sound_stop",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_sound_stop(id, a_stop); }},
        {"kestrun_plugin_callback_set_audio_stream_create",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_stream_create(id, a_stream_create); }},
        {"kestrun_plugin_callback_set_audio_stream_destroy",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_stream_destroy(id, a_stop); }},
        {"kestrun_plugin_callback_set_audio_stream_feed",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_stream_feed(id, a_feed); }},
        {"kestrun_plugin_callback_set_audio_stream_buffer_left",
         [](uint32_t id) {
             kestrun_plugin_callback_set_audio_stream_buffer_left(id, a_buffer_left);
         }},
        {"kestrun_plugin_callback_set_audio_stream_set",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_stream_set(id, nullptr); }},
        {"kestrun_plugin_callback_set_audio_listener",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_listener(id, nullptr); }},
        {"kestrun_plugin_callback_set_audio_read",
         [](uint32_t id) { kestrun_plugin_callback_set_audio_read(id, b_read, 2, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tries an id just below the base, one past the only unit A, and 0.
        for (uint32_t id : {KESTRUN_AUDIO_UNIT_ID_BASE - 1, a + 1, 0u}) {
            // Each refusal prints exactly one line naming the setter, captured here and compared
            // in full.
            CaptureStdout();
            c.set(id);
            EXPECT_EQ(GetCapturedStdout(), std::string("Kestrun Error: ") + c.name +
                                               " set with an illegal audio unit id\n");
        }
    }
    // Nothing reached unit A.
    EXPECT_EQ(kestrun_audio_read_units(), 0u);
    // No buffer_left callback was stored for A, so the stream's buffer left stays KESTRUN_NONE.
    uint32_t s = kestrun_audio_stream_create(0, 0, 0, 0, false);
    EXPECT_EQ(kestrun_audio_stream_buffer_left(s), KESTRUN_NONE);
    uint32_t sound = kestrun_audio_sound_create(5, 0, 0, 0, 0, 0);
    kestrun_audio_sound_play(sound, nullptr, nullptr, 1, 1, false, false, false);
    kestrun_audio_stream_feed(s, 0, 0, 0, 0);
    // No create, play or feed callback was stored, so no fake was ever called.
    EXPECT_TRUE(calls.empty());
}

// Rows made before a unit exists have no column for it.
TEST_F(KAudio, NoUnitOnceASlotExists)
{
    uint32_t a = kestrun_plugin_audio_unit_create();
    kestrun_plugin_callback_set_audio_sound_create(a, a_sound_create);
    kestrun_plugin_callback_set_audio_sound_play(a, a_sound_play);
    // Making this slot, even though it is destroyed at once, is what closes unit creation.
    uint32_t sound = kestrun_audio_sound_create(3, 0, 0, 0, 0, 0);
    kestrun_audio_sound_destroy(sound);
    CaptureStdout();
    // The refused create returns KESTRUN_NONE and prints the error line.
    EXPECT_EQ(kestrun_plugin_audio_unit_create(), KESTRUN_NONE);
    EXPECT_EQ(GetCapturedStdout(), "Kestrun Error: kestrun_plugin_audio_unit_create called after "
                                   "an audio slot was made\n");
    sound = kestrun_audio_sound_create(4, 0, 0, 0, 0, 0);
    kestrun_audio_sound_play(sound, nullptr, nullptr, 1, 1, false, false, false);
    // A still works after the refusal: the create with 4 gave handle 104, and only A was called
    // for the play.
    EXPECT_EQ(calls, std::vector<std::string>{"Aplay(104)"});
}

} // namespace
