/*
 * Turns a song spec, whether complete in itself or laid over a named recipe, into one merged and
 * checked description and hands it to buildSong. composeSong drives the steps: readRecipe finds
 * the recipe with its variant or intensities, mergeSpec lays the call's own members over it,
 * checkSpec records faults, and chooseKeys settles key, chord set and scale, running only when no
 * error is recorded. The steps share one Reading, which ties together the call's Ctx, an arena and
 * the Spec being filled. JSON nodes made here live in that arena and die when composeSong returns,
 * so none may be kept past the call. Parsed input is left as it is: changes go into shallow copies
 * built with JsonList.
 */
#include "core/agent/compose/ComposeSong.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeSpec.h"
#include "core/agent/compose/Form.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Recipes.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::compose {

const char* const kComposeSongDescription =
    "Build a whole song from a spec in one step (one undo step): set_form, set_chords, add_part for each part, "
    "vary, mix_template, as those tools take them. Start from a recipe (song_recipe) and change what the prompt "
    "asks: {\"recipe\": \"funk\", \"key\": \"A\", \"tempo\": 108} builds the recipe with those changes. A recipe's "
    "chords are degrees with a major and a minor version: the key's mode picks one (\"Em\" the minor), and its "
    "written parts follow the key and the chords. A recipe may have variants ({\"recipe\": \"medieval\", "
    "\"variant\": \"tavern\"}; the game loop's \"intensity\": explore, tension, combat share its key, tempo, form "
    "and motif, to crossfade) and chart versions by mode (\"mode\": \"dorian\", \"phrygian\", \"mixolydian\"…, the "
    "lines following). loop: true ends on a turnaround into bar 1 and sets the loop (looping recipes do by "
    "default; false ends on their final chord). from_reference starts from a reference the song keeps: its chords "
    "and its tune, moved to the key asked (read_reference first). validate_only checks a spec without changing the "
    "song, on any song (a song with tracks: on a new one of its own).";

// The pieces with the j delimiter hold a closing parenthesis right before a quote, which would end
// a plain raw string early; keep the delimiter when editing such a line. The schema only describes
// the arguments; the checks themselves are made in checkSpec.
const char* const kComposeSongSchema =
    R"({"type": "object", "properties": {)"
    R"("recipe": {"type": "string", "description": "a recipe's id: its spec, the other fields here over it"}, )"
    R"("title": {"type": "string"}, )"
    R"("key": {"type": "string"}, )"
    R"("tempo": {"type": "number"}, )"
    R"("meter": {"type": "string"}, )"
    R"("seed": {"type": "number", "description": "another take of every Smart part"}, )"
    R"("form": {"type": "array", "items": {"type": "object"}, "description": "set_form's sections"}, )"
    R"j("chords": {"type": "object", "description": "set_chords's sections, or {\"major\": sections, \"minor\": sections} (the key's mode picks)"}, )j"
    R"j("written_in": {"type": "string", "description": "the key the written parts are written in, when the song's key differs (a recipe's is its key)"}, )j"
    R"j("parts": {"type": "array", "items": {"type": "object"}, "description": "add_part's arguments, one per part (written parts inside)"}, )j"
    R"j("vary": {"type": "array", "items": {"type": "object"}, "description": "vary's arguments"}, )j"
    R"j("mix": {"type": "object", "description": "mix_template's arguments"}, )j"
    R"j("balance": {"type": "object", "description": "{track: dB} from its role's place when the parts are balanced after a render"}, )j"
    R"j("variant": {"type": "string", "description": "a recipe's variant (song_recipe lists them): medieval's tavern, cathedral; game_loop's tension, combat"}, )j"
    R"j("intensity": {"type": "string", "description": "the same as variant (game_loop: explore, tension, combat)"}, )j"
    R"j("mode": {"type": "string", "description": "a chart version by mode the recipe has: dorian, aeolian, phrygian, mixolydian…"}, )j"
    R"j("picardy": {"type": "boolean", "description": "phrases ending on the minor tonic end on the major one (a Picardy third)"}, )j"
    R"j("loop": {"type": "boolean", "description": "the song loops seamlessly: a turnaround into bar 1, the loop set (as set_form's)"}, )j"
    R"j("turnaround": {"type": "string", "description": "with loop: the last bar's chord (\"V7\", \"bVII\"); kept when it already leads back"}, )j"
    R"j("final": {"type": "string", "description": "a looping recipe built with loop false: its last chord (\"i\")"}, )j"
    R"j("from_reference": {"type": "object", "description": "a reference the song keeps (read_reference first): {\"reference\": \"r1\", \"bars\": \"1-8\", \"what\": [\"harmony\", \"melody\"] (its chords as the song's chart, its tune as a part; default both), \"transpose\": true (to the key asked), \"name\": the tune's part, \"instrument\": its instrument, \"bar\": the song's bar it starts on (default 1)}"}, )j"
    R"j("song_chart": {"type": "string", "description": "the song's chords from bar 1 (or chart_bar) as one chart over the sections' (\"| Am | F | C | G |\", degrees too: \"| i | bVI | bIII | bVII |\")"}, )j"
    R"j("chart_bar": {"type": "integer", "minimum": 1, "description": "the bar song_chart starts on (default 1)"}, )j"
    R"j("more_parts": {"type": "array", "items": {"type": "object"}, "description": "parts added after the recipe's (or the spec's) own, as add_part takes them; their written notes sound as written, never moved with the recipe's key"}, )j"
    R"("validate_only": {"type": "boolean"}}})";

// --- JSON built for the steps -------------------------------------------------

JsonValue* jsonNew(Arena& arena, u8 kind) {
    // The node is cleared before use, so child, next, key and count start out empty and a fresh
    // array or object is already a valid empty container.
    auto* v = static_cast<JsonValue*>(arena.alloc(sizeof(JsonValue), alignof(JsonValue)));
    std::memset(static_cast<void*>(v), 0, sizeof(JsonValue));
    v->kind = kind;
    return v;
}

// Copies the text with its NUL into the arena, so a caller may pass a stack buffer, as
// gatherIntensities does with a renamed part's name.
JsonValue* jsonText(Arena& arena, const char* text) {
    JsonValue* v = jsonNew(arena, kJsonString);
    u64 length = std::strlen(text);
    char* copy = static_cast<char*>(arena.alloc(length + 1, 1));
    std::memcpy(copy, text, length + 1);
    v->string = copy;
    return v;
}

JsonValue* jsonNumber(Arena& arena, f64 number) {
    JsonValue* v = jsonNew(arena, kJsonNumber);
    v->number = number;
    return v;
}

// The container exists from the start, so a list nothing was added to is an empty array or object
// and not null; callers that need to tell the two apart test its count.
JsonList::JsonList(Arena& a, u8 kind) : arena(a), container(jsonNew(a, kind)), last(nullptr) {}

// Appends a shallow copy of `value`. Linking the original instead would overwrite its `next` and
// break the list it came from. Children stay shared with the source, and `key` is stored as a
// pointer, so both must live as long as the list; array items take a null key.
void JsonList::add(const char* key, const JsonValue* value) {
    JsonValue* copy = jsonNew(arena, kJsonNull);
    *copy = *value;
    // Without this the copy would carry along the siblings that follow the original in its own
    // list.
    copy->next = nullptr;
    copy->key = key;
    if (last)
        last->next = copy;
    else
        container->child = copy;
    last = copy;
    // The count has to be kept in step by hand, since the fitting code decides from it whether
    // anything is left.
    ++container->count;
}

// --- Fitting a recipe to a form -------------------------------------------------

void LeftOut::add(const char* name) {
    char cut[48];
    cutCopy(cut, name, 47);
    // Listed once each: a name already in the list (between separators) is not
    // added again.
    u64 n = std::strlen(cut);
    // An empty needle would match at every position in strstr, and an empty name has nothing to
    // show.
    if (n == 0) return;
    // Looks for the name as a whole entry, not as a piece of one: with "Verse 2" in the list,
    // "Verse" is found at its start but is followed by a space and not a comma or the end, so it
    // is still added.
    for (const char* p = text; length && (p = std::strstr(p, cut)) != nullptr; ++p) {
        bool starts = p == text || (p >= text + 2 && p[-2] == ',' && p[-1] == ' ');
        bool ends = p[n] == 0 || p[n] == ',';
        if (starts && ends) return;
    }
    // Two more bytes for ", " in front of every entry but the first.
    u32 need = u32(n) + (length ? 2 : 0);
    // `length` doesn't count the NUL, so equality would already leave no room for it. A name that
    // doesn't fit is dropped without a sign, and the list stays well formed.
    if (length + need >= sizeof text) return;
    if (length) std::memcpy(text + length, ", ", 2);
    std::memcpy(text + length + (length ? 2 : 0), cut, n + 1);
    length += need;
}

namespace {

// The name before "#" (47 bytes at most) and the occurrence after it.
void splitSelection(const char* selection, char name[48], u32* occurrence) {
    // "Chorus#2" gives "Chorus" and 2, and plain "Chorus" gives "Chorus" and 1.
    const char* hash = std::strchr(selection, '#');
    u64 n = hash ? u64(hash - selection) : std::strlen(selection);
    char head[48];
    u64 keep = n < 47 ? n : 47;
    std::memcpy(head, selection, keep);
    head[keep] = 0;
    cutCopy(name, head, 47);
    // atoi gives 0 when no number follows the "#", so "Chorus#x", "Chorus#0" and negative numbers
    // all end as occurrence 0, which sectionInForm refuses.
    int after = hash ? std::atoi(hash + 1) : 1;
    *occurrence = after > 0 ? u32(after) : 0;
}

// Counts the form's entries with this name, ignoring the case of A-Z. A missing form or one that
// isn't an array counts as 0, and entries without a string name are passed over.
u32 timesInForm(const JsonValue* form, const char* name) {
    u32 n = 0;
    if (!form || form->kind != kJsonArray) return 0;
    for (const JsonValue* e = form->child; e; e = e->next) {
        // The cast is there only to call get on a const node; nothing is written through it.
        const JsonValue* entryName = e->kind == kJsonObject ? const_cast<JsonValue*>(e)->get("name") : nullptr;
        if (isString(entryName) && equalsNoCase(entryName->string, name)) ++n;
    }
    return n;
}

// Whether a selection value (a string, or anything else, kept) names the form.
bool selectionKept(const JsonValue* form, const JsonValue* v, LeftOut* left) {
    // A value that isn't a string can't be matched to a section name, so it passes through
    // unjudged and isn't listed as left out.
    if (!isString(v)) return true;
    if (sectionInForm(form, v->string)) return true;
    left->add(v->string);
    return false;
}

// A selection (one value or a list) fitted to the form; null when nothing is
// left of it.
JsonValue* fitSelection(Arena& arena, JsonValue* selection, const JsonValue* form, LeftOut* left) {
    // A single value comes back as the same node, a list as a new one. With Verse and Chorus in
    // the form, ["Verse", "Bridge"] becomes ["Verse"] and "Bridge" goes into `left`.
    if (selection->kind != kJsonArray) return selectionKept(form, selection, left) ? selection : nullptr;
    JsonList kept(arena, kJsonArray);
    for (JsonValue* v = selection->child; v; v = v->next)
        if (selectionKept(form, v, left)) kept.add(nullptr, v);
    // A list that was empty to begin with gives null too, just as one whose names were all left
    // out.
    return kept.container->count ? kept.container : nullptr;
}

// The section a written entry moves to when its own is left out: the first
// its repeat_in keeps (the form's first section for "all"); null when none
// names a section by name.
const JsonValue* newHome(const JsonValue* kept, const JsonValue* form) {
    // `kept` is what fitSelection returned, so a list here has at least one item, but only the
    // first is looked at. `form` must not be null, since "all" is kept whatever the form is and
    // leads to form->child.
    const JsonValue* first = kept->kind == kJsonArray ? kept->child : kept;
    if (!isString(first)) return nullptr;
    if (!equalsNoCase(first->string, "all")) return first;
    JsonValue* firstSection = form->child;
    JsonValue* name = firstSection && firstSection->kind == kJsonObject ? firstSection->get("name") : nullptr;
    return isString(name) ? name : nullptr;
}

// A written entry fitted to the form: its repeat_in only as far as the form
// has those sections; an entry whose own section is left out is written in
// the first section its repeat_in keeps (the part still plays where the form
// has its sections), and is null only when none is left.
JsonValue* writtenForForm(Arena& arena, JsonValue* e, const JsonValue* form, LeftOut* left) {
    // For example, an entry in "Bridge" with repeat_in ["Chorus", "Outro"], fitted to a form of
    // Verse and Chorus, comes back with section "Chorus" and repeat_in ["Chorus"], while "Bridge"
    // and "Outro" are listed as left out.
    JsonValue* section = member(e, "section");
    bool homeLeft = isString(section) && !sectionInForm(form, section->string);
    if (homeLeft) left->add(section->string);
    if (e->kind != kJsonObject) return homeLeft ? nullptr : e;
    JsonValue* repeat = member(e, "repeat_in");
    JsonValue* kept = repeat ? fitSelection(arena, repeat, form, left) : nullptr;
    const JsonValue* home = homeLeft && kept ? newHome(kept, form) : nullptr;
    // Its own section is gone and no other was named to take its place, so the entry has nowhere
    // to be written.
    if (homeLeft && !home) return nullptr;
    JsonList entry(arena, kJsonObject);
    for (JsonValue* f = e->child; f; f = f->next) {
        // A repeat_in with nothing left is taken out of the entry altogether and not written as an
        // empty list.
        if (f->key && std::strcmp(f->key, "repeat_in") == 0) {
            if (kept) entry.add(f->key, kept);
        } else if (f->key && std::strcmp(f->key, "section") == 0 && home) {
            // `home` may be the "name" member of a form section; add gives the copy the key passed
            // here, so it still lands under "section".
            entry.add(f->key, home);
        } else {
            entry.add(f->key, f);
        }
    }
    return entry.container;
}

}  // namespace

// "all" holds for any form, even a missing one. Otherwise the occurrence has to exist: "Chorus#3"
// needs three choruses in the form.
bool sectionInForm(const JsonValue* form, const char* selection) {
    if (!selection) return false;
    if (equalsNoCase(selection, "all")) return true;
    char name[48];
    u32 occurrence = 1;
    splitSelection(selection, name, &occurrence);
    // The lower bound matters: occurrence 0 would otherwise pass for any name, as every count is
    // at least 0.
    return occurrence >= 1 && timesInForm(form, name) >= occurrence;
}

// Drops the charts of sections the form doesn't have. When nothing is dropped, the node passed in
// is returned and not the copy, and the recursion below relies on that to see changes by comparing
// pointers.
JsonValue* chordsForForm(Arena& arena, JsonValue* chords, const JsonValue* form, LeftOut* left) {
    if (!chords || chords->kind != kJsonObject) return chords;
    JsonList out(arena, kJsonObject);
    bool changed = false;
    for (JsonValue* m = chords->child; m; m = m->next) {
        // An object inside the chords is a version, such as "major", "minor" or a mode, with
        // section charts of its own, so it is fitted the same way one level down.
        if (m->kind == kJsonObject) {
            JsonValue* set = chordsForForm(arena, m, form, left);
            changed = changed || set != m;
            out.add(m->key, set);
            continue;
        }
        char name[48];
        u32 occurrence = 1;
        splitSelection(m->key ? m->key : "", name, &occurrence);
        // Only the name counts here, not the occurrence: a chart for "Chorus#2" stays even when
        // the form has a single Chorus, unlike in sectionInForm.
        if (equalsNoCase(name, "all") || timesInForm(form, name) > 0) {
            out.add(m->key, m);
        } else {
            left->add(name);
            changed = true;
        }
    }
    return changed ? out.container : chords;
}

// Fits the part's "sections" and its "written" entries separately and copies its other members
// over. The result is null when fitting took away what the part had to play; `left` collects the
// section names lost on the way.
JsonValue* partsForForm(Arena& arena, JsonValue* part, const JsonValue* form, LeftOut* left) {
    if (!part || part->kind != kJsonObject) return part;
    JsonList out(arena, kJsonObject);
    bool smartLost = false, writtenLost = false, hadWritten = false;
    for (JsonValue* m = part->child; m; m = m->next) {
        const char* key = m->key ? m->key : "";
        if (std::strcmp(key, "sections") == 0) {
            JsonValue* kept = fitSelection(arena, m, form, left);
            if (kept)
                out.add(key, kept);
            else
                smartLost = true;
        } else if (std::strcmp(key, "written") == 0 && m->kind == kJsonArray) {
            hadWritten = m->count > 0;
            JsonList entries(arena, kJsonArray);
            for (JsonValue* e = m->child; e; e = e->next)
                if (JsonValue* kept = writtenForForm(arena, e, form, left)) entries.add(nullptr, kept);
            // Only a list that had entries can lose them; one that was empty from the start
            // doesn't count as lost.
            writtenLost = hadWritten && entries.container->count == 0;
            out.add(key, entries.container);
        } else {
            out.add(key, m);
        }
    }
    // A Smart part whose sections are all left out would play everywhere:
    // it goes with them.
    if (smartLost) {
        JsonList without(arena, kJsonObject);
        for (JsonValue* m = out.container->child; m; m = m->next)
            if (!m->key || std::strcmp(m->key, "smart") != 0) without.add(m->key, m);
        // Only the container is swapped; out.last still points into the old list, so nothing may
        // be added to `out` after this.
        out.container = without.container;
    }
    bool smart = member(out.container, "smart") != nullptr;
    JsonValue* written = member(out.container, "written");
    bool writes = written && written->kind == kJsonArray && written->count > 0;
    // A part goes only when fitting took something and neither a "smart" member nor a written
    // entry remains. A Smart part for "Bridge" alone is dropped when the form has no Bridge, but
    // stays as a written part if it also has an entry in Verse. A part that had neither from the
    // start passes through.
    if ((smartLost || writtenLost) && !smart && !writes) return nullptr;
    return out.container;
}

namespace {

// The keys a spec may hold; those after "idioms" in the reading order are read
// by the steps, the rest accepted as a recipe's words.
const char* const kKnown[] = {
    "format", "id",      "name",  "about",      "words",      "from",       "title",     "recipe",
    "key",    "tempo",   "meter", "form",       "chords",     "parts",      "vary",      "mix",
    "seed",   "validate_only",    "sounds",     "balance",    "colour",     "written_in", "mode",
    "loop",   "turnaround",       "final",      "picardy",    "modes",      "idioms",    "song_chart",
    "chart_bar", "more_parts",    "layers",     "layers_crossfade",
};

// The match is exact, and a null key is unknown. A recipe's members are checked against this list
// as well once merged, so a new top-level key in a recipe must be added to kKnown or every build
// from that recipe fails; "variants" is the exception, as mergeSpec leaves it out.
bool known(const char* key) {
    for (const char* k : kKnown)
        if (key && std::strcmp(k, key) == 0) return true;
    return false;
}

// A quoted name within `size` bytes for a message.
void cutName(char* out, u32 size, const char* text) { cutCopy(out, text ? text : "?", size - 1); }

// The key on a tonic in a mode with the smallest signature; on a tie the
// side of `askedFifths`.
KeyRef keyOnTonic(i32 tonic, bool minor, i32 askedFifths) {
    // Tries the signatures from seven flats to seven sharps. C# major has seven sharps and Db
    // major five flats, so Db wins. F# and Gb major tie at six: Gb is met first and stays when
    // `askedFifths` is negative, and F# replaces it otherwise.
    KeyRef best{};
    bool found = false;
    for (i32 f = -7; f <= 7; ++f) {
        KeyRef k = keyRefFrom(f, minor);
        if (k.tonic != tonic) continue;
        i32 size = f < 0 ? -f : f;
        i32 bestSize = best.fifths < 0 ? -best.fifths : best.fifths;
        if (!found || size < bestSize || (size == bestSize && (askedFifths < 0 ? f < 0 : f > 0))) {
            best = k;
            found = true;
        }
    }
    return best;
}

// The signature is compared as well as the tonic, so F# major and Gb major count as different keys
// and lines written in one are still moved to the other's spelling.
bool sameKey(const KeyRef& a, const KeyRef& b) {
    return a.tonic == b.tonic && a.fifths == b.fifths && a.minor == b.minor;
}

// The object-valued member of `object` named `name`, else null.
JsonValue* setNamed(JsonValue* object, const char* name) {
    // The kind test keeps apart a chart version, which is an object, and a section that happens to
    // be called "major", whose chart is a string.
    JsonValue* v = member(object, name);
    return v && v->kind == kJsonObject ? v : nullptr;
}

// The working state of reading one spec.
struct Reading {
    Ctx& ctx;
    Arena& arena;
    JsonValue* args;
    Spec& spec;
    // Stays null when the spec names no recipe; mergeSpec then takes the call's arguments alone.
    JsonValue* base = nullptr;      // the recipe (its variant merged) the spec goes over
    JsonValue* gathered = nullptr;  // the intensities' parts, when gathered
    // One bit for each intensity, by the part's place in `gathered`: 3 means the first and second,
    // 2 the second only.
    u8 gatheredPlays[kGatheredParts] = {};
    // The place in `gathered` of the first part with the same name, or -1 when the name is new.
    i8 gatheredEcho[kGatheredParts] = {};
    // Kept apart from the merged spec because a key in the call replaces the recipe's there, while
    // readKeys still needs the key the recipe's parts were written in.
    const char* recipeKey = nullptr;
};

// The recipe's parts of every intensity in one list, a part alike in two
// intensities shared, one of the same name but other notes renamed after its
// intensity. False after an error.
bool gatherIntensities(Reading& r, JsonValue* recipe, JsonValue* layers) {
    // Parts are compared by their JSON text, so two are alike only when their members also come in
    // the same order. If explore and tension share a pad but have different "Drums", the pad is
    // kept once with bits 3, and the second drum part becomes "Drums (Tension)" with bits 2 and an
    // echo pointing at the first.
    Arena& arena = r.arena;
    JsonValue* variants = member(recipe, "variants");
    JsonList parts(arena, kJsonArray);
    const char* texts[kGatheredParts] = {};
    const char* names[kGatheredParts] = {};
    u32 count = 0;
    Array<char> text;
    text.init(r.ctx.document->alloc);
    bool ok = true;
    u32 intensity = 0;
    for (JsonValue* l = layers->child; l && ok && intensity < kIntensities; l = l->next) {
        // Skipped without using up an intensity, so the bits and titles stay without gaps.
        if (!isString(l)) continue;
        char* title = r.spec.intensities[intensity];
        cutCopy(title, l->string, 31);
        // Only the title is capitalised, for names and display; the variant is looked up below by
        // the text the recipe gives.
        if (title[0] >= 'a' && title[0] <= 'z') title[0] = char(title[0] - 32);
        JsonValue* variant = setNamed(variants, l->string);
        // An intensity with no variant of its name gets an empty object, which brings no changes
        // to the recipe.
        JsonValue* merged = recipeVariant(arena, recipe, variant ? variant : jsonNew(arena, kJsonObject));
        JsonValue* list = member(merged, "parts");
        for (JsonValue* p = list && list->kind == kJsonArray ? list->child : nullptr; p; p = p->next) {
            text.clear();
            jsonValueText(text, p);
            textCStr(text);
            // `same` equal to `count` means no earlier part is alike.
            u32 same = count;
            for (u32 j = 0; j < count && same == count; ++j)
                if (std::strcmp(texts[j], text.items) == 0) same = j;
            if (same < count) {
                // The part is already in the list, so it only gains this intensity's bit.
                r.gatheredPlays[same] = u8(r.gatheredPlays[same] | (1u << intensity));
                continue;
            }
            if (count == kGatheredParts) {
                r.ctx.error("layers: more than %u parts across the intensities", kGatheredParts);
                ok = false;
                break;
            }
            JsonValue* name = member(p, "name");
            i32 echo = -1;
            // The search stops at the first match and `names` holds the names before renaming, so
            // a third version of "Drums" echoes the first one and not the second.
            for (u32 j = 0; j < count && echo < 0 && isString(name); ++j)
                if (names[j] && std::strcmp(names[j], name->string) == 0) echo = i32(j);
            JsonValue* part = p;
            if (echo >= 0) {
                char renamed[128];
                std::snprintf(renamed, sizeof renamed, "%s (%s)", name->string, title);
                JsonList copy(arena, kJsonObject);
                for (JsonValue* m = p->child; m; m = m->next)
                    copy.add(m->key, m->key && std::strcmp(m->key, "name") == 0 ? jsonText(arena, renamed) : m);
                part = copy.container;
            }
            // `text` is refilled for the next part, so the text later parts are compared with
            // needs a copy of its own in the arena.
            char* kept = static_cast<char*>(arena.alloc(text.count + 1, 1));
            std::memcpy(kept, text.items, text.count + 1);
            texts[count] = kept;
            names[count] = isString(name) ? name->string : nullptr;
            r.gatheredPlays[count] = u8(1u << intensity);
            // Stored in an i8, so kGatheredParts can't grow past 128 without widening this field
            // and the spec's echoes.
            r.gatheredEcho[count] = i8(echo);
            parts.add(nullptr, part);
            ++count;
        }
        ++intensity;
    }
    // The errors above leave the loops through `ok` and break, not through return, so that this
    // release is reached on every path.
    text.release();
    r.spec.intensityCount = intensity;
    r.gathered = parts.container;
    return ok;
}

// Step 1: the recipe the spec names, its variant or intensities. False when
// the call stops.
bool readRecipe(Reading& r) {
    // Leaves the chosen recipe in r.base, or records why it can't. With a variant the base is the
    // merged variant alone; without one the recipe's intensities, if it has a list of them, are
    // gathered beside it.
    Ctx& ctx = r.ctx;
    JsonValue* args = r.args;
    JsonValue* id = member(args, "recipe");
    JsonValue* layers = member(args, "layers");
    if (layers && layers->kind == kJsonArray) {
        ctx.error("layers: a list is a spec's own layers, of the tracks its parts make; a recipe's are its "
                  "intensities (\"layers\": true or false), or set_layers after it");
        return false;
    }
    int index = isString(id) ? composeRecipeIndex(id->string) : -1;
    if (index < 0) {
        char name[64];
        cutName(name, sizeof name, isString(id) ? id->string : "?");
        ctx.error("recipe: no recipe \"%s\" (song_recipe lists them)", name);
        return false;
    }
    const char* json = composeRecipeJson(u32(index));
    // Parsed into the call's arena, so the merged spec can share these nodes without copying them
    // deeply.
    JsonValue* recipe = jsonParse(json, std::strlen(json), &r.arena);
    if (!recipe || recipe->kind != kJsonObject) {
        ctx.error("recipe: \"%s\" couldn't be read", composeRecipeId(u32(index)));
        return false;
    }
    JsonValue* variants = member(recipe, "variants");
    JsonValue* asked = member(args, "variant");
    // "variant" wins when both are given; "intensity" is read only in its absence.
    if (!asked) asked = member(args, "intensity");
    if (asked) {
        JsonValue* chosen = nullptr;
        for (JsonValue* v = variants && variants->kind == kJsonObject ? variants->child : nullptr; v && !chosen;
             v = v->next)
            if (isString(asked) && v->kind == kJsonObject && equalsNoCase(v->key, asked->string)) chosen = v;
        if (!chosen) {
            const char* recipeId = composeRecipeId(u32(index));
            if (!variants || variants->kind != kJsonObject || !variants->count) {
                ctx.error("variant: %s has no variants (song_recipe lists those that do)", recipeId);
            } else {
                // LeftOut serves here as a plain list builder, joining the quoted names with
                // commas; names that would take the list to about 200 bytes are left off, which
                // keeps the message short.
                LeftOut list{};
                for (JsonValue* v = variants->child; v; v = v->next) {
                    char quoted[64];
                    std::snprintf(quoted, sizeof quoted, "\"%.40s\"", v->key ? v->key : "");
                    if (list.length + std::strlen(quoted) + 2 < 200) list.add(quoted);
                }
                ctx.error("variant: %s has %s", recipeId, list.text);
            }
            return false;
        }
        r.base = recipeVariant(r.arena, recipe, chosen);
    } else {
        JsonValue* intensities = member(recipe, "layers");
        // Only a real false turns the intensities off. With "layers" absent or true they are
        // gathered.
        bool off = layers && layers->kind == kJsonBoolean && !layers->boolean;
        if (intensities && intensities->kind == kJsonArray && !off && !gatherIntensities(r, recipe, intensities))
            return false;
        r.base = recipe;
    }
    // Read from the base after the variant is merged, so a variant that sets its own key is
    // respected.
    JsonValue* key = member(r.base, "key");
    r.recipeKey = isString(key) ? key->string : nullptr;
    return true;
}

// readRecipe has already used both. A recipe's "layers" is a list of intensity names, which
// checkSpec would otherwise take for the spec's own list of layers, and "variants" isn't a key it
// knows.
bool skippedFromRecipe(const char* key) {
    return std::strcmp(key, "variants") == 0 || std::strcmp(key, "layers") == 0;
}

// These have done their work in readRecipe; "variant" and "intensity" aren't in kKnown, so passing
// them on would make checkSpec refuse the call.
bool skippedFromArgs(const char* key) {
    return std::strcmp(key, "recipe") == 0 || std::strcmp(key, "variant") == 0 || std::strcmp(key, "intensity") == 0;
}

// The recipe's parts fitted to the form asked (or as they are), with which
// intensities each plays in.
JsonValue* recipeParts(Reading& r, JsonValue* parts, const JsonValue* form, LeftOut* left, LeftOut* whole) {
    // With no form the parts go in as they are. The intensity bits and echoes are written to the
    // spec by the place a part ends up in, not the one it had in `gathered`.
    if (!parts || parts->kind != kJsonArray) return parts;
    bool gathered = parts == r.gathered;
    JsonList out(r.arena, kJsonArray);
    i32 placeOf[kGatheredParts];
    u32 index = 0;
    for (JsonValue* p = parts->child; p; p = p->next, ++index) {
        JsonValue* fitted = form ? partsForForm(r.arena, p, form, left) : p;
        // Dropping a part moves the later ones up, so old places are mapped to new ones: if the
        // second of three parts goes, the map is 0, -1, 1.
        if (index < kGatheredParts) placeOf[index] = fitted ? i32(out.container->count) : -1;
        if (!fitted) {
            JsonValue* name = member(p, "name");
            JsonValue* role = member(p, "role");
            whole->add(isString(name) ? name->string : isString(role) ? role->string : "a part");
            continue;
        }
        // Taken before the add below, which raises the count.
        u32 at = out.container->count;
        if (gathered && index < kGatheredParts && at < kSpecParts) {
            r.spec.playsIn[at] = r.gatheredPlays[index];
            i8 echo = r.gatheredEcho[index];
            // An echo points to an earlier part, so its new place is already known; it becomes -1
            // when that part was dropped.
            r.spec.echoes[at] = i8(echo >= 0 ? placeOf[echo] : -1);
        }
        out.add(nullptr, fitted);
    }
    return out.container;
}

// The variations fitted to the form asked.
JsonValue* recipeVary(Reading& r, JsonValue* vary, const JsonValue* form, LeftOut* left) {
    if (!vary || vary->kind != kJsonArray) return vary;
    JsonList out(r.arena, kJsonArray);
    for (JsonValue* v = vary->child; v; v = v->next) {
        JsonValue* section = member(v, "section");
        // The fitted selection serves only as a test here: a variation with some section left goes
        // in with its selection as written, and one without a "section" is always kept.
        if (section && !fitSelection(r.arena, section, form, left)) continue;
        out.add(nullptr, v);
    }
    return out.container;
}

// The merged spec: the recipe's members the spec does not give (fitted to a
// form of the spec's own), then the spec's.
void mergeSpec(Reading& r) {
    // Merging is by whole top-level members: a call that gives "chords" replaces all of the
    // recipe's chords, not only the sections it names. No key ends up there twice from both sides,
    // because the recipe's is skipped when the call has it.
    Ctx& ctx = r.ctx;
    JsonList merged(r.arena, kJsonObject);
    JsonValue* form = member(r.args, "form");
    // Fitting needs a usable form in the call. If it isn't an array, or has more than
    // kFormSections entries, the recipe's members go in unfitted.
    bool fit = r.base && form && form->kind == kJsonArray && form->count <= kFormSections;
    LeftOut chordsLeft{}, partsLeft{}, varyLeft{}, partsWhole{};
    bool partsFromRecipe = false;
    for (JsonValue* m = r.base ? r.base->child : nullptr; m; m = m->next) {
        const char* key = m->key ? m->key : "";
        if (skippedFromRecipe(key) || member(r.args, key)) continue;
        JsonValue* value = m;
        if (std::strcmp(key, "parts") == 0) {
            // The gathered parts take the place of the recipe's own list when there are any.
            value = recipeParts(r, r.gathered ? r.gathered : m, fit ? form : nullptr, &partsLeft, &partsWhole);
            partsFromRecipe = true;
        } else if (fit && std::strcmp(key, "chords") == 0) {
            value = chordsForForm(r.arena, m, form, &chordsLeft);
        } else if (fit && std::strcmp(key, "vary") == 0) {
            value = recipeVary(r, m, form, &varyLeft);
        }
        merged.add(key, value);
    }
    for (JsonValue* m = r.args->child; m; m = m->next) {
        const char* key = m->key ? m->key : "";
        if (!skippedFromArgs(key)) merged.add(key, m);
    }
    // playsIn describes the gathered parts only. When the call brings its own parts those bits
    // would refer to nothing, so the intensities are switched off.
    if (!partsFromRecipe) r.spec.intensityCount = 0;
    if (chordsLeft.length)
        ctx.note("the recipe's chords for %s are left out: the form asked for has no such section", chordsLeft.text);
    if (partsLeft.length)
        ctx.note("the recipe's parts are fitted to the form asked: what they play in %s is left out", partsLeft.text);
    if (partsWhole.length)
        ctx.note("the recipe's parts left out whole, as they play only in sections the form asked has not: %s",
                 partsWhole.text);
    if (varyLeft.length)
        ctx.note("the recipe's variations for %s are left out: the form asked for has no such section",
                 varyLeft.text);
    r.spec.merged = merged.container;
}

// The song's tracks: the first with content (or any, on a song with
// sections) blocks the build; empty ones are templates to delete.
void readTracks(Ctx& ctx, Spec& spec) {
    // Fills templateTracks with the empty tracks, or sets `blocked` and the blocking track's name
    // and stops at the first track that counts as content. Chord tracks are passed over.
    const Document& doc = *ctx.document;
    for (const Track& t : doc.tracks) {
        if (t.kind == kKindChords) continue;
        // A song with any marker treats its first track as content. A full template table does the
        // same, which also keeps the write below inside the array.
        bool content = doc.markers.count > 0 || spec.templateCount == kTemplateTracks;
        for (u32 i = 0; i < doc.smartParts.count && !content; ++i) content = doc.smartParts[i].track == t.id;
        for (u32 i = 0; i < doc.instances.count && !content; ++i) {
            const Voice* v = doc.voice(doc.instances[i].voiceId);
            // A clip whose voice can't be found doesn't count as content.
            content = v && v->trackId == t.id;
        }
        if (content) {
            spec.blocked = true;
            cutCopy(spec.blockingName, t.name, 47);
            return;
        }
        spec.templateTracks[spec.templateCount++] = t.id;
    }
}

// Step 2: every check of the merged spec, all recorded.
void checkSpec(Reading& r) {
    // Nothing returns early, so one call reports its faults together, up to the number Ctx keeps.
    // For that reason each check tests a value's kind again before reading it, even if an earlier
    // one has already complained.
    Ctx& ctx = r.ctx;
    Spec& spec = r.spec;
    JsonValue* s = spec.merged;
    JsonValue* form = member(s, "form");
    if (!form || form->kind != kJsonArray)
        ctx.error("form: the sections in play order ([{\"name\", \"bars\", \"energy\"}])");
    JsonValue* parts = member(s, "parts");
    if (!parts || parts->kind != kJsonArray || parts->count == 0)
        ctx.error("parts: a list of parts, each as add_part takes it");
    for (JsonValue* m = s->child; m; m = m->next) {
        // Tested ahead of the unknown keys, which would catch it too but with a less helpful
        // message. Calls through runCompose have this member rewritten by the references before
        // they get here when that hook is installed.
        if (m->key && std::strcmp(m->key, "from_reference") == 0) {
            ctx.error("from_reference is read by the Assistant's tools from the song's references (read_reference): "
                      "this call has none; give song_chart and more_parts instead");
        } else if (!known(m->key)) {
            char name[64];
            cutName(name, sizeof name, m->key);
            ctx.error("\"%s\" isn't part of a spec (form, chords, parts, vary, mix, key, tempo, meter, seed, loop)",
                      name);
        }
    }
    JsonValue* layers = member(s, "layers");
    if (layers && layers->kind != kJsonBoolean && layers->kind != kJsonArray)
        ctx.error("layers: true (a recipe's intensities as layers of one song: game_loop's) or false (its first "
                  "alone); or the spec's own, a list as set_layers takes it ([{\"name\":\"Explore\",\"tracks\":"
                  "[\"Pad\"]}, …])");
    // Only a note, since the song can still be built without layers.
    if (layers && layers->kind == kJsonBoolean && layers->boolean && !spec.intensityCount)
        ctx.note("layers: this spec has no intensities to make layers of (game_loop has; a list of its own makes "
                 "them from its tracks)");
    if (JsonValue* crossfade = member(s, "layers_crossfade")) {
        if (!layers || layers->kind != kJsonArray)
            ctx.error("layers_crossfade: the crossfade of a spec's own \"layers\" (a list), in seconds");
        else if (!isNumber(crossfade) || crossfade->number < 0 || crossfade->number > 60)
            ctx.error("layers_crossfade: seconds, 0 (a cut) to 60");
    }
    JsonValue* v = member(s, "song_chart");
    if (v && !isString(v)) ctx.error("song_chart: the song's chords from bar 1 as one chart (\"| Am | F | C | G |\")");
    JsonValue* more = member(s, "more_parts");
    if (more && more->kind != kJsonArray) ctx.error("more_parts: a list of parts, each as add_part takes it");
    u32 partCount = (parts && parts->kind == kJsonArray ? parts->count : 0) +
                    (more && more->kind == kJsonArray ? more->count : 0);
    if (partCount > kSpecParts) ctx.error("parts: %u parts and more_parts, at most %u", partCount, kSpecParts);
    JsonValue* vary = member(s, "vary");
    if (vary && vary->kind == kJsonArray && vary->count > kSpecVary)
        ctx.error("vary: %u variations, at most %u", vary->count, kSpecVary);
    v = member(s, "loop");
    if (v && v->kind != kJsonBoolean) ctx.error("loop: true (the song plays round: a turnaround into bar 1) or false");
    v = member(s, "turnaround");
    if (v && !isString(v)) ctx.error("turnaround: the loop's last chord, a name or a degree (\"V7\", \"bVII\")");
    v = member(s, "final");
    if (v && !isString(v)) ctx.error("final: the last chord when it doesn't loop, a name or a degree (\"i\", \"I\")");
    readTracks(ctx, spec);
    // With validate_only, tracks in the song are no error, because composeSong then builds on a
    // scratch song. A context that is itself already validating gets no such exception.
    if (spec.blocked && !(spec.validateOnly && !ctx.validating))
        ctx.error("compose_song makes a new song, and this one has tracks (\"%s\"…): add to it with add_part and "
                  "write_part instead (validate_only checks a spec on any song)",
                  spec.blockingName);
    if (JsonValue* seed = member(s, "seed")) {
        if (isNumber(seed)) {
            // The flag is needed beside the value so that seed 0 can be told from no seed.
            ctx.seedSet = true;
            ctx.seed = seed->number;
        } else {
            ctx.error("seed: a number (another seed, another take of every Smart part)");
        }
    }
    // `key` only receives a trial parse and is thrown away; readKeys parses the same strings
    // again, knowing by then that they can be read.
    KeyRef key{};
    v = member(s, "key");
    if (v && !(isString(v) && keyRefOf(v->string, &key))) ctx.error("key: a key's name, \"E\", \"Em\", \"F# minor\", \"Bb\"");
    v = member(s, "written_in");
    if (v && !(isString(v) && keyRefOf(v->string, &key)))
        ctx.error("written_in: the key the spec's written parts are written in (\"E\", \"Am\")");
}

// The keys and chart sets chooseKeys settles, step by step: the key the song
// plays in, the key its written parts are written in, and the chord set and
// scale of each.
struct KeyChoice {
    KeyRef song{};
    KeyRef written{};
    // The song's key as it was before a missing version or a mode turned it, kept for the wording
    // of the note.
    KeyRef asked{};
    JsonValue* keyArg = nullptr;
    // True when the merged spec has a readable key, which includes one that came from the recipe.
    bool keyGiven = false;
    JsonValue* songSet = nullptr;
    JsonValue* writtenSet = nullptr;
    const char* songSetName = nullptr;
    const char* writtenSetName = nullptr;
    // True only for "major" or "minor" versions; a chart with mode versions alone leaves it false.
    bool sets = false;
    bool keyChanged = false;
    // 0 stands for no scale of its own, here and in writtenScale.
    u16 songScale = 0;
    u16 writtenScale = 0;
};

// The song's key (the spec's, else the recipe's) and the key the written
// parts are in (the spec's written_in, else the recipe's when the parts are
// the recipe's own, else the song's).
void readKeys(const Reading& r, KeyChoice& k) {
    // With a recipe in Em and a call that only asks for "Am", the song is in Am and the written
    // parts in Em. If the call also brings its own parts, they are taken to be in Am. An explicit
    // written_in overrides both.
    JsonValue* s = r.spec.merged;
    // No sharps or flats, major: C major is the starting point when neither the spec nor a recipe
    // names a key.
    k.song = keyRefFrom(0, false);
    k.keyArg = member(s, "key");
    k.keyGiven = isString(k.keyArg) && keyRefOf(k.keyArg->string, &k.song);
    if (!k.keyGiven && r.recipeKey) keyRefOf(r.recipeKey, &k.song);
    k.written = k.song;
    JsonValue* writtenIn = member(s, "written_in");
    if (!(isString(writtenIn) && keyRefOf(writtenIn->string, &k.written))) {
        // Looks at the call's arguments and not the merged spec, where the recipe's parts would
        // look the same as the caller's.
        if (member(r.args, "parts"))
            k.written = k.song;
        else if (r.recipeKey && keyRefOf(r.recipeKey, &k.written)) {
        } else {
            k.written = k.song;
        }
    }
    k.asked = k.song;
}

// A chart with "major" and "minor" versions plays the one of the song's key
// and reads the written parts against the one of theirs; where the asked one
// is missing the song turns to the other on the same tonic.
void chooseSets(Ctx& ctx, JsonValue* chords, KeyChoice& k) {
    // For example, a recipe with only a "major" version asked for in Am plays its major chart in A
    // major, and the caller is told so in a note.
    JsonValue* major = setNamed(chords, "major");
    JsonValue* minor = setNamed(chords, "minor");
    k.sets = major || minor;
    if (k.sets) {
        k.songSet = k.song.minor ? minor : major;
        k.songSetName = k.song.minor ? "minor" : "major";
        if (!k.songSet) {
            // At least one of the two exists here, so the other version can't be null.
            k.songSet = k.song.minor ? major : minor;
            k.songSetName = k.song.minor ? "major" : "minor";
            k.song = keyOnTonic(k.song.tonic, !k.song.minor, k.song.fifths);
            k.keyChanged = true;
            char now[16], was[16];
            keyRefName(k.song, now, sizeof now);
            keyRefName(k.asked, was, sizeof was);
            ctx.note("this recipe has no %s version: it plays in %s (asked %s)", k.asked.minor ? "minor" : "major", now,
                     was);
        }
        k.writtenSet = k.written.minor ? minor : major;
        k.writtenSetName = k.written.minor ? "minor" : "major";
        // Only the chart is swapped for the written parts; their key stays as it was, since the
        // notes are already written in it.
        if (!k.writtenSet) {
            k.writtenSet = k.written.minor ? major : minor;
            k.writtenSetName = k.written.minor ? "major" : "minor";
        }
    } else if (chords && chords->kind == kJsonObject) {
        // A chart without versions serves both sides, and the set names stay null.
        k.songSet = k.writtenSet = chords;
    }
}

// The spec's mode picks the chart version of that name and its scale, and
// turns the song major or minor to match; a mode the chart has no version of
// is an error naming the versions it has.
void chooseMode(Ctx& ctx, JsonValue* s, JsonValue* chords, KeyChoice& k) {
    // Runs after chooseSets and overrides its pick for the song, but leaves the written side
    // alone, so lines are moved from the version they were written against into the mode's.
    JsonValue* mode = member(s, "mode");
    if (!mode) return;
    bool modeMinor = false;
    u16 scale = isString(mode) ? modeScale(mode->string, &modeMinor) : 0;
    if (!scale) {
        ctx.error("mode: \"dorian\", \"phrygian\", \"mixolydian\", \"aeolian\", \"ionian\"…");
    } else if (JsonValue* set = setNamed(chords, mode->string)) {
        k.songSet = set;
        k.songSetName = mode->string;
        k.songScale = scale;
        if (modeMinor != k.song.minor) {
            // Keeps the tonic and changes only major to minor or back, so the signature is chosen
            // anew by keyOnTonic.
            k.song = keyOnTonic(k.song.tonic, modeMinor, k.song.fifths);
            k.keyChanged = true;
        }
    } else {
        LeftOut has{};
        for (JsonValue* m = chords && chords->kind == kJsonObject ? chords->child : nullptr; m; m = m->next) {
            // Members that aren't objects are section charts and not versions, so they have no
            // place in this list.
            if (m->kind != kJsonObject) continue;
            char quoted[64];
            std::snprintf(quoted, sizeof quoted, "\"%.40s\"", m->key ? m->key : "");
            has.add(quoted);
        }
        char name[48];
        cutName(name, sizeof name, mode->string);
        ctx.error("mode: this spec's chords have no \"%s\" version (it has %s)", name, has.length ? has.text : "none");
    }
}

// Bar lines count as gaps, so chords are split correctly even when written without spaces, as in
// "|i|V|".
bool isChartGap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '|'; }

// Where a chart's last chord token starts when that chord is the minor tonic
// "i" ("." and "%" hold the one before, so they are passed over); -1 when the
// chart has no chord, -2 when its last chord is another.
i64 lastMinorTonicAt(const char* text) {
    u64 end = std::strlen(text);
    i64 at = -1;
    while (end > 0 && at < 0) {
        while (end > 0 && isChartGap(text[end - 1])) --end;
        u64 start = end;
        while (start > 0 && !isChartGap(text[start - 1])) --start;
        if (end == start) break;
        bool holds = end - start == 1 && (text[start] == '.' || text[start] == '%');
        if (!holds) at = (end - start == 1 && text[start] == 'i') ? i64(start) : -2;
        end = start;
    }
    return at;
}

// With picardy, every chart of the song's set that ends on the minor tonic
// ends on the major one instead; the set is copied, the recipe left as it is.
void applyPicardy(Reading& r, KeyChoice& k) {
    // Only a literal true turns this on. It has to come after chooseMode, so that the set changed
    // is the one the song will really play.
    JsonValue* picardy = member(r.spec.merged, "picardy");
    if (!(k.songSet && picardy && picardy->kind == kJsonBoolean && picardy->boolean)) return;
    JsonList copy(r.arena, kJsonObject);
    bool any = false;
    for (JsonValue* m = k.songSet->child; m; m = m->next) {
        i64 at = isString(m) ? lastMinorTonicAt(m->string) : -1;
        if (at < 0) {
            copy.add(m->key, m);
            continue;
        }
        any = true;
        JsonValue* changed = jsonText(r.arena, m->string);
        // The cast is sound because jsonText has just made this copy in the arena, and the swap is
        // one byte for one byte, so nothing after it shifts.
        const_cast<char*>(changed->string)[at] = 'I';
        copy.add(m->key, changed);
    }
    // When no chart changed, songSet keeps its old pointer. That matters to keepKeyChoice, which
    // compares it with writtenSet to decide whether lines have to move.
    if (any)
        k.songSet = copy.container;
    else
        r.ctx.note("picardy: no phrase ends on the minor tonic (\"i\"): nothing changed");
}

// The spec's modes give each chart version its own scale.
void readSetModes(JsonValue* s, KeyChoice& k) {
    // The names of the chosen sets are the lookup keys, so this has to follow chooseSets and
    // chooseMode. A null name leaves that side's scale alone, and a scale found here replaces the
    // one chooseMode set.
    JsonValue* modes = member(s, "modes");
    if (!(modes && modes->kind == kJsonObject)) return;
    bool unused = false;
    JsonValue* w = k.writtenSetName ? member(modes, k.writtenSetName) : nullptr;
    if (isString(w)) k.writtenScale = modeScale(w->string, &unused);
    JsonValue* m = k.songSetName ? member(modes, k.songSetName) : nullptr;
    if (isString(m)) k.songScale = modeScale(m->string, &unused);
}

// The choice written into the spec: how written lines move into the song's
// key, and the arguments the song's form is made with.
void keepKeyChoice(Reading& r, const KeyChoice& k) {
    Spec& spec = r.spec;
    JsonValue* s = spec.merged;
    bool degrees = false;
    // One chart with degrees is enough. Charts that name their chords outright don't follow the
    // key, and then the written lines aren't moved either.
    for (JsonValue* m = k.songSet ? k.songSet->child : nullptr; m && !degrees; m = m->next)
        degrees = isString(m) && hasDegrees(m->string);
    // The sets are compared as pointers, so a copy made by applyPicardy counts as a different set
    // even when the keys agree.
    bool same = sameKey(k.written, k.song) && k.writtenSet == k.songSet && k.writtenScale == k.songScale;
    spec.moveLines = degrees && !same;
    // The initialiser goes by field order, in pairs: key, set and scale, each written side first
    // and song side second.
    spec.map = LineMap{k.written, k.song, k.writtenSet, k.songSet, k.writtenScale, k.songScale};
    spec.songKey = k.song;
    spec.songSet = k.songSet;
    spec.version = k.sets || k.songSetName ? k.songSetName : nullptr;
    if (k.keyGiven || k.sets || k.keyChanged) keyRefName(k.song, spec.formKey, sizeof spec.formKey);
    JsonList formArgs(r.arena, kJsonObject);
    for (const char* key : {"tempo", "meter", "form"})
        if (JsonValue* v = member(s, key)) formArgs.add(key, v);
    // The settled key goes in rather than the text the caller typed, because a missing version or
    // a mode may have turned it. With no key from any source "key" is left out of the arguments.
    if (spec.formKey[0])
        formArgs.add("key", jsonText(r.arena, spec.formKey));
    else if (k.keyArg)
        formArgs.add("key", k.keyArg);
    spec.formArgs = formArgs.container;
}

// Steps 4 to 10: the song's key, its chart set and scale, and how the
// written parts move into them.
void chooseKeys(Reading& r) {
    // The order matters: a mode overrides the major or minor pick, picardy changes the set finally
    // picked, the scales are looked up by its name, and only then is the result stored.
    JsonValue* s = r.spec.merged;
    JsonValue* chords = member(s, "chords");
    KeyChoice k;
    readKeys(r, k);
    chooseSets(r.ctx, chords, k);
    chooseMode(r.ctx, s, chords, k);
    applyPicardy(r, k);
    readSetModes(s, k);
    keepKeyChoice(r, k);
}

// Step 3: the spec built on a new song of its own, which is then thrown away
// with this call's own step.
bool validateOnScratch(Ctx& ctx, Spec& spec) {
    // Both objects go on the heap; a Ctx alone carries 33,600 bytes of message text (12 errors of
    // 1600 bytes and 24 notes of 600).
    Allocator* alloc = ctx.document->alloc;
    auto* doc = static_cast<Document*>(alloc->alloc(alloc->ctx, sizeof(Document), alignof(Document)));
    auto* scratch = static_cast<Ctx*>(alloc->alloc(alloc->ctx, sizeof(Ctx), alignof(Ctx)));
    if (!doc || !scratch) {
        // Either allocation may have failed alone, so the one that worked is given back.
        if (doc) alloc->free(alloc->ctx, doc, sizeof(Document));
        if (scratch) alloc->free(alloc->ctx, scratch, sizeof(Ctx));
        ctx.error("out of memory");
        return false;
    }
    std::memset(static_cast<void*>(doc), 0, sizeof(Document));
    std::memset(static_cast<void*>(scratch), 0, sizeof(Ctx));
    doc->init(alloc);
    Editor editor{};
    editor.init(doc);
    scratch->editor = &editor;
    scratch->document = doc;
    scratch->device = ctx.device;
    // The writer is shared, so what buildSong writes lands in the real call's answer.
    scratch->writer = ctx.writer;
    scratch->validating = true;
    // checkSpec put the seed into the outer context, so it has to be carried over for the trial to
    // match the real build.
    scratch->seedSet = ctx.seedSet;
    scratch->seed = ctx.seed;
    editor.history.begin("validate");
    Spec onScratch = spec;
    // The template tracks are ids of the real song; in the scratch document they would point at
    // nothing or at the wrong track. The change is made on a copy, so the spec keeps its own
    // values.
    onScratch.templateCount = 0;
    onScratch.blocked = false;
    bool built = buildSong(*scratch, onScratch);
    if (editor.history.depth) editor.history.cancel(doc);
    // Passed through "%s" because a message may hold a percent sign, which would otherwise be read
    // as a format.
    for (u32 i = 0; i < scratch->errorCount; ++i) ctx.error("%s", scratch->errors[i]);
    // A "validated only" note from the build is held back, since the fuller one below replaces it;
    // 14 is the length of those words.
    for (u32 i = 0; i < scratch->noteCount; ++i)
        if (std::strncmp(scratch->notes[i], "validated only", 14) != 0) ctx.note("%s", scratch->notes[i]);
    ctx.note("validated only, on a new song of its own: this one (with tracks: \"%s\"…) is untouched. To build it, "
             "open a new song; to add to this one, add_part and write_part",
             spec.blockingName);
    // Worked out before the scratch context is freed below.
    bool ok = built && scratch->errorCount == 0;
    // The editor was set up on this document, so it is taken down first.
    editor.destroy();
    doc->destroy();
    alloc->free(alloc->ctx, doc, sizeof(Document));
    alloc->free(alloc->ctx, scratch, sizeof(Ctx));
    History& history = ctx.editor->history;
    // composeTool commits the transaction of a call that is ok; cancelling it here means a mere
    // check leaves no undo step.
    if (history.depth) history.cancel(ctx.document);
    return ok;
}

}  // namespace

bool composeSong(Ctx& ctx, JsonValue* args) {
    Allocator* alloc = ctx.document->alloc;
    Arena arena;
    arena.init(alloc, 64 * 1024);
    auto* spec = static_cast<Spec*>(arena.alloc(sizeof(Spec), alignof(Spec)));
    std::memset(static_cast<void*>(spec), 0, sizeof(Spec));
    spec->arena = &arena;
    // After the clear every echo would be 0, which is a real part's place; -1 says there is none.
    for (i8& e : spec->echoes) e = -1;
    JsonValue* validate = member(args, "validate_only");
    // Only a JSON true counts; the string "true" leaves this off.
    spec->validateOnly = validate && validate->kind == kJsonBoolean && validate->boolean;
    Reading r{ctx, arena, args, *spec};
    bool go = true;
    if (member(args, "recipe")) {
        go = readRecipe(r);
    } else if (member(args, "variant") || member(args, "intensity")) {
        // The error is recorded but `go` stays true, so checkSpec can still add the spec's other
        // faults to the same answer.
        ctx.error("variant: a recipe's (with \"recipe\" and no form)");
    }
    bool ok = false;
    if (go) {
        mergeSpec(r);
        checkSpec(r);
        if (!ctx.errorCount) chooseKeys(r);
        // A blocked spec gets here without an error only under validate_only, and is tried on a
        // scratch song. A check on a song that isn't blocked goes to buildSong with validateOnly
        // set.
        if (!ctx.errorCount) ok = spec->blocked ? validateOnScratch(ctx, *spec) : buildSong(ctx, *spec);
    }
    // Takes the Spec and the JSON built for it along; the result and the messages live outside the
    // arena, so they survive.
    arena.destroy();
    // The error count is tested again, because an error recorded during the build fails the call
    // even if the build returned true.
    return ok && ctx.errorCount == 0;
}

}  // namespace vx::compose
