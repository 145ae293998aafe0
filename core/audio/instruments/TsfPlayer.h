// The SoundFont player behind the `tsf_` calls: voices and channels beside a
// `tsf` handle (Tsf.h), playing the handle's shared bank.
//
// Synthesis follows the SoundFont 2.04 model: each note starts one voice per
// matching instrument zone (preset and instrument key and velocity ranges);
// a voice reads its sample with linear interpolation and a loop mode, and
// runs a volume envelope (delay, attack, hold, decay, sustain, release; attack
// linear in amplitude, the rest linear in decibels), a modulation envelope, a
// modulation LFO and a vibrato LFO (triangles), and a resonant two-pole
// low-pass filter. Modulation is computed once per 64-frame control period of
// each voice, whatever the render calls' sizes, so the same notes render the
// same bits however a block is cut. The standard default modulators are
// applied (velocity to attenuation and to filter cutoff, controllers 1, 7,
// 10 and 11, channel pressure, pitch wheel with its range); a bank's own
// modulators are not.
//
// Memory: voices come from tsf_set_max_voices, all at once, from the handle's
// allocator; channels are made by the first call that names them (a setter,
// a preset or a note on a channel), growing the channel array on that control
// call. Notes, rendering and every other call allocate nothing: with every
// voice busy a new note takes the quietest released voice, else the oldest.
// Without tsf_set_max_voices a player has no voices and notes stay silent.
// tsf_close frees the voices and channels; tsf_copy makes a handle with none.
// Threads: one handle is used by one thread at a time.
//
// Channels are numbered from 0. Pan is 0 (left) .. 1 (right), 0.5 centred;
// volume is a linear gain (1 at first); the pitch wheel is 0..16383 (8192
// centred) over +-range semitones (2 at first); tuning is in semitones.
#pragma once

#include "core/audio/instruments/Tsf.h"

namespace vx {

enum TSFOutputMode {
    TSF_STEREO_INTERLEAVED = 0,  // left, right, left, right...
    TSF_STEREO_UNWEAVED = 1,  // all left frames, then all right frames
    TSF_MONO = 2,
};

// The output format: mode, rate in Hz (clamped to 8000..384000) and a gain
// in dB on everything (clamped to +-120; not a number means 0). At first stereo interleaved, 44100 Hz, 0 dB. Voices
// already playing keep the rate they started with (set it before playing).
void tsf_set_output(tsf* f, TSFOutputMode mode, int samplerate, float global_gain_db);
// Makes room for exactly `max_voices` voices (up to 4096), ending any that
// play. 1 on success; 0 when memory runs out (the player then has no voices).
int tsf_set_max_voices(tsf* f, int max_voices);
// Ends every voice at once and puts every channel back to its first state
// (preset, bank and controllers kept as they are; pitch wheel centred).
void tsf_reset(tsf* f);
// Voices playing, released ones included.
int tsf_active_voice_count(tsf* f);

// Notes by preset index, outside any channel (they play on a hidden channel
// with the first state: centred, volume 1, no bend). 1 when a voice started.
int tsf_note_on(tsf* f, int preset_index, int key, float vel);
void tsf_note_off(tsf* f, int preset_index, int key);
// Releases every voice of every channel (each fades by its release).
void tsf_note_off_all(tsf* f);

// Renders `samples` frames in the output mode into `buffer`: adding to it
// when `flag_mixing` is non-zero, else replacing it. Voices that end are freed
// for new notes.
void tsf_render_float(tsf* f, float* buffer, int samples, int flag_mixing);

// Channels. Setters return 1, or 0 for a negative channel, a channel beyond
// 4095, or when the channel array cannot grow.
// The preset by index into the bank's presets (an index out of range leaves
// the channel silent).
int tsf_channel_set_presetindex(tsf* f, int channel, int preset_index);
// The preset by number: in bank 128 when `flag_mididrums` is non-zero (falling
// back to drum preset 0), else in the channel's bank (bank 0 after drums;
// falling back to bank 0). 0 when no preset fits (the channel keeps its
// preset).
int tsf_channel_set_presetnumber(tsf* f, int channel, int preset_number, int flag_mididrums);
int tsf_channel_set_bank(tsf* f, int channel, int bank);
int tsf_channel_set_bank_preset(tsf* f, int channel, int bank, int preset_number);
// Pan and volume reach voices already playing from their next control period.
int tsf_channel_set_pan(tsf* f, int channel, float pan);
int tsf_channel_set_volume(tsf* f, int channel, float volume);
int tsf_channel_set_pitchwheel(tsf* f, int channel, int pitch_wheel);
int tsf_channel_set_pitchrange(tsf* f, int channel, float pitch_range);
int tsf_channel_set_tuning(tsf* f, int channel, float tuning);
// While sustained, note-offs wait until the pedal is released.
int tsf_channel_set_sustain(tsf* f, int channel, int flag_sustain);
// A note on the channel's preset with velocity 0..1 (0 is a note-off). 1 when
// a voice started. A key outside 0..127, or a channel not made yet (it has no
// preset), plays nothing.
int tsf_channel_note_on(tsf* f, int channel, int key, float vel);
// The same, with the note's own linear gain (0 or less: silent) and pan
// (-1 left .. +1 right, added to the channel's), for notes of tracks that
// share one channel.
int tsf_channel_note_on_mixed(tsf* f, int channel, int key, float vel, float gain, float pan);
// Releases the channel's voices of that key.
void tsf_channel_note_off(tsf* f, int channel, int key);
// Releases every voice of the channel.
void tsf_channel_note_off_all(tsf* f, int channel);
// Ends every voice of the channel at once (no release).
void tsf_channel_sounds_off_all(tsf* f, int channel);
// A MIDI controller change (0..127): bank select 0 and 32, modulation 1,
// volume 7, pan 10, expression 11, sustain 64, registered parameters 0 (pitch
// wheel range), 1 and 2 (fine and coarse tuning) through 6, 38, 100 and 101,
// 120 (sounds off), 121 (controllers reset), 123 (notes off). Others are
// kept but change nothing. 0 for a bad channel.
int tsf_channel_midi_control(tsf* f, int channel, int controller, int control_value);
// Getters: the channel's values, or the first state's for a channel not made
// (preset index -1 there).
int tsf_channel_get_preset_index(tsf* f, int channel);
int tsf_channel_get_preset_bank(tsf* f, int channel);
int tsf_channel_get_preset_number(tsf* f, int channel);
float tsf_channel_get_pan(tsf* f, int channel);
float tsf_channel_get_volume(tsf* f, int channel);
int tsf_channel_get_pitchwheel(tsf* f, int channel);
float tsf_channel_get_pitchrange(tsf* f, int channel);
float tsf_channel_get_tuning(tsf* f, int channel);

// The current gain of the channel's loudest voice, per side: over its playing
// voices, the note gain times the volume envelope's level times the voice's
// left or right pan factor (0, 0 when none plays). Not a measured signal.
void tsf_channel_levels(tsf* f, int channel, float* left, float* right);
// Renders, adding into `buffer` (not cleared), exactly the playing voices for
// which keep(user, voice's channel) is non-zero, advancing and ending them as
// tsf_render_float does. Callers whose predicates partition the voices and
// render each once per block get tsf_render_float's sum.
void tsf_render_float_where(tsf* f, float* buffer, int samples, int (*keep)(void* user, int channel), void* user);
// Where tsf_render_float_targets adds one channel's voices: stereo frames
// interleaved from `left` when `right` is null, else planar (left side from
// `left`, right side from `right`); a null `left` leaves them unrendered
// (they neither advance nor end).
struct TsfTarget {
    float* left;
    float* right;
};
// Renders `samples` frames of the playing voices into target(user, voice's
// channel), stereo whatever the output mode, in one walk over the voices:
// each buffer (not cleared) gets exactly the sum tsf_render_float_where would
// add into it with a predicate taking that buffer's voices.
void tsf_render_float_targets(tsf* f, int samples, TsfTarget (*target)(void* user, int channel), void* user);
// Retunes the channel's playing voices of `key` to the channel's pitch (wheel
// and tuning) plus `semitones`. Nothing happens for a channel not made. A
// later pitch-wheel, range or tuning change on the channel puts those voices
// back on the channel's pitch.
void tsf_channel_note_pitch(tsf* f, int channel, int key, float semitones);

// Frees the player's voices and channels; tsf_close calls it.
void tsfPlayerFree(tsf* f);

}  // namespace vx
