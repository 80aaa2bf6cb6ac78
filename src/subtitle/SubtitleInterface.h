// What the subtitle worker tells its owner: a rendered overlay is ready, and
// whether the owner has room for one more. Implemented by the instance; called
// on the subtitle worker's thread.
#pragma once

#include <string_view>

namespace vemora {

struct SubtitleOverlay;

class SubtitleInterface {
public:
    // Ownership of item passes to the receiver.
    virtual void OnSubtitle(SubtitleOverlay* item) = 0;
    virtual bool CanAcceptSubtitle() = 0;
    // A styled script (ASS or SSA, the whole file as UTF-8) for a renderer
    // that draws it by itself; offsetSec is the picture time of its 0. True
    // when the receiver took it: the worker then hands over no items. A
    // receiver that draws only items keeps this default.
    virtual bool TakeStyledScript(std::string_view script, double offsetSec) { return false; }

protected:
    ~SubtitleInterface() = default;
};

}  // namespace vemora
