// The song's kept fingerprint through every kind of op the assistant applies,
// each op's undo, the history rewound and replayed (as a checkpoint is read),
// take-back, copies and a saved song opened again: it is always the one made
// afresh, and songs with one hash have one fingerprint.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/edit/Merge.h"
#include "core/edit/SongDiff.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/net/SongImage.h"
#include "tests/agent/SmallSong.h"

namespace vx {
namespace {

// One op list of each kind, applied in this order on the small song: later
// ones find what earlier ones made (sections from markers, devices, bars).
const char* const kOps[] = {
    R"([{"op":"set","notes":["#1"],"velocity":64}])",
    R"([{"op":"set","notes":["#1","#2"],"length":"e","add":["pm","x"]}])",
    R"([{"op":"set","notes":["#1"],"string":2,"fret":5}])",
    R"([{"op":"set","notes":["#3"],"pitch":"D4"}])",
    R"([{"op":"move","notes":["#1"],"beats":0.5,"semitones":2}])",
    R"([{"op":"write","track":"t1","bars":"2","text":"2 | e 5.6 7.6 5.5 7.5 q 5.4 (5.5 4.4) pm |"}])",
    R"([{"op":"strum","track":"t1","bars":"3","pattern":"3 | D.DU |"}])",
    R"([{"op":"drums","track":"t3","bars":"1","pattern":"1 kick | o... o... o... o... |"}])",
    R"([{"op":"chords","bar":1,"text":"| Am7 . D7 . | G |"}])",
    R"([{"op":"lyrics","track":"t1","bars":"2","text":"la la la"}])",
    R"([{"op":"pedal","track":"t2","bars":"1","text":"1 | down@1 |"}])",
    R"([{"op":"slur","select":{"track":"t1","bars":"2"}}])",
    R"([{"op":"articulate","select":{"track":"t2"},"add":["staccato","ac"]}])",
    R"([{"op":"velocity","select":{"track":"t2"},"add":-10}])",
    R"([{"op":"length","select":{"track":"t2"},"scale":50}])",
    R"([{"op":"humanize","select":{"track":"t1","bars":"2"},"timing":30,"velocity":20,"seed":7}])",
    R"([{"op":"quantize","select":{"track":"t1","bars":"2"},"grid":"e","strength":50}])",
    R"([{"op":"transpose","select":{"track":"t1"},"semitones":2}])",
    R"([{"op":"transpose","semitones":-1}])",
    R"([{"op":"double","select":{"track":"t2"},"interval":7}])",
    R"([{"op":"transform","how":"invert","select":{"track":"t2","bars":"1"},"around":"E4"}])",
    R"([{"op":"revoice","select":{"track":"t2","bars":"1"},"from_chords":"| Em . . . |"}])",
    R"([{"op":"copy_bars","select":{"track":"t1","bars":"2"},"to_bar":5}])",
    R"([{"op":"mute","track":"t2","bars":"1"}])",
    R"([{"op":"delete","notes":["#2"]}])",
    R"([{"op":"tempo","bar":2,"bpm":90,"ramp":true}])",
    R"([{"op":"tempo","bar":1,"bpm":132}])",
    R"([{"op":"meter","bar":3,"n":3,"d":4}])",
    R"([{"op":"key","bar":1,"key":"F#m"}])",
    R"([{"op":"marker","bar":1,"name":"Intro"},{"op":"marker","bar":3,"name":"Verse"}])",
    R"([{"op":"insert_bars","at":2,"count":2}])",
    R"([{"op":"delete_bars","from":3,"to":3}])",
    R"([{"op":"make_unique","track":"t1","bars":"1-2"}])",
    R"([{"op":"copy_section","section":"Verse","at":"end","linked":false}])",
    R"([{"op":"repeat_section","section":"Intro","times":2}])",
    R"([{"op":"move_section","section":"Intro#2","at":1}])",
    R"([{"op":"add_track","name":"Rhythm","instrument":"Drop D"}])",
    R"([{"op":"set_track","track":"t1","name":"Lead","capo":2,"volume":90,"pan":"L40"}])",
    R"([{"op":"add_device","track":"t1","device":"overdrive","params":{"gain":18}}])",
    R"([{"op":"set_device","track":"t1","device":"drive","mix":50}])",
    R"([{"op":"add_device","track":"t1","device":"reverb"}])",
    R"([{"op":"move_device","track":"t1","device":"reverb","after":"source"}])",
    R"([{"op":"remove_device","track":"t1","device":"reverb"}])",
    R"([{"op":"automate","track":"t1","target":"volume","bars":"1-2","shape":"ramp","from":100,"to":0}])",
    R"([{"op":"delete","track":"t1","bars":"1-"}])",
};

struct PrintCheck {
    std::map<u64, u64> printOfHash, hashOfPrint;

    // The kept fingerprint is the one made afresh, asked twice, and one hash
    // goes with one fingerprint.
    void operator()(const Document& doc, const std::string& where) {
        u64 print = doc.fingerprint();
        ASSERT_EQ(print, doc.fingerprintAfresh()) << where;
        ASSERT_EQ(doc.fingerprint(), print) << where;
        u64 hash = doc.hash();
        ASSERT_EQ(printOfHash.emplace(hash, print).first->second, print) << where;
        ASSERT_EQ(hashOfPrint.emplace(print, hash).first->second, hash) << where;
    }
};

// A copy fingerprints as its song, afresh and kept, and keeps doing so
// through an edit of its own.
void checkCopy(const Document& song, PrintCheck& check, const std::string& where) {
    Document copy;
    copy.init(nullptr);
    ASSERT_TRUE(cloneDocument(song, &copy)) << where;
    check(copy, where + ", its copy");
    EXPECT_EQ(copy.fingerprint(), song.fingerprint()) << where;
    Editor editor;
    editor.init(&copy);
    AliasTable aliases;
    aliases.init(nullptr);
    OpsReport report;
    report.init(nullptr);
    test::runOps(editor, aliases, report, R"([{"op":"transpose","semitones":1}])");
    check(copy, where + ", its copy transposed");
    report.destroy();
    aliases.destroy();
    editor.destroy();
    copy.destroy();
}

TEST(OpsFingerprint, FollowsEveryOpUndoRewindAndCopy) {
    test::SmallSong song;
    PrintCheck check;
    Document start;
    start.init(nullptr);
    ASSERT_TRUE(cloneDocument(song.doc, &start));
    check(song.doc, "the new song");
    u32 applied = 0;
    for (const char* ops : kOps) {
        SCOPED_TRACE(ops);
        HistoryPlace place = song.editor.history.place();
        u64 before = song.doc.fingerprint();
        u32 steps = song.steps();
        std::string text = song.run(ops);
        EXPECT_EQ(text.find("refused"), std::string::npos) << text;
        applied += song.report.applied;
        check(song.doc, "after the op");
        u64 after = song.doc.fingerprint();

        // Read as it was and brought back, as a checkpoint is.
        const History& history = song.editor.history;
        ASSERT_TRUE(history.reaches(place));
        history.rewind(&song.doc, place);
        check(song.doc, "rewound");
        EXPECT_EQ(song.doc.fingerprint(), before);
        history.replay(&song.doc, place);
        check(song.doc, "replayed");
        EXPECT_EQ(song.doc.fingerprint(), after);

        checkCopy(song.doc, check, "after the op");
        // Every op taken back and made again.
        if (song.steps() > steps) {
            while (song.steps() > steps) ASSERT_TRUE(song.editor.undo());
            check(song.doc, "undone");
            EXPECT_EQ(song.doc.fingerprint(), before);
            song.run(ops);
            check(song.doc, "made again");
        }
    }
    EXPECT_GE(applied, u32(sizeof kOps / sizeof kOps[0]));

    // Everything since the start taken back in one step, then undone.
    SongDiff diff;
    diff.init(nullptr);
    diffDocuments(start, song.doc, nullptr, &diff);
    ASSERT_GT(diff.changes.count, 0u);
    std::vector<u8> picked(diff.changes.count, 1);
    u64 edited = song.doc.fingerprint();
    if (takeBack(&song.doc, &song.editor.history, start, diff, picked.data(), nullptr, "Take back")) {
        check(song.doc, "taken back");
        ASSERT_TRUE(song.editor.undo());
        check(song.doc, "take-back undone");
        EXPECT_EQ(song.doc.fingerprint(), edited);
    }
    diff.destroy();

    // The whole history undone step by step.
    while (song.editor.undo()) check(song.doc, "undoing all");
    start.destroy();
}

// A song saved and opened again keeps its fingerprint up to date from the
// first edit on.
TEST(OpsFingerprint, SongOpenedAgain) {
    test::SmallSong song;
    for (u32 i = 0; i < 8; ++i) song.run(kOps[i]);
    void* bytes = nullptr;
    u64 size = 0;
    ASSERT_TRUE(saveProject(song.doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size));
    Document opened;
    opened.init(nullptr);
    ProjectExtras extras{};
    extras.init(nullptr);
    ASSERT_EQ(openProject(bytes, size, &opened, &extras), kOpenLoaded);
    archiveFree(nullptr, bytes);
    extras.destroy();
    PrintCheck check;
    check(opened, "opened");
    Editor editor;
    editor.init(&opened);
    AliasTable aliases;
    aliases.init(nullptr);
    OpsReport report;
    report.init(nullptr);
    for (u32 i = 8; i < sizeof kOps / sizeof kOps[0]; ++i) {
        test::runOps(editor, aliases, report, kOps[i]);
        check(opened, kOps[i]);
    }
    while (editor.undo()) check(opened, "undoing all");
    report.destroy();
    aliases.destroy();
    editor.destroy();
    opened.destroy();
}

}  // namespace
}  // namespace vx
