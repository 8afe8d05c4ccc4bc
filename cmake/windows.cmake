# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake): the dependencies come from the
# cache prefix that scripts/windows.sh fills, everything is linked statically so that kelvane.exe imports only
# Windows' own DLLs, and the tests run their programs under Wine.
if(KELVANE_SANITIZE OR KELVANE_FUZZ)
  message(FATAL_ERROR "the sanitizer and fuzz builds are Linux builds; the Windows build has neither")
endif()

# The resource compiler (windres) for the manifest and the version resource of kelvane.exe.
enable_language(RC)

# The Linux build tree (configured and built) whose programs the Windows tests compare with.
set(KELVANE_NATIVE_BUILD "" CACHE PATH "Linux build tree that the Windows tests compare with")

set(KELVANE_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built dependencies (scripts/windows.sh builds it)")
if(NOT IS_DIRECTORY "${KELVANE_WINDOWS_DEPS}/lib/pkgconfig")
  message(FATAL_ERROR "KELVANE_WINDOWS_DEPS (${KELVANE_WINDOWS_DEPS}) holds no cross-built dependencies: "
                      "run scripts/windows.sh")
endif()

# Boost through the CMake package files of its own install, in the static variant with the static runtime.
list(APPEND CMAKE_FIND_ROOT_PATH "${KELVANE_WINDOWS_DEPS}")
set(Boost_ROOT "${KELVANE_WINDOWS_DEPS}")
set(Boost_NO_SYSTEM_PATHS ON)
set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)
set(GTest_ROOT "${KELVANE_WINDOWS_DEPS}")

# pkg-config sees only the cache prefix (never the machine's own .pc files) and gives the static link lines, with
# the libraries that each one needs in turn.
set(ENV{PKG_CONFIG_LIBDIR} "${KELVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "${KELVANE_WINDOWS_DEPS}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
set(PKG_CONFIG_ARGN --static)

# Without -static the program needs libwinpthread-1.dll and the GCC runtime DLLs beside it.
add_link_options(-static)

# The same sources give the same program wherever they are built: no source or build folder in what the compiler
# writes (__FILE__ in Boost's exceptions, debug information), and no link time in the PE header.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=kelvane -ffile-prefix-map=${PROJECT_BINARY_DIR}=build
                    -ffile-prefix-map=${KELVANE_WINDOWS_DEPS}=deps)
add_link_options(-Wl,--no-insert-timestamp)

# Every program that a test runs goes through Wine, with a prefix of its own in the build folder. GoogleTest's
# test lists are read when ctest runs, not while building, so that a build starts no Wine.
set(KELVANE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/wine_run.sh;${KELVANE_WINE_PREFIX}")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
