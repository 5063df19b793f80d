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
  add_library(repack_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
  target_compile_options(repack_sanitizer_defaults PRIVATE -fno-sanitize=all)
  link_libraries(repack_sanitizer_defaults)
endif()
