// The steps of the whole mix that the render chain calls in their places:
// live input and previews, sends, recordings on recording lanes, meters and
// MIDI out (automation and layers: EngineAutomation.cpp). Until they are
// built they leave the mix as it is.
#include "core/audio/engine/Engine.h"

namespace vx {

void Engine::applyLive() {}
void Engine::agePreviews(u32) {}
void Engine::mixSends(f32*, u32) {}
void Engine::mixMedia(f32*, u32) {}
void Engine::collectMeters() {}
void Engine::scheduleOut(f64, f64, u32) {}

}  // namespace vx
