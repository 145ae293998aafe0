// A SoundFont bank builder for tests: banks written byte by byte from a
// description (presets and instruments as zones of generator lists, sample
// headers, the raw sample chunk), with the offsets of every chunk's size
// field and end so damage tests can aim at them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/audio/instruments/Tsf.h"

namespace vx {
namespace tsftest {

// ---------------------------------------------------------------------------
// A bank builder: one preset per entry of `presets`, zones as generator lists.

struct Gen {
    u16 oper;
    u16 amount;
};
inline Gen range(u16 oper, u8 lo, u8 hi) { return Gen{oper, u16(lo | (hi << 8))}; }

struct SampleSpec {
    u32 start, end, loopStart, loopEnd;
    u32 rate = 22050;
    u8 key = 60;
    i8 correction = 0;
    u16 type = 1;
};

struct HeaderSpec {
    std::string name;
    u16 number = 0;
    u16 bank = 0;
    std::vector<std::vector<Gen>> zones;
};

struct BankSpec {
    std::string smpl;  // the raw sample chunk
    std::string sm24;  // added when not empty
    std::vector<SampleSpec> samples;
    std::vector<HeaderSpec> instruments;
    std::vector<HeaderSpec> presets;
    std::string bankName;  // an INAM chunk in INFO when not empty
    bool padOdd = true;  // false: odd chunks without their pad byte, as some SF3 writers leave them
};

struct Built {
    std::string bytes;
    std::vector<size_t> sizeFields;  // offsets of every chunk's size field, outermost first
    std::vector<size_t> boundaries;  // offsets where a chunk ends
};

inline void put16(std::string* s, u32 v) {
    s->push_back(char(v & 0xFF));
    s->push_back(char((v >> 8) & 0xFF));
}
inline void put32(std::string* s, u32 v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void putName(std::string* s, const std::string& name) {
    std::string n = name.substr(0, 20);
    n.resize(20, '\0');
    *s += n;
}

inline std::string sampleChunk(const std::vector<i16>& pcm) {
    std::string s;
    for (i16 v : pcm) put16(&s, u16(v));
    return s;
}

// A header array with bags and generators: phdr/pbag/pgen when `preset`,
// inst/ibag/igen otherwise; modulator arrays hold only their terminal.
inline void hydraFor(const std::vector<HeaderSpec>& headers, bool preset, std::string* hdr, std::string* bag,
              std::string* gen) {
    u32 bags = 0, gens = 0;
    for (const HeaderSpec& h : headers) {
        putName(hdr, h.name);
        if (preset) {
            put16(hdr, h.number);
            put16(hdr, h.bank);
        }
        put16(hdr, bags);
        if (preset) {
            put32(hdr, 0);
            put32(hdr, 0);
            put32(hdr, 0);
        }
        for (const auto& zone : h.zones) {
            put16(bag, gens);
            put16(bag, 0);
            ++bags;
            for (Gen g : zone) {
                put16(gen, g.oper);
                put16(gen, g.amount);
                ++gens;
            }
        }
    }
    putName(hdr, preset ? "EOP" : "EOI");
    if (preset) {
        put16(hdr, 0xFF);
        put16(hdr, 0xFF);
    }
    put16(hdr, bags);
    if (preset) hdr->append(12, '\0');
    put16(bag, gens);
    put16(bag, 0);
    gen->append(4, '\0');
}

struct Writer {
    Built out;
    std::vector<size_t> open;
    bool pad = true;
    void begin(const char* id, const char* type) {
        out.bytes += id;
        out.sizeFields.push_back(out.bytes.size());
        open.push_back(out.bytes.size());
        put32(&out.bytes, 0);
        out.bytes += type;
    }
    void end() {
        size_t at = open.back();
        open.pop_back();
        u32 size = u32(out.bytes.size() - at - 4);
        std::memcpy(&out.bytes[at], &size, 4);
        out.boundaries.push_back(out.bytes.size());
    }
    void chunk(const char* id, const std::string& body) {
        out.bytes += id;
        out.sizeFields.push_back(out.bytes.size());
        put32(&out.bytes, u32(body.size()));
        out.bytes += body;
        if ((body.size() & 1) && pad) out.bytes.push_back('\0');
        out.boundaries.push_back(out.bytes.size());
    }
};

inline Built build(const BankSpec& spec) {
    std::string phdr, pbag, pgen, inst, ibag, igen, shdr;
    hydraFor(spec.presets, true, &phdr, &pbag, &pgen);
    hydraFor(spec.instruments, false, &inst, &ibag, &igen);
    for (const SampleSpec& s : spec.samples) {
        putName(&shdr, "sample");
        put32(&shdr, s.start);
        put32(&shdr, s.end);
        put32(&shdr, s.loopStart);
        put32(&shdr, s.loopEnd);
        put32(&shdr, s.rate);
        shdr.push_back(char(s.key));
        shdr.push_back(char(s.correction));
        put16(&shdr, 0);
        put16(&shdr, s.type);
    }
    putName(&shdr, "EOS");
    shdr.append(26, '\0');
    std::string mod(10, '\0');

    Writer w;
    w.pad = spec.padOdd;
    w.begin("RIFF", "sfbk");
    w.begin("LIST", "INFO");
    std::string ifil;
    put16(&ifil, 2);
    put16(&ifil, 4);
    w.chunk("ifil", ifil);
    if (!spec.bankName.empty()) w.chunk("INAM", spec.bankName);
    w.end();
    w.begin("LIST", "sdta");
    w.chunk("smpl", spec.smpl);
    if (!spec.sm24.empty()) w.chunk("sm24", spec.sm24);
    w.end();
    w.begin("LIST", "pdta");
    w.chunk("phdr", phdr);
    w.chunk("pbag", pbag);
    w.chunk("pmod", mod);
    w.chunk("pgen", pgen);
    w.chunk("inst", inst);
    w.chunk("ibag", ibag);
    w.chunk("imod", mod);
    w.chunk("igen", igen);
    w.chunk("shdr", shdr);
    w.end();
    w.end();
    return w.out;
}

// One preset "Piano" (0:0) over one instrument over one looped sample of
// `pcm` (with the 46 zero points the format asks for after a sample).
inline BankSpec oneSampleBank(const std::vector<i16>& pcm) {
    BankSpec spec;
    std::vector<i16> padded = pcm;
    padded.resize(pcm.size() + 46, 0);
    spec.smpl = sampleChunk(padded);
    u32 n = u32(pcm.size());
    spec.samples.push_back(SampleSpec{0, n, n / 4, n / 2});
    spec.instruments.push_back(HeaderSpec{"Piano", 0, 0, {{Gen{kGenSampleModes, 1}, Gen{kGenSampleId, 0}}}});
    spec.presets.push_back(HeaderSpec{"Piano", 0, 0, {{Gen{kGenInstrument, 0}}}});
    return spec;
}

}  // namespace tsftest
}  // namespace vx
