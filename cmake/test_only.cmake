# Code written for the tests (fixtures, sample makers, rigs) must never reach what ships. A library
# of it says so with tovrin_test_only(<target>); once every target is defined,
# tovrin_check_no_test_code(<shipped targets>) walks what each shipped target links, directly or
# through other libraries, and stops the configuration if any of it is test code.

function(tovrin_test_only target)
  set_property(TARGET ${target} PROPERTY TOVRIN_TEST_ONLY ON)
endfunction()

# Sets `out` to the chain "a -> b -> c" of the first test-only library that `target` reaches, or
# leaves it unset. The targets already walked are kept in the global property _tovrin_walked.
function(_tovrin_find_test_code target chain out)
  get_property(seen GLOBAL PROPERTY _tovrin_walked)
  if(target IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _tovrin_walked ${target})
  set(here "${chain}${target}")
  get_target_property(testOnly ${target} TOVRIN_TEST_ONLY)
  if(testOnly)
    set(${out} "${here}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(linked)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND linked ${direct})
    endif()
  endif()
  get_target_property(usage ${target} INTERFACE_LINK_LIBRARIES)
  if(usage)
    list(APPEND linked ${usage})
  endif()
  foreach(library IN LISTS linked)
    # A generator expression or a plain file is not a target of this tree; $<LINK_ONLY:x> is how
    # a static library passes on its private links, so that one is unwrapped.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
    if(TARGET ${library})
      _tovrin_find_test_code(${library} "${here} -> " found)
      if(found)
        set(${out} "${found}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

function(tovrin_check_no_test_code)
  foreach(shipped IN LISTS ARGN)
    set_property(GLOBAL PROPERTY _tovrin_walked "")
    _tovrin_find_test_code(${shipped} "" found)
    if(found)
      message(FATAL_ERROR "${shipped} ships, and it links test code: ${found}")
    endif()
  endforeach()
endfunction()
