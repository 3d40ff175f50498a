# Throwaway TLS for the local dev server, made once per build tree with the openssl tool:
#   dev-tls/ca.pem, ca.key               a certificate authority that exists only in this tree
#   dev-tls/localhost.pem, localhost.key a server certificate it signed, for DNS:localhost and IP:127.0.0.1
# Other local test servers may be signed by the same authority. Only the owner may read the keys.
set(ZORV_DEV_TLS_DIR "${CMAKE_BINARY_DIR}/dev-tls")
set(_dev_tls_files ca.pem ca.key localhost.pem localhost.key)

set(_dev_tls_complete TRUE)
foreach(_file ${_dev_tls_files})
  if(NOT EXISTS "${ZORV_DEV_TLS_DIR}/${_file}")
    set(_dev_tls_complete FALSE)
  endif()
endforeach()

if(NOT _dev_tls_complete)
  find_program(ZORV_OPENSSL_PROGRAM openssl REQUIRED)
  # Made in a scratch directory and moved in at the end, so an interrupted run leaves no half set.
  set(_scratch "${CMAKE_BINARY_DIR}/dev-tls.partial")
  file(REMOVE_RECURSE "${_scratch}")
  file(MAKE_DIRECTORY "${_scratch}")
  file(WRITE "${_scratch}/localhost.ext"
    "basicConstraints = critical, CA:FALSE\n"
    "keyUsage = critical, digitalSignature, keyEncipherment\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:localhost, IP:127.0.0.1\n"
    "authorityKeyIdentifier = keyid\n"
    "subjectKeyIdentifier = hash\n")
  set(_ec "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc")
  set(_steps
    "req -x509 ${_ec} -days 825 -subj /CN=ZORV-Desktop-dev-CA -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
    "req ${_ec} -subj /CN=localhost -keyout localhost.key -out localhost.csr"
    "x509 -req -in localhost.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -sha256 -extfile localhost.ext -out localhost.pem")
  foreach(_step ${_steps})
    separate_arguments(_args UNIX_COMMAND "${_step}")
    execute_process(COMMAND "${ZORV_OPENSSL_PROGRAM}" ${_args} WORKING_DIRECTORY "${_scratch}"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "openssl could not make the dev TLS files (openssl ${_step}): ${_err}")
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${ZORV_DEV_TLS_DIR}")
  foreach(_file ${_dev_tls_files})
    if(_file MATCHES "[.]key$")
      file(CHMOD "${_scratch}/${_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
    else()
      file(CHMOD "${_scratch}/${_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    file(RENAME "${_scratch}/${_file}" "${ZORV_DEV_TLS_DIR}/${_file}")
  endforeach()
  file(REMOVE_RECURSE "${_scratch}")
endif()

file(READ "${ZORV_DEV_TLS_DIR}/ca.pem" ZORV_DEV_CA_PEM)
file(READ "${ZORV_DEV_TLS_DIR}/localhost.pem" ZORV_DEV_CERTIFICATE_PEM)
# Deleting the folder (for a new set) or replacing a file reconfigures, which embeds the new ones.
foreach(_file ${_dev_tls_files})
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZORV_DEV_TLS_DIR}/${_file}")
endforeach()
