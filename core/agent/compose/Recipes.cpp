/*
 * Answers a song_recipe request by scoring the recipe table against an id, a variant name or free
 * words, then writing a ranked list and the best recipe in full. Genre phrases are read first,
 * because they blank the text that the later word scoring sees. Each row is then parsed into one
 * arena and scored together with its variants, and the winner is merged with its chosen variant
 * and written as JSON. The merged tree shares strings and children with the parsed one, so the
 * arena has to live until writing is done.
 */
#include "core/agent/compose/Recipes.h"

#include <cmath>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::compose {

const char kSongRecipeDescription[] =
    "The recipes distilled from Kivo's demos: a genre's tempo, form and energy, chords, which parts are Smart and "
    "which written, the sounds this device has, and the mix. With words, the nearest ones and the best one whole (a "
    "spec compose_song builds as it is, or after you change it), its variants listed and the one the words fit put "
    "over it; with an id, that one; with neither, the list. A recipe's \"idioms\" (where it has them) say its "
    "style's modes, cadences and melodic shapes: read them before writing a part of your own in it.";

// The adjacent raw literals join into one JSON text, so the commas between properties sit inside
// the pieces. The \" sequences reach the JSON parser as they are and become quotes there.
const char kSongRecipeSchema[] =
    R"j({"type": "object", "properties": {)j"
    R"j("words": {"type": "string", "description": "the person's words: \"funky indie, tight drums\""}, )j"
    R"j("id": {"type": "string"}, )j"
    R"j("variant": {"type": "string", "description": "with id: one of its variants, whole (medieval: tavern, cathedral; game_loop: tension, combat)"}}})j";

u32 composeRecipeCount() { return kRecipeCount; }

const char* composeRecipeId(u32 i) { return i < kRecipeCount ? kRecipes[i].id : ""; }

// An index out of range gives an empty object, so the result still parses as JSON.
const char* composeRecipeJson(u32 i) { return i < kRecipeCount ? kRecipes[i].json : "{}"; }

// The comparison is case-sensitive, unlike the id match in scoreRecipes. Null and unknown ids both
// give -1.
i32 composeRecipeIndex(const char* id) {
    if (!id) return -1;
    for (u32 i = 0; i < kRecipeCount; ++i)
        if (std::strcmp(kRecipes[i].id, id) == 0) return i32(i);
    return -1;
}

// Matches anywhere, even inside a word: "funk" is found in "funky". An empty needle counts as not
// found, so an empty entry in a word list earns no points.
bool containsNoCase(const char* haystack, const char* needle) {
    if (!haystack || !needle || !*needle) return false;
    for (const char* p = haystack; *p; ++p) {
        u32 i = 0;
        while (needle[i] && p[i] && lowerAscii(p[i]) == lowerAscii(needle[i])) ++i;
        if (!needle[i]) return true;
    }
    return false;
}

namespace {

// The first place at or after `from` where `word` begins and the character
// before it is neither a lower-case letter nor a digit; null when none.
char* wordAt(char* text, char* from, const char* word) {
    u64 length = std::strlen(word);
    // An empty word would match at every position, and the caller, which moves on by the word's
    // length, would never advance.
    if (!length) return nullptr;
    for (char* p = std::strstr(from, word); p; p = std::strstr(p + 1, word)) {
        // At the very start of the text there is no character to look at, so a space stands in.
        // Only the front is checked: "808" is refused in "1808", but "drift" is accepted in
        // "drifting".
        char before = p > text ? p[-1] : ' ';
        if (!(before >= 'a' && before <= 'z') && !isDigit(before)) return p;
    }
    return nullptr;
}

// Makes a shallow copy: children and strings stay shared with the source. The copy gets its own
// next pointer so it can join another list; relinking the source itself would cut its siblings out
// of the parsed recipe. The key is stored as a pointer and must outlive the node.
JsonValue* newNode(Arena& arena, const JsonValue* from, const char* key) {
    auto* node = static_cast<JsonValue*>(arena.alloc(sizeof(JsonValue), alignof(JsonValue)));
    if (from)
        *node = *from;
    else
        std::memset(static_cast<void*>(node), 0, sizeof(JsonValue));
    node->key = key;
    node->next = nullptr;
    return node;
}

// Appends in constant time by remembering the tail, and keeps the parent's count in step. The
// parent must start with no child and a count of 0, and each added node must have a null next.
struct Chain {
    JsonValue* parent;
    JsonValue* last;
    void add(JsonValue* node) {
        if (last)
            last->next = node;
        else
            parent->child = node;
        last = node;
        ++parent->count;
    }
};

// Whether an array of strings holds `name` exactly.
bool listHolds(const JsonValue* list, const char* name) {
    if (!list || list->kind != kJsonArray || !name) return false;
    for (const JsonValue* item = list->child; item; item = item->next)
        if (item->kind == kJsonString && std::strcmp(item->string, name) == 0) return true;
    return false;
}

// A part without a string name gives null, so it can be neither dropped nor replaced by name.
const char* partName(JsonValue* part) {
    JsonValue* name = member(part, "name");
    return isString(name) ? name->string : nullptr;
}

// Base parts keep their order; a variant part with the same name takes the place of the whole base
// part, not field by field, and new ones follow at the end. For tension, Pad and Harp are dropped,
// the cello Melody replaces the flute, then Ostinato and Drums are appended.
JsonValue* mergeParts(Arena& arena, JsonValue* mine, JsonValue* theirs, const JsonValue* drop) {
    JsonValue* out = newNode(arena, mine, mine->key);
    // The copied node still points at the base recipe's children, so both fields are reset before
    // the chain builds the new list.
    out->child = nullptr;
    out->count = 0;
    Chain chain{out, nullptr};
    bool replacing = theirs && theirs->kind == kJsonArray;
    for (JsonValue* part = mine->child; part; part = part->next) {
        const char* name = partName(part);
        if (listHolds(drop, name)) continue;
        JsonValue* take = part;
        if (replacing && name)
            for (JsonValue* other = theirs->child; other; other = other->next) {
                const char* otherName = partName(other);
                if (otherName && std::strcmp(otherName, name) == 0) take = other;
            }
        chain.add(newNode(arena, take, nullptr));
    }
    if (replacing)
        for (JsonValue* other = theirs->child; other; other = other->next) {
            const char* name = partName(other);
            bool known = false;
            if (name)
                for (JsonValue* part = mine->child; part && !known; part = part->next) {
                    const char* mineName = partName(part);
                    known = mineName && std::strcmp(mineName, name) == 0;
                }
            // The check covers dropped base parts too, so a name that is both dropped and supplied
            // by the variant does not come back here.
            if (!known) chain.add(newNode(arena, other, nullptr));
        }
    return out;
}

// The first member named `key` of an object, without marking it read.
JsonValue* find(JsonValue* object, const char* key) {
    if (!object || object->kind != kJsonObject) return nullptr;
    for (JsonValue* m = object->child; m; m = m->next)
        if (m->key && std::strcmp(m->key, key) == 0) return m;
    return nullptr;
}

}  // namespace

// An id and name that both occur give 12, either one alone gives 6, and each listed word found
// adds 2. For "funky indie, tight drums", funk gets 12 plus 2 each for "funk", "funky" and "tight
// drums", 18 in all, against 12 for indie.
i32 recipeScore(JsonValue* recipe, const char* words) {
    if (!recipe || !words) return 0;
    JsonValue* id = member(recipe, "id");
    JsonValue* name = member(recipe, "name");
    bool byId = isString(id) && containsNoCase(words, id->string);
    bool byName = isString(name) && containsNoCase(words, name->string);
    i32 score = byId ? (byName ? 12 : 6) : byName ? 6 : 0;
    JsonValue* own = member(recipe, "words");
    if (own && own->kind == kJsonArray)
        for (JsonValue* w = own->child; w; w = w->next)
            if (w->kind == kJsonString && containsNoCase(words, w->string)) score += 2;
    return score;
}

// Lays a variant over a recipe without changing either. A member present in both is taken whole
// from the variant, except "parts", which is merged by name; tension thus brings its own "form"
// and "about" but keeps the base key, tempo and chords. Without a variant the result is the recipe
// minus "variants".
JsonValue* recipeVariant(Arena& arena, JsonValue* recipe, JsonValue* variant) {
    JsonValue* out = newNode(arena, nullptr, nullptr);
    out->kind = kJsonObject;
    if (!recipe || recipe->kind != kJsonObject) return out;
    if (variant && variant->kind != kJsonObject) variant = nullptr;
    Chain chain{out, nullptr};
    JsonValue* drop = find(variant, "drop_parts");
    for (JsonValue* m = recipe->child; m; m = m->next) {
        if (!m->key || std::strcmp(m->key, "variants") == 0) continue;
        JsonValue* over = find(variant, m->key);
        if (std::strcmp(m->key, "parts") == 0 && m->kind == kJsonArray && variant)
            chain.add(mergeParts(arena, m, over, drop));
        else
            chain.add(newNode(arena, over ? over : m, m->key));
    }
    if (variant)
        for (JsonValue* m = variant->child; m; m = m->next) {
            // Members the recipe also has were handled in the loop above; adding them again would
            // write duplicate keys.
            if (!m->key || std::strcmp(m->key, "drop_parts") == 0 || find(recipe, m->key)) continue;
            chain.add(newNode(arena, m, m->key));
        }
    return out;
}

void emit(JsonWriter& writer, const JsonValue* value) {
    if (!value) {
        writer.null();
        return;
    }
    switch (value->kind) {
    case kJsonBoolean:
        writer.boolean(value->boolean != 0);
        break;
    case kJsonNumber:
        // Whole numbers are written as integers up to 9e15, just under 2^53, where a double still
        // holds each integer exactly and the cast to i64 cannot overflow.
        if (std::isfinite(value->number) && std::trunc(value->number) == value->number &&
            std::fabs(value->number) <= 9e15)
            writer.integer(i64(value->number));
        else
            writer.number(value->number);
        break;
    case kJsonString:
        writer.string(value->string);
        break;
    case kJsonArray:
        writer.beginArray(true);
        for (const JsonValue* item = value->child; item; item = item->next) emit(writer, item);
        writer.endArray();
        break;
    case kJsonObject:
        writer.beginObject(true);
        for (const JsonValue* m = value->child; m; m = m->next) {
            writer.key(m->key);
            emit(writer, m);
        }
        writer.endObject();
        break;
    default:
        writer.null();
        break;
    }
}

namespace {

struct Scored {
    JsonValue* recipe;
    i32 score;
    JsonValue* bestVariant;  // the member of "variants", or null
    i32 variantScore;
};

// Scores one recipe's variants; the best above 0 (the first on a tie).
void scoreVariants(Scored& s, const char* variantText, const char* words) {
    JsonValue* variants = member(s.recipe, "variants");
    if (!variants || variants->kind != kJsonObject) return;
    for (JsonValue* v = variants->child; v; v = v->next) {
        i32 score = 0;
        // A variant asked for by name needs a full match ignoring case, and the words are then not
        // consulted. Otherwise a variant's key found in the words is worth 4, so "game with
        // tension" selects tension.
        if (variantText)
            score = equalsNoCase(v->key, variantText) ? 100 : 0;
        else if (words)
            score = recipeScore(v, words) + (containsNoCase(words, v->key) ? 4 : 0);
        if (score > 0 && score > s.variantScore) {
            s.variantScore = score;
            s.bestVariant = v;
        }
    }
}

void writeVariantNames(JsonWriter& writer, JsonValue* variants, Array<char>& scratch) {
    scratch.clear();
    for (JsonValue* v = variants->child; v; v = v->next) {
        if (v != variants->child) textAdd(scratch, ", ");
        textAdd(scratch, v->key ? v->key : "");
    }
    writer.string(textCStr(scratch));
}

// What song_recipe was asked: a recipe by id, a variant, or words to match.
struct RecipeQuery {
    const char* id = nullptr;
    const char* variantText = nullptr;
    const char* words = nullptr;  // lower-cased, the genre phrases blanked; null without words
    // The words pointer refers to this buffer inside the same struct, so a copied query would
    // still point into the original.
    char wordsText[512];
    i32 genre[kRecipeCount] = {};
};

// The words lower-cased; each genre phrase found adds 10 to its recipe
// and is blanked, so a shorter word inside it counts no more.
void readGenreWords(JsonValue* wordsArg, RecipeQuery& q) {
    if (!isString(wordsArg)) return;
    char* words = q.wordsText;
    cutCopy(words, wordsArg->string, 511);
    lowerAsciiText(words);
    for (const GenreWord& g : kGenreWords) {
        i32 at = composeRecipeIndex(g.recipe);
        u64 length = std::strlen(g.phrase);
        for (char* p = wordAt(words, words, g.phrase); p; p = wordAt(words, p + length, g.phrase)) {
            if (at >= 0) q.genre[at] += 10;
            // Spaces keep the text's length, so the search can go on from p + length, and they
            // also count as a valid front for the next word.
            std::memset(p, ' ', length);
        }
    }
    q.words = words;
}

// Every recipe parsed into the arena and scored against the query; true when
// any scores above 0.
bool scoreRecipes(Arena& arena, const RecipeQuery& q, Scored* scored) {
    bool anyScore = false;
    for (u32 i = 0; i < kRecipeCount; ++i) {
        Scored& s = scored[i];
        s.recipe = jsonParse(kRecipes[i].json, std::strlen(kRecipes[i].json), &arena);
        s.score = q.genre[i];
        // An id outranks words: the matching row gets 100 in place of its genre and word points,
        // and the others drop to 0.
        if (q.id)
            s.score = equalsNoCase(q.id, kRecipes[i].id) ? 100 : 0;
        else if (q.words)
            s.score += recipeScore(s.recipe, q.words);
        scoreVariants(s, q.variantText, q.words);
        // Variant points lift their recipe, so "game with tension" gives game_loop 2 + 4 = 6, and
        // "tension" alone is enough to find it. A variant named outright is left out, since its
        // 100 would lift each recipe that has a variant of that name.
        if (q.words && !q.variantText && (s.score > 0 || s.variantScore > 0)) s.score += s.variantScore;
        anyScore = anyScore || s.score > 0;
    }
    return anyScore;
}

// The recipe scoring highest above 0 (the first on a tie), or -1.
i32 bestRecipe(const Scored* scored) {
    i32 best = -1;
    for (u32 i = 0; i < kRecipeCount; ++i)
        if (scored[i].score > 0 && (best < 0 || scored[i].score > scored[best].score)) best = i32(i);
    return best;
}

// The list in descending score, ties in table order.
void sortByScore(const Scored* scored, u32* order) {
    for (u32 i = 0; i < kRecipeCount; ++i) order[i] = i;
    // An insertion sort over row indexes; swapping only on a strictly higher score keeps ties in
    // table order. The scored array itself stays put, so its indexes still match kRecipes.
    for (u32 i = 1; i < kRecipeCount; ++i)
        for (u32 j = i; j > 0 && scored[order[j]].score > scored[order[j - 1]].score; --j) {
            u32 t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
}

// "recipes": each recipe's id, name, about and variants, best first; only
// those that scored when the words or id matched any.
void writeRecipeList(JsonWriter& w, const Scored* scored, const u32* order, bool filtered, bool anyScore,
                     Array<char>& scratch) {
    w.key("recipes");
    w.beginArray(false);
    for (u32 n = 0; n < kRecipeCount; ++n) {
        const Scored& s = scored[order[n]];
        if (filtered && s.score <= 0) continue;
        w.beginObject(true);
        w.key("id");
        w.string(kRecipes[order[n]].id);
        w.key("name");
        w.string(s.recipe ? s.recipe->str("name", "") : "");
        w.key("about");
        w.string(s.recipe ? s.recipe->str("about", "") : "");
        JsonValue* variants = member(s.recipe, "variants");
        if (variants && variants->kind == kJsonObject && variants->count) {
            w.key("variants");
            writeVariantNames(w, variants, scratch);
        }
        if (anyScore) {
            w.key("score");
            w.integer(s.score);
        }
        w.endObject();
    }
    w.endArray();
}

// The chosen recipe in full, its chosen variant merged in, and what each of
// its variants is about; false when the variant asked for is not one of it.
bool writeChosenRecipe(Ctx& ctx, Arena& arena, const Scored& s, i32 best, const char* variantText) {
    JsonWriter& w = *ctx.writer;
    JsonValue* variants = member(s.recipe, "variants");
    bool hasVariants = variants && variants->kind == kJsonObject && variants->count;
    // A variant that was asked for but not found is an error, not a silent fall back to the base
    // recipe. The list written earlier already names the variants that exist.
    if (variantText && !s.bestVariant) {
        ctx.error("variant: %s has %s", kRecipes[best].id,
                  hasVariants ? "other variants (listed in recipes)" : "no variants");
        return false;
    }
    if (s.bestVariant) {
        w.key("variant");
        w.string(s.bestVariant->key);
    }
    w.key("recipe");
    emit(w, recipeVariant(arena, s.recipe, s.bestVariant));
    if (hasVariants) {
        w.key("variants");
        w.beginArray(false);
        for (JsonValue* v = variants->child; v; v = v->next) {
            w.beginObject(true);
            w.key("variant");
            w.string(v->key);
            w.key("about");
            w.string(v->str("about", ""));
            w.endObject();
        }
        w.endArray();
    }
    return true;
}

}  // namespace

bool songRecipe(Ctx& ctx, JsonValue* args) {
    Allocator* alloc = ctx.document->alloc;
    JsonValue* idArg = member(args, "id");
    JsonValue* variantArg = member(args, "variant");
    // The variant may also come as "intensity", which is read only when "variant" is absent or not
    // a string.
    if (!isString(variantArg)) variantArg = member(args, "intensity");
    RecipeQuery q;
    q.variantText = isString(variantArg) ? variantArg->string : nullptr;
    q.id = isString(idArg) ? idArg->string : nullptr;
    readGenreWords(member(args, "words"), q);

    Arena arena;
    arena.init(alloc, 64 * 1024);
    // Zeroing matters: scoreVariants compares against variantScore and leaves bestVariant alone
    // when nothing fits.
    Scored scored[kRecipeCount] = {};
    bool anyScore = scoreRecipes(arena, q, scored);
    i32 best = bestRecipe(scored);
    if (q.id && best < 0) {
        char shown[64];
        cutCopy(shown, q.id, 47);
        ctx.error("id: no recipe \"%s\" (song_recipe with no words lists them)", shown);
    }

    u32 order[kRecipeCount];
    sortByScore(scored, order);
    Array<char> scratch;
    scratch.init(alloc);
    // The list is narrowed only when something scored. An unmatched request gets the whole table
    // to choose from, even after the id error above.
    writeRecipeList(*ctx.writer, scored, order, anyScore && (q.words || q.id), anyScore, scratch);

    bool ok = ctx.errorCount == 0;
    // Having no best recipe is still a success: without words the list is the answer, and with
    // words a note is added.
    if (ok && best < 0) {
        if (q.words)
            ctx.note("no recipe matches those words: pick one by id (song_recipe {\"id\": …}) or write the spec");
    } else if (ok) {
        ok = writeChosenRecipe(ctx, arena, scored[best], best, q.variantText);
    }
    scratch.release();
    // The arena holds the parsed recipes and the merged copy, so it goes only after the last
    // write.
    arena.destroy();
    return ok;
}

}  // namespace vx::compose
