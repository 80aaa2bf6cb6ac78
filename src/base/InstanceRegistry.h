// The process-wide registry of live instances, ordered by address, and the
// lock that guards it. Instances are inserted and removed under the exclusive
// side of the lock; a log delivery finds the instance with the lowest address
// under the shared side and pins it there (BeginDelivery), then lets the lock
// go before it reaches the host. So no host code ever runs under the registry
// lock: a host stuck in EventLog holds up no creation or destruction of any
// other instance, and the remover of an instance waits (bounded) for the
// deliveries pinned to it instead (WaitForDeliveries).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/RegistryLock.h"

namespace vemora {

// What the registry needs of an instance: its event handler, which turns
// kinds 2 and 3 into EventLog for the host, and the count of the log
// deliveries pinned to it.
class EventTarget {
public:
    virtual void OnEvent(int32_t kind, intptr_t value, double extra) = 0;

    // One log text (kind 2 or 3) for the host. False when the host could not
    // be reached in time (its Notify is busy on another thread): the
    // dispatcher holds the message back for a later delivery. By default
    // the text goes to OnEvent and counts as delivered.
    virtual bool DeliverLog(int32_t kind, const wchar_t* text) {
        OnEvent(kind, reinterpret_cast<intptr_t>(text), 0.0);
        return true;
    }

    // A delivery is pinned to this target: under the registry's shared side
    // (BeginDelivery), and let go on the delivering thread (EndDelivery).
    void BeginDelivery();
    void EndDelivery();
    // Waits until no delivery is pinned, at most timeout. True when none is.
    // For the remover, once the target is out of the registry (no new pin
    // can come).
    bool WaitForDeliveries(std::chrono::milliseconds timeout);

protected:
    ~EventTarget() = default;

private:
    std::mutex deliveriesLock_;
    std::condition_variable deliveriesDone_;
    int32_t deliveries_ = 0;  // under deliveriesLock_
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
    // Under Lock() shared: First(), with a delivery pinned to it (the caller
    // ends it with EndDelivery once the lock is let go), or null.
    EventTarget* PinFirst() const;
    size_t Size() const { return instances_.size(); }

private:
    InstanceRegistry() = default;

    RegistryLock lock_;
    std::map<const void*, EventTarget*> instances_;
};

}  // namespace vemora
