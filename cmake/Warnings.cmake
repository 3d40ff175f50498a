# Every target of ours compiles warning-free under g++ 12 and clang 14. Under clang, the thread-safety
# analysis checks the lock annotations (base/thread_annotations.h); its beta part checks lock order.
function(zorv_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Wthread-safety-beta)
  endif()
  # g++ 12 at -O3 (the release build) reports std::string's own inlined copies as overlapping
  # (GCC bug 105329, -Wrestrict); the warning says nothing about our code there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
