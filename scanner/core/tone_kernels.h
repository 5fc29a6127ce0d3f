// Tone lookups and the colour interleave over whole rows.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pxscan {

// True when this processor runs the vector forms (and they are allowed).
bool ToneVectorAvailable();
// Tests turn the vector forms off to run the plain loops in the whole pipeline.
void SetToneVectorAllowed(bool allowed);
bool IsIdentityTable(const uint8_t table[256]);

// dst[i] = table[src[i]] for n bytes; dst may be src. `vector` false keeps to
// the plain loop (tests compare both).
void MapTable(const uint8_t table[256], const uint8_t* src, uint8_t* dst, size_t n, bool vector = true);

// k pixels of three bytes (ta[a[i]], tb[b[i]], tc[c[i]]) from three planes.
void ToneInterleave(const uint8_t* a, const uint8_t* ta, const uint8_t* b, const uint8_t* tb, const uint8_t* c,
                    const uint8_t* tc, size_t k, uint8_t* out, bool vector = true);

}  // namespace pxscan
