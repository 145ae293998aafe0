/*
 * Keeps a table of open plugin markers with their report text ready, and compares the start times
 * of the audio and main thread marks with a clock. pluginMarkerOpen fills a slot, the mark
 * functions point gPlaying or gMain at it, and pluginWatchdogPoll turns a hold that lasts too long
 * into a trip, a hang file or an event for pluginEventNext. A trip moves from none to tripped to
 * reported, so the engine and the poll can both trip a slot while at most one event results. The
 * last functions read tab-separated preference lists to decide whether a plugin is turned off.
 */
#include "core/model/PluginGuard.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app/Preferences.h"
#include "core/base/Files.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// One open plugin. `used` publishes the slot: the other fields are stored first, then `used` with
// release, so a reader that loads 1 with acquire also sees the finished line.
struct MarkerSlot {
    std::atomic<u8> used;
    char line[kPluginMarkerLineBytes];  // written before used is set, kept until closed
    std::atomic<i32> trip;              // 0 not tripped, 1 tripped, 2 reported
    std::atomic<i32> tripMs;
    std::atomic<const char*> file;      // the caller's text
};

struct PluginEvent {
    char text[kPluginReportBytes];
    i32 milliseconds;
};

constexpr i32 kTripNone = 0;
constexpr i32 kTripped = 1;
constexpr i32 kTripReported = 2;
constexpr u32 kHangPathBytes = 1024;
constexpr u32 kFileTextChars = 1023;

// The guard's process-wide state, zero before main. Only the watchdog thread
// (or the application's manual poll) writes gLastHang, the ring head and the
// hang file; see the header for who writes the rest.
MarkerSlot gSlots[kPluginMarkerSlots];
// The slot the audio thread is inside, 0 for none; gMain is the same for the main thread. Each
// start time is stored before its slot number.
std::atomic<u32> gPlaying{0};
std::atomic<u64> gPlayStartNs{0};
std::atomic<u32> gMain{0};
std::atomic<u8> gMainActivity{0};
std::atomic<u64> gMainStartNs{0};
std::atomic<u8> gStarted{0};
std::atomic<u8> gManual{0};
// The hang the file was last brought in line with, 0 for none: the slot in the low byte and the
// activity above it. Slot 5 held in an editor is 5 + 256 * 3 = 773.
u32 gLastHang = 0;
char gHangPath[kHangPathBytes];
u64 (*gClock)() = nullptr;
PluginEvent gEvents[kPluginEventRing];
// Head counts events added and tail events taken; both run on freely and are reduced modulo
// kPluginEventRing only to index. Head minus tail is the number unread, which stays right when the
// counters wrap because 8 divides their range.
std::atomic<u32> gEventHead{0};
std::atomic<u32> gEventTail{0};

u64 systemMonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1000000000ull + static_cast<u64>(now.tv_nsec);
}

u64 monotonicNs() { return gClock ? gClock() : systemMonotonicNs(); }

bool validSlot(u32 slot) { return slot >= 1 && slot <= kPluginMarkerSlots; }

const char* activityWord(u8 activity) {
    switch (activity) {
        case kPluginPlaying: return "playing";
        case kPluginLoading: return "loading";
        case kPluginEditor: return "editor";
        default: return "idle";
    }
}

// Appends into a fixed buffer, always terminated; a text that does not fit is
// cut before the character that would be split.
struct LineBuffer {
    char* out;
    u32 capacity;
    u32 length = 0;
    bool full = false;

    // Needs a capacity of at least 1, since the terminator is written at once.
    LineBuffer(char* buffer, u32 size) : out(buffer), capacity(size) { out[0] = '\0'; }

    // `mode` 0 copies bytes, 1 turns tabs and line breaks into spaces, 2 leaves
    // them out. At most `limit` bytes of the text are taken.
    void add(const char* text, u32 mode = 0, u32 limit = 0xFFFFFFFFu) {
        if (!text) return;
        for (u32 i = 0; text[i] && i < limit && !full; ++i) {
            char c = text[i];
            if (c == '\t' || c == '\n' || c == '\r') {
                if (mode == 2) continue;
                if (mode == 1) c = ' ';
            }
            // One byte is kept for the terminator, so a buffer of 8 holds 7 bytes of text. Once
            // `full` is set, later calls add nothing, even a text short enough to fit.
            if (length + 1 >= capacity) {
                full = true;
                // Step back over a character left without its last bytes.
                u32 end = length;
                while (end > 0 && (static_cast<u8>(out[end - 1]) & 0xC0) == 0x80) --end;
                // The byte found here starts the last character and tells its length: 2 bytes from
                // 0xC0, 3 from 0xE0, 4 from 0xF0. With E2 82 stored and the third byte left out, 2
                // is less than 3, so both bytes go; a complete character stays.
                if (end > 0 && static_cast<u8>(out[end - 1]) >= 0xC0) {
                    const u8 lead = static_cast<u8>(out[end - 1]);
                    const u32 need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
                    if (length - (end - 1) < need) length = end - 1;
                }
                break;
            }
            out[length++] = c;
        }
        out[length] = '\0';
    }
};

// Writes format, plugin, name, vendor, version, song id and place, each followed by a tab. The tab
// after the place lets buildReport put the file text straight behind the line as its last field.
// Tabs and line breaks inside the texts become spaces, so the number of fields stays fixed.
void buildMarkerLine(char* line, const PluginIdentity& identity, const u8* songId, const char* place) {
    LineBuffer b(line, kPluginMarkerLineBytes);
    // The identity's texts are fixed fields; read each no further than its field.
    const char* texts[4] = {identity.plugin, identity.name, identity.vendor, identity.version};
    const u32 sizes[4] = {sizeof identity.plugin, sizeof identity.name, sizeof identity.vendor,
                          sizeof identity.version};
    b.add(pluginFormatKey(identity.format), 1);
    b.add("\t");
    for (u32 i = 0; i < 4; ++i) {
        b.add(texts[i], 1, sizes[i]);
        b.add("\t");
    }
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites, hence 33 bytes.
    // Without a song id the field is 32 zeros.
    for (u32 i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", songId ? songId[i] : 0);
    b.add(hex);
    b.add("\t");
    b.add(place, 1);
    b.add("\t");
}

// The parts fit a kPluginReportBytes buffer at their longest: 12 for the first word and tab, 7 for
// the activity, 1 tab, 1399 of line, 1023 of file text and 1 line break make 2443. The 10 bytes
// writeHangFile puts in front still leave room.
void buildReport(char* out, u32 capacity, u32 slot, u8 activity) {
    LineBuffer b(out, capacity);
    const MarkerSlot& s = gSlots[slot - 1];
    b.add("kivo-plugin\t");
    b.add(activityWord(activity));
    b.add("\t");
    b.add(s.line);
    b.add(s.file.load(std::memory_order_acquire), 2, kFileTextChars);
    b.add("\n");
}

void writeHangFile(u32 hang) {
    char text[kPluginReportBytes];
    LineBuffer b(text, sizeof text);
    b.add("kivo-hang\n");
    // The report starts on the terminator of the first line, so the two join into one text. Slot
    // and activity are unpacked from `hang` as the poll packed them.
    buildReport(text + b.length, sizeof text - b.length, hang & 0xFF, static_cast<u8>(hang >> 8));
    FILE* file = openFile(gHangPath, "wb");
    if (!file) return;
    std::fwrite(text, 1, std::strlen(text), file);
    std::fclose(file);
}

void* watchdogMain(void*) {
    for (;;) {
        const timespec pause = {0, static_cast<long>(kPluginPollMs) * 1000000L};
        nanosleep(&pause, nullptr);
        if (!gManual.load(std::memory_order_acquire)) pluginWatchdogPoll(static_cast<f64>(systemMonotonicNs()) / 1e9);
    }
    return nullptr;
}

// One field of a tab-separated line: from `at` to the next tab or the line's
// end, whichever comes first.
struct Field {
    const char* start;
    u32 length;
};

Field fieldAt(const char* at, const char* lineEnd) {
    const char* end = at;
    while (end < lineEnd && *end != '\t') ++end;
    return {at, static_cast<u32>(end - at)};
}

// A field equals a text when the first 199 bytes of each agree in full.
bool fieldIs(Field field, const char* text) {
    const u32 length = field.length < 199 ? field.length : 199;
    size_t textLength = std::strlen(text);
    if (textLength > 199) textLength = 199;
    return length == textLength && std::memcmp(field.start, text, length) == 0;
}

// Joins format and plugin with a colon, as in "vst3:" and the plugin's text; this is the form the
// preference lists use. The precision stops the read at the end of the field, and a longer key is
// cut to 127 bytes.
void pluginKey(const PluginIdentity& identity, char (&key)[128]) {
    std::snprintf(key, sizeof key, "%s:%.*s", pluginFormatKey(identity.format), static_cast<int>(sizeof identity.plugin),
                  identity.plugin);
}

// Calls `visit` with each line of a preference text (bounded by its array),
// until it returns true.
template <u32 N, typename Visit>
bool anyLine(const char (&text)[N], Visit visit) {
    const char* end = static_cast<const char*>(std::memchr(text, '\0', N));
    if (!end) end = text + N;
    // The last line needs no line break, and empty lines are visited too.
    for (const char* line = text; line < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!lineEnd) lineEnd = end;
        if (visit(line, lineEnd)) return true;
        line = lineEnd + 1;
    }
    return false;
}

}  // namespace

u32 pluginMarkerOpen(const PluginIdentity& identity, const u8* songId, const char* file, const char* place) {
    pluginWatchdogStart();
    for (u32 i = 0; i < kPluginMarkerSlots; ++i) {
        MarkerSlot& s = gSlots[i];
        if (s.used.load(std::memory_order_acquire)) continue;
        // Prepared while `used` is still 0, so the event pass of the poll skips the slot and a
        // trip from its last use cannot be reported for the new plugin.
        s.trip.store(kTripNone, std::memory_order_relaxed);
        s.tripMs.store(0, std::memory_order_relaxed);
        buildMarkerLine(s.line, identity, songId, place);
        s.file.store(file, std::memory_order_relaxed);
        // Must stay the last store: the event pass and pluginMarkerLine check `used` before they
        // read the line.
        s.used.store(1, std::memory_order_release);
        return i + 1;
    }
    return 0;
}

void pluginMarkerClose(u32 slot) {
    if (!validSlot(slot)) return;
    u32 expected = slot;
    // Clears the mark only if it still names this slot, so closing one plugin leaves a mark for
    // another alone. `expected` is set again below because a failed exchange overwrites it with
    // the value it found.
    gPlaying.compare_exchange_strong(expected, 0);
    expected = slot;
    gMain.compare_exchange_strong(expected, 0);
    MarkerSlot& s = gSlots[slot - 1];
    s.used.store(0, std::memory_order_release);
    s.trip.store(kTripNone);
    s.tripMs.store(0);
    s.file.store(nullptr);
    std::memset(s.line, 0, sizeof s.line);
}

const char* pluginMarkerLine(u32 slot) {
    if (!validSlot(slot) || !gSlots[slot - 1].used.load(std::memory_order_acquire)) return "";
    return gSlots[slot - 1].line;
}

void pluginMarkPlaying(u32 slot, f64 timeSeconds) {
    if (slot == 0) {
        gPlaying.store(0, std::memory_order_release);
        return;
    }
    // Stored before the slot, so a poll that sees the slot also sees its start. A start of 0 keeps
    // the poll from timing this mark at all.
    gPlayStartNs.store(timeSeconds > 0 ? static_cast<u64>(timeSeconds * 1e9) : 0, std::memory_order_relaxed);
    gPlaying.store(slot, std::memory_order_release);
}

void pluginMarkMain(u32 slot, u8 activity) {
    if (activity == 0) {
        // Leaving clears the slot first and entering sets it last, so the activity and start time
        // change while no slot is meant to be read with them.
        gMain.store(0, std::memory_order_release);
        gMainActivity.store(0, std::memory_order_relaxed);
        gMainStartNs.store(0, std::memory_order_relaxed);
        return;
    }
    gMainStartNs.store(monotonicNs(), std::memory_order_relaxed);
    gMainActivity.store(activity, std::memory_order_relaxed);
    gMain.store(slot, std::memory_order_release);
}

void pluginMarkerTrip(u32 slot, f64 seconds) {
    if (!validSlot(slot)) return;
    MarkerSlot& s = gSlots[slot - 1];
    // Stored before the trip, so the poll that finds the slot tripped can report the time; 0.5 s
    // becomes 500.
    s.tripMs.store(seconds > 0 ? static_cast<i32>(seconds * 1000) : 0, std::memory_order_relaxed);
    i32 expected = kTripNone;
    // Changes only a slot that has not tripped. One already tripped or reported keeps its state,
    // so it gives no second event until it is closed and opened again.
    s.trip.compare_exchange_strong(expected, kTripped);
}

bool pluginMarkerTripped(u32 slot) {
    // A reported trip still counts, so the answer stays true until the slot closes.
    return validSlot(slot) && gSlots[slot - 1].trip.load(std::memory_order_acquire) != kTripNone;
}

void pluginWatchdogStart() {
    u8 expected = 0;
    // Only the caller that changes 0 to 1 goes on, so markers opened on several threads at once
    // start one thread.
    if (!gStarted.compare_exchange_strong(expected, 1)) return;
    pthread_attr_t attributes;
    pthread_t thread;
    bool made = pthread_attr_init(&attributes) == 0;
    if (made) {
        // Detached because nothing joins the thread, which runs for the life of the process.
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        made = pthread_create(&thread, &attributes, watchdogMain, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    // Without a thread there is no guard; the next marker tries again.
    if (!made) gStarted.store(0);
}

void pluginWatchdogPoll(f64 nowSeconds) {
    u32 hang = 0;
    const u32 playing = gPlaying.load(std::memory_order_acquire);
    const u64 playStart = gPlayStartNs.load(std::memory_order_relaxed);
    const u32 main = gMain.load(std::memory_order_acquire);
    const u64 mainStart = gMainStartNs.load(std::memory_order_relaxed);
    // Marks are kept in nanoseconds and compared in seconds. A plugin entered at 10.0 s and polled
    // at 10.3 s has held for 0.3 s, more than 0.25, and is tripped with about 300 ms.
    const f64 audioHeld = nowSeconds - static_cast<f64>(playStart) / 1e9;
    const f64 mainHeld = nowSeconds - static_cast<f64>(mainStart) / 1e9;
    if (validSlot(playing) && playStart != 0 && audioHeld > kPluginAudioHoldSeconds) {
        MarkerSlot& s = gSlots[playing - 1];
        s.tripMs.store(static_cast<i32>(audioHeld * 1000), std::memory_order_relaxed);
        i32 expected = kTripNone;
        s.trip.compare_exchange_strong(expected, kTripped);
        hang = playing + 256u * kPluginPlaying;
    } else if (validSlot(main) && mainStart != 0 && mainHeld > kPluginMainHoldSeconds) {
        // A main thread hold only names the hang: the slot is not tripped and no event follows. It
        // is looked at only when the audio thread is within its limit, so one hang is kept at a
        // time.
        hang = main + 256u * gMainActivity.load(std::memory_order_relaxed);
    }

    // The file is touched only when the hang changes, not at every poll. When the plugin lets go,
    // `hang` returns to 0 and the file is removed; a process that ends during the hold leaves it
    // behind.
    if (hang != gLastHang) {
        gLastHang = hang;
        if (gHangPath[0]) {
            if (hang) writeHangFile(hang);
            else removeFile(gHangPath);
        }
    }

    for (u32 i = 0; i < kPluginMarkerSlots; ++i) {
        MarkerSlot& s = gSlots[i];
        if (!s.used.load(std::memory_order_acquire)) continue;
        i32 expected = kTripped;
        // Passes only slots that are tripped and not yet reported. The state moves on before the
        // ring is checked, so an event that finds the ring full is not tried again later.
        if (!s.trip.compare_exchange_strong(expected, kTripReported)) continue;
        const u32 head = gEventHead.load(std::memory_order_relaxed);
        if (head - gEventTail.load(std::memory_order_acquire) >= kPluginEventRing) continue;  // full: lost
        PluginEvent& event = gEvents[head % kPluginEventRing];
        buildReport(event.text, sizeof event.text, i + 1, kPluginPlaying);
        event.milliseconds = s.tripMs.load(std::memory_order_relaxed);
        // Publishes the event after its text and time are complete; pluginEventNext loads the head
        // with acquire before it reads them.
        gEventHead.store(head + 1, std::memory_order_release);
    }
}

void pluginWatchdogSetManual(bool manual) { gManual.store(manual ? 1 : 0, std::memory_order_release); }

void pluginSetHangFile(const char* path) {
    const size_t length = path ? std::strlen(path) : 0;
    // A refused path also drops the one set before, so no hang file is written to the old place.
    if (length >= kHangPathBytes) {
        gHangPath[0] = '\0';
        return;
    }
    std::memcpy(gHangPath, path ? path : "", length);
    gHangPath[length] = '\0';
}

void pluginSetClock(u64 (*monotonicNsClock)()) { gClock = monotonicNsClock; }

u64 pluginClockNs() { return monotonicNs(); }

bool pluginEventNext(char* text, u32 capacity, i32* milliseconds) {
    const u32 tail = gEventTail.load(std::memory_order_relaxed);
    if (gEventHead.load(std::memory_order_acquire) == tail) return false;
    const PluginEvent& event = gEvents[tail % kPluginEventRing];
    if (text && capacity > 0) LineBuffer(text, capacity).add(event.text);
    if (milliseconds) *milliseconds = event.milliseconds;
    // Gives the place back to the poll, so it must follow the copying; earlier, a new event could
    // overwrite this one while it is read. The event is used up even when the caller passes no
    // buffers.
    gEventTail.store(tail + 1, std::memory_order_release);
    return true;
}

u32 pluginCrashCount(const PluginIdentity& identity, char* out, u32 capacity) {
    if (out && capacity > 0) out[0] = '\0';
    char key[128];
    pluginKey(identity, key);
    u32 count = 0;
    // A line holds the plugin key, the count and a third field, separated by tabs.
    anyLine(preferences().crashCounts, [&](const char* line, const char* lineEnd) {
        const Field name = fieldAt(line, lineEnd);
        if (!fieldIs(name, key)) return false;
        const char* rest = name.start + name.length;
        if (rest < lineEnd) {
            const Field number = fieldAt(rest + 1, lineEnd);
            char digits[16] = {};
            // The field has no terminator of its own, so up to 15 characters go into a zeroed
            // buffer for strtoul. Text that is not a number counts as 0.
            std::memcpy(digits, number.start, number.length < 15 ? number.length : 15);
            count = static_cast<u32>(std::strtoul(digits, nullptr, 10));
            rest = number.start + number.length;
            if (rest < lineEnd && out && capacity > 0) {
                const Field third = fieldAt(rest + 1, lineEnd);
                char copy[1024];
                std::memcpy(copy, third.start, third.length);
                copy[third.length] = '\0';
                LineBuffer(out, capacity).add(copy);
            }
        }
        // The first line with the key decides, even one without a count, which leaves 0.
        return true;
    });
    return count;
}

bool pluginOffInSong(const u8* songId, const PluginIdentity& identity) {
    if (!songId) return false;
    bool anySet = false;
    // An id of 16 zero bytes is treated like a null one and never looked up.
    for (u32 i = 0; i < 16; ++i) anySet |= songId[i] != 0;
    if (!anySet) return false;
    char hex[33];
    for (u32 i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", songId[i]);
    char key[128];
    pluginKey(identity, key);
    // The song id in hex and the plugin key must stand on the same line; a line with the id alone
    // does not match.
    return anyLine(preferences().pluginsOffInSongs, [&](const char* line, const char* lineEnd) {
        const Field song = fieldAt(line, lineEnd);
        const char* rest = song.start + song.length;
        return fieldIs(song, hex) && rest < lineEnd && fieldIs(fieldAt(rest + 1, lineEnd), key);
    });
}

bool pluginTurnedOff(const Document& document, const PluginIdentity& identity) {
    // The song list is read only when the count is below 3.
    return pluginCrashCount(identity, nullptr, 0) >= 3 || pluginOffInSong(document.songId.bytes, identity);
}

}  // namespace vx
