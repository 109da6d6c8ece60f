// The simulated NSWindow: an object whose class decides which messages it answers to.
#pragma once

#include <string_view>
#include <vector>

#include "platform/app_kit.h"
#include "window_kind.h"

namespace appkit {

namespace simulated {

// A method that takes one BOOL and changes the window's settings.
using BoolMethod = void (*)(WindowState& state, bool argument);

struct Method {
    Selector selector;
    BoolMethod implementation = nullptr;  // none for a method that takes no BOOL
};

// A window class: its name, for error messages, and every method it answers to by name.
struct WindowClass {
    std::string_view name;
    std::vector<Method> methods;
};

// The class behind each kind of window. The classes are made once and live for the process.
const WindowClass& windowClass(WindowKind kind);

// Selectors of methods that the window part of app_kit.h sends by its own names.
Selector setCanHideSelector();

}  // namespace simulated

// One simulated window. Like an AppKit window it belongs to the thread that runs the user
// interface and takes no lock.
class WindowObject {
  public:
    explicit WindowObject(simulated::WindowKind kind) : class_(simulated::windowClass(kind)) {}

    bool respondsToSelector(Selector selector) const;
    // Runs the class's method for `selector` with a BOOL argument. A selector the class lacks,
    // or a method that takes no BOOL, ends the process as an unrecognised selector does.
    void send(Selector selector, bool argument);

    const simulated::WindowState& state() const { return state_; }

  private:
    const simulated::Method* findMethod(Selector selector) const;

    const simulated::WindowClass& class_;
    simulated::WindowState state_;
};

}  // namespace appkit
