/*
 * Imitates message sending to a window: each kind of window has a class, which is a list of
 * selectors with optional functions, and a window object looks a selector up in its class's list
 * and runs the function on its own settings. Classes are shared and constant, while the settings
 * belong to each object, so two windows of one kind change independently.
 */
#include "window_object.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "selector_table.h"

namespace appkit {

namespace simulated {
namespace {

void setCanHide(WindowState& state, bool argument) {
    state.canHide = argument;
}

// The refusing class overrides setCanHide: and keeps the window hiding with the application.
void keepCanHide(WindowState& state, bool /*argument*/) {
    state.canHide = true;
}

void setPreventsActivation(WindowState& state, bool argument) {
    state.preventsActivation = argument;
}

// The order must follow the WindowKind enumerators, because windowClass uses the kind's value as
// the index: refusesToStopHiding is 2 and so gets the third entry.
std::array<WindowClass, 3> makeClasses() {
    // A null function makes the name count as answered by respondsToSelector, while sending it
    // with a BOOL still ends the process.
    const Method canHide{selectorFromString("canHide"), nullptr};
    const Method respondsToSelector{selectorFromString("respondsToSelector:"), nullptr};
    const Selector setCanHideName = selectorFromString("setCanHide:");
    const Method preventsActivation{selectorFromString("_setPreventsActivation:"),
                                    &setPreventsActivation};
    return {
        WindowClass{
            "NSWindow",
            {respondsToSelector, canHide, {setCanHideName, &setCanHide}, preventsActivation}},
        WindowClass{"NSWindow", {respondsToSelector, canHide, {setCanHideName, &setCanHide}}},
        WindowClass{
            "TovrinAlwaysHidingWindow",
            {respondsToSelector, canHide, {setCanHideName, &keepCanHide}, preventsActivation}},
    };
}

}  // namespace

const WindowClass& windowClass(WindowKind kind) {
    // Made on first use and never destroyed: windows may outlive static destruction at exit.
    static const auto* classes = new std::array<WindowClass, 3>(makeClasses());
    return (*classes)[static_cast<std::size_t>(kind)];
}

// Made once, so that later calls skip the locked lookup in the selector table.
Selector setCanHideSelector() {
    static const Selector selector = selectorFromString("setCanHide:");
    return selector;
}

}  // namespace simulated

const simulated::Method* WindowObject::findMethod(Selector selector) const {
    for (const simulated::Method& method : class_.methods) {
        if (method.selector == selector) {
            return &method;
        }
    }
    return nullptr;
}

bool WindowObject::respondsToSelector(Selector selector) const {
    return findMethod(selector) != nullptr;
}

// Callers that are unsure of a selector ask respondsToSelector first, but a yes there is not
// enough for a method such as canHide, which is listed without a function.
void WindowObject::send(Selector selector, bool argument) {
    const simulated::Method* method = findMethod(selector);
    if (method == nullptr || method->implementation == nullptr) {
        // The object runtime raises here and, with nobody to catch it, the application ends.
        const std::string name{simulated::selectorName(selector)};
        (void)std::fprintf(stderr, "-[%.*s %s]: unrecognized selector sent to instance %p\n",
                           static_cast<int>(class_.name.size()), class_.name.data(), name.c_str(),
                           static_cast<const void*>(this));
        std::abort();
    }
    method->implementation(state_, argument);
}

}  // namespace appkit
