// The one adapter over libFLAC: decodes a whole FLAC stream held in memory
// into interleaved floats through the stream decoder's callbacks, and decodes
// a stream piece by piece from a caller's source (FlacStream) for the disk
// streamer, keeping one decoded frame at a time.
#include "core/io/FlacDecode.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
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
    double seconds;  // how much is wanted; 0: all
    u64 limit;       // frames wanted; 0: all
    bool haveInfo;
    bool failed;
    bool cut;  // stopped at the limit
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
    if (in->seconds > 0) in->limit = u64(std::ceil(in->seconds * info.sample_rate));
    u64 wanted = in->limit && (in->declaredFrames == 0 || in->declaredFrames > in->limit) ? in->limit
                                                                                          : in->declaredFrames;
    u64 expected = wanted * in->channels;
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
    if (in->limit && frames >= in->limit) {
        // Enough: the rest is never decoded.
        in->frames = in->limit;
        samples.count = u32(in->limit * channels);
        in->cut = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Any damage (lost sync, a bad header, a CRC mismatch) refuses the whole
// stream: libFLAC would otherwise skip ahead and hand out a gap.
void errorFn(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    inputOf(client)->failed = true;
}

}  // namespace

bool decodeFlac(const u8* bytes, u64 size, AudioData* audio, double seconds) {
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder) return false;
    FlacInput in{};
    in.bytes = bytes;
    in.size = size;
    in.audio = audio;
    in.seconds = seconds;
    bool ok = FLAC__stream_decoder_init_stream(decoder, readFn, seekFn, tellFn, lengthFn, eofFn, writeFn,
                                               metadataFn, errorFn,
                                               &in) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok) ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) || in.cut;
    if (ok && !in.cut) ok = FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    FLAC__stream_decoder_delete(decoder);
    if (!ok || in.failed || !in.haveInfo) return false;
    // A stream that stops short of the length its header declares was cut off.
    if (!in.cut && in.declaredFrames && in.frames != in.declaredFrames) return false;
    if (in.channels < 1 || in.channels > 64 || in.rate == 0) return false;
    audio->frames = u32(in.frames);
    audio->channels = in.channels;
    audio->rate = f32(in.rate);
    return true;
}

// --- section: a stream decoded piece by piece ---------------------------------------------

struct FlacStream {
    FLAC__StreamDecoder* decoder;
    FlacSource source;
    Allocator* alloc;
    u32 channels;
    u32 maxBlock;     // frames the frame buffer holds
    f32* frame;       // the decoded frame not yet read, interleaved
    u32 frameFrames;  // frames in `frame`
    u32 frameRead;    // frames of it already handed out
    bool haveInfo;
    bool failed;  // damage, a frame that breaks the header's promises, or a failed seek
};

namespace {

FlacStream* streamOf(void* client) { return static_cast<FlacStream*>(client); }

FLAC__StreamDecoderReadStatus streamReadFn(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                           void* client) {
    FlacStream* s = streamOf(client);
    u64 got = *bytes ? s->source.read(s->source.user, buffer, *bytes) : 0;
    *bytes = size_t(got);
    return got ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus streamSeekFn(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
    FlacStream* s = streamOf(client);
    if (offset > s->source.size || !s->source.seek(s->source.user, offset))
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus streamTellFn(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    FlacStream* s = streamOf(client);
    *offset = s->source.tell(s->source.user);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus streamLengthFn(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
    *length = streamOf(client)->source.size;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool streamEofFn(const FLAC__StreamDecoder*, void* client) {
    FlacStream* s = streamOf(client);
    return s->source.tell(s->source.user) >= s->source.size;
}

void streamMetadataFn(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    FlacStream* s = streamOf(client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || s->haveInfo) return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    s->haveInfo = true;
    s->channels = info.channels;
    s->maxBlock = info.max_blocksize;
}

FLAC__StreamDecoderWriteStatus streamWriteFn(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* client) {
    FlacStream* s = streamOf(client);
    u32 channels = frame->header.channels;
    u32 bits = frame->header.bits_per_sample;
    u32 block = frame->header.blocksize;
    // The buffer was sized by the header's largest block; a frame that breaks
    // that or the channel count ends the stream here.
    if (s->failed || !s->frame || channels != s->channels || bits < 1 || bits > 32 || block > s->maxBlock ||
        s->frameRead < s->frameFrames) {
        s->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    f32 scale = 1.0f / f32(u64(1) << (bits - 1));
    for (u32 c = 0; c < channels; ++c) {
        const FLAC__int32* source = buffer[c];
        for (u32 i = 0; i < block; ++i) s->frame[u64(i) * channels + c] = f32(source[i]) * scale;
    }
    s->frameFrames = block;
    s->frameRead = 0;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Damage ends the stream where it is: what came before it still plays.
void streamErrorFn(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    streamOf(client)->failed = true;
}

}  // namespace

FlacStream* flacStreamOpen(const FlacSource& source, Allocator* alloc) {
    alloc = orDefault(alloc);
    auto* s = static_cast<FlacStream*>(allocBytes(alloc, sizeof(FlacStream), alignof(FlacStream)));
    if (!s) return nullptr;
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->source = source;
    s->alloc = alloc;
    s->decoder = FLAC__stream_decoder_new();
    bool ok = s->decoder && FLAC__stream_decoder_init_stream(s->decoder, streamReadFn, streamSeekFn, streamTellFn,
                                                             streamLengthFn, streamEofFn, streamWriteFn,
                                                             streamMetadataFn, streamErrorFn,
                                                             s) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok) ok = FLAC__stream_decoder_process_until_end_of_metadata(s->decoder);
    ok = ok && !s->failed && s->haveInfo && s->channels >= 1 && s->channels <= 8 && s->maxBlock >= 1;
    if (ok) {
        s->frame = allocItems<f32>(alloc, u64(s->maxBlock) * s->channels);
        ok = s->frame != nullptr;
    }
    if (!ok) {
        flacStreamClose(s);
        return nullptr;
    }
    return s;
}

u32 flacStreamChannels(const FlacStream* stream) { return stream->channels; }

bool flacStreamSeek(FlacStream* stream, u64 frame) {
    if (stream->failed) return false;
    stream->frameFrames = stream->frameRead = 0;
    // The decoder hands the frame holding the target to the write callback,
    // cut so that it starts at the target.
    if (!FLAC__stream_decoder_seek_absolute(stream->decoder, frame)) stream->failed = true;
    return !stream->failed;
}

u32 flacStreamRead(FlacStream* stream, f32* out, u32 frames) {
    u32 done = 0;
    const u32 channels = stream->channels;
    while (done < frames) {
        if (stream->frameRead < stream->frameFrames) {
            u32 n = stream->frameFrames - stream->frameRead;
            if (n > frames - done) n = frames - done;
            std::memcpy(out + u64(done) * channels, stream->frame + u64(stream->frameRead) * channels,
                        sizeof(f32) * n * channels);
            stream->frameRead += n;
            done += n;
            continue;
        }
        if (stream->failed) break;
        FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(stream->decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state >= FLAC__STREAM_DECODER_OGG_ERROR) break;
        if (!FLAC__stream_decoder_process_single(stream->decoder)) stream->failed = true;
    }
    return done;
}

void flacStreamClose(FlacStream* stream) {
    if (!stream) return;
    if (stream->decoder) FLAC__stream_decoder_delete(stream->decoder);
    freeItems(stream->alloc, stream->frame, u64(stream->maxBlock) * stream->channels);
    freeBytes(stream->alloc, stream, sizeof(FlacStream));
}

}  // namespace vx
