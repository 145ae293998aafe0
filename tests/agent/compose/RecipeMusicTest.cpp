// The recipes as music: every chart set covers the form and every part names
// sections it has; every written note, built in the recipe's key, in one other
// mode and in each variant, is a tone of its chord (or of the chord it
// anticipates), of the mode or one of the style's colours, or a short step on
// to its part's next note, and no held note rubs against its chord; written
// parts keep to their instruments in the keys farthest from the recipe's own;
// and written offbeats fall where the Smart drums swing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeSong.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Recipes.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/text/AgentText.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/agent/ops/Revoice.h"
#include "core/base/Arena.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"
#include "tests/agent/compose/ComposeSong.h"

namespace vx::compose {
namespace {

using test::ToolAnswer;

constexpr i64 kBeat = 960;
constexpr u32 kDeadNote = 0x80;

// compose_song runs through the frame's test seam while its row waits to be
// offered.
struct Seam {
    Seam() { setRowForTest("compose_song", composeSong); }
    ~Seam() { setRowForTest("compose_song", nullptr); }
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;
};

struct Recipe {
    Arena arena{};
    JsonValue* root = nullptr;
    explicit Recipe(u32 i) {
        arena.init(nullptr, 64 * 1024);
        const char* json = composeRecipeJson(i);
        root = jsonParse(json, std::strlen(json), &arena);
    }
    ~Recipe() { arena.destroy(); }
    Recipe(const Recipe&) = delete;
    Recipe& operator=(const Recipe&) = delete;
};

const char* str(const JsonValue* v) { return v && v->kind == kJsonString ? v->string : ""; }

std::string pitchName(int pitch) {
    static const char* const kNames[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    return std::string(kNames[pitch % 12]) + std::to_string(pitch / 12 - 1);
}

// A recipe's sections, its variants merged over it one at a time: what each
// names must be in the form it plays in.
void namesInForm(const std::string& where, JsonValue* recipe, std::vector<std::string>& faults) {
    JsonValue* form = member(recipe, "form");
    auto check = [&](const char* what, const char* name) {
        if (!sectionInForm(form, name)) faults.push_back(where + ": " + what + " \"" + name + "\" isn't in the form");
    };
    auto checkList = [&](const char* what, JsonValue* v) {
        if (v && v->kind == kJsonString) check(what, v->string);
        for (JsonValue* s = v && v->kind == kJsonArray ? v->child : nullptr; s; s = s->next) check(what, str(s));
    };
    std::vector<std::string> partNames;
    JsonValue* parts = member(recipe, "parts");
    for (JsonValue* part = parts ? parts->child : nullptr; part; part = part->next) {
        partNames.push_back(str(member(part, "name")));
        checkList("sections", member(part, "sections"));
        JsonValue* written = member(part, "written");
        for (JsonValue* w = written ? written->child : nullptr; w; w = w->next) {
            check("section", str(member(w, "section")));
            checkList("repeat_in", member(w, "repeat_in"));
        }
    }
    JsonValue* vary = member(recipe, "vary");
    for (JsonValue* v = vary ? vary->child : nullptr; v; v = v->next) {
        checkList("vary section", member(v, "section"));
        bool known = false;
        for (const std::string& name : partNames) known = known || name == str(member(v, "track"));
        if (!known) faults.push_back(where + ": vary names no part \"" + str(member(v, "track")) + "\"");
    }
    // Every chart set has a chart for every section the form plays.
    JsonValue* chords = member(recipe, "chords");
    for (JsonValue* set = chords ? chords->child : nullptr; set; set = set->next)
        for (JsonValue* section = form ? form->child : nullptr; section; section = section->next)
            if (!member(set, str(member(section, "name"))))
                faults.push_back(where + ": the " + set->key + " chords have no chart for " +
                                 str(member(section, "name")));
}

TEST(RecipeMusic, EveryChartSetCoversTheFormAndEveryPartNamesItsSections) {
    std::vector<std::string> faults;
    for (u32 i = 0; i < kRecipeCount; ++i) {
        Recipe r(i);
        ASSERT_NE(r.root, nullptr) << kRecipes[i].id;
        namesInForm(kRecipes[i].id, r.root, faults);
        JsonValue* variants = member(r.root, "variants");
        for (JsonValue* v = variants ? variants->child : nullptr; v; v = v->next)
            namesInForm(std::string(kRecipes[i].id) + " " + v->key, recipeVariant(r.arena, r.root, v), faults);
    }
    for (const std::string& f : faults) ADD_FAILURE() << f;
}

// The semitones above the tonic of a colour degree ("b3", "7", "#4").
int colourInterval(const char* degree) {
    static const int kMajorScale[] = {0, 2, 4, 5, 7, 9, 11};
    int shift = 0;
    if (*degree == 'b') shift = -1, ++degree;
    if (*degree == '#') shift = 1, ++degree;
    if (*degree < '1' || *degree > '7') return -1;
    return ((kMajorScale[*degree - '1'] + shift) % 12 + 12) % 12;
}

// One build of a recipe: the spec's extra member, and the set of pitch classes
// above the tonic that sound right there without a chord: its mode's scale and
// the style's colours.
struct Build {
    std::string extra;
    u16 allowed;
};

u16 scaleFor(JsonValue* recipe, const char* set, bool minor) {
    JsonValue* modes = member(recipe, "modes");
    bool modeMinor = false;
    u16 scale = member(modes, set) ? modeScale(str(member(modes, set)), &modeMinor) : 0;
    if (!scale) scale = minor ? 0x5AD : 0xAB5;
    JsonValue* colour = member(member(recipe, "colour"), minor ? "minor" : "major");
    for (JsonValue* c = colour ? colour->child : nullptr; c; c = c->next)
        if (int k = colourInterval(str(c)); k >= 0) scale = u16(scale | 1u << k);
    return scale;
}

// The recipe in its own key, then in its other set's mode (or a set by mode),
// then each of its variants.
std::vector<Build> buildsOf(Arena& arena, JsonValue* recipe) {
    std::string key = str(member(recipe, "key"));
    bool minor = !key.empty() && key.back() == 'm';
    std::string tonic = minor ? key.substr(0, key.size() - 1) : key;
    JsonValue* chords = member(recipe, "chords");
    std::vector<Build> builds{{"", scaleFor(recipe, minor ? "minor" : "major", minor)}};
    if (member(chords, minor ? "major" : "minor")) {
        builds.push_back({"\"key\": \"" + (minor ? tonic : tonic + "m") + "\"",
                          scaleFor(recipe, minor ? "major" : "minor", !minor)});
    } else {
        JsonValue* modes = member(recipe, "modes");
        for (JsonValue* m = modes ? modes->child : nullptr; m; m = m->next) {
            bool modeMinor = false;
            if (!member(chords, m->key) || !modeScale(str(m), &modeMinor)) continue;
            builds.push_back({std::string("\"mode\": \"") + m->key + "\"", scaleFor(recipe, m->key, modeMinor)});
            break;
        }
    }
    JsonValue* variants = member(recipe, "variants");
    for (JsonValue* v = variants ? variants->child : nullptr; v; v = v->next) {
        JsonValue* merged = recipeVariant(arena, recipe, v);
        std::string vkey = str(member(merged, "key"));
        bool vminor = !vkey.empty() && vkey.back() == 'm';
        builds.push_back(
            {std::string("\"variant\": \"") + v->key + "\"", scaleFor(merged, vminor ? "minor" : "major", vminor)});
    }
    return builds;
}

struct Song : test::EmptySong {
    Seam seam;
    ToolAnswer answer;
    Song(const char* id, const std::string& extra) {
        std::string args = std::string("{\"recipe\": \"") + id + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
        test::callTool(editor, "compose_song", args, answer);
    }
    // Calls back with every written note of every pitched track (dead notes
    // left out): the track, its start in the song and the note.
    template <typename F>
    void eachNote(const Document& d, F&& f) const {
        for (const ClipInstance& inst : d.instances) {
            const Voice* v = d.voice(inst.voiceId);
            const Track* t = v ? d.track(v->trackId) : nullptr;
            const DocContent* c = d.content(inst.contentId);
            if (!t || !c || (t->kind != kKindKeys && t->kind != kKindStrings)) continue;
            for (Handle h : c->notes) {
                EntityRecord r{};
                if (!readNote(d, h, &r)) continue;
                if ((r.mask & kMaskArticulations) && (r.articulations.flags & kDeadNote)) continue;
                f(*t, inst.start + r.noteBase.start, r.noteBase);
            }
        }
    }
};

// A chord's root and tones (bit k: k semitones above the root) at a tick.
struct Heard {
    int root = -1;
    u16 tones = 0;
    std::string name;
};

Heard chordAt(const Array<SongChord>& chords, i64 tick) {
    Heard h;
    char name[24];
    chordNear(chords, tick, name);
    int bass = -1;
    h.name = name;
    if (!parseChordName(name, &h.root, &bass, &h.tones)) h.root = -1;
    return h;
}

struct Placed {
    const Track* track;
    i64 at;
    NoteBase note;
};

// True when the next notes of the note's track (the first to start after it)
// hold one a step (one or two semitones) from it.
bool stepsOn(const std::vector<Placed>& notes, const Placed& p) {
    i64 next = -1;
    for (const Placed& q : notes)
        if (q.track == p.track && q.at > p.at && (next < 0 || q.at < next)) next = q.at;
    for (const Placed& q : notes) {
        int step = q.note.pitch - p.note.pitch;
        if (q.track == p.track && q.at == next && step != 0 && step >= -2 && step <= 2) return true;
    }
    return false;
}

bool toneOf(const Heard& h, int pitch) { return h.root >= 0 && (h.tones >> (((pitch - h.root) % 12 + 12) % 12) & 1); }

TEST(RecipeMusic, WrittenNotesAreChordScaleOrColourTones) {
    std::vector<std::string> faults;
    u32 built = 0;
    for (u32 i = 0; i < kRecipeCount; ++i) {
        Recipe r(i);
        ASSERT_NE(r.root, nullptr);
        for (const Build& b : buildsOf(r.arena, r.root)) {
            Song s(kRecipes[i].id, b.extra);
            ASSERT_TRUE(s.answer.ok) << kRecipes[i].id << " " << b.extra << "\n" << s.answer.text;
            ++built;
            KeyRef key = songKey(s.doc);
            Array<SongChord> chords;
            chords.init(nullptr);
            smartChords(s.doc, &chords);
            std::vector<Placed> notes;
            s.eachNote(s.doc, [&](const Track& t, i64 at, const NoteBase& n) { notes.push_back({&t, at, n}); });
            for (const Placed& p : notes) {
                const Track& t = *p.track;
                const NoteBase& n = p.note;
                i64 at = p.at;
                Heard now = chordAt(chords, at);
                // A note on the last eighth before a change may anticipate it;
                // a short one stepping to its part's next note passes by.
                bool fits = toneOf(now, n.pitch) || toneOf(chordAt(chords, at + kBeat / 2), n.pitch) ||
                            (b.allowed >> (((n.pitch - key.tonic) % 12 + 12) % 12) & 1) ||
                            (n.length <= kBeat / 2 && stepsOn(notes, p));
                // Held two beats or more, a note a semitone above a tone of its
                // chord rubs against it the whole time, and so does a major
                // seventh under a minor or dominant chord's root.
                bool minorish = now.tones & (1u << 3 | 1u << 10);
                bool rubs = n.length >= 2 * kBeat && now.root >= 0 && !toneOf(now, n.pitch) &&
                            (toneOf(now, n.pitch - 1) || (minorish && (n.pitch + 1 - now.root) % 12 == 0));
                if (fits && !rubs) continue;
                u32 bar = s.doc.meter.barAt(at);
                char line[200];
                std::snprintf(line, sizeof line, "%s %s: %s bar %u +%lld ticks: %s %s %s", kRecipes[i].id,
                              b.extra.c_str(), t.name, bar + 1, (long long)(at - s.doc.meter.barStart(bar)),
                              pitchName(n.pitch).c_str(), rubs ? "rubs against" : "is foreign to",
                              now.name.c_str());
                faults.push_back(line);
            }
            chords.release();
        }
    }
    for (const std::string& f : faults) ADD_FAILURE() << f;
    EXPECT_GT(built, 2 * kRecipeCount) << "every recipe in two modes, and the variants";
}

// The key shift a recipe moves its written parts by runs from 6 down to 5 up:
// built a fourth above and a tritone below its own key, every written part
// still fits its instrument and can be played where it's written.
TEST(RecipeMusic, WrittenPartsStayInRangeInTheFarthestKeys) {
    static const char* const kTonics[] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    for (u32 i = 0; i < kRecipeCount; ++i) {
        Recipe r(i);
        ASSERT_NE(r.root, nullptr);
        // The recipe itself, then each variant (with a key of its own).
        std::vector<std::pair<std::string, JsonValue*>> takes{{"", r.root}};
        JsonValue* variants = member(r.root, "variants");
        for (JsonValue* v = variants ? variants->child : nullptr; v; v = v->next)
            takes.push_back({std::string("\"variant\": \"") + v->key + "\", ", recipeVariant(r.arena, r.root, v)});
        for (const auto& [variant, recipe] : takes) {
            KeyRef own{};
            ASSERT_TRUE(keyRefOf(str(member(recipe, "key")), &own)) << kRecipes[i].id << " " << variant;
            for (int shift : {5, -6}) {
                std::string key = std::string(kTonics[((own.tonic + shift) % 12 + 12) % 12]) + (own.minor ? "m" : "");
                Song s(kRecipes[i].id, variant + "\"key\": \"" + key + "\"");
                EXPECT_TRUE(s.answer.ok && test::partsFit(s.answer))
                    << kRecipes[i].id << " " << variant << "in " << key << "\n"
                    << s.answer.text;
            }
        }
    }
}

// Where a recipe's Smart drums swing their offbeat eighths (on the triplet,
// never on the straight eighth), its written parts swing theirs too.
TEST(RecipeMusic, WrittenOffbeatsFallWhereTheDrumsSwing) {
    u32 swung = 0;
    for (u32 i = 0; i < kRecipeCount; ++i) {
        Song s(kRecipes[i].id, "");
        ASSERT_TRUE(s.answer.ok) << kRecipes[i].id;
        Document baked{};
        baked.init(nullptr);
        ASSERT_TRUE(bakeSmartParts(s.doc, &baked)) << kRecipes[i].id;
        u32 straight = 0, triplet = 0;
        for (const ClipInstance& inst : baked.instances) {
            const Voice* v = baked.voice(inst.voiceId);
            const Track* t = v ? baked.track(v->trackId) : nullptr;
            const DocContent* c = baked.content(inst.contentId);
            if (!t || !c || t->kind != kKindDrums) continue;
            for (Handle h : c->notes) {
                EntityRecord r{};
                if (!readNote(baked, h, &r)) continue;
                i64 inBeat = (inst.start + r.noteBase.start) % kBeat;
                straight += inBeat == kBeat / 2;
                triplet += inBeat == kBeat * 2 / 3;
            }
        }
        baked.destroy();
        if (!triplet || straight) continue;
        ++swung;
        s.eachNote(s.doc, [&](const Track& t, i64 at, const NoteBase&) {
            EXPECT_NE(at % kBeat, kBeat / 2) << kRecipes[i].id << ": " << t.name << " plays a straight eighth in bar "
                                             << s.doc.meter.barAt(at) + 1 << " over swung drums";
        });
    }
    EXPECT_GE(swung, 3u) << "the jazz, jazz waltz and blues drums swing";
}

// Whether a selection ("Verse", "Verse#2", "all", or a list of them) takes
// the section that is the `occurrence`-th named `name`.
bool selects(const JsonValue* selection, const char* name, u32 occurrence) {
    if (!selection) return false;
    if (selection->kind == kJsonArray) {
        for (const JsonValue* v = selection->child; v; v = v->next)
            if (selects(v, name, occurrence)) return true;
        return false;
    }
    if (selection->kind != kJsonString) return false;
    std::string text = selection->string;
    if (text == "all") return true;
    size_t hash = text.find('#');
    std::string head = text.substr(0, hash);
    if (head.size() != std::strlen(name)) return false;
    for (size_t k = 0; k < head.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(head[k])) != std::tolower(static_cast<unsigned char>(name[k])))
            return false;
    return hash == std::string::npos || u32(std::atoi(text.c_str() + hash + 1)) == occurrence;
}

// Whether the track plays in [start, end): a written note, or a Smart part.
bool playsIn(const Document& doc, const Track& t, i64 start, i64 end) {
    for (const SmartPart& p : doc.smartParts)
        if (p.track == t.id && ((p.flags & kSmartWholeSong) || (p.start < end && p.end > start))) return true;
    Array<PlacedNote> placed;
    placed.init(nullptr);
    bool any = false;
    for (u32 v = 0, n = trackVoiceCount(doc, t.id); v < n && !any; ++v) {
        voiceNotes(doc, trackVoice(doc, t.id, v), start, end, placed);
        any = placed.count > 0;
    }
    placed.release();
    return any;
}

// The semitone and minor-ninth clashes check finds over the whole song, asked
// 32 bars at a time as it reads them.
u32 checkedClashes(Editor& editor, const Document& doc) {
    u32 bars = doc.meter.barAt(doc.contentEnd() > 0 ? doc.contentEnd() - 1 : 0) + 1;
    u32 clashes = 0;
    for (u32 first = 1; first <= bars; first += 32) {
        ToolAnswer a;
        std::string args = "{\"bars\": \"" + std::to_string(first) + "-" + std::to_string(first + 31) +
                           "\", \"masking\": false}";
        test::callTool(editor, "check", args, a);
        std::vector<JsonValue*> lists;
        if (JsonValue* flags = a.get("flags")) lists.push_back(flags);
        for (JsonValue* l = a.get("layers") ? a.get("layers")->child : nullptr; l; l = l->next)
            if (JsonValue* flags = member(l, "flags")) lists.push_back(flags);
        for (JsonValue* flags : lists)
            for (JsonValue* f = flags->child; f; f = f->next) {
                const char* text = f->kind == kJsonString ? f->string : str(member(f, "text"));
                if (std::strstr(text, " is a semitone over ") || std::strstr(text, " is a minor 9th over ")) ++clashes;
            }
    }
    return clashes;
}

// Each recipe in its own key and fitted to forms without its Intro, Bridge
// or Outro: every part still plays in each remaining section its entries
// name (unless the recipe drops it there), and parts_checked is false exactly
// when check finds a clash or a part leaves its range.
TEST(RecipeMusic, FittedToAFormEveryPartKeepsItsSections) {
    std::vector<std::string> faults;
    u32 fitted = 0;
    for (u32 i = 0; i < kRecipeCount; ++i) {
        Recipe r(i);
        ASSERT_NE(r.root, nullptr);
        JsonValue* form = member(r.root, "form");
        for (const char* without : {"", "Intro", "Bridge", "Outro"}) {
            std::string formJson = "[";
            u32 kept = 0, total = 0;
            for (JsonValue* section = form ? form->child : nullptr; section; section = section->next, ++total) {
                if (without[0] && equalsNoCase(str(member(section, "name")), without)) continue;
                Array<char> text;
                text.init(nullptr);
                jsonValueText(text, section);
                formJson += (kept++ ? ", " : "") + std::string(textCStr(text));
                text.release();
            }
            formJson += "]";
            if (without[0] && (kept == total || kept == 0)) continue;
            std::string where = std::string(kRecipes[i].id) + (without[0] ? std::string(" without ") + without : "");
            Song s(kRecipes[i].id, without[0] ? "\"form\": " + formJson : "");
            ASSERT_TRUE(s.answer.ok) << where << "\n" << s.answer.text;
            fitted += without[0] ? 1 : 0;
            ComposeSection sections[kMaxSections];
            u32 n = composeSections(s.doc, sections, kMaxSections);
            JsonValue* parts = member(r.root, "parts");
            JsonValue* vary = member(r.root, "vary");
            for (JsonValue* part = parts ? parts->child : nullptr; part; part = part->next) {
                const char* name = str(member(part, "name"));
                // The part's track, named after it ("Chords 2" beside the
                // song's own Chords track).
                const Track* track = nullptr;
                for (const Track& t : s.doc.tracks)
                    if (t.kind != kKindChords && !track &&
                        (std::strcmp(t.name, name) == 0 ||
                         (std::strncmp(t.name, name, std::strlen(name)) == 0 && t.name[std::strlen(name)] == ' ')))
                        track = &t;
                if (!track) {
                    faults.push_back(where + ": " + name + " has no track");
                    continue;
                }
                for (u32 k = 0; k < n; ++k) {
                    const ComposeSection& sec = sections[k];
                    bool named = member(part, "smart") &&
                                 (!member(part, "sections") || selects(member(part, "sections"), sec.name, sec.occurrence));
                    JsonValue* written = member(part, "written");
                    for (JsonValue* e = written ? written->child : nullptr; e && !named; e = e->next)
                        named = selects(member(e, "section"), sec.name, sec.occurrence) ||
                                selects(member(e, "repeat_in"), sec.name, sec.occurrence);
                    bool dropped = false;
                    for (JsonValue* v = vary ? vary->child : nullptr; v; v = v->next)
                        dropped = dropped || (std::strcmp(str(member(v, "track")), name) == 0 &&
                                              std::strcmp(str(member(v, "how")), "drop") == 0 &&
                                              selects(member(v, "section"), sec.name, sec.occurrence));
                    if (named && !dropped && !playsIn(s.doc, *track, sec.start, sec.end))
                        faults.push_back(where + ": " + name + " plays nothing in " + sec.name + "#" +
                                         std::to_string(sec.occurrence));
                }
            }
            JsonValue* checked = member(s.answer.json, "parts_checked");
            bool outOfRange = false;
            for (JsonValue* note = s.answer.get("notes") ? s.answer.get("notes")->child : nullptr; note; note = note->next) {
                outOfRange = outOfRange || std::strstr(note->string, "out of its range") ||
                             std::strstr(note->string, "can't be played where");
                // Every note of a written part is written, a crash too.
                if (std::strstr(note->string, "couldn't be written")) faults.push_back(where + ": " + note->string);
            }
            u32 clashes = checkedClashes(s.editor, s.doc);
            bool clean = clashes == 0 && !outOfRange;
            if (!checked || checked->boolean != clean)
                faults.push_back(where + ": parts_checked " + (checked && checked->boolean ? "true" : "false") +
                                 " where check finds " + std::to_string(clashes) + " clashes");
            JsonValue* listed = s.answer.get("clashes");
            if (clashes && !(listed && listed->count == std::min(clashes, 12u)))
                faults.push_back(where + ": " + std::to_string(clashes) + " clashes, " +
                                 std::to_string(listed ? listed->count : 0) + " listed");
        }
    }
    for (const std::string& f : faults) ADD_FAILURE() << f;
    EXPECT_GT(fitted, kRecipeCount) << "most recipes have an Intro or an Outro to leave out";
}

}  // namespace
}  // namespace vx::compose
