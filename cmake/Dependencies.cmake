# Libraries from Debian's packages. The Windows build takes zlib from libz-mingw-w64-dev and the
# header-only JSON library from the host's include folder (copied, so no other host header leaks
# into the cross build).
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

set(kcm_json_include ${PROJECT_BINARY_DIR}/deps/include)
if(NOT EXISTS ${kcm_json_include}/nlohmann/json.hpp)
  file(COPY /usr/include/nlohmann DESTINATION ${kcm_json_include})
endif()
add_library(kcm_json INTERFACE)
target_include_directories(kcm_json SYSTEM INTERFACE ${kcm_json_include})

if(NOT WIN32)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
endif()

if(KCM_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
