// The SoundFont player: stand-in bodies until the synthesis lands (notes are
// accepted and render silence).
#include "core/audio/instruments/TsfPlayer.h"

#include <cstring>

namespace vx {

void tsf_set_output(tsf* f, TSFOutputMode mode, int samplerate, float global_gain_db) {
    (void)f, (void)mode, (void)samplerate, (void)global_gain_db;
}
int tsf_set_max_voices(tsf* f, int max_voices) { return f && max_voices >= 0 ? 1 : 0; }
void tsf_reset(tsf* f) { (void)f; }
int tsf_active_voice_count(tsf* f) { (void)f; return 0; }
int tsf_note_on(tsf* f, int preset_index, int key, float vel) { (void)f, (void)preset_index, (void)key, (void)vel; return 0; }
void tsf_note_off(tsf* f, int preset_index, int key) { (void)f, (void)preset_index, (void)key; }
void tsf_note_off_all(tsf* f) { (void)f; }
void tsf_render_float(tsf* f, float* buffer, int samples, int flag_mixing) {
    int channels = f && f->outputMode == TSF_MONO ? 1 : 2;
    if (!flag_mixing && buffer && samples > 0) std::memset(buffer, 0, sizeof(float) * u64(samples) * u64(channels));
}
int tsf_channel_set_presetindex(tsf* f, int channel, int preset_index) { (void)f, (void)channel, (void)preset_index; return 1; }
int tsf_channel_set_presetnumber(tsf* f, int channel, int preset_number, int flag_mididrums) {
    (void)f, (void)channel, (void)preset_number, (void)flag_mididrums;
    return 1;
}
int tsf_channel_set_bank(tsf* f, int channel, int bank) { (void)f, (void)channel, (void)bank; return 1; }
int tsf_channel_set_bank_preset(tsf* f, int channel, int bank, int preset_number) {
    (void)f, (void)channel, (void)bank, (void)preset_number;
    return 1;
}
int tsf_channel_set_pan(tsf* f, int channel, float pan) { (void)f, (void)channel, (void)pan; return 1; }
int tsf_channel_set_volume(tsf* f, int channel, float volume) { (void)f, (void)channel, (void)volume; return 1; }
int tsf_channel_set_pitchwheel(tsf* f, int channel, int pitch_wheel) { (void)f, (void)channel, (void)pitch_wheel; return 1; }
int tsf_channel_set_pitchrange(tsf* f, int channel, float pitch_range) { (void)f, (void)channel, (void)pitch_range; return 1; }
int tsf_channel_set_tuning(tsf* f, int channel, float tuning) { (void)f, (void)channel, (void)tuning; return 1; }
int tsf_channel_set_sustain(tsf* f, int channel, int flag_sustain) { (void)f, (void)channel, (void)flag_sustain; return 1; }
int tsf_channel_note_on(tsf* f, int channel, int key, float vel) { (void)f, (void)channel, (void)key, (void)vel; return 0; }
void tsf_channel_note_off(tsf* f, int channel, int key) { (void)f, (void)channel, (void)key; }
void tsf_channel_note_off_all(tsf* f, int channel) { (void)f, (void)channel; }
void tsf_channel_sounds_off_all(tsf* f, int channel) { (void)f, (void)channel; }
int tsf_channel_midi_control(tsf* f, int channel, int controller, int control_value) {
    (void)f, (void)channel, (void)controller, (void)control_value;
    return 1;
}
int tsf_channel_get_preset_index(tsf* f, int channel) { (void)f, (void)channel; return -1; }
int tsf_channel_get_preset_bank(tsf* f, int channel) { (void)f, (void)channel; return 0; }
int tsf_channel_get_preset_number(tsf* f, int channel) { (void)f, (void)channel; return 0; }
float tsf_channel_get_pan(tsf* f, int channel) { (void)f, (void)channel; return 0.5f; }
float tsf_channel_get_volume(tsf* f, int channel) { (void)f, (void)channel; return 1.0f; }
int tsf_channel_get_pitchwheel(tsf* f, int channel) { (void)f, (void)channel; return 8192; }
float tsf_channel_get_pitchrange(tsf* f, int channel) { (void)f, (void)channel; return 2.0f; }
float tsf_channel_get_tuning(tsf* f, int channel) { (void)f, (void)channel; return 0.0f; }
void tsf_channel_levels(tsf* f, int channel, float* left, float* right) {
    (void)f, (void)channel;
    if (left) *left = 0;
    if (right) *right = 0;
}
void tsf_render_float_where(tsf* f, float* buffer, int samples, int (*keep)(void* user, int channel), void* user) {
    (void)f, (void)buffer, (void)samples, (void)keep, (void)user;
}
void tsf_channel_note_pitch(tsf* f, int channel, int key, float semitones) { (void)f, (void)channel, (void)key, (void)semitones; }
void tsfPlayerFree(tsf* f) { (void)f; }

}  // namespace vx
