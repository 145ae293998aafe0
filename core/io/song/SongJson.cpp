// "song.json": the song object, the loader's bookkeeping and step order, and
// the song-wide members ("songId", "ppq", "cover", "tempo", "meter", "keys",
// "loop", "info", "master", "style", "sync").
//
// Index:
//   --- Reading helpers
//   --- Loader bookkeeping
//   --- Song-wide members: reading
//   --- Score style
//   --- Step order
//   --- Writing
#include "core/io/song/SongJson.h"

#include <cmath>
#include <cstring>

#include "core/app/Uuid.h"
#include "core/io/song/SongFile.h"
#include "core/model/RowRules.h"

namespace vx {
namespace {

constexpr u32 kSettingsRowKey = 1;
constexpr u32 kMaxFileBar = 100000;
constexpr i64 kMaxBpm = 2000;

const char* const kCoverKinds[] = {"auto", "score", "tab", "chart", "roll", "image", "title"};
const char* const kCoverFroms[] = {"", "read", "musicxml"};

// Text roles of the score style, in their field order.
const char* const kFontRoleKeys[6] = {"titles", "chords", "lyrics", "staffText", "techniques", "marks"};
// Text font families: 0 is "serif", 1 to 4 the built-in families, 5 to 8 the
// song's four custom fonts.
const char* const kFamilyKeys[4] = {"sans", "classic", "hand", "jazz"};
const char* const kCustomFamilyKeys[4] = {"custom1", "custom2", "custom3", "custom4"};
const char* const kFaceKeys[4] = {"auto", "regular", "bold", "italic"};
const char* const kFills[3] = {"beat", "none", "bar"};
const char* const kRepeatKeys[4] = {"barlines", "endings", "simile", "codas"};

// Tables keyed by something other than an id (tick, bar, or the settings key 1).
bool keyedById(u32 table) {
    return table != kTableTempo && table != kTableMeter && table != kTableKeys && table != kTableScoreStyle &&
           table != kTableSongInfo && table != kTableMaster;
}

bool equals(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Index of `text` in `table`, or -1.
template <u32 N>
i32 indexIn(const char* const (&table)[N], const char* text) {
    if (!text) return -1;
    for (u32 i = 0; i < N; ++i)
        if (std::strcmp(table[i], text) == 0) return i32(i);
    return -1;
}

}  // namespace

// --- Reading helpers --------------------------------------------------------------------

i64 wholePart(const JsonValue* v, i64 fallback) {
    if (!isJsonNumber(v) || !std::isfinite(v->number) || std::fabs(v->number) > 9e15) return fallback;
    return i64(std::trunc(v->number));
}

i64 roundedNumber(const JsonValue* v, i64 fallback) {
    if (!isJsonNumber(v) || !std::isfinite(v->number) || std::fabs(v->number) > 9e15) return fallback;
    return i64(std::round(v->number));
}

u32 cutText(char* field, u32 capacity, const char* text, u32 maxBytes, bool atCharacter) {
    if (capacity == 0) return 0;
    std::memset(field, 0, capacity);
    if (!text) return 0;
    if (maxBytes > capacity - 1) maxBytes = capacity - 1;
    u32 length = 0;
    while (length < maxBytes && text[length]) ++length;
    if (atCharacter && text[length] != 0) {
        // The first byte left out continues a character: leave the whole
        // character out.
        while (length > 0 && (u8(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(field, text, length);
    return length;
}

u8 coverKindNamed(const char* text) {
    i32 i = indexIn(kCoverKinds, text);
    return i < 0 ? 0 : u8(i);
}

u8 coverFromNamed(const char* text) {
    i32 i = indexIn(kCoverFroms, text);
    return i < 0 ? 0 : u8(i);
}

const char* coverKindName(u8 kind) { return kind < 7 ? kCoverKinds[kind] : kCoverKinds[0]; }

const char* coverFromName(u8 from) { return from < 3 ? kCoverFroms[from] : kCoverFroms[0]; }

// --- Loader bookkeeping ----------------------------------------------------------------------

void Loader::begin(Document* document, ProjectExtras* projectExtras, Allocator* scratch, Arena* treeArena,
                   ArchiveReader* reader, u32 version) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    doc = document;
    extras = projectExtras;
    alloc = orDefault(scratch);
    arena = treeArena;
    archive = reader;
    formatVersion = version;
    legacyPoints.init(document->alloc);
    keptWholeSlots.init(alloc);
}

void Loader::end() {
    legacyPoints.release();
    keptWholeSlots.release();
}

void Loader::skip() {
    if (extras && extras->skipped != 0xFFFFFFFFu) ++extras->skipped;
}

void Loader::sawId(u32 id) {
    if (id > maxId) maxId = id;
}

bool Loader::taken(u32 table, u32 key) const { return doc->rowIndex(table, key, nullptr) >= 0; }

bool Loader::putRow(u32 table, u32 key, const void* row, JsonValue* item) {
    if (!rowValid(doc, table, key, static_cast<const u8*>(row))) {
        skip();
        return false;
    }
    doc->writeRow(table, key, row, nullptr, nullptr, 0xFFFFFFFFu);
    if (keyedById(table)) sawId(key);
    // get() marks members only, so on a list item the mark is free to say
    // "loaded".
    if (item) item->readMark = 1;
    return true;
}

u32 Loader::freshId(u32 table) {
    u32 id = doc->newId();
    while (taken(table, id)) id = doc->newId();
    sawId(id);
    return id;
}

u32 Loader::mappedSource(u32 fileId) const {
    for (u32 i = sourceCount; i > 0; --i)
        if (sourceFileIds[i - 1] == fileId) return sourceLibraryIds[i - 1];
    return 0;
}

void Loader::rememberDoubled(u32 trackId) {
    doubled[doubledCount % 64] = trackId;
    ++doubledCount;
}

// --- Song-wide members: reading ---------------------------------------------------------------

void Loader::songId(JsonValue* value) {
    Uuid id;
    if (isJsonString(value) && parseUuid(value->string, &id)) doc->songId = id;
}

void Loader::cover(JsonValue* value) {
    if (!isJsonObject(value)) return;
    doc->coverKind = coverKindNamed(value->str("kind", "auto"));
    doc->coverFrom = coverFromNamed(value->str("from", ""));
}

void Loader::tempo(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 tick = item->integer("tick", -1);
        f64 bpm = item->num("bpm", 0);
        bool ramp = item->flag("ramp", false);
        // A tick past 32 bits would share its row key with an earlier tick.
        if (tick < 0 || tick > i64(0xFFFFFFFFu) || !(bpm >= 1 && bpm <= f64(kMaxBpm))) {
            skip();
            continue;
        }
        TempoRow row;
        std::memset(&row, 0, sizeof row);
        row.tick = tick;
        row.bpm = bpm;
        row.ramp = ramp ? 1 : 0;
        putRow(kTableTempo, u32(tick), &row);
    }
}

void Loader::meter(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 bar = item->integer("bar", -1);
        i64 numerator = item->integer("numerator", 0);
        i64 denominator = item->integer("denominator", 0);
        if (bar < 0 || bar > kMaxFileBar || numerator < 1 || numerator > 99 || denominator < 1 || denominator > 32 ||
            !MeterMap::isValid(u32(numerator), u32(denominator))) {
            skip();
            continue;
        }
        MeterEvent row;
        std::memset(&row, 0, sizeof row);
        row.bar = u32(bar);
        row.numerator = u8(numerator);
        row.denominator = u8(denominator);
        if (bar == 0) row.pickup = item->flag("pickup", false) ? 1 : 0;
        putRow(kTableMeter, row.bar, &row);
    }
}

void Loader::keys(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 bar = item->integer("bar", -1);
        i64 fifths = item->integer("fifths", 99);
        bool minor = item->flag("minor", false);
        if (bar < 0 || bar > kMaxFileBar || fifths < -7 || fifths > 7 || taken(kTableKeys, u32(bar))) {
            skip();
            continue;
        }
        KeyEvent row;
        std::memset(&row, 0, sizeof row);
        row.bar = u32(bar);
        row.fifths = i8(fifths);
        row.minor = minor ? 1 : 0;
        putRow(kTableKeys, row.bar, &row);
    }
}

void Loader::info(JsonValue* value) {
    if (!isJsonObject(value)) return;
    SongInfo row;
    std::memset(&row, 0, sizeof row);
    row.key = kSettingsRowKey;
    u32 kept = 0;
    kept += cutText(row.subtitle, sizeof row.subtitle, value->str("subtitle", ""), 63, true);
    kept += cutText(row.artist, sizeof row.artist, value->str("artist", ""), 63, true);
    kept += cutText(row.composer, sizeof row.composer, value->str("composer", ""), 63, true);
    kept += cutText(row.arranger, sizeof row.arranger, value->str("arranger", ""), 63, true);
    if (kept) putRow(kTableSongInfo, kSettingsRowKey, &row);
}

void Loader::master(JsonValue* value) {
    if (!isJsonObject(value)) return;
    i64 volume = value->integer("volume", 100);
    if (volume == 100 || volume < 0 || volume > 127) return;
    MasterRow row;
    std::memset(&row, 0, sizeof row);
    row.key = kSettingsRowKey;
    row.volume = u8(volume);
    putRow(kTableMaster, kSettingsRowKey, &row);
}

void Loader::style(JsonValue* value) {
    if (!isJsonObject(value)) return;
    ScoreStyle row;
    u32 mask = 0;
    if (!styleFields(value, &row, &mask)) {
        skip();
        return;
    }
    putRow(kTableScoreStyle, kSettingsRowKey, &row);
}

void Loader::loop(JsonValue* value) {
    if (!value) return;
    i64 start = value->integer("start", 0);
    i64 end = value->integer("end", 0);
    bool enabled = value->flag("enabled", false);
    if (!doc->setLoop(start, end, enabled) && end > 0) skip();
}

void Loader::playlistOn(JsonValue* value) {
    i64 id = roundedNumber(value, 0);
    doc->activePlaylist = isFileId(id) && doc->playlist(u32(id)) ? u32(id) : 0;
}

void Loader::sync(JsonValue* value) {
    if (!isJsonObject(value)) return;
    doc->syncLeader = equals(value->str("leader", "recording"), "tab") ? kSyncLeaderTab : kSyncLeaderRecording;
    JsonValue* pins = value->get("pins");
    if (!isJsonArray(pins)) return;
    for (JsonValue* item = pins->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 id = item->integer("id", 0);
        i64 lane = item->integer("recording", 0);
        f64 seconds = item->num("seconds", NAN);
        i64 tick = item->integer("tick", -1);
        bool tap = equals(item->str("kind", "anchor"), "tap");
        if (!isFileId(id) || taken(kTableSyncPins, u32(id)) || !isFileId(lane) || !doc->mediaTrack(u32(lane)) ||
            !std::isfinite(seconds) || tick < 0 || !doc->pinFits(u32(lane), tick, seconds, 0)) {
            skip();
            continue;
        }
        bool sameTick = false;
        for (const SyncPin& other : doc->syncPins)
            if (other.recordingId == u32(lane) && other.tick == tick) sameTick = true;
        if (sameTick) {
            skip();
            continue;
        }
        SyncPin row;
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.recordingId = u32(lane);
        row.tick = tick;
        row.seconds = seconds;
        row.kind = tap ? 1 : 0;
        putRow(kTableSyncPins, row.id, &row);
    }
}

// --- Score style ------------------------------------------------------------------------------

bool Loader::styleFields(JsonValue* value, ScoreStyle* out, u32* maskOut) {
    ScoreStyle s = defaultScoreStyle();
    u32 mask = 0;
    *maskOut = 0;
    if (!isJsonObject(value)) {
        *out = s;
        return true;
    }
    auto present = [&](const char* name, u32 bit) {
        if (value->get(name)) mask |= bit;
    };
    bool ok = true;

    present("page", 0x1);
    s.page = equals(value->str("page", "a4"), "letter") ? 1 : 0;
    present("landscape", 0x2);
    s.landscape = value->flag("landscape", false);
    present("fit", 0x20);
    s.fit = value->flag("fit", true);
    present("hideEmpty", 0x100);
    s.hideEmpty = value->flag("hideEmpty", true);
    present("partNames", 0x200);
    i64 partNames = value->integer("partNames", s.partNames);
    ok = ok && partNames >= 0 && partNames <= 3;
    present("barNumbers", 0x400);
    i64 barNumbers = value->integer("barNumbers", s.barNumbers);
    ok = ok && barNumbers >= 0 && barNumbers <= 2;
    present("tabBlanks", 0x800);
    s.tabBlanks = value->flag("tabBlanks", true);
    present("multiRests", 0x1000);
    s.multiRests = value->flag("multiRests", false);
    present("drumBeams", 0x8000);
    s.drumBeams = equals(value->str("drumBeams", "flat"), "sloped") ? 1 : 0;
    present("swing", 0x10000);
    s.swing = equals(value->str("swing", "straight"), "triplets") ? 1 : 0;
    present("dynamics", 0x20000);
    s.dynamics = equals(value->str("dynamics", "velocities"), "none") ? 1 : 0;
    present("chordDiagrams", 0x40000);
    s.chordDiagrams = value->flag("chordDiagrams", false) ? 1 : 0;
    present("hairpins", 0x80000);
    s.hairpins = value->flag("hairpins", true) ? 0 : 1;

    JsonValue* repeats = value->get("repeats");
    if (repeats) mask |= 0x100000;
    if (isJsonArray(repeats)) {
        s.repeats = 0;
        for (JsonValue* item = repeats->child; item; item = item->next) {
            i32 bit = isJsonString(item) ? indexIn(kRepeatKeys, item->string) : -1;
            if (bit >= 0) s.repeats = u8(s.repeats | (1u << bit));
        }
    }

    JsonValue* fonts = value->get("fonts");
    JsonValue* customFonts = value->get("customFonts");
    JsonValue* sizes = value->get("textSizes");
    JsonValue* faces = value->get("textFaces");
    if (fonts || customFonts || sizes || faces) mask |= 0x200000;
    for (u32 role = 0; role < 6; ++role) {
        if (isJsonObject(fonts)) {
            const char* name = fonts->str(kFontRoleKeys[role], "serif");
            i32 family = indexIn(kFamilyKeys, name);
            i32 custom = indexIn(kCustomFamilyKeys, name);
            if (equals(name, "serif"))
                s.textFonts[role] = 0;
            else if (family >= 0)
                s.textFonts[role] = u8(1 + family);
            else if (custom >= 0)
                s.textFonts[role] = u8(5 + custom);
        }
        if (isJsonObject(sizes)) {
            i64 size = sizes->integer(kFontRoleKeys[role], 0);
            s.textSizes[role] = size >= 50 && size <= 200 ? u8(size) : 0;
        }
        if (isJsonObject(faces)) {
            i32 face = indexIn(kFaceKeys, faces->str(kFontRoleKeys[role], "auto"));
            if (face >= 0) s.textFaces[role] = u8(face);
        }
    }
    if (isJsonArray(customFonts)) {
        u32 i = 0;
        for (JsonValue* item = customFonts->child; item && i < 4; item = item->next, ++i) {
            i64 id = wholePart(item, -1);
            s.customFonts[i] = id >= 0 && id <= kMaxFileId ? u32(id) : 0;
        }
    }
    for (u32 role = 0; role < 6; ++role) {
        u8 family = s.textFonts[role];
        if (family >= 5 && s.customFonts[family - 5] == 0) s.textFonts[role] = 0;
    }

    present("pedals", 0x400000);
    const char* pedals = value->str("pedals", "lines");
    s.pedals = equals(pedals, "signs") ? 1 : equals(pedals, "none") ? 2 : 0;
    present("tabStaves", 0x800000);
    s.tabStaves = equals(value->str("tabStaves", "notation"), "alone") ? 1 : 0;
    present("fingers", 0x1000000);
    s.fingers = equals(value->str("fingers", "text"), "music") ? 1 : 0;

    present("staffSize", 0x8);
    present("minStaffSize", 0x10);
    JsonValue* staffSizeMember = value->get("staffSize");
    i64 minStaff = value->integer("minStaffSize", s.minStaffSize);
    i64 staff = value->integer("staffSize", s.staffSize);
    if (!staffSizeMember && staff < minStaff) staff = minStaff;
    ok = ok && staff >= 150 && staff <= 1200 && minStaff >= 150 && minStaff <= staff;

    JsonValue* margins = value->get("margins");
    if (margins) mask |= 0x4;
    if (isJsonArray(margins)) {
        u32 i = 0;
        for (JsonValue* item = margins->child; item && i < 4; item = item->next, ++i) {
            i64 margin = wholePart(item, -1);
            if (margin < 0 || margin > 2000) {
                ok = false;
                break;
            }
            s.margins[i] = u16(margin);
        }
    }

    present("spacing", 0x40);
    i64 spacing = value->integer("spacing", s.spacing);
    ok = ok && spacing >= 50 && spacing <= 300;
    present("systemGap", 0x80);
    i64 systemGap = value->integer("systemGap", s.systemGap);
    ok = ok && systemGap >= 0 && systemGap <= 400;
    present("barsPerSystem", 0x2000);
    i64 barsPerSystem = value->integer("barsPerSystem", 0);
    ok = ok && barsPerSystem >= 0 && barsPerSystem <= 32;

    JsonValue* shortest = value->get("playedShortest");
    JsonValue* fill = value->get("playedFill");
    JsonValue* hold = value->get("playedHold");
    if (shortest || fill || hold) mask |= 0x4000;
    i64 shortestValue = value->integer("playedShortest", 16);
    u8 exponent = shortestValue == 8 ? 3 : shortestValue == 16 ? 4 : shortestValue == 32 ? 5 : 0;
    ok = ok && exponent != 0;
    i32 fillIndex = indexIn(kFills, value->str("playedFill", "beat"));
    s.playedFill = fillIndex < 0 ? 0 : u8(fillIndex);
    s.playedHold = value->flag("playedHold", false) ? 1 : 0;

    if (!ok) return false;
    s.partNames = u8(partNames);
    s.barNumbers = u8(barNumbers);
    s.staffSize = u16(staff);
    s.minStaffSize = u16(minStaff);
    s.spacing = u16(spacing);
    s.systemGap = u16(systemGap);
    s.barsPerSystem = u8(barsPerSystem);
    s.playedShortest = exponent;
    *out = s;
    *maskOut = mask;
    return true;
}

void writeStyleFields(JsonWriter& w, const ScoreStyle& s, u32 mask) {
    bool all = mask == kAllStyleFields;
    if (mask & 0x1) {
        w.key("page");
        w.string(s.page == 1 ? "letter" : "a4");
    }
    if (mask & 0x2) {
        w.key("landscape");
        w.boolean(s.landscape != 0);
    }
    if (mask & 0x20) {
        w.key("fit");
        w.boolean(s.fit != 0);
    }
    if (mask & 0x100) {
        w.key("hideEmpty");
        w.boolean(s.hideEmpty != 0);
    }
    if (mask & 0x200) {
        w.key("partNames");
        w.integer(s.partNames);
    }
    if (mask & 0x400) {
        w.key("barNumbers");
        w.integer(s.barNumbers);
    }
    if (mask & 0x800) {
        w.key("tabBlanks");
        w.boolean(s.tabBlanks != 0);
    }
    if (mask & 0x1000) {
        w.key("multiRests");
        w.boolean(s.multiRests != 0);
    }
    if (mask & 0x8000) {
        w.key("drumBeams");
        w.string(s.drumBeams == 1 ? "sloped" : "flat");
    }
    if (mask & 0x10000) {
        w.key("swing");
        w.string(s.swing == 1 ? "triplets" : "straight");
    }
    if (mask & 0x20000) {
        w.key("dynamics");
        w.string(s.dynamics == 1 ? "none" : "velocities");
    }
    if (mask & 0x40000) {
        w.key("chordDiagrams");
        w.boolean(s.chordDiagrams == 1);
    }
    if (mask & 0x80000) {
        w.key("hairpins");
        w.boolean(s.hairpins == 0);
    }
    if (mask & 0x100000) {
        w.key("repeats");
        w.beginArray(true);
        for (u32 bit = 0; bit < 4; ++bit)
            if (s.repeats & (1u << bit)) w.string(kRepeatKeys[bit]);
        w.endArray();
    }
    if (mask & 0x200000) {
        w.key("fonts");
        w.beginObject(true);
        for (u32 role = 0; role < 6; ++role) {
            u8 family = s.textFonts[role];
            if (family >= 1 && family <= 4) {
                w.key(kFontRoleKeys[role]);
                w.string(kFamilyKeys[family - 1]);
            } else if (family >= 5 && family <= 8) {
                w.key(kFontRoleKeys[role]);
                w.string(kCustomFamilyKeys[family - 5]);
            }
        }
        w.endObject();
        if (s.customFonts[0] || s.customFonts[1] || s.customFonts[2] || s.customFonts[3]) {
            w.key("customFonts");
            w.beginArray(true);
            for (u32 id : s.customFonts) w.integer(id);
            w.endArray();
        }
        bool anySize = false;
        bool anyFace = false;
        for (u32 role = 0; role < 6; ++role) {
            anySize = anySize || s.textSizes[role] != 0;
            anyFace = anyFace || (s.textFaces[role] >= 1 && s.textFaces[role] <= 3);
        }
        if (anySize) {
            w.key("textSizes");
            w.beginObject(true);
            for (u32 role = 0; role < 6; ++role) {
                if (!s.textSizes[role]) continue;
                w.key(kFontRoleKeys[role]);
                w.integer(s.textSizes[role]);
            }
            w.endObject();
        }
        if (anyFace) {
            w.key("textFaces");
            w.beginObject(true);
            for (u32 role = 0; role < 6; ++role) {
                u8 face = s.textFaces[role];
                if (face < 1 || face > 3) continue;
                w.key(kFontRoleKeys[role]);
                w.string(kFaceKeys[face]);
            }
            w.endObject();
        }
    }
    if (mask & 0x400000) {
        w.key("pedals");
        w.string(s.pedals == 1 ? "signs" : s.pedals == 2 ? "none" : "lines");
    }
    if ((mask & 0x800000) && !(all && s.tabStaves == 0)) {
        w.key("tabStaves");
        w.string(s.tabStaves == 1 ? "alone" : "notation");
    }
    if ((mask & 0x1000000) && !(all && s.fingers == 0)) {
        w.key("fingers");
        w.string(s.fingers == 1 ? "music" : "text");
    }
    if (mask & 0x8) {
        w.key("staffSize");
        w.integer(s.staffSize);
    }
    if (mask & 0x10) {
        w.key("minStaffSize");
        w.integer(s.minStaffSize);
    }
    if (mask & 0x4) {
        w.key("margins");
        w.beginArray(true);
        for (u16 m : s.margins) w.integer(m);
        w.endArray();
    }
    if (mask & 0x40) {
        w.key("spacing");
        w.integer(s.spacing);
    }
    if (mask & 0x80) {
        w.key("systemGap");
        w.integer(s.systemGap);
    }
    if (mask & 0x2000) {
        w.key("barsPerSystem");
        w.integer(s.barsPerSystem);
    }
    if (mask & 0x4000) {
        w.key("playedShortest");
        w.integer(i64(1) << (s.playedShortest & 31));
        w.key("playedFill");
        w.string(s.playedFill < 3 ? kFills[s.playedFill] : kFills[0]);
        w.key("playedHold");
        w.boolean(s.playedHold != 0);
    }
}

// --- Step order -------------------------------------------------------------------------------

void loadSong(Loader& l, JsonValue* song) {
    if (l.extras) l.extras->skipped = 0;
    l.songId(song->get("songId"));
    l.cover(song->get("cover"));
    l.tempo(song->get("tempo"));
    l.meter(song->get("meter"));
    l.keys(song->get("keys"));
    l.tracks(song->get("tracks"));
    l.sources(song->get("sources"));
    l.clips(song->get("clips"));
    l.placements(song->get("placements"));
    l.legacySlides();
    if (l.formatVersion <= 1) l.legacyLegato();
    l.widenKeysRanges();
    l.recordings(song->get("recordings"));
    l.attachments(song);
    l.kits(song->get("kits"));
    l.markers(song->get("markers"));
    l.buses(song->get("buses"));
    l.sends(song->get("sends"));
    l.style(song->get("style"));
    l.info(song->get("info"));
    l.master(song->get("master"));
    l.presentations(song->get("presentations"));
    l.playlists(song->get("playlists"));
    l.takes(song->get("takes"));
    l.smart(song->get("smart"));
    l.clefs(song->get("clefs"));
    l.readBars(song->get("readBars"));
    l.ignoreZones(song->get("ignoreZones"));
    l.layers(song->get("layers"));
    l.playlistOn(song->get("playlistOn"));
    l.patches(song->get("patches"));
    l.inserts(song->get("inserts"));
    l.doubleTracks();
    l.automation(song->get("automation"));
    l.sync(song->get("sync"));
    l.loop(song->get("loop"));
    // "ppq" was checked before loading began.
    song->get("ppq");
    l.keepUnknown(song);
    if (l.maxId >= l.doc->nextId) l.doc->nextId = l.maxId + 1;
    l.legacyLanes();
    l.doc->recomputeSync();
}

// --- Writing ----------------------------------------------------------------------------------

namespace {

void writeCover(JsonWriter& w, const Document& doc) {
    if (doc.coverKind == 0 && doc.coverFrom == 0) return;
    w.key("cover");
    w.beginObject(true);
    w.key("kind");
    w.string(coverKindName(doc.coverKind));
    if (doc.coverFrom) {
        w.key("from");
        w.string(coverFromName(doc.coverFrom));
    }
    w.endObject();
}

void writeTempo(JsonWriter& w, const Document& doc) {
    w.key("tempo");
    w.beginArray(true);
    for (const TempoEvent& e : doc.tempo.events) {
        w.beginObject(true);
        w.key("tick");
        w.integer(e.tick);
        w.key("bpm");
        w.number(e.bpm);
        if (e.ramp) {
            w.key("ramp");
            w.boolean(true);
        }
        w.endObject();
    }
    w.endArray();
}

void writeMeter(JsonWriter& w, const Document& doc) {
    w.key("meter");
    w.beginArray(true);
    for (const MeterEvent& e : doc.meter.events) {
        w.beginObject(true);
        w.key("bar");
        w.integer(e.bar);
        w.key("numerator");
        w.integer(e.numerator);
        w.key("denominator");
        w.integer(e.denominator);
        if (e.pickup) {
            w.key("pickup");
            w.boolean(true);
        }
        w.endObject();
    }
    w.endArray();
}

void writeKeys(JsonWriter& w, const Document& doc) {
    w.key("keys");
    w.beginArray(true);
    for (const KeyEvent& e : doc.keys) {
        w.beginObject(true);
        w.key("bar");
        w.integer(e.bar);
        w.key("fifths");
        w.integer(e.fifths);
        if (e.minor) {
            w.key("minor");
            w.boolean(true);
        }
        w.endObject();
    }
    w.endArray();
}

void writeLoop(JsonWriter& w, const Document& doc) {
    w.key("loop");
    w.beginObject(true);
    w.key("start");
    w.integer(doc.loop.start);
    w.key("end");
    w.integer(doc.loop.end);
    w.key("enabled");
    w.boolean(doc.loop.enabled != 0);
    w.endObject();
}

void writeMaster(JsonWriter& w, const Document& doc) {
    u32 volume = doc.masterVolume();
    if (volume == 100) return;
    w.key("master");
    w.beginObject(true);
    w.key("volume");
    w.integer(volume);
    w.endObject();
}

void writeInfo(JsonWriter& w, const Document& doc) {
    SongInfo info;
    if (!doc.readRow(kTableSongInfo, kSettingsRowKey, &info)) return;
    w.key("info");
    w.beginObject(true);
    const char* names[4] = {"subtitle", "artist", "composer", "arranger"};
    const char* texts[4] = {info.subtitle, info.artist, info.composer, info.arranger};
    char field[sizeof info.subtitle + 1];
    for (u32 i = 0; i < 4; ++i) {
        // The row's text is zero-padded; copy it so a field without a NUL
        // still ends.
        std::memcpy(field, texts[i], sizeof info.subtitle);
        field[sizeof info.subtitle] = 0;
        if (!field[0]) continue;
        w.key(names[i]);
        w.string(field);
    }
    w.endObject();
}

void writeStyle(JsonWriter& w, const Document& doc) {
    ScoreStyle style;
    if (!doc.readRow(kTableScoreStyle, kSettingsRowKey, &style)) return;
    ScoreStyle defaults = defaultScoreStyle();
    if (std::memcmp(&style, &defaults, sizeof style) == 0) return;
    w.key("style");
    w.beginObject(true);
    writeStyleFields(w, style, kAllStyleFields);
    w.endObject();
}

void writeSync(JsonWriter& w, const Document& doc) {
    w.key("sync");
    w.beginObject(false);
    w.key("leader");
    w.string(doc.syncLeader == kSyncLeaderTab ? "tab" : "recording");
    w.key("pins");
    w.beginArray(false);
    for (const SyncPin& pin : doc.syncPins) {
        w.beginObject(true);
        w.key("id");
        w.integer(pin.id);
        w.key("recording");
        w.integer(pin.recordingId);
        w.key("tick");
        w.integer(pin.tick);
        w.key("seconds");
        w.number(pin.seconds);
        w.key("kind");
        w.string(pin.kind == 1 ? "tap" : "anchor");
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

}  // namespace

void writeSong(const Document& doc, JsonWriter& w, const char* songFolder) {
    w.beginObject(false);
    if (doc.hasSongId()) {
        char text[kUuidTextCapacity];
        formatUuid(doc.songId, text);
        w.key("songId");
        w.string(text);
    }
    w.key("ppq");
    w.integer(kFilePpq);
    writeCover(w, doc);
    writeTempo(w, doc);
    writeMeter(w, doc);
    writeKeys(w, doc);
    writeLoop(w, doc);
    writeTracks(w, doc);
    writeSources(w, doc, songFolder);
    writeClips(w, doc);
    writePlacements(w, doc);
    writeLibraries(w, doc);
    writeRecordings(w, doc, songFolder);
    writeAutomation(w, doc);
    writeMarkers(w, doc);
    writeBuses(w, doc);
    writeMaster(w, doc);
    writeInfo(w, doc);
    writeStyle(w, doc);
    writeScoreLists(w, doc);
    writePlaylists(w, doc);
    writeSends(w, doc);
    writePatches(w, doc);
    writeInserts(w, doc);
    writeSync(w, doc);
    writeKeptSong(w, doc);
    w.endObject();
}

}  // namespace vx
