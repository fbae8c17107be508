// The gradual transitions of the timelines (EDL, OTIO, FCP XML), whose length the result files
// do not record.
#pragma once

#include <vector>

#include "export/formats.h"

// The gradual transition at the boundary after a shot, in frames on each side of it.
struct transition_span {
    transition type = transition::cut;  // cut, dissolve or wipe
    int before = 0;                     // frames of the outgoing shot it covers
    int after = 0;                      // frames of the incoming shot it covers
    int frames() const { return before + after; }
};

// spans[k] is the boundary between shots k and k+1 (0-based), `length` frames long at most.
// The transition is centred on the boundary (an odd frame goes after it); each end of a shot
// takes at most half the shot, so that two transitions never overlap and every event keeps a
// frame, and a transition next to a one-frame shot still takes one frame.
std::vector<transition_span> transition_spans(const export_results& results, int length);
