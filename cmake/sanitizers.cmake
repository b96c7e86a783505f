# Sanitizer and fuzzing builds, made with clang in their own build folders by scripts/sanitize.sh
# and scripts/fuzz.sh; the normal build sets neither option.
#   ZARVO_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer (any report aborts)
#   ZARVO_SANITIZE=thread   ThreadSanitizer
#   ZARVO_FUZZ=ON           coverage for libFuzzer everywhere, and the targets in tests/fuzz
set(ZARVO_SANITIZE "" CACHE STRING "Build everything with a sanitizer: address or thread")
option(ZARVO_FUZZ "Build the libFuzzer targets (clang, with ZARVO_SANITIZE=address)" OFF)

if(ZARVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ZARVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZARVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZARVO_SANITIZE must be address or thread, not ${ZARVO_SANITIZE}")
endif()

if(ZARVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZARVO_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
