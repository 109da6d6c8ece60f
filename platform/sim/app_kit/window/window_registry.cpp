#include "window_registry.h"

#include <utility>

namespace appkit::simulated {

ViewRegistry& ViewRegistry::shared() {
    // Never destroyed: a module may still ask for a view's window while the process exits.
    static auto* registry = new ViewRegistry;
    return *registry;
}

const void* ViewRegistry::add(std::shared_ptr<WindowObject> window) {
    auto view = std::make_unique<ViewObject>(ViewObject{std::move(window)});
    const void* address = view.get();
    const std::lock_guard lock(mutex_);
    views_.emplace(address, std::move(view));
    return address;
}

bool ViewRegistry::remove(const void* address) {
    std::unique_ptr<ViewObject> view;
    {
        const std::lock_guard lock(mutex_);
        const auto found = views_.find(address);
        if (found == views_.end()) {
            return false;
        }
        view = std::move(found->second);
        views_.erase(found);
    }
    // The view, and perhaps its window, are released here, outside the lock.
    return true;
}

bool ViewRegistry::setWindow(const void* address, std::shared_ptr<WindowObject> window) {
    const std::lock_guard lock(mutex_);
    const auto found = views_.find(address);
    if (found == views_.end()) {
        return false;
    }
    // The previous window is released when `window` goes out of scope, after the lock.
    found->second->window.swap(window);
    return true;
}

std::shared_ptr<WindowObject> ViewRegistry::windowOf(const void* address) const {
    const std::lock_guard lock(mutex_);
    const auto found = views_.find(address);
    return found == views_.end() ? nullptr : found->second->window;
}

}  // namespace appkit::simulated
