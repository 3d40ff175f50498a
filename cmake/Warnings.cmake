# Every target of ours compiles warning-free under g++ 12 and clang 14. Under clang, the thread-safety
# analysis checks the lock annotations (base/thread_annotations.h); its beta part checks lock order.
function(zorv_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Wthread-safety-beta)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
