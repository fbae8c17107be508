#include "export/transitions.h"

#include <algorithm>

std::vector<transition_span> transition_spans(const export_results& results, int length) {
    std::vector<transition_span> spans;
    const std::vector<shot_entry>& shots = results.shots;
    for (std::size_t k = 0; k + 1 < shots.size(); ++k) {
        transition_span span;
        const transition type = shots[k].ends_with;
        if (type == transition::dissolve || type == transition::wipe) {
            const int outgoing = shots[k].last - shots[k].first + 1;
            const int incoming = shots[k + 1].last - shots[k + 1].first + 1;
            span.type = type;
            span.before = std::min(length / 2, outgoing / 2);
            span.after = std::min(length - length / 2, incoming / 2);
            if (span.frames() == 0) {
                // Both halves rounded to nothing (a one-frame shot, a one-frame transition): the
                // incoming shot's first frame is always free, since its own outgoing transition
                // takes at most half of it, rounded down.
                span.after = 1;
            }
        }
        spans.push_back(span);
    }
    return spans;
}
