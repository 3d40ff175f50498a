# Deployment data. The shipped defaults are placeholders that keep updates off: the public key
# equals the rejected key. The dev preset points everything at the local dev server.
set(ZORV_AUTH_HOST "auth.zorv.example" CACHE STRING "Host of the auth server (port 18443)")
set(ZORV_DOWNLOAD_ORIGIN "https://updates.zorv.example" CACHE STRING
    "HTTPS origin of the download site: scheme and host, no path, no trailing slash")
set(ZORV_REJECTED_KEY_PLACEHOLDER
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=")
set(ZORV_UPDATER_REJECTED_KEY "${ZORV_REJECTED_KEY_PLACEHOLDER}" CACHE STRING
    "A public key that must never be accepted (base64 of a minisign public-key file)")
set(ZORV_UPDATER_PUBKEY "${ZORV_REJECTED_KEY_PLACEHOLDER}" CACHE STRING
    "Public key update packages are verified against (base64 of a minisign public-key file), or 'generate' for a throwaway pair in the build tree")

if(ZORV_UPDATER_PUBKEY STREQUAL "generate")
  find_program(MINISIGN minisign REQUIRED)
  set(ZORV_DEV_KEY_DIR "${CMAKE_BINARY_DIR}/dev-keys")
  # minisign prints the key id in its comment line without leading zeros, so about one key in
  # sixteen has a shorter file than the 113 bytes (152 base64 characters) a deployed key has:
  # draw again until the file has the canonical length.
  set(_pub "${ZORV_DEV_KEY_DIR}/minisign.pub")
  set(_pub_size 0)
  if(EXISTS "${_pub}")
    file(SIZE "${_pub}" _pub_size)
  endif()
  set(_attempt 0)
  while(NOT _pub_size EQUAL 113)
    math(EXPR _attempt "${_attempt} + 1")
    if(_attempt GREATER 64)
      message(FATAL_ERROR "minisign gave no dev key of the canonical length")
    endif()
    file(MAKE_DIRECTORY "${ZORV_DEV_KEY_DIR}")
    execute_process(COMMAND ${MINISIGN} -G -W -f -p "${_pub}" -s "${ZORV_DEV_KEY_DIR}/minisign.key"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "minisign could not generate the dev key pair")
    endif()
    file(SIZE "${_pub}" _pub_size)
  endwhile()
  execute_process(COMMAND base64 -w0 "${ZORV_DEV_KEY_DIR}/minisign.pub"
                  OUTPUT_VARIABLE ZORV_EFFECTIVE_PUBKEY RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not encode the dev public key")
  endif()
else()
  set(ZORV_EFFECTIVE_PUBKEY "${ZORV_UPDATER_PUBKEY}")
endif()

string(LENGTH "${ZORV_EFFECTIVE_PUBKEY}" _len)
if(NOT _len EQUAL 152)
  message(FATAL_ERROR "ZORV_UPDATER_PUBKEY must be 152 base64 characters, got ${_len}")
endif()
string(REGEX MATCH "^https://[^/]+$" _origin_ok "${ZORV_DOWNLOAD_ORIGIN}")
if(NOT _origin_ok)
  message(FATAL_ERROR "ZORV_DOWNLOAD_ORIGIN must be https:// and a host, with no path or trailing slash")
endif()
string(REGEX REPLACE "^https://" "" ZORV_DOWNLOAD_HOST "${ZORV_DOWNLOAD_ORIGIN}")
string(REGEX REPLACE ":[0-9]+$" "" ZORV_DOWNLOAD_HOST_NAME "${ZORV_DOWNLOAD_HOST}")

option(ZORV_DEV_TLS "Make a throwaway CA and localhost certificate in the build tree and trust them besides the system store" OFF)
set(ZORV_DEV_CA_PEM "")
set(ZORV_DEV_CERTIFICATE_PEM "")
if(ZORV_DEV_TLS)
  include(${CMAKE_CURRENT_LIST_DIR}/DevTls.cmake)
endif()
