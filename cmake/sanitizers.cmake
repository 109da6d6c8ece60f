# Sanitizers apply to the whole tree (the simulator, the tools and the tests) so that a race or
# a leak across the platform boundary is seen from both sides.
if(TOVRIN_SANITIZE)
  add_compile_options(-fsanitize=${TOVRIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TOVRIN_SANITIZE})
endif()
