/*
 * Checks the table of locales, the keys of texts, catalogue lookup, plural choice and the two
 * pseudo-locales. Tests build a small catalogue from readable rows, make it current with
 * l10nSetCurrent and then ask for texts; a text that is absent or stale comes back in English. The
 * current locale, its generation number and the cache of pseudo texts are shared by the whole
 * process, so tests that switch locale use a fixture that returns to row 0. Lookups read a
 * catalogue in place, so it has to stay alive and in position while it is current.
 */
#include "core/l10n/L10n.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Puts the process back on English without a catalogue when a test ends.
struct L10nTest : ::testing::Test {
    void TearDown() override { ASSERT_TRUE(l10nSetCurrent(0, nullptr)); }
};

// A catalogue made from readable rows: the English text it was made from, an
// optional context, and the forms per plural category ("" for none).
struct TestMessage {
    // The text that is hashed into the key. For a text known by an identifier this holds the
    // identifier, and madeFrom holds the English.
    const char* english;
    const char* context;
    // Indexed by plural category: 1 is one, 3 few, 4 many and 5 other. A plain text without a
    // count uses 5, which is why the rows for such texts fill only the last place.
    const char* forms[6];
    const char* madeFrom = nullptr;  // the English text of the translation, when stale
};

// The catalogue points into the entries and texts of the same object. A copy would still point
// into the original, so a test keeps one object and passes the address of its catalogue.
struct TestCatalogue {
    std::vector<L10nEntry> entries;
    std::string texts;
    L10nCatalogue catalogue{};

    explicit TestCatalogue(const std::vector<TestMessage>& messages) {
        texts.reserve(1 << 16);  // room to add texts later without moving the block
        texts.push_back('\0');  // offsets start past an empty text, as a file would
        for (const TestMessage& m : messages) {
            L10nEntry e{};
            e.key = l10nKeyOf(m.english, m.context);
            // The hash of the English text without its context. A lookup compares it with the
            // English it is given and treats a difference as a stale translation.
            e.source = l10nKeyOf(m.madeFrom ? m.madeFrom : m.english, nullptr);
            for (int c = 0; c < 6; ++c) {
                // Null and "" both mean that the category has no form. The marker is needed
                // because offset 0 is a real position, the empty text at the start of the block.
                if (!m.forms[c] || !*m.forms[c]) {
                    e.forms[c] = kL10nNoForm;
                    continue;
                }
                e.forms[c] = u32(texts.size());
                texts += m.forms[c];
                // Ends each text and also the block as a whole; l10nSetCurrent refuses a block
                // whose last byte is not zero.
                texts.push_back('\0');
            }
            entries.push_back(e);
        }
        // The order of the rows is lost here. A test that edits entries[0] can do so only because
        // its catalogue holds a single message.
        std::sort(entries.begin(), entries.end(), [](const L10nEntry& a, const L10nEntry& b) { return a.key < b.key; });
        // Taken after the last push_back, since growing the vector moves the entries.
        catalogue = {entries.data(), u32(entries.size()), texts.data(), u32(texts.size())};
    }
};

// Makes a null text printable and comparable; building a std::string from a null pointer is
// undefined.
std::string text(const char* t) { return t ? t : "(null)"; }

// Letter case is ignored and '_' stands for '-', but the whole code must match. "pt" and "en"
// therefore find nothing although "pt-BR" and "en-US" exist, and so does a code with a trailing
// space. No match gives -1.
TEST(L10nLocales, FindByCode) {
    struct Case {
        const char* code;
        i32 expected;
    } cases[] = {
        {"PT_br", 7}, {"pt", -1},      {"en-us", 0},    {"EN_US", 0},    {"zh-hans", 9}, {"qps_CJK", 11},
        {"en-XA", 10}, {"ru", 8},      {"en-US ", -1},  {"en", -1},      {"", -1},        {nullptr, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(l10nLocaleFind(c.code), c.expected) << "code " << text(c.code);
}

TEST(L10nLocales, TableRows) {
    ASSERT_EQ(l10nLocaleCount(), 12u);
    struct Case {
        u32 index;
        const char* code;
        const char* nativeName;
        // A bit set over the same positions as TestMessage::forms: 34 = 2 + 32 is one and other,
        // 32 is other alone, and 58 = 2 + 8 + 16 + 32 adds few and many.
        u8 plurals;
        char separator;
        u8 pseudo;
    } cases[] = {
        {0, "en-US", "English", 34, '.', 0},     {1, "de-DE", "Deutsch", 34, ',', 0},
        {5, "ja", "日本語", 32, '.', 0},          {7, "pt-BR", "Português (Brasil)", 34, ',', 0},
        {8, "ru", "Русский", 58, ',', 0},        {9, "zh-Hans", "简体中文", 32, '.', 0},
        {10, "en-XA", "Pseudo (accented, longer)", 34, '.', 1}, {11, "qps-cjk", "Pseudo (CJK)", 32, '.', 1},
    };
    for (const Case& c : cases) {
        const L10nLocale& row = l10nLocale(c.index);
        EXPECT_STREQ(row.code, c.code);
        EXPECT_STREQ(row.nativeName, c.nativeName) << c.code;
        EXPECT_EQ(row.pluralCategories, c.plurals) << c.code;
        EXPECT_EQ(row.decimalSeparator, c.separator) << c.code;
        EXPECT_EQ(row.pseudo, c.pseudo) << c.code;
    }
}

// Rows run from 0 to 11. Reading row 12 aborts, whereas l10nSetCurrent answers false and
// l10nSetPreferred stores 0 for the same number.
TEST(L10nLocalesDeathTest, RowOutOfRange) {
    EXPECT_DEATH(l10nLocale(12), "assertion failed: index < kL10nLocaleCount");
}

// A row past the end becomes row 0, not the last row: 12 and 40 are both stored as 0.
TEST(L10nLocales, PreferredIndexIsClamped) {
    struct Case {
        u32 index;
        u32 stored;
    } cases[] = {{0, 0}, {11, 11}, {12, 0}, {40, 0}, {3, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(l10nSetPreferred(c.index), c.stored) << c.index;
        EXPECT_EQ(l10nPreferred(), c.stored) << c.index;
    }
    // The preferred row stays set after the test, and no fixture resets it.
    l10nSetPreferred(0);
}

// The published FNV-1a 64 value of "a" pins the constants.
static_assert(l10nKeyC("") == 0xcbf29ce484222325ull);
static_assert(l10nKeyC("a") == 0xaf63dc4c8601ec8cull);
// A hex escape takes in as many hex digits as follow it. "\x04Save" works because S is not one; a
// text starting with a digit or a letter from a to f would need the literal split after \x04.
static_assert(l10nKeyC("Save", "menu") == l10nKeyC("menu\x04Save"));

TEST(L10nKeys, ContextJoinsWithSeparatorByte) {
    EXPECT_EQ(l10nKeyOf("Save", nullptr), l10nKeyOf("Save", ""));
    EXPECT_NE(l10nKeyOf("Save", nullptr), l10nKeyOf("Save", "menu"));
    EXPECT_EQ(l10nKeyOf("Save", "menu"), l10nKeyOf("menu\x04Save", nullptr));
    // Without the byte in between, context "menu" with "Save" would share its key with the plain
    // text "menuSave".
    EXPECT_NE(l10nKeyOf("Save", "menu"), l10nKeyOf("menuSave", nullptr));
}

// The comparisons with save check the address: English hands back the caller's own pointer, and
// null stays null. Both 1 and -1 take the singular, 0 the plural.
TEST_F(L10nTest, EnglishGivesTheSourceText) {
    EXPECT_TRUE(l10nEnglish());
    const char* save = "Save";
    EXPECT_EQ(l10nText(save, nullptr), save);
    EXPECT_EQ(l10nText(nullptr, nullptr), nullptr);
    EXPECT_EQ(l10nLookup(1, nullptr), nullptr);
    EXPECT_EQ(l10nId("cmd.file.save", save), save);
    EXPECT_EQ(l10nId("cmd.file.save", nullptr), nullptr);
    EXPECT_STREQ(l10nLookupPlural(7, "bar", "bars", 1), "bar");
    EXPECT_STREQ(l10nLookupPlural(7, "bar", "bars", -1), "bar");
    EXPECT_STREQ(l10nLookupPlural(7, "bar", "bars", 0), "bars");
    EXPECT_STREQ(l10nLookupPlural(7, "bar", "bars", 2), "bars");
}

// A refused call must change nothing: the generation and the English locale stay as they were. An
// accepted one gives a new generation even when it brings no catalogue.
TEST_F(L10nTest, SetCurrentRefusesBadRowsAndUnterminatedTexts) {
    u32 generation = l10nGeneration();
    EXPECT_FALSE(l10nSetCurrent(12, nullptr));
    L10nEntry entry{1, 2, {0, 0, 0, 0, 0, 0}};
    const char unterminated[3] = {'a', 'b', 'c'};
    L10nCatalogue bad{&entry, 1, unterminated, 3};
    EXPECT_FALSE(l10nSetCurrent(1, &bad));
    EXPECT_EQ(l10nGeneration(), generation);
    EXPECT_TRUE(l10nEnglish());
    EXPECT_TRUE(l10nSetCurrent(1, nullptr));
    EXPECT_NE(l10nGeneration(), generation);
    EXPECT_FALSE(l10nEnglish());
    // A locale without a catalogue still speaks English.
    EXPECT_STREQ(l10nText("Save", nullptr), "Save");
}

// "Open" was translated from "Open…", so its stored hash differs from that of the text asked for
// and the English is used. "Close" has only the form for one, and a plain text needs the form for
// other.
TEST_F(L10nTest, CatalogueLookup) {
    TestCatalogue german({
        {"Save", nullptr, {"", "", "", "", "", "Sichern"}},
        {"Save", "menu", {"", "", "", "", "", "Speichern"}},
        {"Open", nullptr, {"", "", "", "", "", "Öffnen"}, "Open…"},  // made from another text: stale
        {"Close", nullptr, {"", "Schließen", "", "", "", ""}},       // no singular form
    });
    ASSERT_TRUE(l10nSetCurrent(1, &german.catalogue));
    struct Case {
        const char* message;
        const char* context;
        const char* expected;
    } cases[] = {
        {"Save", nullptr, "Sichern"}, {"Save", "menu", "Speichern"}, {"Open", nullptr, "Open"},
        {"Close", nullptr, "Close"},  {"Quit", nullptr, "Quit"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(l10nText(c.message, c.context), c.expected) << c.message << " / " << text(c.context);
    }
    // A text known by an identifier is keyed by the identifier alone.
    TestCatalogue byId({{"cmd.file.save", nullptr, {"", "", "", "", "", "Sichern…"}, "Save…"}});
    ASSERT_TRUE(l10nSetCurrent(1, &byId.catalogue));
    // The entry is found by the hash of the identifier, but the English passed along must still be
    // "Save…", the text it was translated from.
    EXPECT_STREQ(l10nId("cmd.file.save", "Save…"), "Sichern…");
    EXPECT_STREQ(l10nId("cmd.file.open", "Open…"), "Open…");
}

TEST_F(L10nTest, CatalogueWithManyEntriesIsSearched) {
    std::vector<std::string> english;
    std::vector<std::string> translated;
    for (int i = 0; i < 300; ++i) {
        english.push_back("message " + std::to_string(i));
        translated.push_back("Nachricht " + std::to_string(i));
    }
    // The rows hold pointers into the strings of the two lists, so they are built only after both
    // lists are complete; further growth would move the strings.
    std::vector<TestMessage> messages;
    for (int i = 0; i < 300; ++i) messages.push_back({english[i].c_str(), nullptr, {"", "", "", "", "", translated[i].c_str()}});
    TestCatalogue catalogue(messages);
    ASSERT_TRUE(l10nSetCurrent(1, &catalogue.catalogue));
    for (int i = 0; i < 300; ++i) EXPECT_EQ(text(l10nText(english[i].c_str(), nullptr)), translated[i]);
    EXPECT_STREQ(l10nText("message 300", nullptr), "message 300");
}

TEST_F(L10nTest, OffsetOutsideTheTextBlockFallsBackToEnglish) {
    TestCatalogue catalogue({{"Save", nullptr, {"", "", "", "", "", "Sichern"}}});
    // The block has 1 + 7 + 1 = 9 bytes, so 9999 lies outside. l10nSetCurrent still accepts the
    // catalogue, and the offset is caught when the text is looked up.
    catalogue.entries[0].forms[5] = 9999;
    ASSERT_TRUE(l10nSetCurrent(1, &catalogue.catalogue));
    EXPECT_STREQ(l10nText("Save", nullptr), "Save");
}

// Russian goes by the last digits and ignores the sign: 21 is one, 22 few, but 11, 14 and 112 are
// many because their last two digits lie between 11 and 14. French and Brazilian Portuguese count
// 0 as one. An unknown code follows English, while a null code means the current locale, so that
// case needs row 0 to be current.
TEST(L10nPlural, Rules) {
    struct Case {
        const char* code;
        i64 n;
        u32 expected;
    } cases[] = {
        {"ru", 1, kPluralOne},     {"ru", 2, kPluralFew},     {"ru", 5, kPluralMany},   {"ru", 11, kPluralMany},
        {"ru", 21, kPluralOne},    {"ru", 22, kPluralFew},    {"ru", 112, kPluralMany}, {"ru", 0, kPluralMany},
        {"ru", 14, kPluralMany},   {"ru", 104, kPluralFew},   {"ru", -21, kPluralOne},
        {"fr-FR", 0, kPluralOne},  {"fr-FR", 1, kPluralOne},  {"fr-FR", 2, kPluralOther},
        {"pt-BR", 0, kPluralOne},  {"pt-BR", -1, kPluralOne}, {"pt-BR", 2, kPluralOther},
        {"en-US", 0, kPluralOther}, {"en-US", 1, kPluralOne}, {"en-US", -1, kPluralOne}, {"de-DE", 2, kPluralOther},
        {"ja", 1, kPluralOther},   {"ko", 1, kPluralOther},   {"zh-Hans", 1, kPluralOther}, {"qps-cjk", 1, kPluralOther},
        {"en-XA", 1, kPluralOne},  {"xx", 1, kPluralOne},     {"xx", 2, kPluralOther},
        // Arabic is not among the locales: its code counts as English.
        {"ar", 0, kPluralOther},   {"ar", 1, kPluralOne},     {"ar", 3, kPluralOther},   {nullptr, 1, kPluralOne},
        {"ru", INT64_MIN, kPluralMany},  // ...808: m mod 10 = 8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(l10nPluralOf(c.code, c.n), c.expected) << text(c.code) << " n=" << c.n;
    }
}

TEST_F(L10nTest, PluralOfCurrentLocale) {
    EXPECT_EQ(l10nPluralOf(nullptr, 0), kPluralOther);
    // Shows that a null code follows the current locale: 0 is other in English but one in row 3.
    ASSERT_TRUE(l10nSetCurrent(3, nullptr));
    EXPECT_EQ(l10nPluralOf(nullptr, 0), kPluralOne);
}

TEST_F(L10nTest, PluralLookupUsesTheLocalesCategory) {
    // A form missing for the category falls back to "other", then to English.
    TestCatalogue russian({
        {"{n} bar", nullptr, {"", "{n} такт", "", "{n} такта", "{n} тактов", "{n} такта"}},
        {"{n} song", nullptr, {"", "{n} песня", "", "", "", "{n} песни"}},
    });
    ASSERT_TRUE(l10nSetCurrent(8, &russian.catalogue));
    // The key comes from the singular, which is also the text whose hash the entry stores as its
    // source.
    u64 bar = l10nKeyOf("{n} bar", nullptr);
    u64 song = l10nKeyOf("{n} song", nullptr);
    struct Case {
        u64 key;
        const char* singular;
        const char* plural;
        i64 n;
        const char* expected;
    } cases[] = {
        {bar, "{n} bar", "{n} bars", 1, "{n} такт"},      {bar, "{n} bar", "{n} bars", 21, "{n} такт"},
        {bar, "{n} bar", "{n} bars", 3, "{n} такта"},     {bar, "{n} bar", "{n} bars", 5, "{n} тактов"},
        {bar, "{n} bar", "{n} bars", 11, "{n} тактов"},   {song, "{n} song", "{n} songs", 5, "{n} песни"},
        {song, "{n} song", "{n} songs", 1, "{n} песня"},
        {l10nKeyOf("{n} take", nullptr), "{n} take", "{n} takes", 5, "{n} takes"},
        // The stored source is the singular's hash: passing another singular is stale.
        {bar, "{n} measure", "{n} measures", 5, "{n} measures"},
    };
    // For 5 songs the category is many, which has no form, so the form for other is used. "{n}
    // take" has no entry at all, and there the English rule picks between singular and plural.
    for (const Case& c : cases) {
        EXPECT_STREQ(l10nLookupPlural(c.key, c.singular, c.plural, c.n), c.expected) << c.singular << " n=" << c.n;
    }
}

TEST_F(L10nTest, SlotResolvesOncePerGeneration) {
    static L10nSlot slot = l10nSlot("Save", "menu");
    static_assert(l10nKeyC("Save", "menu") == l10nSlot("Save", "menu").key);
    // Generation 0 means not resolved yet. The first get() looks the text up and notes the current
    // generation; later calls reuse the text until that number changes.
    EXPECT_EQ(slot.generation, 0u);
    EXPECT_STREQ(slot.get(), "Save");
    EXPECT_EQ(slot.generation, l10nGeneration());

    TestCatalogue german({{"Save", "menu", {"", "", "", "", "", "Speichern"}}});
    ASSERT_TRUE(l10nSetCurrent(1, &german.catalogue));
    EXPECT_STREQ(slot.get(), "Speichern");

    // Changing the catalogue behind the generation's back is not noticed: the
    // slot keeps the text of its generation.
    german.texts += "Sichern";
    german.texts.push_back('\0');
    // "Sichern" and its terminator are the last 8 of now 19 bytes, so the offset is 11. The old
    // block was 11 bytes long, so textBytes has to grow too or the offset would count as outside.
    german.entries[0].forms[5] = u32(german.texts.size() - 8);
    german.catalogue.texts = german.texts.data();
    german.catalogue.textBytes = u32(german.texts.size());
    EXPECT_STREQ(l10nLookup(slot.key, "Save"), "Sichern");
    EXPECT_STREQ(slot.get(), "Speichern");

    // Setting the same catalogue again is enough to give a new generation, and that makes the slot
    // look again.
    ASSERT_TRUE(l10nSetCurrent(1, &german.catalogue));
    EXPECT_STREQ(slot.get(), "Sichern");
    ASSERT_TRUE(l10nSetCurrent(0, nullptr));
    EXPECT_STREQ(slot.get(), "Save");
}

// The dots number (4 * letters + 9) / 10, counting only the ASCII letters outside placeholders and
// doubled braces. "Play {n} bars" has 8 letters and gets 41 / 10 = 4; "Zürich" counts 5 and gets
// 2. "123" has none, so it gets neither dots nor the space before them. "{a b}" is not a
// placeholder and is accented like other text.
TEST_F(L10nTest, AccentedPseudoLocale) {
    ASSERT_TRUE(l10nSetCurrent(kL10nRowEnXA, nullptr));
    struct Case {
        const char* english;
        const char* expected;
    } cases[] = {
        {"Play {n} bars", "⟦Þļáý {n} ƀáŕš ····⟧"},
        {"OK", "⟦ÖĶ ·⟧"},  // 2 letters: (8 + 9) / 10 = 1 dot
        {"Go to bar {bar}: {{x}}", "⟦Ĝö ţö ƀáŕ {bar}: {{x}} ···⟧"},
        {"123", "⟦123⟧"},
        {"{a b}", "⟦{á ƀ} ·⟧"},
        {"Zürich", "⟦Žüŕîçĥ ··⟧"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(l10nText(c.english, nullptr), c.expected) << c.english;
    }
    // An empty text stays empty and gets no brackets.
    EXPECT_STREQ(l10nText("", nullptr), "");
}

TEST_F(L10nTest, PseudoTextsAreMadeOnceAndKeyedByText) {
    ASSERT_TRUE(l10nSetCurrent(kL10nRowEnXA, nullptr));
    const char* first = l10nText("Cached once", nullptr);
    EXPECT_EQ(l10nText("Cached once", nullptr), first);
    // Same key, another English text: another entry.
    u64 key = l10nKeyOf("Cached once", nullptr);
    EXPECT_STREQ(l10nLookup(key, "Cached twice"), "⟦Çáçĥéð ţŵîçé ·····⟧");
    // The plural choice gets its own entry even when its text equals the singular.
    const char* one = l10nLookupPlural(key, "sheep", "sheep", 1);
    const char* many = l10nLookupPlural(key, "sheep", "sheep", 2);
    EXPECT_STREQ(one, many);
    // Compares addresses, while the line before compares the characters.
    EXPECT_NE(one, many);
    // Another pseudo-locale keeps its own text for the same key.
    ASSERT_TRUE(l10nSetCurrent(kL10nRowCjk, nullptr));
    // Reading the first text here is allowed because moving from one pseudo-locale to the other
    // keeps the cache.
    EXPECT_STRNE(l10nText("Cached once", nullptr), first);
}

TEST_F(L10nTest, PseudoCacheGrowsAndKeepsEveryText) {
    ASSERT_TRUE(l10nSetCurrent(kL10nRowEnXA, nullptr));
    // Well past the first table of 1024 slots.
    std::vector<std::string> english;
    // Callers may hold on to these pointers, so the cache must not move a text when its table
    // grows. The second loop checks the address and the characters after all 1500 are made.
    std::vector<const char*> made;
    for (int i = 0; i < 1500; ++i) english.push_back("grow " + std::to_string(i));
    for (const std::string& e : english) made.push_back(l10nText(e.c_str(), nullptr));
    for (size_t i = 0; i < english.size(); ++i) {
        EXPECT_EQ(l10nText(english[i].c_str(), nullptr), made[i]) << english[i];
        EXPECT_EQ(std::string(made[i]), "⟦ĝŕöŵ " + std::to_string(i) + " ··⟧") << english[i];
    }
}

// Texts made from run-time words could fill memory: past 65536 texts new ones
// stay English, and leaving the pseudo-locales frees the whole cache.
TEST_F(L10nTest, PseudoCacheIsBoundedAndFreedOnLeaving) {
    test::LiveCheck live;
    ASSERT_TRUE(l10nSetCurrent(kL10nRowEnXA, nullptr));
    std::string last;
    // Fills the cache to its limit. An unchanged text would mean that it was full too early.
    for (int i = 0; i < 65536; ++i) {
        last = "item " + std::to_string(i);
        ASSERT_NE(std::string(l10nText(last.c_str(), nullptr)), last) << i;
    }
    EXPECT_EQ(std::string(l10nText("one too many", nullptr)), "one too many");
    EXPECT_EQ(std::string(l10nText(last.c_str(), nullptr)), "⟦îţéɱ 65535 ··⟧") << "made texts stay";
    // Going to the other pseudo-locale does not empty the cache, so there is still no room for a
    // new text.
    ASSERT_TRUE(l10nSetCurrent(kL10nRowCjk, nullptr));
    EXPECT_EQ(std::string(l10nText("one too many", nullptr)), "one too many") << "still full";
    ASSERT_TRUE(l10nSetCurrent(0, nullptr));
    live.expectNoLeak();
    ASSERT_TRUE(l10nSetCurrent(kL10nRowEnXA, nullptr));
    EXPECT_NE(std::string(l10nText("one too many", nullptr)), "one too many") << "room again";
}

TEST_F(L10nTest, PseudoCacheSharedBetweenThreads) {
    ASSERT_TRUE(l10nSetCurrent(kL10nRowCjk, nullptr));
    std::vector<std::string> english;
    for (int i = 0; i < 400; ++i) english.push_back("shared text number " + std::to_string(i));
    // Sized before the threads start, so each thread appends only to its own list and the outer
    // vector never moves.
    std::vector<std::vector<const char*>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (const std::string& e : english) seen[t].push_back(l10nText(e.c_str(), nullptr));
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The lists hold pointers, so equal lists mean that the threads got the very same cached texts
    // and not equal copies.
    for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
}

// Splits a UTF-8 text into its characters.
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        // Starts at 1 so that a stray continuation byte still moves the loop forward.
        size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

bool isCjkGlyph(const std::string& c) {
    static const std::string glyphs = "譜弦音拍曲歌楽器録集編聴奏速調和声線節画面設定表";
    // The glyphs take 3 bytes each, so a real match starts at a multiple of 3.
    return c.size() == 3 && glyphs.find(c) != std::string::npos && glyphs.find(c) % 3 == 0;
}

TEST_F(L10nTest, CjkPseudoLocale) {
    ASSERT_TRUE(l10nSetCurrent(kL10nRowCjk, nullptr));
    std::vector<std::string> playIt = characters(l10nText("Play it", nullptr));
    // Two letters make one character, rounded up: "Play" gives 2 and "it" gives 1. The single
    // space between two words is dropped.
    ASSERT_EQ(playIt.size(), 3u) << l10nText("Play it", nullptr);
    for (const std::string& c : playIt) EXPECT_TRUE(isCjkGlyph(c)) << c;
    // The same word gives the same characters wherever it stands.
    EXPECT_EQ(playIt[2], std::string(l10nText("it", nullptr)));
    EXPECT_EQ(playIt[0] + playIt[1], std::string(l10nText("Play", nullptr)));

    struct Case {
        const char* english;
        // Spaces next to a placeholder, digits or punctuation stay, as do two in a row. An
        // apostrophe belongs to a word only inside it, so the one that opens "'tis" is kept and
        // "tis" gives 2 characters.
        const char* shape;  // W: one CJK character; anything else itself
    } cases[] = {
        {"Play {n} bars", "WW {n} WW"},
        {"don't stop", "WWWWW"},       // "don't" is one word of 5 bytes: 3 characters
        {"a  b", "W  W"},             // two spaces are not a single space
        {"bar 12, beat 3", "WW 12, WW 3"},
        {"x-y", "W-W"},
        {"'tis", "'WW"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = characters(l10nText(c.english, nullptr));
        std::vector<std::string> shape = characters(c.shape);
        ASSERT_EQ(got.size(), shape.size()) << c.english << " -> " << l10nText(c.english, nullptr);
        for (size_t i = 0; i < got.size(); ++i) {
            if (shape[i] == "W") {
                EXPECT_TRUE(isCjkGlyph(got[i])) << c.english << " at " << i;
            } else {
                EXPECT_EQ(got[i], shape[i]) << c.english << " at " << i;
            }
        }
    }
}

TEST_F(L10nTest, LookupsAllocateNothingAndPseudoKeepsOnlyItsCache) {
    TestCatalogue german({{"Save", nullptr, {"", "", "", "", "", "Sichern"}}});
    // Warm the pseudo cache so its table and first text block exist.
    ASSERT_TRUE(l10nSetCurrent(kL10nRowEnXA, nullptr));
    l10nText("warm", nullptr);
    // Starts with the pseudo cache in place, and the check at the end runs with the same
    // pseudo-locale current, so the cache is there at both points.
    test::LiveCheck live;
    ASSERT_TRUE(l10nSetCurrent(1, &german.catalogue));
    EXPECT_STREQ(l10nText("Save", nullptr), "Sichern");
    ASSERT_TRUE(l10nSetCurrent(kL10nRowEnXA, nullptr));
    // A new pseudo text lands in the existing block; the building buffer is freed.
    EXPECT_STREQ(l10nText("fresh", nullptr), "⟦ƒŕéšĥ ··⟧");
    EXPECT_STREQ(l10nText("warm", nullptr), "⟦ŵáŕɱ ··⟧");
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
