/*
 * Checks the markers that record which plugin is running, the watchdog that notices when one holds
 * a thread too long, and the crash counts and per-song lists that turn plugins off. A test opens a
 * marker to get a slot, marks a thread as being inside that slot, then polls with a time of its
 * choosing. It then looks at the slot's tripped state, the waiting events and the hang file. The
 * guard's state is global to the process, so the fixture puts it back after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/app/Preferences.h"
#include "core/base/Files.h"
#include "core/model/Document.h"
#include "core/model/PluginGuard.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Nanoseconds, while polls take seconds. It is atomic because the watchdog's thread may read the
// clock while a test sets it.
std::atomic<u64> gFakeNs{0};
u64 fakeClock() { return gFakeNs.load(); }

// Every test drives the watchdog itself: the thread that the first marker
// starts stays idle under manual polling, and the clock is a fake one.
struct PluginGuard : ::testing::Test {
    test::TempDir dir;
    std::string hangFile = dir.file("hang.txt");
    // The tab in the name is deliberate. Tabs separate the fields of a marker line, so the name
    // must come out as "Big Amp" or the later fields would shift.
    PluginIdentity amp = makePluginIdentity(kPluginVst3, "com.maker.amp", "Big\tAmp", "Maker", "1.2");

    void SetUp() override {
        // Manual polling has to be on before the first marker opens, since opening it starts the
        // thread.
        pluginWatchdogSetManual(true);
        pluginSetClock(fakeClock);
        pluginSetHangFile(hangFile.c_str());
        drainEvents();
    }
    // The order matters. With slots closed and both marks cleared, the poll finds nothing held and
    // can remove the hang file, so it must run while the file's path is still set. The preferences
    // are reset last because one test fills in crash counts.
    void TearDown() override {
        for (u32 slot = 1; slot <= kPluginMarkerSlots; ++slot) pluginMarkerClose(slot);
        pluginMarkPlaying(0, 0);
        pluginMarkMain(0, 0);
        pluginWatchdogPoll(0);  // forget any hang
        drainEvents();
        pluginSetHangFile(nullptr);
        pluginSetClock(nullptr);
        VXPreferences block;
        defaultPreferences(block, false);
        setPreferences(block);
    }
    // Passes no buffer, so the events are thrown away and only counted.
    static u32 drainEvents() {
        u32 n = 0;
        while (pluginEventNext(nullptr, 0, nullptr)) ++n;
        return n;
    }
    bool hangFileThere() const { return fileExists(hangFile.c_str()); }
};

TEST_F(PluginGuard, MarkerLinesAndTheSixtyFifthMarker) {
    const u8 song[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const u32 first = pluginMarkerOpen(amp, song, "state\tfile", "Lead\nGuitar");
    EXPECT_EQ(first, 1u);
    // Copied into a string so that it can be compared again after the other slots have been
    // filled.
    const std::string firstLine = pluginMarkerLine(first);
    EXPECT_EQ(firstLine, "vst3\tcom.maker.amp\tBig Amp\tMaker\t1.2\t00112233445566778899aabbccddeeff\tLead Guitar\t");
    const u32 second = pluginMarkerOpen(makePluginIdentity(kPluginClap, "org.x", "X", "", ""), nullptr, nullptr, "");
    // Empty vendor, version and track leave empty fields but keep their tabs, so positions never
    // move. A null song id is written as 32 zeros.
    EXPECT_STREQ(pluginMarkerLine(second), "clap\torg.x\tX\t\t\t00000000000000000000000000000000\t\t");

    // Free slots are handed out from the lowest number, and 0 is the answer when none is left.
    for (u32 n = 3; n <= kPluginMarkerSlots; ++n) EXPECT_EQ(pluginMarkerOpen(amp, nullptr, nullptr, "t"), n);
    EXPECT_EQ(pluginMarkerOpen(amp, nullptr, nullptr, "the 65th"), 0u);
    EXPECT_EQ(pluginMarkerLine(first), firstLine) << "the refused open changed nothing";

    // A closed slot is reused first; slots outside 1-64 are ignored.
    pluginMarkerClose(second);
    EXPECT_STREQ(pluginMarkerLine(second), "");
    EXPECT_EQ(pluginMarkerOpen(amp, nullptr, nullptr, "again"), second);
    for (u32 bad : {0u, 65u, 0xFFFFFFFFu}) {
        pluginMarkerClose(bad);
        pluginMarkerTrip(bad, 1);
        EXPECT_FALSE(pluginMarkerTripped(bad));
        EXPECT_STREQ(pluginMarkerLine(bad), "");
    }
}

TEST_F(PluginGuard, AudioHoldTripsOnceAndNamesThePluginWhileHeld) {
    const u32 slot = pluginMarkerOpen(amp, nullptr, "preset\tA", "Lead");
    ASSERT_NE(slot, 0u);
    pluginMarkPlaying(slot, 100.0);
    // The plugin holds the audio thread from 100.0 s to 100.3 s.
    for (f64 now : {100.0, 100.1, 100.2, 100.25}) {
        // The last poll of this loop is 250 ms after the start and must not trip yet. The limit
        // has to be passed, not just reached.
        pluginWatchdogPoll(now);
        EXPECT_FALSE(pluginMarkerTripped(slot)) << now;
        EXPECT_FALSE(hangFileThere()) << now;
    }
    pluginWatchdogPoll(100.275);
    EXPECT_TRUE(pluginMarkerTripped(slot));
    char text[kPluginReportBytes];
    i32 ms = 0;
    ASSERT_TRUE(pluginEventNext(text, sizeof text, &ms));
    // The hold is 275 ms, but 100.275 - 100.0 is not exact in floating point, so a range is
    // checked.
    EXPECT_GT(ms, 250);
    EXPECT_LT(ms, 300);
    EXPECT_STREQ(text, "kivo-plugin\tplaying\tvst3\tcom.maker.amp\tBig Amp\tMaker\t1.2\t"
                       "00000000000000000000000000000000\tLead\tpresetA\n");
    // The file holds one heading line and then the same report text that the event carried.
    EXPECT_EQ(test::readText(hangFile), std::string("kivo-hang\n") + text);

    // The plugin is still held at 290 ms, yet no second event may appear.
    pluginWatchdogPoll(100.29);
    EXPECT_EQ(drainEvents(), 0u) << "reported once";
    EXPECT_TRUE(hangFileThere());
    pluginMarkPlaying(0, 0);
    pluginWatchdogPoll(100.31);
    EXPECT_FALSE(hangFileThere()) << "removed at the first poll after the thread leaves";
    EXPECT_TRUE(pluginMarkerTripped(slot)) << "stays tripped until closed";
    pluginMarkerClose(slot);
    EXPECT_FALSE(pluginMarkerTripped(slot));
}

TEST_F(PluginGuard, MainHoldWritesTheHangFileAfterTenSeconds) {
    const u32 slot = pluginMarkerOpen(amp, nullptr, nullptr, "Bus 1");
    gFakeNs = 1000000000000ull;  // 1000 s
    // Unlike pluginMarkPlaying, this takes no time argument: the start comes from the clock, here
    // 1000 s. The polls at 1009 and 1011 therefore see holds of 9 and 11 seconds.
    pluginMarkMain(slot, kPluginLoading);
    pluginWatchdogPoll(1009.0);
    EXPECT_FALSE(hangFileThere()) << "9 s";
    pluginWatchdogPoll(1011.0);
    ASSERT_TRUE(hangFileThere()) << "11 s";
    EXPECT_EQ(test::readText(hangFile), "kivo-hang\nkivo-plugin\tloading\tvst3\tcom.maker.amp\tBig Amp\tMaker\t1.2\t"
                                        "00000000000000000000000000000000\tBus 1\t\n");
    EXPECT_FALSE(pluginMarkerTripped(slot)) << "a main-thread hold trips nothing";
    EXPECT_EQ(drainEvents(), 0u);

    pluginMarkMain(0, 0);
    pluginWatchdogPoll(1012.0);
    EXPECT_FALSE(hangFileThere());

    // Closing the slot clears the mark that names it.
    pluginMarkMain(slot, kPluginEditor);
    pluginMarkerClose(slot);
    // The mark was set at 1000 s, so it would look 100 seconds old here and would write the file
    // if closing the slot had left it in place.
    pluginWatchdogPoll(1100.0);
    EXPECT_FALSE(hangFileThere());
}

TEST_F(PluginGuard, NoHangFileWithoutAPath) {
    pluginSetHangFile("");
    const u32 slot = pluginMarkerOpen(amp, nullptr, nullptr, "t");
    pluginMarkPlaying(slot, 5.0);
    // A hold of 1 second is well past the audio limit. The trip and its event do not depend on the
    // hang file being written.
    pluginWatchdogPoll(6.0);
    EXPECT_TRUE(pluginMarkerTripped(slot));
    EXPECT_FALSE(hangFileThere());
    EXPECT_EQ(drainEvents(), 1u);
}

TEST_F(PluginGuard, ANinthTripWhileEightWaitIsDropped) {
    u32 slots[9];
    for (u32 i = 0; i < 9; ++i) {
        slots[i] = pluginMarkerOpen(amp, nullptr, nullptr, std::to_string(i).c_str());
        // Trips are given in seconds, so slot 0 starts with 0.5, which would be 500 ms.
        pluginMarkerTrip(slots[i], 0.5 + i * 0.001);
    }
    pluginMarkerTrip(slots[0], 2.0);  // a second trip keeps the first state, takes the new time
    pluginWatchdogPoll(1.0);
    i32 ms = 0;
    ASSERT_TRUE(pluginEventNext(nullptr, 0, &ms));
    // The first event belongs to slot 0 and shows the later 2.0 seconds, not 500 ms.
    EXPECT_EQ(ms, 2000);
    // One event was read above and seven remain, so eight were kept. The ninth slot still counts
    // as tripped, although its event was lost.
    EXPECT_EQ(drainEvents(), 7u);
    for (u32 slot : slots) EXPECT_TRUE(pluginMarkerTripped(slot));
    pluginWatchdogPoll(1.1);
    EXPECT_EQ(drainEvents(), 0u) << "the dropped event does not come back";
}

TEST_F(PluginGuard, CrashCountsAndPluginsTurnedOffPerSong) {
    VXPreferences block;
    defaultPreferences(block, false);
    // Each line holds a plugin key made of format and id, then a count and a free text, with tabs
    // between.
    std::strcpy(block.crashCounts,
                "vst3:com.maker.amp\t3\tlast: 2026-01-02\nclap:org.x\t2\t\nau:com.maker.amp\t9\n");
    std::strcpy(block.pluginsOffInSongs, "00112233445566778899aabbccddeeff\tclap:org.x\n"
                                         "00000000000000000000000000000000\tvst3:com.other\n");
    setPreferences(block);
    const PluginIdentity x = makePluginIdentity(kPluginClap, "org.x", "X", "", "");
    const PluginIdentity other = makePluginIdentity(kPluginVst3, "com.other", "O", "", "");
    const PluginIdentity amp2 = makePluginIdentity(kPluginVst3, "com.maker.amp2", "A", "", "");

    char third[8];
    EXPECT_EQ(pluginCrashCount(amp, third, sizeof third), 3u);
    // Eight bytes hold seven characters and the NUL, so the text stops after "last: 2".
    EXPECT_STREQ(third, "last: 2") << "cut to the capacity";
    EXPECT_EQ(pluginCrashCount(x, third, sizeof third), 2u);
    EXPECT_STREQ(third, "");
    EXPECT_EQ(pluginCrashCount(amp2, nullptr, 0), 0u) << "a longer key is another plugin";
    // The same id in another format has its own count, 9 and not 3.
    EXPECT_EQ(pluginCrashCount(makePluginIdentity(kPluginAu, "com.maker.amp", "A", "", ""), nullptr, 0), 9u);

    Document doc;
    doc.init(nullptr);
    EXPECT_TRUE(pluginTurnedOff(doc, amp)) << "three crashes turn it off in every song";
    EXPECT_FALSE(pluginTurnedOff(doc, x));
    EXPECT_FALSE(pluginTurnedOff(doc, other)) << "an all-zero song id is never on the list";
    const u8 id[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::memcpy(doc.songId.bytes, id, 16);
    // This plugin has only two crashes, below the three that turn one off everywhere. It is off
    // here because the list names it together with this song's id.
    EXPECT_TRUE(pluginTurnedOff(doc, x));
    EXPECT_FALSE(pluginTurnedOff(doc, amp2));
    EXPECT_TRUE(pluginOffInSong(id, x));
    EXPECT_FALSE(pluginOffInSong(nullptr, x));
    doc.destroy();
}

}  // namespace
}  // namespace vx
