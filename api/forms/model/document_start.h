// The start of a new document in the walk over a data stream: the renderer's per-document
// counters and drawing state start afresh, the current ply and data section are dropped,
// and the per-document counters of the form model are cleared.
#pragma once

struct KelForm;

// Returns 1.
int KelInitDoc(KelForm* form);
