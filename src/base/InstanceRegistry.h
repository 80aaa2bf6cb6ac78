// The process-wide registry of live instances, ordered by address, and the
// lock that guards it. Instances are inserted and removed under the exclusive
// side of the lock; log messages are delivered under the shared side through
// the instance with the lowest address.
#pragma once

#include <cstdint>
#include <map>

#include "base/RegistryLock.h"

namespace vemora {

// What the registry needs of an instance: its event handler, which turns
// kinds 2 and 3 into EventLog for the host.
class EventTarget {
public:
    virtual void OnEvent(int32_t kind, intptr_t value, double extra) = 0;

protected:
    ~EventTarget() = default;
};

class InstanceRegistry {
public:
    static InstanceRegistry& Get();

    RegistryLock& Lock() { return lock_; }

    // Under Lock() exclusively. address is the instance's own address (the
    // pointer the host holds), which orders the registry.
    void Insert(const void* address, EventTarget* target);
    void Remove(const void* address);

    // Under Lock() shared: the target of the lowest address, or null.
    EventTarget* First() const;
    size_t Size() const { return instances_.size(); }

private:
    InstanceRegistry() = default;

    RegistryLock lock_;
    std::map<const void*, EventTarget*> instances_;
};

}  // namespace vemora
