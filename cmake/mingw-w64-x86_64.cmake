# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# that std::thread and std::mutex are winpthreads underneath). Programs are
# linked statically against the compiler's runtime: nothing from MinGW has to
# travel beside an .exe. Test programs and build-time generators run through
# Wine's 64-bit loader, so CTest works as it does on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVLO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVLO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVLO_MINGW}-g++-posix)
set(CMAKE_ASM_COMPILER ${TAVLO_MINGW}-gcc-posix)
set(CMAKE_RC_COMPILER ${TAVLO_MINGW}-windres)

# Libraries and packages come from the MinGW sysroot and from the folder the
# build fills with what Debian has no MinGW package of (TAVLO_WINDOWS_DEPS);
# never from the Linux system, whose headers and CMake packages would
# otherwise be picked up. Programs (pkg-config, the compilers) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVLO_MINGW})
if(DEFINED TAVLO_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TAVLO_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# MinGW's C headers declare the reentrant localtime_r and gmtime_r, which the
# portable code uses, only when asked for them (the value is the one
# winpthreads defines as well).
set(CMAKE_C_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")
set(CMAKE_CXX_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")

# The plain `wine` wrapper wants the 32-bit package; the 64-bit loader runs
# our 64-bit programs by itself.
find_program(TAVLO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TAVLO_WINE64)
  find_program(TAVLO_WINE64 NAMES wine64)
endif()
if(TAVLO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVLO_WINE64})
endif()
