// The score, arrangement and practice lists of "song.json": "presentations",
// "smart", "clefs", "readBars", "ignoreZones", "layers", "takes", and
// "playlists" with their steps and "playlistOn".
//
// Every row read here is checked by putRow (rowValid) before it is written,
// after the list's own ranges: the file is outside input, and a row the
// model's rules refuse must be counted, never reach a fatal check. Numbers are
// range-checked as i64 before they are narrowed into a row field.
//
// Index:
//   --- Helpers
//   --- Reading
//   --- Writing
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/TextScan.h"
#include "core/io/song/FieldTable.h"
#include "core/io/song/SongJson.h"
#include "core/score/ScoreTheme.h"

namespace vx {
namespace {

// The values must stay 1, 2 and 4 in this order, because writePresentations finds a flag's name by
// testing 1u << bit against the list tab, concert, printed.
constexpr u8 kPresentationTab = 1;
constexpr u8 kPresentationConcert = 2;
constexpr u8 kPresentationPrinted = 4;
constexpr u32 kPresentationTracks = 64;
// Bar 511 is bit 7 of byte 63, so a break bit set needs 64 bytes. Bit 0 goes unused because
// readBreaks and writeBreaks both start at bar 1.
constexpr u32 kLastBreakBar = 511;

constexpr u8 kPlaylistRepeat = 1;
constexpr u32 kMaxSteps = 64;
// The first step stored gets order 16, the second 32 and the third 48, which leaves 15 unused
// values between neighbours.
constexpr u32 kStepOrderGap = 16;
// These eight bits fill a u8 completely, so another step flag would need a wider type. The reader
// sets at most one of wait, listen and follow, and at most one of click on and click off.
constexpr u8 kStepCountIn = 1;
constexpr u8 kStepClickOn = 2;
constexpr u8 kStepClickOff = 4;
constexpr u8 kStepCountInEach = 8;
constexpr u8 kStepWait = 16;
constexpr u8 kStepListen = 32;
constexpr u8 kStepUntilClean = 64;
constexpr u8 kStepFollow = 128;

constexpr u8 kSmartWholeSong = 1;
constexpr u8 kSmartIntro = 2;
constexpr u8 kSmartEnding = 4;
constexpr u8 kSmartDrone = 8;
// This is both the highest register the reader accepts and the one register that carries its own
// lowest and highest pitch.
constexpr u8 kRegisterCustom = 4;

// The value lies outside the indexes of kClefNames, so clefNamed and clefName both treat it before
// they touch the table.
constexpr u8 kClefAuto = 255;
// Both limits are inclusive: a clef's bar goes up to 2^20 - 1, a read bar's number one further, to
// 2^20.
constexpr i64 kMaxClefBar = 1048575;
constexpr i64 kMaxReadBarNumber = 1048576;

constexpr u32 kLayerTracks = 32;
constexpr i64 kMaxLayerFade = 60000;
constexpr i64 kMaxLayerGain = 2000;

constexpr i64 kMaxTakeNumber = 65535;

// Clef names by value; 255 is "auto".
const char* const kClefNames[4] = {"treble", "treble8vb", "bass", "bass8vb"};



// A fixed text field as a terminated text, even when the field has no NUL.
template <u32 N>
struct FieldText {
    // One byte more than the field, so a name that fills all N bytes still gets its terminating
    // NUL without losing a character.
    char text[N + 1];
    explicit FieldText(const char (&field)[N]) {
        std::memcpy(text, field, N);
        text[N] = 0;
    }
};

// Bar 10 lands in byte 1 with mask 4, as 10 / 8 is 1 and 10 % 8 is 2. There is no bounds check
// here, so the caller must keep the bar within the set, as readBreaks does.
void setBit(u8* bits, u32 bar) { bits[bar / 8] = u8(bits[bar / 8] | (1u << (bar % 8))); }
void clearBit(u8* bits, u32 bar) { bits[bar / 8] = u8(bits[bar / 8] & ~(1u << (bar % 8))); }

// The clef value of a file name; -1 for any other text.
i32 clefNamed(const char* name) {
    if (sameText(name, "auto")) return kClefAuto;
    for (u32 i = 0; i < 4; ++i)
        if (sameText(name, kClefNames[i])) return i32(i);
    // The result is an i32 so that -1 for an unknown name stays distinct from 255 for "auto";
    // callers must test it before narrowing to u8.
    return -1;
}

// A value that is neither 0 to 3 nor 255 is written as "treble", so the file always holds a name
// that clefNamed can read back.
const char* clefName(u8 clef) { return clef == kClefAuto ? "auto" : clef < 4 ? kClefNames[clef] : kClefNames[0]; }

// A non-empty text made only of hexadecimal digits whose value fits 64 bits.
bool readHex(const char* text, u64* out) {
    // On failure *out keeps its old value, so callers must look at the result first.
    if (!text || !*text) return false;
    u64 value = 0;
    for (const char* p = text; *p; ++p) {
        u32 digit;
        if (*p >= '0' && *p <= '9')
            digit = u32(*p - '0');
        else if (*p >= 'a' && *p <= 'f')
            digit = u32(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F')
            digit = u32(*p - 'A' + 10);
        else
            return false;
        // The test is on the value and not on the digit count: sixteen digits "f" pass, a
        // seventeenth is refused, but any number of leading zeros is accepted.
        if (value >> 60) return false;  // one more digit would not fit
        value = (value << 4) | digit;
    }
    *out = value;
    return true;
}

// A box coordinate: a number item as a float, -1 for anything else. A number
// beyond the float range also gives -1 (converting it would be undefined); the
// zone's rule refuses either.
f32 boxValue(const JsonValue* v) {
    // The isfinite test is needed besides the comparison, since a NaN compares false against
    // FLT_MAX and would otherwise get through. The comparison is made in f64, before the narrowing
    // it protects.
    if (!isJsonNumber(v) || !std::isfinite(v->number) || std::fabs(v->number) > f64(FLT_MAX)) return -1;
    return f32(v->number);
}

// Reads a list of bars into a break bit set; a bar in [1, 511] sets its bit,
// others are passed over.
void readBreaks(JsonValue* list, u8* bits, u8* otherBits) {
    if (!isJsonArray(list)) return;
    for (JsonValue* item = list->child; item; item = item->next) {
        // The fallback 0 lies just outside the accepted range, so an item that gives no number is
        // passed over like any bar out of range, without being counted as skipped.
        i64 bar = wholePart(item, 0);
        if (!inRange(bar, 1, kLastBreakBar)) continue;
        setBit(bits, u32(bar));
        // A bar with both breaks keeps the page break, whichever list came
        // first: pageBreaks is read second and clears the system break.
        if (otherBits) clearBit(otherBits, u32(bar));
    }
}

}  // namespace

// --- Reading ----------------------------------------------------------------------------------

bool Loader::namedEntry(JsonValue* item, u32* id, const char** name) {
    // Shared opening of presentations and playlists. Each failure is counted here exactly once, so
    // callers just move on to the next item. The id and name may be used only after a true result,
    // because the first failure sets neither of them.
    if (!isJsonObject(item)) {
        skip();
        return false;
    }
    i64 fileId = item->integer("id", 0);
    *name = item->str("name", "");
    // The id is tested as i64 before the cast below; 4294967297 cast first would turn into 1 and
    // pass for another row's id.
    if (!isFileId(fileId) || !(*name)[0]) {
        skip();
        return false;
    }
    *id = u32(fileId);
    return true;
}

void Loader::presentations(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        u32 id;
        const char* name;
        if (!namedEntry(item, &id, &name)) continue;
        Presentation p;
        // Zeroing the row gives the loops below their start: trackCount counts up from 0, both
        // break sets begin empty, and styleMask stays 0 when the file has no style.
        std::memset(&p, 0, sizeof p);
        p.id = id;
        cutText(p.name, sizeof p.name, name, 47, true);
        JsonValue* tracks = item->get("tracks");
        if (isJsonArray(tracks)) {
            // The limit counts stored tracks, not items looked at. For [3, 0, 5] the row gets 3
            // and 5 in slots 0 and 1, and the 0 uses up no slot. Tracks after the 64th are dropped
            // without refusing the presentation.
            for (JsonValue* t = tracks->child; t && p.trackCount < kPresentationTracks; t = t->next) {
                i64 track = wholePart(t, 0);
                if (inRange(track, 1, i64(0xFFFFFFFFu))) p.tracks[p.trackCount++] = u32(track);
            }
        }
        if (item->flag("tab", false)) p.flags |= kPresentationTab;
        if (item->flag("concert", false)) p.flags |= kPresentationConcert;
        if (item->flag("printed", false)) p.flags |= kPresentationPrinted;
        readBreaks(item->get("systemBreaks"), p.systemBreaks, nullptr);
        // Page breaks win over system breaks at the same bar.
        readBreaks(item->get("pageBreaks"), p.pageBreaks, p.systemBreaks);
        i32 theme = scoreThemeByKey(item->str("theme", "workspace"));
        // Theme 0 stands for no theme of its own: writePresentations then leaves the member out,
        // and reading that file again takes the "workspace" default.
        p.theme = theme < 1 ? 0 : u8(theme);
        // The style starts from the defaults, so fields the file leaves out hold usable values.
        // The mask beside it is what writePresentations passes on when it writes the style, and a
        // mask of 0 writes none.
        p.style = defaultScoreStyle();
        JsonValue* style = item->get("style");
        // A missing style is fine, but one that is not an object, or that styleFields refuses,
        // drops the whole presentation and not just its style.
        if (style && (!isJsonObject(style) || !styleFields(style, &p.style, &p.styleMask))) {
            skip();
            continue;
        }
        // With two entries of the same id the first one stored wins, and the later one is counted
        // as skipped.
        if (taken(kTablePresentations, p.id)) {
            skip();
            continue;
        }
        putRow(kTablePresentations, p.id, &p, item);
    }
}

void Loader::playlists(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        u32 id;
        const char* name;
        if (!namedEntry(item, &id, &name)) continue;
        Playlist p;
        std::memset(&p, 0, sizeof p);
        p.id = id;
        cutText(p.name, sizeof p.name, name, 47, true);
        if (item->flag("repeat", false)) p.flags |= kPlaylistRepeat;
        // A refused playlist's steps have nowhere to go: they are neither read
        // nor counted.
        if (taken(kTablePlaylists, p.id)) {
            skip();
            continue;
        }
        // The playlist is stored before its steps are read, because each step carries the
        // playlist's id. A step refused further down leaves the playlist itself in place.
        if (!putRow(kTablePlaylists, p.id, &p, item)) continue;

        JsonValue* steps = item->get("steps");
        if (!isJsonArray(steps)) continue;
        // Counts the steps stored, not the items seen, and sets both the limit and the order
        // numbers. If the second of three steps is refused, the first has order 16 and the third
        // 32, with no hole.
        u32 written = 0;
        for (JsonValue* s = steps->child; s; s = s->next) {
            if (!isJsonObject(s)) {
                skip();
                continue;
            }
            i64 stepId = s->integer("id", 0);
            i64 marker = s->integer("marker", 0);
            i64 speed = s->integer("speed", 1000);
            i64 repeats = s->integer("repeats", 1);
            // Marker 0 is allowed and means none; writeStep leaves it out. The ranges also make
            // the casts below lossless: speed ends at 2000 for a u16, repeats at 99 for a u8. Once
            // 64 steps are stored, every further one is counted as skipped.
            if (!isFileId(stepId) || !inRange(marker, 0, kMaxFileId) || !inRange(speed, 250, 2000) ||
                !inRange(repeats, 0, 99) || written >= kMaxSteps) {
                skip();
                continue;
            }
            PlaylistStep step;
            std::memset(&step, 0, sizeof step);
            step.id = u32(stepId);
            step.playlistId = p.id;
            step.order = kStepOrderGap * (written + 1);
            step.marker = u32(marker);
            step.start = s->integer("start", 0);
            step.end = s->integer("end", 0);
            step.speed = u16(speed);
            step.repeats = u8(repeats);
            if (s->flag("countIn", false)) step.flags |= kStepCountIn;
            if (s->flag("countInEach", false)) step.flags |= kStepCountInEach;
            const char* practice = s->str("practice", "");
            // The chain lets one practice bit through at most. Any other text sets no bit, and the
            // step is still loaded.
            if (sameText(practice, "wait"))
                step.flags |= kStepWait;
            else if (sameText(practice, "listen"))
                step.flags |= kStepListen;
            else if (sameText(practice, "follow"))
                step.flags |= kStepFollow;
            if (s->flag("untilClean", false)) step.flags |= kStepUntilClean;
            JsonValue* muted = s->get("muted");
            if (isJsonArray(muted)) {
                u32 count = 0;
                // Stored tracks are packed to the front and the rest of the four slots stay 0,
                // which writeStep takes as an empty slot. Bad items are passed over and do not
                // refuse the step.
                for (JsonValue* m = muted->child; m && count < 4; m = m->next) {
                    i64 track = wholePart(m, 0);
                    if (inRange(track, 1, kMaxFileId)) step.muted[count++] = u32(track);
                }
            }
            JsonValue* click = s->get("click");
            // There are three states. No "click" member sets neither bit, true sets click on, and
            // anything else that is present, be it false or a number such as 1, sets click off.
            if (click) step.flags |= click->kind == kJsonBoolean && click->boolean ? kStepClickOn : kStepClickOff;
            if (taken(kTablePlaylistSteps, step.id)) {
                skip();
                continue;
            }
            // The count moves on only when the row was really stored, so a step refused by putRow
            // uses up neither a place nor an order number.
            if (putRow(kTablePlaylistSteps, step.id, &step)) ++written;
        }
    }
}

void Loader::takes(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 id = item->integer("id", 0);
        i64 instance = item->integer("instance", 0);
        i64 content = item->integer("content", 0);
        i64 number = item->integer("number", 0);
        // The order of the tests matters: isFileId(id) comes before taken, so the cast to u32
        // inside taken is reached only by an id that fits.
        if (!inRange(number, 1, kMaxTakeNumber) || !isFileId(id) || !isFileId(instance) || !isFileId(content) ||
            taken(kTableTakes, u32(id))) {
            skip();
            continue;
        }
        // The values are matched to the fields by position, so this line has to follow the order
        // in which Take declares them.
        Take t = {u32(id), u32(instance), u32(content), u32(number)};
        // The rule checks that the placement, its voice and the content exist
        // and that the content belongs to the voice's track.
        putRow(kTableTakes, t.id, &t);
    }
}

void Loader::smart(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 id = item->integer("id", 0);
        i64 track = item->integer("track", 0);
        i64 start = item->integer("start", 0);
        i64 end = item->integer("end", 0);
        i64 style = item->integer("style", 0);
        i64 intensity = item->integer("intensity", 3);
        i64 complexity = item->integer("complexity", 3);
        i64 seed = item->integer("seed", 1);
        i64 fills = item->integer("fills", 1);
        // The default 0 for feel, register and density has to stay in step with writeSmart, which
        // leaves these members out when they are 0. Another default here would change the meaning
        // of files already saved.
        i64 feel = item->integer("feel", 0);
        i64 pitchRegister = item->integer("register", 0);
        i64 density = item->integer("density", 0);
        i64 lowest = item->integer("lowest", 0);
        i64 highest = item->integer("highest", 0);
        u8 flags = 0;
        if (item->flag("wholeSong", false)) flags |= kSmartWholeSong;
        if (item->flag("intro", false)) flags |= kSmartIntro;
        if (item->flag("ending", false)) flags |= kSmartEnding;
        if (item->flag("drone", false)) flags |= kSmartDrone;
        // Every value is checked even where it ends up unused: a lowest of 200 refuses the part
        // although its register is not custom. Intensity may be 0, but complexity starts at 1.
        if (!isFileId(id) || taken(kTableSmartParts, u32(id)) || !isFileId(track) || !inRange(style, 0, 255) ||
            !inRange(intensity, 0, 5) || !inRange(complexity, 1, 5) || !inRange(seed, 0, i64(0xFFFFFFFFu)) ||
            !inRange(fills, 0, 3) || !inRange(feel, 0, 2) || !inRange(pitchRegister, 0, kRegisterCustom) ||
            !inRange(density, 0, 5) || !inRange(lowest, 0, 127) || !inRange(highest, 0, 127)) {
            skip();
            continue;
        }
        // A span reaching past the song's last bar would have every reader
        // generate bars no song holds: it ends there, and one beginning past
        // it is skipped.
        i64 lastTick = doc->meter.barStart(kMaxFileBar);
        if (!(flags & kSmartWholeSong) && start >= lastTick) {
            skip();
            continue;
        }
        SmartPart part;
        std::memset(&part, 0, sizeof part);
        part.id = u32(id);
        part.track = u32(track);
        // A part for the whole song keeps start and end at 0 whatever the file gives, and the test
        // against the last bar above does not apply to it.
        if (!(flags & kSmartWholeSong)) {
            part.start = start;
            part.end = end < lastTick ? end : lastTick;
        }
        part.style = u8(style);
        part.intensity = u8(intensity);
        part.complexity = u8(complexity);
        part.flags = flags;
        part.fills = u8(fills);
        part.feel = u8(feel);
        part.pitchRegister = u8(pitchRegister);
        part.density = u8(density);
        part.seed = u32(seed);
        // A pitch range belongs only to the custom register.
        if (pitchRegister == kRegisterCustom) {
            part.lowest = u8(lowest);
            part.highest = u8(highest);
        }
        putRow(kTableSmartParts, part.id, &part, item);
    }
}

void Loader::clefs(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 id = item->integer("id", 0);
        i64 track = item->integer("track", 0);
        i64 staff = item->integer("staff", 0);
        i64 bar = item->integer("bar", 0);
        // A missing clef reads as "", which names no clef, so the row is refused below; there is
        // no default clef. "auto" gives 255 and passes.
        i32 clef = clefNamed(item->str("clef", ""));
        if ((staff != 0 && staff != 1) || !isFileId(track) || !isFileId(id) || !inRange(bar, 0, kMaxClefBar) ||
            clef < 0 || taken(kTableClefRows, u32(id))) {
            skip();
            continue;
        }
        ClefRow row;
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.trackId = u32(track);
        row.bar = u32(bar);
        row.staff = u8(staff);
        row.clef = u8(clef);
        putRow(kTableClefRows, row.id, &row);
    }
}

// Each bar is a plain array of eight items whose meaning is their position: id, content, start,
// length, bar number, reading, digest, second content. writeReadBars emits the same order, so the
// two must change together.
void Loader::readBars(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        // Storing stops at eight items but counting goes on, so a ninth item makes the count 9 and
        // refuses the row instead of being ignored.
        JsonValue* fields[8] = {};
        u32 count = 0;
        if (isJsonArray(item))
            for (JsonValue* f = item->child; f; f = f->next, ++count)
                if (count < 8) fields[count] = f;
        bool numbers = count == 8;
        // The loop runs only with exactly eight items, so no slot is null here. Item 6, the
        // digest, is a hexadecimal string because a JSON number held as f64 cannot carry every
        // 64-bit value exactly.
        for (u32 i = 0; numbers && i < 8; ++i)
            if (i != 6 && !isJsonNumber(fields[i])) numbers = false;
        u64 digest = 0;
        if (!numbers || !isJsonString(fields[6]) || !readHex(fields[6]->string, &digest)) {
            skip();
            continue;
        }
        // The fallback -1 lies below every range checked next, so an unusable number refuses the
        // row and does not pass for a real 0, which start, bar number and second content accept.
        i64 id = wholePart(fields[0], -1);
        i64 content = wholePart(fields[1], -1);
        i64 start = wholePart(fields[2], -1);
        i64 length = wholePart(fields[3], -1);
        i64 barNumber = wholePart(fields[4], -1);
        i64 reading = wholePart(fields[5], -1);
        i64 second = wholePart(fields[7], -1);
        if (!isFileId(id) || taken(kTableReadBars, u32(id)) || !isFileId(content) || !inRange(start, 0, kMaxFileTicks) ||
            !inRange(length, 1, kMaxFileTicks) || !inRange(barNumber, 0, kMaxReadBarNumber) ||
            !inRange(reading, 1, kMaxFileId) || !inRange(second, 0, kMaxFileId)) {
            skip();
            continue;
        }
        ReadBar row;
        std::memset(&row, 0, sizeof row);
        row.id = u32(id);
        row.contentId = u32(content);
        row.start = start;
        row.length = length;
        row.barNumber = u32(barNumber);
        row.reading = u32(reading);
        row.digest = digest;
        row.secondContent = u32(second);
        putRow(kTableReadBars, row.id, &row);
    }
}

void Loader::ignoreZones(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 id = item->integer("id", 0);
        i64 sheet = item->integer("sheet", 0);
        i64 page = item->integer("page", 0);
        JsonValue* box = item->get("box");
        // Only the first four items of the box are looked at: further ones are ignored, while
        // fewer than four refuse the zone.
        JsonValue* corners[4] = {};
        u32 count = 0;
        if (isJsonArray(box))
            for (JsonValue* v = box->child; v && count < 4; v = v->next) corners[count++] = v;
        if (!isFileId(id) || !isFileId(sheet) || !inRange(page, 0, 65535) || count < 4 ||
            taken(kTableIgnoreZones, u32(id))) {
            skip();
            continue;
        }
        IgnoreZone zone;
        std::memset(&zone, 0, sizeof zone);
        zone.id = u32(id);
        zone.sheet = u32(sheet);
        zone.page = u16(page);
        for (u32 i = 0; i < 4; ++i) zone.box[i] = boxValue(corners[i]);
        putRow(kTableIgnoreZones, zone.id, &zone);
    }
}

void Loader::layers(JsonValue* value) {
    if (!isJsonArray(value)) return;
    for (JsonValue* item = value->child; item; item = item->next) {
        if (!isJsonObject(item)) {
            skip();
            continue;
        }
        i64 id = item->integer("id", 0);
        i64 order = item->integer("order", 0);
        i64 fade = item->integer("fade", 0);
        const char* name = item->str("name", "");
        JsonValue* tracks = item->get("tracks");
        // Order has the default 0 but must be at least 1, so a layer without it is refused, as is
        // one without a name. An empty track list passes this test and is left to putRow.
        if (!inRange(fade, 0, kMaxLayerFade) || !inRange(order, 1, 65535) || !isFileId(id) ||
            taken(kTableLayers, u32(id)) || !name[0] || !isJsonArray(tracks)) {
            skip();
            continue;
        }
        Layer layer;
        std::memset(&layer, 0, sizeof layer);
        layer.id = u32(id);
        layer.order = u16(order);
        layer.fade = u32(fade);
        cutText(layer.name, sizeof layer.name, name, sizeof layer.name - 1, true);
        bool ok = true;
        // One bad pair, or a 33rd one, refuses the whole layer. This is stricter than the track
        // list of a presentation, where a bad item is just passed over.
        for (JsonValue* pair = tracks->child; pair && ok; pair = pair->next) {
            // The null steps let one range test cover every malformed pair. An item that is no
            // array leaves both parts null, and [5] leaves the gain null; either way wholePart
            // falls back to -1, which is refused. Items after the second are ignored.
            JsonValue* first = isJsonArray(pair) ? pair->child : nullptr;
            JsonValue* second = first ? first->next : nullptr;
            i64 track = wholePart(first, -1);
            i64 gain = wholePart(second, -1);
            if (layer.trackCount >= kLayerTracks || !isFileId(track) || !inRange(gain, 0, kMaxLayerGain)) {
                ok = false;
                break;
            }
            // Tracks and gains are parallel arrays joined by index, so both are filled before the
            // count moves on.
            layer.tracks[layer.trackCount] = u32(track);
            layer.gains[layer.trackCount] = u16(gain);
            ++layer.trackCount;
        }
        if (!ok) {
            skip();
            continue;
        }
        putRow(kTableLayers, layer.id, &layer);
    }
}

// --- Writing ----------------------------------------------------------------------------------

namespace {

// Kind is matched against what presentationBreak returns for a bar; the calls below pass 1 for
// system breaks and 2 for page breaks. A first pass looks for one match, so a presentation without
// such breaks gets no key instead of an empty array.
void writeBreaks(JsonWriter& w, const Presentation& p, const char* name, u32 kind) {
    bool any = false;
    for (u32 bar = 1; bar <= kLastBreakBar && !any; ++bar) any = presentationBreak(p, bar) == kind;
    if (!any) return;
    w.key(name);
    w.beginArray(true);
    for (u32 bar = 1; bar <= kLastBreakBar; ++bar)
        if (presentationBreak(p, bar) == kind) w.integer(bar);
    w.endArray();
}

void writePresentations(JsonWriter& w, const Document& doc) {
    if (!doc.presentations.count) return;
    w.key("presentations");
    w.beginArray(false);
    for (const Presentation& p : doc.presentations) {
        w.beginObject(false);
        w.key("id");
        w.integer(p.id);
        w.key("name");
        // The terminated copy is a temporary that lives until this statement ends, long enough for
        // the call but not for a pointer kept beyond it.
        w.string(FieldText<sizeof p.name>(p.name).text);
        w.key("tracks");
        w.beginArray(true);
        for (u32 i = 0; i < p.trackCount && i < kPresentationTracks; ++i) w.integer(p.tracks[i]);
        w.endArray();
        const char* flagNames[3] = {"tab", "concert", "printed"};
        for (u32 bit = 0; bit < 3; ++bit) {
            if (!(p.flags & (1u << bit))) continue;
            w.key(flagNames[bit]);
            w.boolean(true);
        }
        writeBreaks(w, p, "systemBreaks", 1);
        writeBreaks(w, p, "pageBreaks", 2);
        if (p.theme) {
            w.key("theme");
            w.string(scoreTheme(p.theme).key);
        }
        if (p.styleMask) {
            w.key("style");
            w.beginObject(true);
            writeStyleFields(w, p.style, p.styleMask);
            w.endObject();
        }
        // Written while the object is still open, so what was kept for this id lands inside this
        // presentation's entry.
        writeKept(doc, w, kKeptPresentations, p.id);
        w.endObject();
    }
    w.endArray();
}

void writeSmart(JsonWriter& w, const Document& doc) {
    if (!doc.smartParts.count) return;
    w.key("smart");
    w.beginArray(false);
    for (const SmartPart& p : doc.smartParts) {
        w.beginObject(true);
        w.key("id");
        w.integer(p.id);
        w.key("track");
        w.integer(p.track);
        // Start and end are left out for the whole song, as Loader::smart would ignore them
        // anyway.
        if (p.flags & kSmartWholeSong) {
            w.key("wholeSong");
            w.boolean(true);
        } else {
            w.key("start");
            w.integer(p.start);
            w.key("end");
            w.integer(p.end);
        }
        const char* flagNames[3] = {"intro", "ending", "drone"};
        // The bits are listed by hand because kSmartWholeSong takes bit 0; shifting by the index,
        // as writePresentations does, would pair "intro" with the wrong flag.
        const u8 flagBits[3] = {kSmartIntro, kSmartEnding, kSmartDrone};
        for (u32 i = 0; i < 3; ++i) {
            if (!(p.flags & flagBits[i])) continue;
            w.key(flagNames[i]);
            w.boolean(true);
        }
        w.key("style");
        w.integer(p.style);
        w.key("intensity");
        w.integer(p.intensity);
        w.key("complexity");
        w.integer(p.complexity);
        w.key("fills");
        w.integer(p.fills);
        if (p.feel) {
            w.key("feel");
            w.integer(p.feel);
        }
        if (p.pitchRegister) {
            w.key("register");
            w.integer(p.pitchRegister);
            if (p.pitchRegister == kRegisterCustom) {
                w.key("lowest");
                w.integer(p.lowest);
                w.key("highest");
                w.integer(p.highest);
            }
        }
        if (p.density) {
            w.key("density");
            w.integer(p.density);
        }
        w.key("seed");
        w.integer(p.seed);
        writeKept(doc, w, kKeptSmart, p.id);
        w.endObject();
    }
    w.endArray();
}

void writeClefs(JsonWriter& w, const Document& doc) {
    if (!doc.clefRows.count) return;
    w.key("clefs");
    w.beginArray(false);
    for (const ClefRow& c : doc.clefRows) {
        w.beginObject(true);
        w.key("id");
        w.integer(c.id);
        w.key("track");
        w.integer(c.trackId);
        // Staff 0 is what the reader assumes when the member is missing, so only staff 1 needs
        // writing.
        if (c.staff) {
            w.key("staff");
            w.integer(c.staff);
        }
        w.key("bar");
        w.integer(c.bar);
        w.key("clef");
        w.string(clefName(c.clef));
        w.endObject();
    }
    w.endArray();
}

void writeReadBars(JsonWriter& w, const Document& doc) {
    if (!doc.readBars.count) return;
    w.key("readBars");
    w.beginArray(false);
    for (const ReadBar& b : doc.readBars) {
        w.beginArray(true);
        w.integer(b.id);
        w.integer(b.contentId);
        w.integer(b.start);
        w.integer(b.length);
        w.integer(b.barNumber);
        w.integer(b.reading);
        // Sixteen digits and the NUL take 17 of the 24 bytes. The zero padding gives each digest
        // the same width, so 42 becomes "000000000000002a", and readHex takes the leading zeros
        // without trouble.
        char digest[24];
        std::snprintf(digest, sizeof digest, "%016llx", (unsigned long long)b.digest);
        w.string(digest);
        w.integer(b.secondContent);
        w.endArray();
    }
    w.endArray();
}

void writeIgnoreZones(JsonWriter& w, const Document& doc) {
    if (!doc.ignoreZones.count) return;
    w.key("ignoreZones");
    w.beginArray(false);
    for (const IgnoreZone& z : doc.ignoreZones) {
        w.beginObject(true);
        w.key("id");
        w.integer(z.id);
        w.key("sheet");
        w.integer(z.sheet);
        w.key("page");
        w.integer(z.page);
        w.key("box");
        w.beginArray(true);
        // Widening f32 to f64 is exact, so the writer is handed the very value the zone holds.
        for (f32 v : z.box) w.number(f64(v));
        w.endArray();
        w.endObject();
    }
    w.endArray();
}

void writeLayers(JsonWriter& w, const Document& doc) {
    if (!doc.layers.count) return;
    w.key("layers");
    w.beginArray(false);
    for (const Layer& l : doc.layers) {
        w.beginObject(true);
        w.key("id");
        w.integer(l.id);
        w.key("name");
        w.string(FieldText<sizeof l.name>(l.name).text);
        w.key("order");
        w.integer(l.order);
        w.key("fade");
        w.integer(l.fade);
        w.key("tracks");
        w.beginArray(true);
        // The second condition keeps the loop inside the layer's arrays even if trackCount were
        // larger than the limit.
        for (u32 i = 0; i < l.trackCount && i < kLayerTracks; ++i) {
            w.beginArray(true);
            w.integer(l.tracks[i]);
            w.integer(l.gains[i]);
            w.endArray();
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
}

void writeTakes(JsonWriter& w, const Document& doc) {
    if (!doc.takes.count) return;
    w.key("takes");
    w.beginArray(false);
    for (const Take& t : doc.takes) {
        w.beginObject(true);
        w.key("id");
        w.integer(t.id);
        w.key("instance");
        w.integer(t.instance);
        w.key("content");
        w.integer(t.content);
        w.key("number");
        w.integer(t.number);
        w.endObject();
    }
    w.endArray();
}

// The step's order is not written: its place in the array stands for it, and Loader::playlists
// numbers the steps afresh from 16 when the file is read.
void writeStep(JsonWriter& w, const PlaylistStep& s) {
    w.beginObject(true);
    w.key("id");
    w.integer(s.id);
    if (s.marker) {
        w.key("marker");
        w.integer(s.marker);
    }
    w.key("start");
    w.integer(s.start);
    w.key("end");
    w.integer(s.end);
    w.key("speed");
    w.integer(s.speed);
    w.key("repeats");
    w.integer(s.repeats);
    static constexpr FlagMember kCountInFlags[] = {{kStepCountIn, "countIn"}, {kStepCountInEach, "countInEach"}};
    writeFlagMembers(w, s.flags, kCountInFlags);
    // The file has a single practice member, so a row with several of these bits is written by
    // rank: wait first, then follow, then listen.
    const char* practice = (s.flags & kStepWait)     ? "wait"
                           : (s.flags & kStepFollow) ? "follow"
                           : (s.flags & kStepListen) ? "listen"
                                                     : nullptr;
    if (practice) {
        w.key("practice");
        w.string(practice);
    }
    if (s.flags & kStepUntilClean) {
        w.key("untilClean");
        w.boolean(true);
    }
    // Empty slots are left out, so {0, 7, 0, 9} is written as [7, 9] and comes back as {7, 9, 0,
    // 0}: the tracks survive, their slots do not.
    if (s.muted[0] || s.muted[1] || s.muted[2] || s.muted[3]) {
        w.key("muted");
        w.beginArray(true);
        for (u32 track : s.muted)
            if (track) w.integer(track);
        w.endArray();
    }
    // With neither bit set the member is left out, which keeps "no setting" apart from false.
    // Should both bits be set, click on wins.
    if (s.flags & (kStepClickOn | kStepClickOff)) {
        w.key("click");
        w.boolean((s.flags & kStepClickOn) != 0);
    }
    w.endObject();
}

}  // namespace

// Each list writes its own key and writes nothing when it is empty, so the calls need no tests
// here. The caller must have an object open in the writer.
void writeScoreLists(JsonWriter& w, const Document& doc) {
    writePresentations(w, doc);
    writeSmart(w, doc);
    writeClefs(w, doc);
    writeReadBars(w, doc);
    writeIgnoreZones(w, doc);
    writeLayers(w, doc);
    writeTakes(w, doc);
}

void writePlaylists(JsonWriter& w, const Document& doc) {
    if (!doc.playlists.count) return;
    w.key("playlists");
    w.beginArray(false);
    for (const Playlist& p : doc.playlists) {
        w.beginObject(false);
        w.key("id");
        w.integer(p.id);
        w.key("name");
        w.string(FieldText<sizeof p.name>(p.name).text);
        if (p.flags & kPlaylistRepeat) {
            w.key("repeat");
            w.boolean(true);
        }
        // The slots hold pointers to the steps and not copies, and those from count onwards are
        // uninitialised.
        const PlaylistStep* steps[kMaxSteps];
        u32 count = doc.stepsOf(p.id, steps, kMaxSteps);
        // The result of stepsOf is cut to the size of the array, so the loop below cannot run past
        // its 64 slots.
        if (count > kMaxSteps) count = kMaxSteps;
        w.key("steps");
        w.beginArray(false);
        for (u32 i = 0; i < count; ++i) writeStep(w, *steps[i]);
        w.endArray();
        writeKept(doc, w, kKeptPlaylists, p.id);
        w.endObject();
    }
    w.endArray();
    // An active id that names no playlist would be dropped by the reader; it
    // is not written, so a save and an open agree.
    if (doc.activePlaylist && doc.playlist(doc.activePlaylist)) {
        w.key("playlistOn");
        w.integer(doc.activePlaylist);
    }
}

}  // namespace vx
