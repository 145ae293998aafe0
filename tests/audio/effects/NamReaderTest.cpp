/*
 * Checks the reader that turns the JSON text of an amp model into a NamModel and a NamInfo. Small
 * builders write WaveNet, LSTM and nested Linear texts, with the weight count passed separately,
 * so a test can make it agree or disagree with the configuration. errorOf parses such a text and
 * returns the code: 0 for success, 1 for text that is not a JSON object, 2 for an unsupported
 * version or architecture, 3 for a configuration, weight or nesting fault, and 4 for too many
 * bytes. Code 5, out of memory, is tested with an allocator that fails on purpose. A model that
 * was returned must be given back with namDestroyModel.
 */
#include <string>
#include <vector>

#include "core/audio/effects/NamReader.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

std::string numbers(u64 count) {
    std::string s = "[";
    for (u64 i = 0; i < count; ++i) s += i ? ",0.01" : "0.01";
    return s + "]";
}

// One layer array: input 1, condition 1, head 1 with bias, two dilations.
u64 waveNetCount(u64 ch, u64 k, u64 layers) { return ch + layers * (k * ch * ch + ch + ch + ch * ch + ch) + ch + 1 + 1; }

// The dilations come out as [1,2], so the matching count is waveNetCount(ch, k, 2). `extra` lands
// inside the layer object and `metadata` at the top level; each must start with its own comma to
// keep the JSON valid.
std::string waveNet(u64 ch, u64 k, u64 weights, const std::string& extra = "", const std::string& metadata = "") {
    std::string dil = "[1";
    for (int i = 1; i < 2; ++i) dil += ",2";
    dil += "]";
    return "{\"version\":\"0.5.4\",\"architecture\":\"WaveNet\",\"config\":{\"layers\":[{\"input_size\":1,"
           "\"condition_size\":1,\"channels\":" + std::to_string(ch) + ",\"head_size\":1,\"kernel_size\":" +
           std::to_string(k) + ",\"dilations\":" + dil + ",\"activation\":\"Tanh\",\"gated\":false,\"head_bias\":true" +
           extra + "}],\"head\":null,\"head_scale\":0.02},\"weights\":" + numbers(weights) +
           ",\"sample_rate\":44100" + metadata + "}";
}

// LSTM: per layer 4H(in + H) + 4H bias + 2H states, head H + 1.
std::string lstm(u64 layers, u64 hidden, u64 weights) {
    return "{\"version\":\"0.6.0\",\"architecture\":\"LSTM\",\"config\":{\"input_size\":1,\"hidden_size\":" +
           std::to_string(hidden) + ",\"num_layers\":" + std::to_string(layers) + "},\"weights\":" + numbers(weights) +
           "}";
}

// The first layer takes one input and the later ones take `hidden`. For 2 layers of 8: 4·8·9 + 48
// = 336, then 4·8·16 + 48 = 560, plus 9 for the head, 905 in all.
u64 lstmCount(u64 layers, u64 hidden) {
    u64 sum = 0;
    for (u64 l = 0; l < layers; ++l) sum += 4 * hidden * ((l ? hidden : 1) + hidden) + 6 * hidden;
    return sum + hidden + 1;
}

unsigned errorOf(const std::string& text) {
    // 99 is none of the expected codes, so a parse that leaves the error unset fails its case.
    unsigned error = 99;
    NamInfo info;
    NamModel* model = namParse(text.data(), text.size(), &info, &error);
    // A model must come back exactly when the error is 0. The destroy call below therefore also
    // runs on null for each rejected text.
    EXPECT_EQ(model != nullptr, error == 0) << text.substr(0, 200);
    namDestroyModel(model);
    return error;
}

// The configuration object is level 1; `depth` arrays nest inside it.
std::string nested(int depth) {
    // The two weights match receptive_field 2, so only the depth can cause a rejection: nested(31)
    // reaches level 32 and passes, nested(32) reaches 33 and fails.
    std::string s = "{\"version\":\"0.5.0\",\"architecture\":\"Linear\",\"config\":{\"receptive_field\":2,\"x\":";
    for (int i = 0; i < depth; ++i) s += "[";
    for (int i = 0; i < depth; ++i) s += "]";
    return s + "},\"weights\":[1,2]}";
}

// Where a limit is tested, the rest of the text is kept consistent. The 65-layer LSTM carries the
// right weight count, and the two-input one has its 4·3 + 6 + 2 = 20 weights, so neither can fail
// merely for its count.
TEST(NamReader, CasesOfTheChecks) {
    // 4 + 2·(48 + 4 + 4 + 16 + 4) + 4 + 1 + 1 = 162 weights.
    const u64 good = waveNetCount(4, 3, 2);
    std::string longList = "[3";
    for (int i = 1; i < 1025; ++i) longList += ",3";
    longList += "]";
    struct Case {
        const char* name;
        std::string text;
        unsigned error;
    } cases[] = {
        {"wavenet", waveNet(4, 3, good), 0},
        {"one weight too many", waveNet(4, 3, good + 1), 3},
        {"array at the top", "[1,2,3]", 1},
        {"bad json", "{\"version\":", 1},
        {"no data", "", 1},
        {"old version", "{\"version\":\"0.4.1\",\"architecture\":\"Linear\",\"config\":{\"receptive_field\":1},\"weights\":[1]}", 2},
        {"new version", "{\"version\":\"1.0.0\",\"architecture\":\"Linear\",\"config\":{\"receptive_field\":1},\"weights\":[1]}", 2},
        {"unknown architecture", "{\"version\":\"0.5.0\",\"architecture\":\"Transformer\",\"config\":{},\"weights\":[1]}", 2},
        {"convnet", "{\"version\":\"0.7.0\",\"architecture\":\"ConvNet\",\"config\":{\"channels\":2,\"dilations\":[1,2],\"batchnorm\":true},\"weights\":" + numbers(33) + "}", 0},
        {"linear", "{\"version\":\"0.7.1\",\"architecture\":\"Linear\",\"config\":{\"receptive_field\":3,\"bias\":true},\"weights\":[1,2,3,4]}", 0},
        {"num_layers 64", lstm(64, 1, lstmCount(64, 1)), 0},
        {"num_layers 65", lstm(65, 1, lstmCount(65, 1)), 3},
        {"lstm short", lstm(2, 8, lstmCount(2, 8) - 1), 3},
        {"channels 16 groups 3", waveNet(16, 3, 5000, ",\"groups\":3"), 3},
        {"empty kernel_sizes", waveNet(4, 3, good, ",\"kernel_sizes\":[]"), 3},
        {"1025 kernel_sizes", waveNet(4, 3, good, ",\"kernel_sizes\":" + longList), 3},
        {"too few weights", waveNet(16, 3, 100), 3},
        {"nesting 32", nested(31), 0},
        {"nesting 33", nested(32), 3},
        {"not mono", "{\"version\":\"0.5.0\",\"architecture\":\"LSTM\",\"config\":{\"input_size\":2,\"hidden_size\":1,\"num_layers\":1},\"weights\":" + numbers(4 * 3 + 6 + 2) + "}", 3},
        {"container", "{\"version\":\"0.5.0\",\"architecture\":\"SlimmableContainer\",\"config\":{\"submodels\":[{\"max_value\":1,\"model\":" + waveNet(4, 3, good) + "}]}}", 0},
        {"container with a bad model", "{\"version\":\"0.5.0\",\"architecture\":\"SlimmableContainer\",\"config\":{\"submodels\":[{\"max_value\":1,\"model\":" + waveNet(4, 3, 7) + "}]}}", 3},
        {"weight not a number", "{\"version\":\"0.5.0\",\"architecture\":\"Linear\",\"config\":{\"receptive_field\":1},\"weights\":[\"x\"]}", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << "case: " << c.name;
}

// The limit is inclusive: a text of exactly kNamMaxBytes parses, and one more byte gives error 4,
// although the JSON is still valid.
TEST(NamReader, SizeLimitIsThirtyTwoMebibytes) {
    std::string text = waveNet(4, 3, waveNetCount(4, 3, 2));
    text.resize(kNamMaxBytes, ' ');  // trailing white space is still JSON
    EXPECT_EQ(errorOf(text), 0u);
    text.push_back(' ');
    EXPECT_EQ(errorOf(text), 4u);
}

TEST(NamReader, FactsFromTheFileAndItsMetadata) {
    std::string meta =
        ",\"metadata\":{\"name\":\"Crunch \\u00e9dition\",\"modeled_by\":\"someone\",\"gear_type\":\"amp\","
        "\"tone_type\":\"crunch\",\"license\":\"\",\"licence\":\"CC BY\",\"loudness\":-20.5,"
        "\"input_level_dbu\":12,\"tone3000_id\":12345}";
    std::string text = waveNet(4, 3, waveNetCount(4, 3, 2), "", meta);
    NamInfo info;
    unsigned error = 9;
    NamModel* model = namParse(text.data(), text.size(), &info, &error);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(info.rate, 44100.0);
    EXPECT_STREQ(info.architecture, "WaveNet");
    // The literal is split because `d` is a hex digit and would otherwise be read as part of the
    // \xa9 escape.
    EXPECT_STREQ(info.name, "Crunch \xc3\xa9" "dition");
    EXPECT_STREQ(info.modeledBy, "someone");
    // The empty "license" entry must not hide the filled "licence" one.
    EXPECT_STREQ(info.licence, "CC BY");
    EXPECT_STREQ(info.url, "tone3000:12345");
    EXPECT_TRUE(info.hasLoudness);
    EXPECT_EQ(info.loudness, -20.5);
    EXPECT_TRUE(info.hasInputLevel);
    EXPECT_FALSE(info.hasOutputLevel);
    EXPECT_EQ(model->weightCount, waveNetCount(4, 3, 2));
    EXPECT_STREQ(model->version, "0.5.4");
    namDestroyModel(model);

    // Only a whole-number id becomes a url. `info` still holds the url from the first parse, so
    // this also shows that old facts are cleared.
    std::string floatId = waveNet(4, 3, waveNetCount(4, 3, 2), "", ",\"metadata\":{\"tone3000_id\":12.5}");
    model = namParse(floatId.data(), floatId.size(), &info, &error);
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(info.url, "");
    namDestroyModel(model);

    std::string bare = waveNet(4, 3, waveNetCount(4, 3, 2));
    model = namParse(bare.data(), bare.size(), &info, &error);
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(info.name, "");
    EXPECT_STREQ(info.modeledBy, "");
    EXPECT_STREQ(info.licence, "");
    EXPECT_STREQ(info.url, "");
    namDestroyModel(model);

    // A failure still zeroes the facts.
    info.rate = 7;
    EXPECT_EQ(namParse("[]", 2, &info, &error), nullptr);
    EXPECT_EQ(info.rate, 0.0);
    // Null data with a non-zero length, and null outputs, must be refused without a crash; the two
    // calls after it must likewise accept null.
    EXPECT_EQ(namParse(nullptr, 10, nullptr, nullptr), nullptr);
    namProcess(nullptr, nullptr, 10);
    namDestroyRunner(nullptr);
}

TEST(NamReader, FailingAllocatorGivesOutOfMemory) {
    std::string text = waveNet(4, 3, waveNetCount(4, 3, 2), "", ",\"metadata\":{\"name\":\"x\"}");
    // Each of the first four failure points must stop the parse, report error 5 over the initial
    // 0, and free whatever had been allocated by then.
    for (u64 failAt = 1; failAt <= 4; ++failAt) {
        test::FailingAllocator failing(failAt);
        unsigned error = 0;
        NamModel* model = namParseWith(failing.get(), text.data(), text.size(), nullptr, &error);
        EXPECT_EQ(model, nullptr) << failAt;
        EXPECT_EQ(error, 5u) << failAt;
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
    }
}

}  // namespace
}  // namespace vx
