// AppKit: the running application of a process, and a window's settings reached from its view.
//
// The system's code reaches AppKit only through this header. The objects here behave as AppKit
// objects do: a window is reference counted and a Window value is one owned reference to it; an
// empty Window stands for a missing window (nil), and a message to it does nothing and answers
// NO. A View is only an address handed out by the host's window system; holding one neither
// retains the view nor proves that it still exists. The address must name a live view: a stale
// one is a message to freed memory.
//
// AppKit objects belong to the thread that runs the application's user interface. Call these
// functions on that thread (for the panel addon, the host's script thread).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace appkit {

// ---------------------------------------------------------------------------------------------
// Running applications (NSRunningApplication). Unlike the window part below, these may be called
// from any thread, as NSRunningApplication's class method may.
// ---------------------------------------------------------------------------------------------

// The running application of one process: an immutable, reference-counted object.
class RunningApplication {
  public:
    RunningApplication(pid_t processIdentifier, std::optional<std::string> bundleIdentifier,
                       std::optional<std::string> localizedName)
        : processIdentifier_(processIdentifier),
          bundleIdentifier_(std::move(bundleIdentifier)),
          localizedName_(std::move(localizedName)) {}

    pid_t processIdentifier() const { return processIdentifier_; }
    // The bundle identifier text, or none when the application has none.
    const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
    // The display name, or none.
    const std::optional<std::string>& localizedName() const { return localizedName_; }

  private:
    pid_t processIdentifier_;
    std::optional<std::string> bundleIdentifier_;
    std::optional<std::string> localizedName_;
};
using RunningApplicationPtr = std::shared_ptr<const RunningApplication>;

// runningApplicationWithProcessIdentifier: the application of that process, or none (null) when
// the process is not an application. Any thread; asks the system each time.
RunningApplicationPtr runningApplicationWithProcessIdentifier(pid_t processIdentifier);

// A method name registered with the object runtime (a SEL). Selectors made from the same name
// are equal; the name is looked up each time one is made, as NSSelectorFromString does.
class Selector {
  public:
    Selector() = default;
    // For the implementation of this header: wraps the runtime's own identity of a name.
    explicit Selector(const void* identity) : identity_(identity) {}
    const void* identity() const { return identity_; }
    bool operator==(const Selector&) const = default;

  private:
    const void* identity_ = nullptr;
};

// NSSelectorFromString: the selector registered under `name`, registering it on first use.
Selector selectorFromString(std::string_view name);

// The implementation's window object. Only the implementation of this header knows its shape.
class WindowObject;

// An owned reference to an NSWindow, or none. Copying it retains the window, destroying it
// releases the window.
class Window {
  public:
    Window() = default;
    // For the implementation of this header: adopts a reference to one of its windows.
    explicit Window(std::shared_ptr<WindowObject> object) : object_(std::move(object)) {}

    explicit operator bool() const { return object_ != nullptr; }

    // setCanHide:. With NO the window stays visible when the application is hidden.
    void setCanHide(bool flag) const;
    // canHide: the current setting, read back from the window. NO for a missing window.
    bool canHide() const;
    // respondsToSelector:. NO for a missing window.
    bool respondsToSelector(Selector selector) const;
    // Sends a method that takes one BOOL, chosen by selector at run time (objc_msgSend with a
    // BOOL argument). As on macOS, sending a selector the window does not respond to ends the
    // process with an unrecognised-selector error; ask respondsToSelector first.
    void send(Selector selector, bool argument) const;

  private:
    std::shared_ptr<WindowObject> object_;
};

// An NSView known only by its address. The address is not retained and may name nothing.
class View {
  public:
    explicit View(const void* address) : address_(address) {}
    const void* address() const { return address_; }

    // window: an owned reference to the window that holds the view, or none when the view is in
    // no window (or the address is null).
    Window window() const;

  private:
    const void* address_;
};

}  // namespace appkit
