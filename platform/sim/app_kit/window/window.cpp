// The window part of app_kit.h on the simulated object runtime.
//
// Everything here runs on the thread that runs the user interface, as AppKit requires. Messages
// to a missing window do nothing and answer NO, as messages to nil do.
#include <memory>

#include "platform/app_kit.h"
#include "window_object.h"
#include "window_registry.h"

namespace appkit {

void Window::setCanHide(bool flag) const {
    if (object_) {
        object_->send(simulated::setCanHideSelector(), flag);
    }
}

bool Window::canHide() const {
    return object_ && object_->state().canHide;
}

bool Window::respondsToSelector(Selector selector) const {
    return object_ && object_->respondsToSelector(selector);
}

void Window::send(Selector selector, bool argument) const {
    if (object_) {
        object_->send(selector, argument);
    }
}

Window View::window() const {
    // The address is only ever used as a key: one that names no live view gives no window.
    return Window{simulated::ViewRegistry::shared().windowOf(address_)};
}

}  // namespace appkit
