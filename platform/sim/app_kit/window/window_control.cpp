/*
 * Gives tests a handle on views and windows by turning an optional window kind into a window
 * object and passing it to the process-wide view registry. The registry owns the views and checks
 * each address, so a stale one yields false or no state here.
 */
#include "window_control.h"

#include <memory>

#include "window_object.h"
#include "window_registry.h"

namespace appkit::simulated {
namespace {

std::shared_ptr<WindowObject> makeWindow(std::optional<WindowKind> windowKind) {
    return windowKind ? std::make_shared<WindowObject>(*windowKind) : nullptr;
}

}  // namespace

const void* makeView(std::optional<WindowKind> windowKind) {
    return ViewRegistry::shared().add(makeWindow(windowKind));
}

bool destroyView(const void* address) {
    return ViewRegistry::shared().remove(address);
}

bool moveView(const void* address, std::optional<WindowKind> windowKind) {
    // The new window is built before the address is looked up; for an unknown address it is simply
    // dropped again.
    return ViewRegistry::shared().setWindow(address, makeWindow(windowKind));
}

std::optional<WindowState> windowStateOfView(const void* address) {
    const std::shared_ptr<WindowObject> window = ViewRegistry::shared().windowOf(address);
    if (!window) {
        return std::nullopt;
    }
    return window->state();
}

}  // namespace appkit::simulated
