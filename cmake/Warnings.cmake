# Every target of ours compiles warning-free under g++ 12 and clang 14.
function(zorv_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
