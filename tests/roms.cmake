# ROMs built from converted pictures (examples/rom/) and run in emulator
# cores; included from tests/CMakeLists.txt.

# Debian installs the libretro cores here (packages libretro-*).
set(LIBRETRO_CORE_DIR "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libretro" CACHE PATH
    "Folder of the libretro cores that the ROM tests run")

# The runner holds the core in a child process. It is built without the
# sanitizers: they would instrument the frontend but not the core, and LSan
# would count the core's own leaks.
add_executable(libretro_runner support/libretro_runner.cpp support/libretro_frontend.cpp)
set_property(TARGET libretro_runner PROPERTY COMPILE_OPTIONS -Wall -Wextra)
set_property(TARGET libretro_runner PROPERTY LINK_OPTIONS "")
target_link_libraries(libretro_runner PRIVATE ${CMAKE_DL_LIBS})

add_library(libretro_frontend STATIC support/libretro_frontend.cpp support/libretro_capture.cpp
    support/rom_screen.cpp)
target_link_libraries(libretro_frontend PUBLIC test_support ${CMAKE_DL_LIBS})
target_compile_definitions(libretro_frontend PRIVATE
    LIBRETRO_RUNNER="$<TARGET_FILE:libretro_runner>")
target_compile_definitions(libretro_frontend PUBLIC LIBRETRO_CORE_DIR="${LIBRETRO_CORE_DIR}")
add_dependencies(libretro_frontend libretro_runner)

# A test that runs ROMs: a test file linked with the frontend.
function(tilvert_rom_test name)
    tilvert_test(${name})
    target_link_libraries(${name} PRIVATE libretro_frontend)
endfunction()

tilvert_rom_test(test_roms)
tilvert_rom_test(test_roms_sprites)
