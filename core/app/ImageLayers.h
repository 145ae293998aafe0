// The layers of a sheet-reading image by name: the seven overlays the reader
// can draw over a page (checks, staves, symbols, confidence, text, reading,
// cleanup), one bit each, and the texts that name them in files and in the C
// API. The table is constant data, safe to read from any thread.
#pragma once

#include "core/base/Types.h"

namespace vx {

// Every layer bit: what "all" means.
constexpr u32 kAllImageLayers = 0x7F;

}  // namespace vx

// Both are also part of the C interface (core/api/kivo.h declares them the
// same way), so they have C linkage and live outside the namespace.
extern "C" {

// The name of one layer bit (1, 2, 4, ..., 64); "" for 0, a combination of
// bits or any other value.
const char* vx_image_layer_name(uint32_t bit);

// The OR of the layers named in `list`, names separated by commas or blanks;
// "all" names every layer. Null gives 0; names of no layer (case matters) add
// nothing.
uint32_t vx_image_layers_named(const char* list);

}
