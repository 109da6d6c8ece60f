// tovrin-panel: two script functions that change how one of the application's windows behaves.
//
// The host names a window by a buffer that holds the address of one of its views. The module
// keeps nothing between calls: every call reads the handle, asks the view for its window, makes
// its selector by name and releases the window before it returns. Every failure shows only as a
// false result; nothing throws and nothing is logged.
//
// Everything here runs synchronously on the host's script thread, the thread that called.
#include <node_api.h>

#include <cstddef>
#include <cstring>

#include "platform/app_kit.h"

namespace {

// Bytes 0 to 7 of a handle hold the view's address in native byte order; later bytes are not
// ours to read.
constexpr std::size_t handleAddressBytes = 8;
static_assert(sizeof(const void*) == handleAddressBytes, "a handle holds a 64-bit address");

// The window named by the call's only argument, or none. The returned reference is the caller's,
// released when it goes out of scope.
appkit::Window windowFromHandle(napi_env env, napi_callback_info info) {
    std::size_t argumentCount = 1;
    napi_value argument = nullptr;
    if (napi_get_cb_info(env, info, &argumentCount, &argument, nullptr, nullptr) != napi_ok) {
        return {};
    }
    // A second argument is not ignored: a call with any other count names no window.
    if (argumentCount != 1) {
        return {};
    }
    void* data = nullptr;
    std::size_t byteLength = 0;
    if (napi_get_buffer_info(env, argument, &data, &byteLength) != napi_ok) {
        return {};
    }
    if (byteLength < handleAddressBytes) {
        return {};
    }
    // The buffer's bytes need not be aligned for a pointer, so they are copied out.
    const void* viewAddress = nullptr;
    std::memcpy(&viewAddress, data, handleAddressBytes);
    return appkit::View{viewAddress}.window();
}

napi_value scriptBoolean(napi_env env, bool value) {
    napi_value result = nullptr;
    napi_get_boolean(env, value, &result);
    return result;
}

// preventActivation(handle): true when the window answered to the private no-activation method
// and was sent it with YES. The method exists only on some macOS releases, so it is looked up by
// name on every call and used only when the window answers to it.
napi_value preventActivation(napi_env env, napi_callback_info info) {
    const appkit::Window window = windowFromHandle(env, info);
    const appkit::Selector selector = appkit::selectorFromString("_setPreventsActivation:");
    const bool responds = window.respondsToSelector(selector);
    if (responds) {
        window.send(selector, true);
    }
    return scriptBoolean(env, responds);
}

// keepOnAppHide(handle): true when the window no longer hides with the application. The setting
// is read back because a window's class may refuse it.
napi_value keepOnAppHide(napi_env env, napi_callback_info info) {
    const appkit::Window window = windowFromHandle(env, info);
    window.setCanHide(false);
    const bool kept = window && !window.canHide();
    return scriptBoolean(env, kept);
}

void addFunction(napi_env env, napi_value exports, const char* name, napi_callback callback) {
    napi_value function = nullptr;
    napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function);
    napi_set_named_property(env, exports, name, function);
}

}  // namespace

// Defines the module's two exported symbols: node_api_module_get_api_version_v1, which answers
// the NAPI_VERSION this module is built for, and napi_register_module_v1, which runs on the
// script thread that loads the module and returns the exports object it was given.
NAPI_MODULE_INIT() {
    addFunction(env, exports, "preventActivation", preventActivation);
    addFunction(env, exports, "keepOnAppHide", keepOnAppHide);
    return exports;
}
