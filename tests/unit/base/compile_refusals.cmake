# Checks a snippet that must compile as it stands and must fail to compile, with a diagnostic that
# matches EXPECT, with each REFUSED_CASE it lists ("#if REFUSED_CASE == N" / "#elif REFUSED_CASE == N").
#   cmake -DCOMPILER=... -DFLAGS=<;-list> -DSNIPPET=... -DEXPECT=<regex> -P compile_refusals.cmake
foreach(required COMPILER SNIPPET EXPECT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "compile_refusals: ${required} is not set")
  endif()
endforeach()

function(compile_snippet case out_result out_log)
  execute_process(
    COMMAND "${COMPILER}" ${FLAGS} -fsyntax-only -DREFUSED_CASE=${case} -x c++ "${SNIPPET}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE log
    ERROR_VARIABLE log)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_log} "${log}" PARENT_SCOPE)
endfunction()

compile_snippet(0 result log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The valid forms do not compile:\n${log}")
endif()

file(STRINGS "${SNIPPET}" case_lines REGEX "^#(el)?if REFUSED_CASE == [0-9]+$")
if(NOT case_lines)
  message(FATAL_ERROR "${SNIPPET} lists no refused case")
endif()
set(failures 0)
foreach(line ${case_lines})
  string(REGEX REPLACE "^.* ([0-9]+)$" "\\1" case "${line}")
  compile_snippet(${case} result log)
  if(result EQUAL 0)
    message(SEND_ERROR "Case ${case} compiles, but must be refused")
    math(EXPR failures "${failures} + 1")
  elseif(NOT log MATCHES "${EXPECT}")
    message(SEND_ERROR "Case ${case} fails, but not with \"${EXPECT}\":\n${log}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "Case ${case} refused")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) not refused as expected")
endif()
