# The window part of AppKit on the simulated object runtime. Included from platform/.
#
# The runtime's objects are built once and packaged twice. tovrin_platform_windows is the static
# library, for programs that hold the whole runtime themselves. A Node process, though, may load
# several modules that need windows (the panel addon, and in tests the fixture that makes the
# views), each dlopen'ed on its own with local symbols: each would get a private copy of a static
# runtime, and a view made through one would be unknown to the other. Those modules link
# tovrin_platform_windows_shared instead, libtovrin-appkit-sim.so in lib/, with an
# $ORIGIN-relative run path: the dynamic loader maps it once per process, and every module meets
# the same table of views.
file(GLOB appKitWindowSources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/app_kit_window*.cpp)
add_library(tovrin_platform_windows_objects OBJECT ${appKitWindowSources})
target_link_libraries(tovrin_platform_windows_objects PUBLIC tovrin_platform_headers)
target_include_directories(tovrin_platform_windows_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR})
tovrin_warnings(tovrin_platform_windows_objects)

add_library(tovrin_platform_windows STATIC $<TARGET_OBJECTS:tovrin_platform_windows_objects>)
target_link_libraries(tovrin_platform_windows PUBLIC tovrin_platform_headers)

add_library(tovrin_platform_windows_shared SHARED
            $<TARGET_OBJECTS:tovrin_platform_windows_objects>)
target_link_libraries(tovrin_platform_windows_shared PUBLIC tovrin_platform_headers)
set_target_properties(tovrin_platform_windows_shared PROPERTIES
                      OUTPUT_NAME tovrin-appkit-sim
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# For tests only: the control header of the simulated windows (making views, reading a window's
# settings), on top of the same shared runtime.
add_library(tovrin_platform_windows_control INTERFACE)
target_include_directories(tovrin_platform_windows_control INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tovrin_platform_windows_control INTERFACE tovrin_platform_windows_shared)
