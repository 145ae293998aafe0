/*
 * Checks the JSON schema text that describes the agent ops: the schema of each entry in kOps, a
 * compact edit schema, and a full one that lists the ops as anyOf choices. The text goes through
 * jsonParse into an Arena, and the tests then walk the JsonValue tree by key and along its child
 * and next links. kOps is the yardstick: the op lists in both edit schemas must hold kOpCount
 * entries in its order. The tree is read before the arena is destroyed.
 */
#include "core/agent/ops/OpSchemas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base/Arena.h"
#include "core/io/Json.h"

namespace vx {
namespace {

TEST(OpSchemas, LookupByName) {
    ASSERT_NE(agentOpSchema("velocity"), nullptr);
    EXPECT_NE(std::strstr(agentOpSchema("velocity"), "\"enum\":[\"velocity\"]"), nullptr);
    // An unknown name and a null one both give null rather than failing.
    EXPECT_EQ(agentOpSchema("octave"), nullptr);
    EXPECT_EQ(agentOpSchema(nullptr), nullptr);
    EXPECT_EQ(agentOpSchema("compose"), nullptr);
}

TEST(OpSchemas, EveryOpSchemaParses) {
    for (const OpSchema& op : kOps) {
        Arena arena;
        arena.init(nullptr, 8192);
        JsonValue* v = jsonParse(op.schema, std::strlen(op.schema), &arena);
        ASSERT_NE(v, nullptr) << op.name;
        // The fallback is true, so a schema that leaves the key out fails as well.
        EXPECT_FALSE(v->flag("additionalProperties", true)) << op.name;
        JsonValue* props = v->get("properties");
        ASSERT_NE(props, nullptr) << op.name;
        ASSERT_NE(props->child, nullptr);
        EXPECT_STREQ(props->child->key, "op") << op.name;
        arena.destroy();
    }
}

TEST(OpSchemas, CompactSchemaListsTheOpsInOrder) {
    const char* text = compactEditSchema();
    // Strictly less, so the terminating zero fits in the buffer size too.
    EXPECT_LT(std::strlen(text), kCompactSchemaBytes);
    Arena arena;
    arena.init(nullptr, 8192);
    JsonValue* v = jsonParse(text, std::strlen(text), &arena);
    ASSERT_NE(v, nullptr) << text;
    JsonValue* ops = v->get("properties")->get("ops");
    ASSERT_NE(ops, nullptr);
    JsonValue* names = ops->get("items")->get("properties")->get("op")->get("enum");
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->count, kOpCount);
    u32 i = 0;
    // The count was asserted equal to kOpCount first, which keeps i inside kOps.
    for (JsonValue* n = names->child; n; n = n->next, ++i) EXPECT_STREQ(n->string, kOps[i].name);
    std::string description = ops->str("description", "");
    // Searching backwards from position 0 can match just the start, so this is a prefix check.
    EXPECT_EQ(description.rfind("Each op is {\"op\": its name, its fields} (? optional): write: track voice? bars text "
                                "mode?; drums:", 0),
              0u)
        << description;
    EXPECT_NE(description.find("; transpose: select? semitones? to_key? steps? frets?;"), std::string::npos);
    EXPECT_NE(description.find("; insert_bars: at count; delete_bars: from to;"), std::string::npos);
    EXPECT_NE(description.find("naming its fields."), std::string::npos);
    EXPECT_STREQ(ops->get("items")->get("properties")->get("select")->str("description", ""), kSelectDescription);
    arena.destroy();
}

TEST(OpSchemas, FullSchemaOffersEveryOp) {
    const char* text = fullEditSchema();
    EXPECT_LT(std::strlen(text), kFullSchemaBytes);
    EXPECT_EQ(fullEditSchema(), text);  // built once
    Arena arena;
    arena.init(nullptr, 16384);
    JsonValue* v = jsonParse(text, std::strlen(text), &arena);
    ASSERT_NE(v, nullptr);
    JsonValue* any = v->get("properties")->get("ops")->get("items")->get("anyOf");
    ASSERT_NE(any, nullptr);
    ASSERT_EQ(any->count, kOpCount);
    u32 i = 0;
    for (JsonValue* s = any->child; s; s = s->next, ++i)
        EXPECT_STREQ(s->get("properties")->get("op")->get("enum")->child->string, kOps[i].name);
    JsonValue* required = v->get("required");
    ASSERT_EQ(required->count, 3u);
    arena.destroy();
}

}  // namespace
}  // namespace vx
