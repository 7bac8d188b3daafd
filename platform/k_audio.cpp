// Audio fan-out. The platform plays nothing itself: plug-ins register audio
// units (an output device, a spatial mixer, a recorder) with callbacks, and
// every kestrun_audio_ request goes to each unit that has the callback for
// it, in unit order. Per sound, play and stream the caller holds one slot;
// the slot's row keeps each unit's own handle and an in-use flag:
//
//   row of a slot:  handle of unit 0 | handle of unit 1 | ... | in use
//
// A unit without the creating callback gets KESTRUN_NONE as its handle. A
// new slot takes the first row no longer in use, so slot numbers come back
// after they are freed. The row width is fixed by the first slot: once any
// slot exists no unit can be added. Requests on a slot that is not in use
// do nothing. The master volume is only stored.
#include "k_internal.h"

#include "platform/kestrun_plugin.h"

#include "base/c_base.h"

#include <cstdio>
#include <cstring>

namespace {

// Units are added in steps of 16 records; the array is reallocated only when every record is
// taken.
constexpr uint32_t kUnitGrowStep = 16;
// The master volume at startup and again after k_audio_reset.
constexpr float kDefaultVolume = 0.5f;

// One plug-in unit's callbacks, all null until set; a null callback makes every request of that
// kind skip this unit.
struct KestrunAudioUnit {
    KestrunAudioSoundCreate sound_create;
    KestrunAudioHandleFunc sound_destroy;
    KestrunAudioSoundPlay sound_play;
    KestrunAudioSoundIsPlaying sound_is_playing;
    KestrunAudioSoundSet sound_set;
    KestrunAudioHandleFunc sound_stop;
    KestrunAudioStreamCreate stream_create;
    KestrunAudioHandleFunc stream_destroy;
    KestrunAudioStreamFeed stream_feed;
    KestrunAudioStreamBufferLeft stream_buffer_left;
    KestrunAudioStreamSet stream_set;
    KestrunAudioListener listener;
    KestrunAudioRead read;
    uint32_t read_channel_count; // 0: the unit captures nothing
    // Owned by the unit: made by kestrun_plugin_callback_set_audio_read, freed when replaced there
    // or by k_audio_reset.
    uint32_t* read_channels;     // read_channel_count x 3 descriptors, our copy
};

// Rows lie back to back, row_width() words each; rows below used are reused once freed, and the
// table only shrinks to nothing in table_clear.
struct SlotTable {
    uint32_t* rows;
    uint32_t used;     // rows handed out at least once
    uint32_t capacity; // rows allocated
    // 16 for sounds and streams, 32 for plays; table_clear leaves it as it is.
    uint32_t grow;     // rows added at a time
};

KestrunAudioUnit* units = nullptr;
uint32_t unit_count = 0;
uint32_t unit_capacity = 0;

SlotTable sounds = {nullptr, 0, 0, 16};
SlotTable plays = {nullptr, 0, 0, 32};
SlotTable streams = {nullptr, 0, 0, 16};

float master_volume = kDefaultVolume;

// One handle column per unit plus the in-use flag: with 2 units a row is 3 words and the flag sits
// at index 2.
uint32_t row_width()
{
    return unit_count + 1;
}

uint32_t* row(const SlotTable& table, uint32_t slot)
{
    // The product is taken in 64 bits so slot times width cannot wrap; slot 5 with width 3 starts
    // 15 words in.
    return table.rows + uint64_t(slot) * row_width();
}

bool slot_in_use(const SlotTable& table, uint32_t slot)
{
    // The bound is tested first, so a number never handed out reads no memory and counts as not in
    // use.
    return slot < table.used && row(table, slot)[unit_count] != 0;
}

// A row marked in use, its handles still to be filled in by the caller.
uint32_t slot_new(SlotTable& table)
{
    // Takes the lowest freed row, so freed slot numbers come back before the table grows.
    uint32_t slot = 0;
    while (slot < table.used && row(table, slot)[unit_count] != 0)
        slot++;
    // Every handed-out row is in use: a new row is appended, and the block grows by grow rows when
    // full (plays with 2 units: 32 rows of 3 words, 384 bytes).
    if (slot == table.used) {
        if (slot == table.capacity) {
            table.capacity += table.grow;
            // Sized with the current row width, which holds for the old rows too because units
            // cannot be added once a slot exists.
            table.rows = static_cast<uint32_t*>(
                c_mem_realloc(table.rows, uint64_t(table.capacity) * row_width() * sizeof(uint32_t),
                              __FILE__, __LINE__));
        }
        table.used++;
    }
    uint32_t* r = row(table, slot);
    // Handles left in a reused row are overwritten, so a unit without the creating callback sees
    // KESTRUN_NONE.
    for (uint32_t u = 0; u < unit_count; u++)
        r[u] = KESTRUN_NONE;
    r[unit_count] = 1;
    return slot;
}

void slot_free(SlotTable& table, uint32_t slot)
{
    // No range check here; every caller tests slot_in_use first. used does not shrink.
    row(table, slot)[unit_count] = 0;
}

void table_clear(SlotTable& table)
{
    c_mem_free(table.rows, __FILE__, __LINE__);
    table.rows = nullptr;
    table.used = 0;
    table.capacity = 0;
}

bool any_slot_made()
{
    // Tests rows ever handed out, not rows in use: after all slots are freed the rows still have
    // the old width, so units stay locked until k_audio_reset.
    return sounds.used > 0 || plays.used > 0 || streams.used > 0;
}

// The unit an id names, or null after printing the setter's message.
KestrunAudioUnit* unit_of(uint32_t id, const char* setter)
{
    // Unsigned subtraction wraps for ids below the base, hence the separate lower test. With 2
    // units, base+2 gives index 2 and is refused.
    uint32_t index = id - KESTRUN_AUDIO_UNIT_ID_BASE;
    if (id < KESTRUN_AUDIO_UNIT_ID_BASE || index >= unit_count) {
        printf("Kestrun Error: %s set with an illegal audio unit id\n", setter);
        return nullptr;
    }
    return &units[index];
}

// The n-th unit among those that capture, or null.
const KestrunAudioUnit* capture_unit(uint32_t n)
{
    // n counts capturing units only: when units 1 and 2 capture and unit 0 does not, n = 1 finds
    // unit 2.
    for (uint32_t u = 0; u < unit_count; u++) {
        if (units[u].read_channel_count == 0)
            continue;
        if (n == 0)
            return &units[u];
        n--;
    }
    return nullptr;
}

} // namespace

// Each unit's descriptor copy is freed before the unit array; afterwards units may be created
// again.
void k_audio_reset()
{
    for (uint32_t u = 0; u < unit_count; u++)
        c_mem_free(units[u].read_channels, __FILE__, __LINE__);
    c_mem_free(units, __FILE__, __LINE__);
    units = nullptr;
    unit_count = 0;
    unit_capacity = 0;
    table_clear(sounds);
    table_clear(plays);
    table_clear(streams);
    master_volume = kDefaultVolume;
}

// ---- Plug-in side

uint32_t kestrun_plugin_audio_unit_create()
{
    // Every row already made has one column per unit that existed then.
    if (any_slot_made()) {
        // Refused with KESTRUN_NONE; no unit record is made.
        printf("Kestrun Error: kestrun_plugin_audio_unit_create called after an audio slot was "
               "made\n");
        return KESTRUN_NONE;
    }
    if (unit_count == unit_capacity) {
        unit_capacity += kUnitGrowStep;
        units = static_cast<KestrunAudioUnit*>(c_mem_realloc(
            units, uint64_t(unit_capacity) * sizeof(KestrunAudioUnit), __FILE__, __LINE__));
    }
    // Zeroing leaves every callback null and read_channel_count 0, so a new unit takes part in
    // nothing until its setters are called.
    memset(&units[unit_count], 0, sizeof(KestrunAudioUnit));
    // Ids are the base plus the unit's index, which unit_of turns back.
    return KESTRUN_AUDIO_UNIT_ID_BASE + unit_count++;
}

// Defines one setter per callback: look the unit up, store the callback, or only print the message
// for an illegal id.
#define K_AUDIO_SETTER(setter, field, type, message)                                           \
    void setter(uint32_t unit, type f)                                                         \
    {                                                                                          \
        KestrunAudioUnit* u = unit_of(unit, message);                                          \
        if (u != nullptr)                                                                      \
            u->field = f;                                                                      \
    }

K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_sound_create, sound_create,
               KestrunAudioSoundCreate, "kestrun_plugin_callback_set_audio_sound_create")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_sound_destroy, sound_destroy,
               KestrunAudioHandleFunc, "kestrun_plugin_callback_set_audio_sound_destroy")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_sound_play, sound_play, KestrunAudioSoundPlay,
               "kestrun_plugin_callback_set_audio_sound_play")
// This setter's message has always named it this way.
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_sound_is_playing, sound_is_playing,
               KestrunAudioSoundIsPlaying, "kestrun_plugin_callback_set_is_playing_set")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_sound_set, sound_set, KestrunAudioSoundSet,
               "kestrun_plugin_callback_set_audio_sound_set")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_sound_stop, sound_stop, KestrunAudioHandleFunc,
               "kestrun_plugin_callback_set_audio_sound_stop")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_stream_create, stream_create,
               KestrunAudioStreamCreate, "kestrun_plugin_callback_set_audio_stream_create")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_stream_destroy, stream_destroy,
               KestrunAudioHandleFunc, "kestrun_plugin_callback_set_audio_stream_destroy")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_stream_feed, stream_feed, KestrunAudioStreamFeed,
               "kestrun_plugin_callback_set_audio_stream_feed")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_stream_buffer_left, stream_buffer_left,
               KestrunAudioStreamBufferLeft, "kestrun_plugin_callback_set_audio_stream_buffer_left")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_stream_set, stream_set, KestrunAudioStreamSet,
               "kestrun_plugin_callback_set_audio_stream_set")
K_AUDIO_SETTER(kestrun_plugin_callback_set_audio_listener, listener, KestrunAudioListener,
               "kestrun_plugin_callback_set_audio_listener")

#undef K_AUDIO_SETTER

void kestrun_plugin_callback_set_audio_read(uint32_t unit, KestrunAudioRead f,
                                            uint32_t channel_count, const uint32_t* descriptors)
{
    KestrunAudioUnit* u = unit_of(unit, "kestrun_plugin_callback_set_audio_read");
    if (u == nullptr)
        return;
    // Three descriptor words per channel, counted in 64 bits so a large channel_count cannot wrap.
    uint64_t words = uint64_t(channel_count) * 3;
    uint32_t* copy = nullptr;
    // With no channels the copy stays null and the unit counts as not capturing.
    if (words > 0) {
        copy = static_cast<uint32_t*>(c_mem_malloc(words * sizeof(uint32_t), __FILE__, __LINE__));
        // No descriptors given: the channels are there, undescribed.
        if (descriptors != nullptr)
            memcpy(copy, descriptors, words * sizeof(uint32_t));
        else
            memset(copy, 0, words * sizeof(uint32_t));
    }
    // The previous descriptors and callback are replaced whole, never merged.
    c_mem_free(u->read_channels, __FILE__, __LINE__);
    // A null f with channels still counts the unit as capturing, but kestrun_audio_read then
    // answers 0 for it.
    u->read = f;
    u->read_channel_count = channel_count;
    u->read_channels = copy;
}

// ---- Program side

uint32_t kestrun_audio_sound_create(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uintptr_t e,
                                    uintptr_t f)
{
    // A slot is taken even when no unit can create sounds; its handles then all stay KESTRUN_NONE.
    uint32_t slot = slot_new(sounds);
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].sound_create != nullptr)
            row(sounds, slot)[u] = units[u].sound_create(a, b, c, d, e, f);
    return slot;
}

void kestrun_audio_sound_destroy(uint32_t sound)
{
    // Each unit with a destroy callback gets its handle from the row, KESTRUN_NONE when it made
    // none.
    if (!slot_in_use(sounds, sound))
        return;
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].sound_destroy != nullptr)
            units[u].sound_destroy(row(sounds, sound)[u]);
    slot_free(sounds, sound);
}

uint32_t kestrun_audio_sound_play(uint32_t sound, void* a, void* b, float c, float d, bool e,
                                  bool f, bool detached)
{
    if (!slot_in_use(sounds, sound))
        return KESTRUN_NONE;
    // A detached play gets no play slot: every unit starts it with true, their results are
    // dropped, and KESTRUN_NONE is answered.
    if (detached) {
        for (uint32_t u = 0; u < unit_count; u++)
            if (units[u].sound_play != nullptr)
                units[u].sound_play(row(sounds, sound)[u], a, b, c, d, e, f, true);
        return KESTRUN_NONE;
    }
    // Each unit's own play handle goes into the new play slot, which set, is_playing and stop use
    // later.
    uint32_t play = slot_new(plays);
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].sound_play != nullptr)
            row(plays, play)[u] = units[u].sound_play(row(sounds, sound)[u], a, b, c, d, e, f,
                                                      false);
    return play;
}

void kestrun_audio_sound_set(uint32_t play, void* a, void* b, float c, float d, bool e, bool f)
{
    if (!slot_in_use(plays, play))
        return;
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].sound_set != nullptr)
            units[u].sound_set(row(plays, play)[u], a, b, c, d, e, f);
}

bool kestrun_audio_sound_is_playing(uint32_t play)
{
    // True as soon as one unit reports playing; when no unit has the callback the answer is false.
    if (!slot_in_use(plays, play))
        return false;
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].sound_is_playing != nullptr &&
            units[u].sound_is_playing(row(plays, play)[u]))
            return true;
    return false;
}

void kestrun_audio_sound_stop(uint32_t play)
{
    if (!slot_in_use(plays, play))
        return;
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].sound_stop != nullptr)
            units[u].sound_stop(row(plays, play)[u]);
    // Stopping also frees the play slot, so later requests on that number do nothing until
    // slot_new hands it out again.
    slot_free(plays, play);
}

uint32_t kestrun_audio_stream_create(uint32_t a, uintptr_t b, uintptr_t c, float d, bool e)
{
    uint32_t slot = slot_new(streams);
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].stream_create != nullptr)
            row(streams, slot)[u] = units[u].stream_create(a, b, c, d, e);
    return slot;
}

void kestrun_audio_stream_destroy(uint32_t stream)
{
    if (!slot_in_use(streams, stream))
        return;
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].stream_destroy != nullptr)
            units[u].stream_destroy(row(streams, stream)[u]);
    slot_free(streams, stream);
}

void kestrun_audio_stream_feed(uint32_t stream, uint32_t a, uint32_t b, uint32_t c, uintptr_t d)
{
    if (!slot_in_use(streams, stream))
        return;
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].stream_feed != nullptr)
            units[u].stream_feed(row(streams, stream)[u], a, b, c, d);
}

// The smallest answer of the units wins: 300 and 120 give 120. KESTRUN_NONE when the slot is not
// in use or no unit answers.
uint32_t kestrun_audio_stream_buffer_left(uint32_t stream)
{
    uint32_t least = KESTRUN_NONE;
    if (!slot_in_use(streams, stream))
        return least;
    for (uint32_t u = 0; u < unit_count; u++) {
        if (units[u].stream_buffer_left == nullptr)
            continue;
        uint32_t left = units[u].stream_buffer_left(row(streams, stream)[u]);
        if (left < least)
            least = left;
    }
    return least;
}

void kestrun_audio_stream_set(uint32_t stream, uintptr_t a, uintptr_t b, float c, bool d)
{
    if (!slot_in_use(streams, stream))
        return;
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].stream_set != nullptr)
            units[u].stream_set(row(streams, stream)[u], a, b, c, d);
}

// Not tied to a slot; goes to every unit with the callback.
void kestrun_audio_listener(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, float e, float f)
{
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].listener != nullptr)
            units[u].listener(a, b, c, d, e, f);
}

// Only stored; no unit callback receives it.
void kestrun_audio_master_volume_set(float volume)
{
    master_volume = volume;
}

float kestrun_audio_master_volume_get()
{
    return master_volume;
}

// Capture numbers 0 to this count minus 1 are the ones capture_unit accepts.
uint32_t kestrun_audio_read_units()
{
    uint32_t n = 0;
    for (uint32_t u = 0; u < unit_count; u++)
        if (units[u].read_channel_count > 0)
            n++;
    return n;
}

// unit is a capture number as counted by capture_unit, not an id from
// kestrun_plugin_audio_unit_create.
uint32_t kestrun_audio_read_channels_availables(uint32_t unit)
{
    const KestrunAudioUnit* u = capture_unit(unit);
    return u != nullptr ? u->read_channel_count : 0;
}

// 0 for a capture number out of range or a unit without a read callback; otherwise the unit's own
// result.
uint32_t kestrun_audio_read(uint32_t unit, void* buffer, uint32_t a, uint32_t b)
{
    const KestrunAudioUnit* u = capture_unit(unit);
    if (u == nullptr || u->read == nullptr)
        return 0;
    return u->read(buffer, a, b);
}
