// The one adapter over libFLAC: decodes a whole FLAC stream held in memory
// into interleaved floats through the stream decoder's callbacks.
#include "core/io/FlacDecode.h"

#include <FLAC/stream_decoder.h>

#include <cstring>

#include "core/io/Wav.h"

namespace vx {
namespace {

// A well-compressed stream of music holds well under this many samples per
// byte; it bounds what a lying STREAMINFO can make us allocate up front.
// Streams that compress better (silence) still decode: the storage grows with
// the frames actually decoded.
constexpr u64 kPreallocSamplesPerByte = 64;

struct FlacInput {
    const u8* bytes;
    u64 size;
    u64 pos;
    AudioData* audio;
    u32 channels;
    u32 rate;
    u64 declaredFrames;  // 0: unknown
    u64 frames;
    bool haveInfo;
    bool failed;
};

FlacInput* inputOf(void* client) { return static_cast<FlacInput*>(client); }

FLAC__StreamDecoderReadStatus readFn(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                     void* client) {
    FlacInput* in = inputOf(client);
    if (in->pos >= in->size) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    u64 n = in->size - in->pos;
    if (n > *bytes) n = *bytes;
    std::memcpy(buffer, in->bytes + in->pos, n);
    in->pos += n;
    *bytes = size_t(n);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus seekFn(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
    FlacInput* in = inputOf(client);
    if (offset > in->size) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    in->pos = offset;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus tellFn(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = inputOf(client)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus lengthFn(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
    *length = inputOf(client)->size;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool eofFn(const FLAC__StreamDecoder*, void* client) {
    FlacInput* in = inputOf(client);
    return in->pos >= in->size;
}

void metadataFn(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    FlacInput* in = inputOf(client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || in->haveInfo) return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    in->haveInfo = true;
    in->channels = info.channels;
    in->rate = info.sample_rate;
    in->declaredFrames = info.total_samples;
    u64 expected = in->declaredFrames * in->channels;
    u64 bound = in->size * kPreallocSamplesPerByte;
    if (expected > bound) expected = bound;
    if (expected > kMaxAudioSamples) expected = kMaxAudioSamples;
    if (!reserveSamples(&in->audio->samples, expected)) in->failed = true;
}

FLAC__StreamDecoderWriteStatus writeFn(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void* client) {
    FlacInput* in = inputOf(client);
    u32 channels = frame->header.channels;
    u32 bits = frame->header.bits_per_sample;
    u32 block = frame->header.blocksize;
    // A frame must match the stream it sits in, or the interleaving breaks.
    if (in->failed || !in->haveInfo || channels != in->channels || bits < 1 || bits > 32) {
        in->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    u64 frames = in->frames + block;
    u64 count = frames * channels;
    if ((in->declaredFrames && frames > in->declaredFrames) || count > kMaxAudioSamples) {
        in->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    Array<f32>& samples = in->audio->samples;
    if (count > samples.capacity) {
        u64 grown = u64(samples.capacity) * 2;
        if (grown < count) grown = count;
        if (grown > kMaxAudioSamples) grown = kMaxAudioSamples;
        if (!reserveSamples(&samples, grown)) {
            in->failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
    }
    // Integer samples of `bits` bits to -1..1.
    f32 scale = 1.0f / f32(u64(1) << (bits - 1));
    f32* out = samples.items + samples.count;
    if (channels == 2) {
        const FLAC__int32* left = buffer[0];
        const FLAC__int32* right = buffer[1];
        for (u32 i = 0; i < block; ++i) {
            out[2 * i] = f32(left[i]) * scale;
            out[2 * i + 1] = f32(right[i]) * scale;
        }
    } else {
        for (u32 c = 0; c < channels; ++c) {
            const FLAC__int32* source = buffer[c];
            for (u32 i = 0; i < block; ++i) out[u64(i) * channels + c] = f32(source[i]) * scale;
        }
    }
    samples.count = u32(count);
    in->frames = frames;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Any damage (lost sync, a bad header, a CRC mismatch) refuses the whole
// stream: libFLAC would otherwise skip ahead and hand out a gap.
void errorFn(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    inputOf(client)->failed = true;
}

}  // namespace

bool decodeFlac(const u8* bytes, u64 size, AudioData* audio) {
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder) return false;
    FlacInput in{};
    in.bytes = bytes;
    in.size = size;
    in.audio = audio;
    bool ok = FLAC__stream_decoder_init_stream(decoder, readFn, seekFn, tellFn, lengthFn, eofFn, writeFn,
                                               metadataFn, errorFn,
                                               &in) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok) ok = FLAC__stream_decoder_process_until_end_of_stream(decoder);
    if (ok) ok = FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    FLAC__stream_decoder_delete(decoder);
    if (!ok || in.failed || !in.haveInfo) return false;
    // A stream that stops short of the length its header declares was cut off.
    if (in.declaredFrames && in.frames != in.declaredFrames) return false;
    if (in.channels < 1 || in.channels > 64 || in.rate == 0) return false;
    audio->frames = u32(in.frames);
    audio->channels = in.channels;
    audio->rate = f32(in.rate);
    return true;
}

}  // namespace vx
