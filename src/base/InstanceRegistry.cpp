#include "base/InstanceRegistry.h"

namespace vemora {

InstanceRegistry& InstanceRegistry::Get() {
    // Made on first use and kept for the life of the process, so that an
    // instance destroyed during static destruction still finds it.
    static InstanceRegistry* registry = new InstanceRegistry();
    return *registry;
}

void InstanceRegistry::Insert(const void* address, EventTarget* target) {
    instances_.emplace(address, target);
}

void InstanceRegistry::Remove(const void* address) {
    instances_.erase(address);
}

EventTarget* InstanceRegistry::First() const {
    return instances_.empty() ? nullptr : instances_.begin()->second;
}

}  // namespace vemora
