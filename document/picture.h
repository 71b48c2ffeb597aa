// PNG pictures decoded straight at the size they are drawn at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "document/design.h"

enum class PictureDecode { kDone, kFailed, kNotHandled };

// Decodes a PNG picture of `source_w` x `source_h` pixels into `out` at `out_w` x `out_h` (each at
// most the source's), composited on white as grey or RGB. Rows are read one at a time and only
// the pixels the renderer would sample from the full picture are kept, so memory follows the
// output, not the file. `flip_x` / `flip_y` mirror it as it is drawn. A damaged or truncated
// picture fails with `why`; an interlaced one is not handled (its passes need the whole picture).
PictureDecode DecodePngReduced(const uint8_t* data, size_t size, int32_t out_w, int32_t out_h,
                               bool flip_x, bool flip_y, float opacity, DesignImage& out,
                               std::string& why);

// The largest picture buffer (bytes) decoded since the last call, which resets it: lets tests see
// that memory follows the job, not the file.
size_t TakeLargestPictureBuffer();
void NotePictureBuffer(size_t bytes);
