# The compiled-in configuration: identity, CSP, resolved grants, plug-in sections, and the
# embedded page files. Included from src/shell/CMakeLists.txt.
add_library(zorv_shell_config STATIC
  "${CMAKE_CURRENT_LIST_DIR}/config.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/assets.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/permissions.cpp")
zorv_defaults(zorv_shell_config)
target_include_directories(zorv_shell_config PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(zorv_shell_config
  PUBLIC zorv_base nlohmann_json::nlohmann_json
  PRIVATE zorv_embedded PkgConfig::BROTLI)
