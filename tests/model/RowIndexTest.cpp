// Rows found by key through the table's index must be the rows a walk from the
// first row finds, whatever was done to the table before: appends, inserts
// before the end, replacements, re-sorting, deletions at the end and in the
// middle, and rows pushed or removed behind the writer's back.
#include <cstring>
#include <random>
#include <vector>

#include "core/model/Document.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// The storage index of the first row with `key`, walked.
i32 walked(const Document& doc, u32 table, u32 key) {
    RowSpan rows = doc.rowSpan(table);
    for (u32 i = 0; i < rows.count; ++i) {
        u32 k;
        std::memcpy(&k, rows.first + u64(i) * rows.stride, sizeof k);
        if (k == key) return i32(i);
    }
    return -1;
}

// Every key from 0 to `maxKey` is found where a walk finds it (or not at all).
void expectAgreement(const Document& doc, u32 table, u32 maxKey, const char* step) {
    for (u32 key = 0; key <= maxKey; ++key) {
        ASSERT_EQ(doc.rowIndex(table, key, nullptr), walked(doc, table, key)) << step << ", key " << key;
    }
}

Marker markerRow(u32 id, i64 tick) {
    Marker m;
    std::memset(&m, 0, sizeof m);
    m.id = id;
    m.tick = tick;
    m.name[0] = 'm';
    return m;
}

Layer layerRow(u32 id) {
    Layer l;
    std::memset(&l, 0, sizeof l);
    l.id = id;
    l.name[0] = 'L';
    return l;
}

TEST(RowIndex, FindsWhatAWalkFindsThroughEveryKindOfChange) {
    Document doc;
    doc.init(nullptr);
    std::mt19937 random(7);
    constexpr u32 kMaxKey = 400;
    // A sorted table (markers, by tick then id) and an insertion-ordered one.
    for (u32 step = 0; step < 3000; ++step) {
        u32 key = 1 + random() % kMaxKey;
        u32 what = random() % 10;
        if (what < 4) {
            Marker m = markerRow(key, i64(random() % 50) * 480);
            doc.writeRow(kTableMarkers, key, &m, nullptr, nullptr, 0xFFFFFFFFu);
            Layer l = layerRow(key);
            // Mostly appended, sometimes put before the end.
            u32 at = what == 0 ? random() % (doc.layers.count + 1) : 0xFFFFFFFFu;
            doc.writeRow(kTableLayers, key, &l, nullptr, nullptr, at);
        } else if (what < 6) {
            doc.writeRow(kTableMarkers, key, nullptr, nullptr, nullptr, 0);
            doc.writeRow(kTableLayers, key, nullptr, nullptr, nullptr, 0);
        } else if (what == 6 && doc.layers.count > 0) {
            // The last rows go, as an undo of appends takes them.
            u32 last = doc.layers.items[doc.layers.count - 1].id;
            doc.writeRow(kTableLayers, last, nullptr, nullptr, nullptr, 0);
        } else if (what == 7 && doc.layers.count > 0) {
            // Behind the writer's back: a row pushed, or the first row removed.
            if (random() % 2)
                doc.layers.push(layerRow(kMaxKey + 1 + random() % 50));
            else
                doc.layers.removeAt(0);
        } else {
            // Looked up between changes, so the index is brought up to date
            // at every stage rather than built once at the end.
            (void)doc.rowIndex(kTableMarkers, key, nullptr);
            (void)doc.rowIndex(kTableLayers, key, nullptr);
        }
        if (step % 50 == 0) {
            expectAgreement(doc, kTableMarkers, kMaxKey, "markers");
            expectAgreement(doc, kTableLayers, kMaxKey + 60, "layers");
        }
    }
    expectAgreement(doc, kTableMarkers, kMaxKey, "markers at the end");
    expectAgreement(doc, kTableLayers, kMaxKey + 60, "layers at the end");
    // The markers kept their order.
    for (u32 i = 1; i < doc.markers.count; ++i) {
        const Marker& a = doc.markers[i - 1];
        const Marker& b = doc.markers[i];
        ASSERT_TRUE(a.tick < b.tick || (a.tick == b.tick && a.id < b.id)) << i;
    }
    doc.destroy();
}

// Rows asked for in storage order, as a walk over another table in step with
// this one asks, are found where a walk finds them; and where a key repeats
// (a row pushed behind the writer's back), the first row with it is still the
// one found, even right after the row before the repeat.
TEST(RowIndex, RowsAskedForInStorageOrder) {
    Document doc;
    doc.init(nullptr);
    for (u32 key = 1; key <= 100; ++key) {
        Layer l = layerRow(key);
        doc.writeRow(kTableLayers, key, &l, nullptr, nullptr, 0xFFFFFFFFu);
    }
    struct Case {
        const char* what;
        std::vector<u32> keys;  // asked in this order
    };
    const Case kCases[] = {
        {"in order", {1, 2, 3, 4, 5, 50, 51, 52, 99, 100}},
        {"backwards", {100, 99, 98, 2, 1}},
        {"past the last row", {99, 100, 101, 1}},
        {"the last row, then a repeated key", {100, 50, 51, 100, 50}},
    };
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) doc.layers.push(layerRow(50));  // key 50 again, after key 100
        for (const Case& c : kCases)
            for (u32 key : c.keys)
                ASSERT_EQ(doc.rowIndex(kTableLayers, key, nullptr), walked(doc, kTableLayers, key))
                    << c.what << ", key " << key << ", pass " << pass;
    }
    doc.destroy();
}

TEST(RowIndex, EmptiedFromTheEndAndFilledAgain) {
    Document doc;
    doc.init(nullptr);
    for (u32 id = 1; id <= 300; ++id) {
        Layer l = layerRow(id * 7);
        doc.writeRow(kTableLayers, l.id, &l, nullptr, nullptr, 0xFFFFFFFFu);
    }
    expectAgreement(doc, kTableLayers, 2200, "filled");
    // Removing the last row each time takes its slot out of the probe runs;
    // every row left must still be found.
    for (u32 id = 300; id > 0; --id) {
        doc.writeRow(kTableLayers, id * 7, nullptr, nullptr, nullptr, 0);
        if (id % 37 == 0) expectAgreement(doc, kTableLayers, 2200, "emptying");
    }
    EXPECT_EQ(doc.layers.count, 0u);
    for (u32 id = 1; id <= 100; ++id) {
        Layer l = layerRow(id);
        doc.writeRow(kTableLayers, id, &l, nullptr, nullptr, 0xFFFFFFFFu);
    }
    expectAgreement(doc, kTableLayers, 400, "filled again");
    EXPECT_EQ(doc.layer(55), &doc.layers[54]);
    EXPECT_EQ(doc.layer(101), nullptr);
    doc.destroy();
}

// A row found once and asked for again after a change is found where it is
// now: the index remembers the last row it found, and no change may leave that
// memory pointing at a row that moved or went.
TEST(RowIndex, ARowFoundAgainAfterAChange) {
    struct Case {
        const char* name;
        void (*change)(Document& doc);
    };
    static const Case kCases[] = {
        {"the row itself deleted", [](Document& d) { d.writeRow(kTableMarkers, 50, nullptr, nullptr, nullptr, 0); }},
        {"an earlier row deleted", [](Document& d) { d.writeRow(kTableMarkers, 10, nullptr, nullptr, nullptr, 0); }},
        {"the last row deleted", [](Document& d) { d.writeRow(kTableMarkers, 100, nullptr, nullptr, nullptr, 0); }},
        {"the row moved later by its tick",
         [](Document& d) {
             Marker m = markerRow(50, 480 * 200);
             d.writeRow(kTableMarkers, 50, &m, nullptr, nullptr, 0xFFFFFFFFu);
         }},
        {"a row sorted in before it",
         [](Document& d) {
             Marker m = markerRow(500, 0);
             d.writeRow(kTableMarkers, 500, &m, nullptr, nullptr, 0xFFFFFFFFu);
         }},
        {"the first row removed behind the writer's back", [](Document& d) { d.markers.removeAt(0); }},
        {"a row pushed behind the writer's back", [](Document& d) { d.markers.push(markerRow(600, 480 * 300)); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Document doc;
        doc.init(nullptr);
        for (u32 id = 1; id <= 100; ++id) {
            Marker m = markerRow(id, i64(id) * 480);
            doc.writeRow(kTableMarkers, id, &m, nullptr, nullptr, 0xFFFFFFFFu);
        }
        ASSERT_EQ(doc.rowIndex(kTableMarkers, 50, nullptr), 49);
        ASSERT_EQ(doc.rowIndex(kTableMarkers, 50, nullptr), 49) << "found twice";
        c.change(doc);
        EXPECT_EQ(doc.rowIndex(kTableMarkers, 50, nullptr), walked(doc, kTableMarkers, 50));
        expectAgreement(doc, kTableMarkers, 700, c.name);
        doc.destroy();
    }
}

TEST(RowIndex, RowsByIdAndSortedLookups) {
    Document doc;
    doc.init(nullptr);
    // Markers written in reverse tick order land sorted; the section and key
    // lookups found by halves answer as a walk does.
    for (u32 i = 0; i < 200; ++i) {
        Marker m = markerRow(1000 + i, i64(199 - i) * 960);
        doc.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, 0xFFFFFFFFu);
    }
    for (u32 i = 0; i < 200; ++i) ASSERT_EQ(doc.markers[i].tick, i64(i) * 960);
    EXPECT_EQ(doc.sectionAt(-1), nullptr);
    for (i64 tick : {i64(0), i64(959), i64(960), i64(95520), i64(1) << 40}) {
        const Marker* walkedAt = nullptr;
        for (const Marker& m : doc.markers)
            if (m.tick <= tick) walkedAt = &m;
        EXPECT_EQ(doc.sectionAt(tick), walkedAt) << tick;
    }
    for (u32 bar : {0u, 4u, 8u, 12u}) {
        KeyEvent k = {bar, i8(bar / 4), 0, {0, 0}};
        doc.writeRow(kTableKeys, bar, &k, nullptr, nullptr, 0);
    }
    EXPECT_EQ(doc.keyAt(7)->bar, 4u);
    EXPECT_EQ(doc.keyAt(12)->bar, 12u);
    EXPECT_EQ(doc.keyAtBar(8)->bar, 8u);
    EXPECT_EQ(doc.keyAtBar(9), nullptr);
    for (u32 i = 0; i < 200; ++i) {
        const Marker* m = doc.marker(1000 + i);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->tick, i64(199 - i) * 960);
    }
    EXPECT_EQ(doc.marker(999), nullptr);
    doc.destroy();
}

}  // namespace
}  // namespace vx
