# The hardening Debian builds its packages with (dpkg-buildflags): fortified libc calls, stack
# protection, and a read-only relocation table bound at load time. Optimised builds only, since
# _FORTIFY_SOURCE needs the optimiser, and not beside the sanitizers, which bring checks of their own.
if(ZORV_SANITIZE STREQUAL "" AND NOT ZORV_BUILD_FUZZ)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo>:-D_FORTIFY_SOURCE=2> -fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
