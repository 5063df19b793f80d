# -DREPACK_SANITIZE=ON builds everything of this build folder (the tool,
# the window, the tests and the benchmarks) with AddressSanitizer and
# UndefinedBehaviorSanitizer; scripts/sanitize.sh runs the suite so. Any
# undefined behaviour stops the program, as a memory error does.
option(REPACK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(REPACK_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "REPACK_SANITIZE needs GCC or Clang")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
