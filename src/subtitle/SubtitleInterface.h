// What the subtitle worker tells its owner: a rendered overlay is ready, and
// whether the owner has room for one more. Implemented by the instance; called
// on the subtitle worker's thread.
#pragma once

namespace vemora {

struct SubtitleOverlay;

class SubtitleInterface {
public:
    // Ownership of item passes to the receiver.
    virtual void OnSubtitle(SubtitleOverlay* item) = 0;
    virtual bool CanAcceptSubtitle() = 0;

protected:
    ~SubtitleInterface() = default;
};

}  // namespace vemora
