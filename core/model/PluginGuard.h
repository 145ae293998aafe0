// The plugin crash guard: markers naming the outside plugins the engine is
// about to create or run, and a watchdog that notices a plugin holding a
// thread too long.
//
// There are 64 process-wide marker slots (numbered 1-64; 0 means none). The
// engine marks which slot the audio thread or the main thread is inside. The
// watchdog thread, started by the first marker and never stopped, polls every
// 25 ms: a plugin holding the audio thread for more than 0.25 s is tripped (the
// engine bypasses it) and reported as one event in a ring of eight for the
// application; a plugin holding the main thread for more than 10 s is named in
// the hang file, so that after a crash or forced quit the application knows
// which plugin was to blame. kivo-mcp hosts no plugin, so it opens no marker
// and the thread never starts.
//
// Threads: marks, trips and the event ring are atomics, each written whole;
// the ring has one writer (the poll) and one reader (pluginEventNext). Set
// the hang file, manual polling and the clock before the first marker opens.
// Crash counts and turned-off plugins are read from the preferences on the
// caller's thread.
#pragma once

#include "core/model/PluginLibrary.h"

namespace vx {

struct Document;

constexpr u32 kPluginMarkerSlots = 64;
constexpr u32 kPluginMarkerLineBytes = 1400;
constexpr u32 kPluginEventRing = 8;
constexpr u32 kPluginReportBytes = 2500;

// What the main thread does inside a plugin; any other value reads "idle".
enum PluginActivity : u8 {
    kPluginIdle = 0,
    kPluginPlaying = 1,
    kPluginLoading = 2,  // around creating a plugin instance
    kPluginEditor = 3,
};

// How long a plugin may hold each thread before the watchdog acts.
constexpr f64 kPluginAudioHoldSeconds = 0.25;
constexpr f64 kPluginMainHoldSeconds = 10.0;
constexpr u32 kPluginPollMs = 25;

// Opens a marker: 16 bytes of song id (null for none), a text the caller keeps
// until the slot closes (added to reports), and the place (track or bus name).
// Starts the watchdog first. The slot 1-64, or 0 when all are in use.
u32 pluginMarkerOpen(const PluginIdentity& identity, const u8* songId, const char* file, const char* place);
// Ignores slots outside 1-64; clears a thread mark naming the slot.
void pluginMarkerClose(u32 slot);
// The marker line of an open slot ("" otherwise).
const char* pluginMarkerLine(u32 slot);

// Audio thread: enters slot at `timeSeconds` on its own clock (0 or less: no
// start time), or leaves with slot 0.
void pluginMarkPlaying(u32 slot, f64 timeSeconds);
// Main thread: enters slot with an activity (start time from the monotonic
// clock), or leaves with activity 0.
void pluginMarkMain(u32 slot, u8 activity);
// The engine trips a slot itself after timing `seconds` over budget.
void pluginMarkerTrip(u32 slot, f64 seconds);
bool pluginMarkerTripped(u32 slot);

// Starts the watchdog thread once per process; a thread that cannot be
// created is tried again at the next marker.
void pluginWatchdogStart();
// One poll at `nowSeconds` on the monotonic clock (the watchdog's, or the
// application's own under manual polling).
void pluginWatchdogPoll(f64 nowSeconds);
// While set, the watchdog thread sleeps without polling.
void pluginWatchdogSetManual(bool manual);
// Where the hang file goes; null or "" for none. Paths of 1024 bytes or more
// are refused (no hang file).
void pluginSetHangFile(const char* path);
// The monotonic clock in nanoseconds that main-thread marks read; null
// restores the system's. Tests install a fake one.
void pluginSetClock(u64 (*monotonicNs)());

// The monotonic clock, in nanoseconds, that every plugin timing reads: the one
// installed with pluginSetClock, else the system's.
u64 pluginClockNs();

// Takes the oldest unread event: its report line and how long the plugin held
// the audio thread. False when the ring is empty.
bool pluginEventNext(char* text, u32 capacity, i32* milliseconds);

// The crash count of the plugin from the preferences' crash-count text; `out`
// (when capacity > 0) receives the line's third field.
u32 pluginCrashCount(const PluginIdentity& identity, char* out, u32 capacity);
// The plugin is on the preferences' list of plugins turned off in this song.
bool pluginOffInSong(const u8* songId, const PluginIdentity& identity);
// Crashed three times or more, or turned off in this song.
bool pluginTurnedOff(const Document& document, const PluginIdentity& identity);

}  // namespace vx
