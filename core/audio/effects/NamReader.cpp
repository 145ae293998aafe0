// The one unit that parses model files with nlohmann-json: built without
// exceptions, so only its non-throwing calls are used (parse with exceptions
// off, find, is_*, and typed reads after the type was checked).
#include "core/audio/effects/NamReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/Allocator.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace vx {

// Turns the bytes of a model file into a NamModel, or into an error code with a reason.
// namParseWith parses the bytes into a JSON tree and passes over it twice: modelHolds and
// shapesHold walk the configuration and bound its sizes, then checkModel works out how many
// weights the architecture needs and compares that with the number present. Only after both passes
// are text, weights and display facts copied out, because the tree dies with the call. Load
// carries the second pass's error back to the caller. The finished model owns its buffers, and
// namDestroyModel returns them to the allocator they came from.
const char* const kKeepArchitectures[kArchitectureCount] = {
    "WaveNet", "LSTM", "ConvNet", "Linear", "SlimmableContainer", "Sequential", "SlimmableWaveNet",
};

namespace {

using Json = nlohmann::json;

// Both recursive passes use this limit but count separately: shapesHold counts JSON levels,
// checkModel counts nested models. Depth 32 is still accepted, 33 is refused.
constexpr u32 kMaxDepth = 32;
constexpr u64 kHuge = u64(1) << 62;  // weight counts saturate here

// For a plain field the bound limits the value itself; for a list field it limits each entry. The
// lower limit is 1 in both cases.
struct SizeKey {
    const char* key;
    double bound;
};
// Size-like configuration fields and their bounds.
constexpr SizeKey kSizeKeys[] = {
    {"channels", 4096},      {"in_channels", 4096},     {"out_channels", 4096},    {"bottleneck", 4096},
    {"input_size", 4096},    {"condition_size", 4096},  {"hidden_size", 4096},     {"head_size", 4096},
    {"kernel_size", 4096},   {"receptive_field", 65536}, {"num_layers", 64},       {"groups", 4096},
    {"groups_input", 4096},  {"groups_input_mixin", 4096}, {"head_dilation", 65536},
};
constexpr SizeKey kListKeys[] = {{"dilations", 65536}, {"kernel_sizes", 4096}};
constexpr u32 kMaxListLength = 1024;

// Gives null for a non-object as well as for a missing key, so callers can look up without testing
// the type first. The pointer leads into the tree and is valid only while the tree lives
// unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An integer, or a float of magnitude at most 1e12 without a fraction.
bool wholeNumber(const Json& value, double* out) {
    // The library counts unsigned numbers as integers too, so the inner test picks the matching
    // 64-bit read before converting.
    if (value.is_number_integer()) {
        *out = value.is_number_unsigned() ? double(value.get<u64>()) : double(value.get<i64>());
        return true;
    }
    if (value.is_number_float()) {
        double x = value.get<double>();
        // 16.0 passes as 16, while 16.5 is refused because floor gives 16.
        if (std::fabs(x) <= 1e12 && std::floor(x) == x) {
            *out = x;
            return true;
        }
    }
    return false;
}

// Leaves `out` untouched on failure, so a caller may set a default beforehand and ignore the
// result, as the kernel and hidden sizes in shapesHold do.
bool wholeMember(const Json& object, const char* key, double* out) {
    const Json* v = member(object, key);
    return v && wholeNumber(*v, out);
}

// Declared ahead because modelHolds and shapesHold call each other: a configuration may contain
// further models.
bool shapesHold(const Json& value, double weights, double channels, u32 depth);

// Finds the weight count that the sizes are measured against, then walks the configuration. A
// model without a weights array counts as having 0, which leaves sizes of at most 1. A missing
// configuration passes here and is refused later by checkModel.
bool modelHolds(const Json& model, u32 depth) {
    double weights = 0;
    const Json* architecture = member(model, "architecture");
    bool inner = false;
    if (architecture && architecture->is_string()) {
        const std::string& name = architecture->get_ref<const std::string&>();
        inner = name.find("Container") != std::string::npos || name.find("Sequential") != std::string::npos;
    }
    // Containers keep their weights in the inner models, so there is no count to compare with. The
    // negative value switches off the weight comparisons until a nested model brings its own
    // count.
    if (inner) {
        weights = -1;
    } else if (const Json* w = member(model, "weights"); w && w->is_array()) {
        weights = double(w->size());
    }
    const Json* config = member(model, "config");
    return !config || shapesHold(*config, weights, 0, depth + 1);
}

// Walks one value and all objects and arrays below it. `weights` is the count of the enclosing
// model, negative when unknown; `channels` is the nearest enclosing channel count, 0 when none was
// given.
bool shapesHold(const Json& value, double weights, double channels, u32 depth) {
    if (depth > kMaxDepth) return false;
    if (value.is_array()) {
        for (const Json& e : value)
            if ((e.is_object() || e.is_array()) && !shapesHold(e, weights, channels, depth + 1)) return false;
        return true;
    }
    if (!value.is_object()) return true;
    // An object holding both keys is a model of its own, so it is measured against its own
    // weights, not the outer ones. The depth carries on, so nesting models does not restart the
    // limit.
    if (member(value, "architecture") && member(value, "config")) return modelHolds(value, depth);
    double ownChannels = 0;
    bool hasChannels = false;
    // Read before the size table because the groups test below needs it. The value also passes
    // down to nested objects, while `ownChannels` serves only this object's weight test.
    if (const Json* c = member(value, "channels")) {
        if (!wholeNumber(*c, &ownChannels)) return false;
        channels = ownChannels;
        hasChannels = true;
    }
    for (const SizeKey& k : kSizeKeys) {
        const Json* v = member(value, k.key);
        // Null and boolean count as not given, except for `channels`, which the block above
        // already refuses unless it is a whole number.
        if (!v || v->is_null() || v->is_boolean()) continue;
        double x;
        if (!wholeNumber(*v, &x) || x < 1 || x > k.bound) return false;
        // A size cannot exceed the weight count plus one: with 10 weights, a kernel size of 11
        // passes and 12 is refused. The layer count is exempt since it is not a width.
        if (weights >= 0 && std::strcmp(k.key, "num_layers") != 0 && x > weights + 1) return false;
        // The prefix test covers all three groups fields. Each must divide the channels: 16
        // channels with 3 groups leave a remainder of 1 and are refused.
        if (std::strncmp(k.key, "groups", 6) == 0 && channels > 0 && std::fmod(channels, x) != 0) return false;
    }
    for (const SizeKey& k : kListKeys) {
        const Json* v = member(value, k.key);
        if (!v) continue;
        if (!v->is_array() || v->empty() || v->size() > kMaxListLength) return false;
        for (const Json& e : *v) {
            double x;
            if (!wholeNumber(e, &x) || x < 1 || x > k.bound) return false;
        }
    }
    // A lower limit on the weights, cheap to test before the exact count. The largest groups value
    // is taken because it gives the smallest demand, so a valid grouped layer is not refused.
    if (weights >= 0) {
        double groups = 1, g;
        if (wholeMember(value, "groups", &g) && g > groups) groups = g;
        if (wholeMember(value, "groups_input", &g) && g > groups) groups = g;
        double kernel = 1, hidden = 0;
        wholeMember(value, "kernel_size", &kernel);
        wholeMember(value, "hidden_size", &hidden);
        // With 16 channels, 4 groups and kernel size 3 this is 256 / 4 * 3 = 192, so fewer than
        // 191 weights are refused.
        if (hasChannels && ownChannels >= 1 && weights + 1 < std::floor(ownChannels * ownChannels / groups) * kernel)
            return false;
        if (hidden > 0 && weights + 1 < hidden * hidden) return false;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        // Weights are plain data and metadata is free text, so keys in there that happen to look
        // like sizes must not be judged.
        if (it.key() == "weights" || it.key() == "metadata") continue;
        if ((it->is_object() || it->is_array()) && !shapesHold(*it, weights, channels, depth + 1)) return false;
    }
    return true;
}

// --- Loading ---------------------------------------------------------------------------

struct Load {
    u32 error;
    const char* why;
    // Returns false so that a check can record its reason and leave in one statement.
    bool fail(u32 code, const char* reason) {
        error = code;
        why = reason;
        return false;
    }
};

// Sums stick at kHuge instead of wrapping; the second comparison catches a sum that has already
// wrapped round. A wrapped total could otherwise match a small weight count by chance.
u64 add(u64 a, u64 b) { return a + b > kHuge || a + b < a ? kHuge : a + b; }
// Dividing first means the product is never formed when it would pass kHuge. The test for zero
// keeps the division valid.
u64 mul(u64 a, u64 b) { return a != 0 && b > kHuge / a ? kHuge : a * b; }

// Zero is allowed here, unlike in shapesHold. The ceiling of 1e9 keeps the plain products in the
// counting functions, such as 4 * hidden, far from overflow.
bool count(const Json& config, const char* key, u64* out) {
    double x;
    if (!wholeMember(config, key, &x) || x < 0 || x > 1e9) return false;
    *out = u64(x);
    return true;
}

// Only a real JSON boolean counts; a number such as 1 gives the fallback.
bool flag(const Json& config, const char* key, bool otherwise) {
    const Json* v = member(config, key);
    return v && v->is_boolean() ? v->get<bool>() : otherwise;
}

// The weights a WaveNet's configuration needs: per layer array the input
// rechannel, per layer the dilated convolution (with bias), the condition
// mixin and the 1x1 (with bias), then the head rechannel; one head scale.
bool waveNetWeights(const Json& config, u64* total, bool* mono, Load* load) {
    const Json* arrays = member(config, "layers");
    if (!arrays || !arrays->is_array() || arrays->empty()) return load->fail(kNamRefused, "no layer arrays");
    const Json* head = member(config, "head");
    if (head && !head->is_null()) return load->fail(kNamUnsupported, "unsupported head");
    u64 sum = 0;
    u64 firstInput = 0, lastHead = 0, condition = 1;
    for (size_t a = 0; a < arrays->size(); ++a) {
        const Json& array = (*arrays)[a];
        u64 in, cond, ch, headSize, kernel;
        const Json* dilations = member(array, "dilations");
        if (!count(array, "input_size", &in) || !count(array, "condition_size", &cond) ||
            !count(array, "channels", &ch) || !count(array, "head_size", &headSize) ||
            !count(array, "kernel_size", &kernel) || !dilations || !dilations->is_array())
            return load->fail(kNamRefused, "a layer array lacks its sizes");
        // Gating doubles the outputs of the dilated convolution and the mixin, but the 1x1 term
        // stays at `ch`.
        u64 out = flag(array, "gated", false) ? 2 * ch : ch;
        // For kernel 3, 2 channels, condition 1 and no gate: 3*2*2 + 2 = 14, mixin 2, 1x1 with
        // bias 6, so 22 per layer. With two dilations, input 1, head 1 and no head bias the array
        // needs 2 + 44 + 2 = 48, and the head scale makes 49.
        u64 layer = add(add(mul(mul(kernel, ch), out), out), add(mul(cond, out), add(mul(ch, ch), ch)));
        sum = add(sum, mul(in, ch));
        sum = add(sum, mul(layer, dilations->size()));
        sum = add(sum, add(mul(ch, headSize), flag(array, "head_bias", false) ? headSize : 0));
        if (a == 0) firstInput = in;
        lastHead = headSize;
        // Keeps any value other than 1, so one array with a wider condition is enough to make the
        // network not mono.
        if (cond != 1) condition = cond;
    }
    *total = add(sum, 1);
    *mono = firstInput == 1 && lastHead == 1 && condition == 1;
    return true;
}

// Per layer the stacked input and hidden weights, the bias and the initial
// hidden and cell states; then the output head's weights and bias.
bool lstmWeights(const Json& config, u64* total, bool* mono, Load* load) {
    u64 in, hidden, layers;
    if (!count(config, "input_size", &in) || !count(config, "hidden_size", &hidden) ||
        !count(config, "num_layers", &layers) || layers == 0)
        return load->fail(kNamRefused, "the recurrent sizes are missing");
    u64 sum = 0;
    for (u64 l = 0; l < layers; ++l) {
        u64 width = l == 0 ? in : hidden;
        // The 6 * hidden is four bias vectors plus the two initial states. With input 1 and hidden
        // 3, the first layer needs 12*4 + 18 = 66 and a second one 12*6 + 18 = 90; the head adds
        // 4, giving 160.
        sum = add(sum, add(mul(4 * hidden, add(width, hidden)), 6 * hidden));
    }
    *total = add(sum, hidden + 1);
    *mono = in == 1;
    return true;
}

// Per dilation a two-tap convolution (bias only without batch norm) and,
// with batch norm, its mean, variance, weight, bias and epsilon; then a
// linear head with bias.
bool convNetWeights(const Json& config, u64* total, bool* mono, Load* load) {
    u64 ch;
    const Json* dilations = member(config, "dilations");
    if (!count(config, "channels", &ch) || !dilations || !dilations->is_array())
        return load->fail(kNamRefused, "the convolution sizes are missing");
    bool norm = flag(config, "batchnorm", false);
    u64 sum = 0;
    for (size_t i = 0; i < dilations->size(); ++i) {
        // The first convolution reads the mono input, later ones read the channels. With 2
        // channels, two dilations and batch norm: 4 + 9, then 8 + 9, then 3 for the head, 33 in
        // all.
        u64 in = i == 0 ? 1 : ch;
        sum = add(sum, add(mul(2 * in, ch), norm ? 4 * ch + 1 : ch));
    }
    *total = add(sum, ch + 1);
    *mono = true;
    return true;
}

// One weight per sample of the receptive field, plus one for a bias: 2048 with bias needs 2049.
bool linearWeights(const Json& config, u64* total, bool* mono, Load* load) {
    u64 field;
    if (!count(config, "receptive_field", &field)) return load->fail(kNamRefused, "the receptive field is missing");
    *total = add(field, flag(config, "bias", false) ? 1 : 0);
    *mono = true;
    return true;
}

bool versionSupported(const Json& model) {
    const Json* v = member(model, "version");
    if (!v || !v->is_string()) return false;
    unsigned major = 0, minor = 0, patch = 0;
    char tail = 0;
    // The trailing %c detects leftover text: "0.5.4" fills three fields and passes, "0.5.4b" fills
    // four and "0.5" only two, so both are refused.
    int got = std::sscanf(v->get_ref<const std::string&>().c_str(), "%u.%u.%u%c", &major, &minor, &patch, &tail);
    return got == 3 && major == 0 && minor >= 5 && minor <= 7;
}

// The result is the position in kKeepArchitectures. checkModel and namParseWith compare it with
// literal numbers, so reordering that table means changing those too.
i32 architectureOf(const Json& model) {
    const Json* a = member(model, "architecture");
    if (!a || !a->is_string()) return -1;
    for (u32 i = 0; i < kArchitectureCount; ++i)
        if (a->get_ref<const std::string&>() == kKeepArchitectures[i]) return i32(i);
    return -1;
}

// Checks one model (nested ones through their containers): version,
// architecture, weight count and mono ends.
bool checkModel(const Json& model, u32 depth, Load* load) {
    if (depth > kMaxDepth) return load->fail(kNamRefused, "models nest too deeply");
    if (!versionSupported(model)) return load->fail(kNamUnsupported, "unsupported version");
    i32 kind = architectureOf(model);
    if (kind < 0) return load->fail(kNamUnsupported, "Unknown architecture");
    const Json* config = member(model, "config");
    if (!config || !config->is_object()) return load->fail(kNamRefused, "no network");
    if (kind == 4 || kind == 5) {  // containers: the weights are the inner models'
        const Json* inner = member(*config, kind == 4 ? "submodels" : "models");
        if (!inner || !inner->is_array() || inner->empty()) return load->fail(kNamRefused, "no network");
        for (const Json& entry : *inner) {
            // The two container kinds differ in form: entries of "submodels" wrap the model in a
            // "model" field, entries of "models" are the model itself.
            const Json* nested = kind == 4 ? member(entry, "model") : &entry;
            if (!nested || !nested->is_object()) return load->fail(kNamRefused, "no network");
            if (!checkModel(*nested, depth + 1, load)) return false;
        }
        return true;
    }
    u64 want = 0;
    bool mono = false, known = false;
    switch (kind) {
        case 0:
        case 6: known = waveNetWeights(*config, &want, &mono, load); break;
        case 1: known = lstmWeights(*config, &want, &mono, load); break;
        case 2: known = convNetWeights(*config, &want, &mono, load); break;
        // Only kind 3 arrives here, since the containers have returned above.
        default: known = linearWeights(*config, &want, &mono, load); break;
    }
    // The counting function has already recorded its reason in `load`.
    if (!known) return false;
    const Json* weights = member(model, "weights");
    if (!weights || !weights->is_array()) return load->fail(kNamRefused, "no weights");
    for (const Json& w : *weights)
        if (!w.is_number()) return load->fail(kNamRefused, "a weight is not a number");
    // A saturated count also fails here, as no array that fits in an accepted file has 2^62
    // entries.
    if (u64(weights->size()) != want) return load->fail(kNamRefused, "the weight count does not fit the configuration");
    if (!mono) return load->fail(kNamRefused, "not a mono network");
    return true;
}

// Compact JSON text of a value, through the core's own writer (the
// library's serializer is left alone: it shares control blocks with code built
// with run-time type information). Depth is bounded by the shape checks.
void writeJson(JsonWriter& w, const Json& v) {
    if (v.is_object()) {
        w.beginObject(true);
        for (auto it = v.begin(); it != v.end(); ++it) {
            w.key(it.key().c_str());
            writeJson(w, *it);
        }
        w.endObject();
    } else if (v.is_array()) {
        w.beginArray(true);
        for (const Json& e : v) writeJson(w, e);
        w.endArray();
    } else if (v.is_string()) {
        w.string(v.get_ref<const std::string&>().c_str());
    } else if (v.is_boolean()) {
        w.boolean(v.get<bool>());
    } else if (v.is_number_unsigned()) {
        // Must come before the integer branch, which would also match unsigned values. Those above
        // INT64_MAX do not fit the signed writer call and go out as doubles, losing low digits.
        u64 x = v.get<u64>();
        if (x <= u64(INT64_MAX))
            w.integer(i64(x));
        else
            w.number(double(x));
    } else if (v.is_number_integer()) {
        w.integer(v.get<i64>());
    } else if (v.is_number_float()) {
        w.number(v.get<double>());
    } else {
        w.null();
    }
}

// The text is built with the default allocator and then copied into a block of exact size from
// `alloc`. `size` includes the terminating NUL, because namDestroyModel hands it back as the
// block's size. On failure it stays unset.
char* copyJson(Allocator* alloc, const Json& value, u64* size) {
    JsonWriter w;
    w.init(defaultAllocator());
    writeJson(w, value);
    u64 length = w.text.count;
    auto* out = static_cast<char*>(allocBytes(alloc, length + 1, 1));
    if (out) {
        if (length) std::memcpy(out, w.text.items, length);
        out[length] = 0;
        *size = length + 1;
    }
    w.destroy();
    return out;
}

// A missing or non-string value leaves the field as it was, which the fallbacks in fillMetadata
// rely on.
void copyText(char* field, u64 capacity, const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v && v->is_string()) copyCut(field, capacity, v->get_ref<const std::string&>().c_str());
}

// The flag tells a measured 0 from a missing value.
void readMetric(const Json& object, const char* key, f64* value, u8* has) {
    const Json* v = member(object, key);
    if (v && v->is_number()) {
        *value = v->get<double>();
        *has = 1;
    }
}

void fillMetadata(const Json& metadata, NamInfo* info) {
    copyText(info->name, sizeof info->name, metadata, "name");
    copyText(info->modeledBy, sizeof info->modeledBy, metadata, "modeled_by");
    copyText(info->gearType, sizeof info->gearType, metadata, "gear_type");
    copyText(info->toneType, sizeof info->toneType, metadata, "tone_type");
    copyText(info->licence, sizeof info->licence, metadata, "license");
    if (!info->licence[0]) copyText(info->licence, sizeof info->licence, metadata, "licence");
    copyText(info->url, sizeof info->url, metadata, "url");
    if (!info->url[0]) copyText(info->url, sizeof info->url, metadata, "source");
    // The id is only a last resort, after "url" and "source". An integer id 1234 gives
    // "tone3000:1234"; an id that is neither integer nor string leaves the field empty.
    if (info->url[0]) return;
    const Json* id = member(metadata, "tone3000_id");
    if (!id) return;
    std::string text;
    if (id->is_number_integer())
        text = id->is_number_unsigned() ? std::to_string(id->get<u64>()) : std::to_string(id->get<i64>());
    else if (id->is_string())
        text = id->get_ref<const std::string&>();
    else
        return;
    std::string url = "tone3000:" + text;
    copyCut(info->url, sizeof info->url, url.c_str());
}

NamModel* fail(u32* error, u32 code, const char** why, const char* reason) {
    if (error) *error = code;
    if (why) *why = reason;
    return nullptr;
}

}  // namespace

NamModel* namParseWith(Allocator* alloc, const void* data, u64 size, NamInfo* info, unsigned* error,
                       const char** why) {
    alloc = orDefault(alloc);
    NamInfo facts{};
    if (info) *info = facts;
    if (error) *error = kNamOk;
    if (why) *why = "";
    if (!data || size == 0) return fail(error, kNamNotJson, why, "no data");
    // Tested before parsing, so an oversized file never costs a tree. Exactly 32 MiB is still
    // accepted.
    if (size > kNamMaxBytes) return fail(error, kNamTooLarge, why, "larger than 32 MiB");
    for (const char* name : kKeepArchitectures)
        if (!name) std::abort();
    const char* first = static_cast<const char*>(data);
    // The last argument turns exceptions off; a syntax error then yields a discarded value, tested
    // next.
    Json json = Json::parse(first, first + size, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail(error, kNamNotJson, why, "not a JSON object");
    if (!modelHolds(json, 0)) return fail(error, kNamRefused, why, "the configuration's sizes do not hold");
    Load load{kNamOk, ""};
    if (!checkModel(json, 0, &load)) return fail(error, load.error, why, load.why);

    i32 kind = architectureOf(json);
    facts.rate = 48000;
    if (const Json* rate = member(json, "sample_rate"); rate && rate->is_number() && rate->get<double>() > 0)
        facts.rate = rate->get<double>();
    facts.slimmable = kind == 4 || kind == 6;
    const Json* metadata = member(json, "metadata");
    if (metadata && metadata->is_object()) {
        readMetric(*metadata, "loudness", &facts.loudness, &facts.hasLoudness);
        readMetric(*metadata, "input_level_dbu", &facts.inputLevel, &facts.hasInputLevel);
        readMetric(*metadata, "output_level_dbu", &facts.outputLevel, &facts.hasOutputLevel);
    }
    copyText(facts.architecture, sizeof facts.architecture, json, "architecture");
    if (metadata && metadata->is_object()) fillMetadata(*metadata, &facts);

    auto* model = static_cast<NamModel*>(allocBytes(alloc, sizeof(NamModel), 16));
    if (!model) return fail(error, kNamNoMemory, why, "out of memory");
    // Zeroing lets namDestroyModel run on a half-filled model: whatever was not yet taken is null
    // with size 0.
    std::memset(static_cast<void*>(model), 0, sizeof(NamModel));
    model->alloc = alloc;
    model->rate = facts.rate;
    model->slimmable = facts.slimmable;
    copyText(model->version, sizeof model->version, json, "version");
    copyText(model->architecture, sizeof model->architecture, json, "architecture");
    // The non-const index would insert a missing key, but checkModel has already proved that
    // "config" is an object.
    bool ok = (model->config = copyJson(alloc, json["config"], &model->configSize)) != nullptr;
    if (ok && metadata) ok = (model->metadata = copyJson(alloc, *metadata, &model->metadataSize)) != nullptr;
    if (const Json* weights = member(json, "weights"); ok && weights && weights->is_array() && !weights->empty()) {
        model->weights = static_cast<f32*>(allocBytes(alloc, weights->size() * sizeof(f32), 16));
        ok = model->weights != nullptr;
        if (ok) {
            // Set only once the block exists, because the count also gives the size to free.
            model->weightCount = weights->size();
            for (size_t i = 0; i < weights->size(); ++i) model->weights[i] = f32((*weights)[i].get<double>());
        }
    }
    // The single exit for a failed copy: it releases the parts already taken along with the model.
    if (!ok) {
        namDestroyModel(model);
        return fail(error, kNamNoMemory, why, "out of memory");
    }
    // Filled only on success, so a failed call leaves the caller with the zeroed facts from the
    // start.
    if (info) *info = facts;
    return model;
}

NamModel* namParse(const void* data, u64 size, NamInfo* info, unsigned* error) {
    return namParseWith(nullptr, data, size, info, error);
}

void namDestroyModel(NamModel* model) {
    if (!model) return;
    // Read first, since the model that holds the pointer is itself freed last. The sizes must
    // equal those allocated, so config, metadata and weights must not be resized without updating
    // them.
    Allocator* alloc = model->alloc;
    freeBytes(alloc, model->config, model->configSize);
    freeBytes(alloc, model->metadata, model->metadataSize);
    freeBytes(alloc, model->weights, model->weightCount * sizeof(f32));
    freeBytes(alloc, model, sizeof(NamModel));
}

// The samples are left as they stand whatever the arguments, so a caller can pass its block
// without testing the runner first.
void namProcess(NamRunner* runner, float* samples, unsigned n) {
    (void)samples;
    if (!runner || n == 0) return;
}

void namDestroyRunner(NamRunner* runner) { (void)runner; }

}  // namespace vx
