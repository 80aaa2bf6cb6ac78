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

EventTarget* InstanceRegistry::PinFirst() const {
    EventTarget* first = First();
    if (first != nullptr) {
        first->BeginDelivery();
    }
    return first;
}

void EventTarget::BeginDelivery() {
    std::lock_guard<std::mutex> lock(deliveriesLock_);
    ++deliveries_;
}

void EventTarget::EndDelivery() {
    std::lock_guard<std::mutex> lock(deliveriesLock_);
    if (--deliveries_ == 0) {
        deliveriesDone_.notify_all();
    }
}

bool EventTarget::WaitForDeliveries(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(deliveriesLock_);
    return deliveriesDone_.wait_for(lock, timeout, [this] { return deliveries_ == 0; });
}

}  // namespace vemora
