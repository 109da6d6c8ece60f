# Every library of the tree has an include root of its own, so that its users see its headers and
# nothing else of the source tree: a library that links tovrin_common can include "common/…", and
# cannot reach the simulator, the platform layer's implementation or the tests by a path from the
# top of the tree. The platform layer's interface already lives in a folder of its own
# (platform/include); the other libraries keep their headers beside their sources, so their root
# is a folder of the build tree that holds one link, named after the library's folder, to it.
#
#   tovrin_include_root(<target> <folder> [INTERFACE])
#
# makes <folder> reachable by its own name, "<folder's name>/…", for <target> and for everything
# that links it. INTERFACE is for a header-only library.
function(tovrin_include_root target folder)
  cmake_parse_arguments(arg "INTERFACE" "" "" ${ARGN})
  get_filename_component(name ${folder} NAME)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  if(arg_INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
