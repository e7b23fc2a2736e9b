# The browser build (emcmake cmake -S . -B build-web; scripts/web.sh does it all): the parts of
# the system that have no device back end yet, compiled to WebAssembly. Bullet and
# libjpeg-turbo come from TP_WEB_DEPS (scripts/web/deps.sh builds them from Debian's source);
# nlohmann-json and stb are Debian's headers. Exceptions are on, as natively.
set(TP_WEB_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH "Libraries built for the web by scripts/web/deps.sh")
set(TP_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
string(APPEND CMAKE_C_FLAGS " -fexceptions")
string(APPEND CMAKE_CXX_FLAGS " -fexceptions")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -fexceptions -sALLOW_MEMORY_GROWTH=1")
find_program(TP_NODE NAMES node nodejs REQUIRED)

# Only the web libraries on pkg-config's path: the host's .pc files describe native ones.
set(ENV{PKG_CONFIG_LIBDIR} "${TP_WEB_DEPS}/bullet/lib/pkgconfig:${TP_WEB_DEPS}/libjpeg-turbo/lib/pkgconfig")
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# The toolchain looks for libraries only inside emscripten's sysroot; these are outside it.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)

# Debian's header-only libraries through links of their own folders, so that the host's
# /usr/include (glibc's headers) never reaches the wasm compiler.
set(TP_WEB_HEADERS ${CMAKE_BINARY_DIR}/web-include)
file(MAKE_DIRECTORY ${TP_WEB_HEADERS})
foreach(dir nlohmann stb)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/web/deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${TP_WEB_HEADERS}/${dir} SYMBOLIC)
endforeach()

add_library(tp_common STATIC common/cores.cpp common/math.cpp common/text.cpp common/touch.cpp web/sched_affinity.c)
target_include_directories(tp_common PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tp_common PRIVATE ${TP_WARNINGS})

# The decoder itself: natively it comes inside Debian's libstb.so.
add_library(tp_web_stb_vorbis STATIC web/stb_vorbis.c)
target_include_directories(tp_web_stb_vorbis PUBLIC ${TP_WEB_HEADERS}/stb)

# The image decoder, for the checks that read back a JPEG.
add_library(tp_web_stb_image STATIC web/stb_image.c)
target_include_directories(tp_web_stb_image PUBLIC ${TP_WEB_HEADERS}/stb)

# Audio without a device yet: the mixer, clip loading, the null output and the recorder.
add_library(tp_platform_audio STATIC
  platform/audio/audio_output.cpp platform/audio/clip_loader.cpp platform/audio/mixer.cpp)
target_include_directories(tp_platform_audio PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tp_platform_audio PUBLIC tp_common PRIVATE tp_platform_files tp_web_stb_vorbis Threads::Threads)
target_compile_options(tp_platform_audio PRIVATE ${TP_WARNINGS})

add_subdirectory(platform/io)
set(TP_BANNER_EVENTS timer)  # no threads in this build
add_subdirectory(platform)

add_library(tp_platform_assets STATIC platform/assets/scene_file.cpp platform/assets/json_reader.cpp
  platform/audio/velocity_layers.cpp)
target_include_directories(tp_platform_assets PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${TP_WEB_HEADERS})
target_link_libraries(tp_platform_assets PUBLIC tp_platform)
target_compile_options(tp_platform_assets PRIVATE ${TP_WARNINGS})

foreach(dir keyboard camera navigation adverts movement capture midi)
  add_subdirectory(${dir})
endforeach()

# The key layout and the keyboard built in code, for the benchmark; not the scene generator
# (the committed scene files come from the native one).
add_library(tp_keyboard_layout STATIC tools/keyboard_layout/keyboard_layout.cpp)
target_link_libraries(tp_keyboard_layout PUBLIC tp_common)
target_compile_options(tp_keyboard_layout PRIVATE ${TP_WARNINGS})
add_library(tp_keyboard_scene STATIC tools/keyboard_layout/keyboard_scene.cpp)
target_link_libraries(tp_keyboard_scene PUBLIC tp_keyboard_layout tp_keyboard tp_platform)
target_compile_options(tp_keyboard_scene PRIVATE ${TP_WARNINGS})

add_library(tp_components STATIC app/components.cpp)
target_include_directories(tp_components PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tp_components PUBLIC tp_keyboard tp_camera tp_navigation tp_adverts tp_movement tp_capture tp_midi)
target_compile_options(tp_components PRIVATE ${TP_WARNINGS})

# The app itself, in the page: the renderer on a WebGL2 canvas, the browser's touch/mouse
# input and Web Audio in place of SDL's; app/web/web_main.cpp drives the frames.
add_library(tp_web_stb_render STATIC web/stb_render.c)
target_include_directories(tp_web_stb_render PUBLIC ${TP_WEB_HEADERS}/stb)

add_library(tp_platform_render STATIC
  platform/render/camera.cpp platform/render/equirect_remap.cpp platform/render/font_file_check.cpp platform/render/gl_api.cpp platform/render/image.cpp
  platform/render/mesh.cpp platform/render/overlay.cpp platform/render/render_target.cpp
  platform/render/renderer.cpp platform/render/screen_bounds.cpp platform/render/shaders.cpp
  platform/render/gl_context_offscreen.cpp platform/render/web/web_gl_context.cpp)
target_include_directories(tp_platform_render PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${TP_WEB_HEADERS}/stb)
target_link_libraries(tp_platform_render PUBLIC tp_common PRIVATE tp_platform_files tp_web_stb_render)
target_compile_options(tp_platform_render PRIVATE ${TP_WARNINGS})

add_library(tp_platform_web STATIC
  platform/input/web/web_input.cpp platform/audio/web/web_audio_output.cpp)
target_link_libraries(tp_platform_web PUBLIC tp_platform tp_platform_audio)
target_compile_options(tp_platform_web PRIVATE ${TP_WARNINGS})

add_executable(touchpiano app/web/web_main.cpp app/session.cpp app/startup.cpp app/frame_loop.cpp app/outputs.cpp
  app/stop_signals.cpp app/demo.cpp app/options.cpp app/scene_drawing.cpp
  app/scene_graphics.cpp app/ui_drawing.cpp app/walk_controls.cpp app/debug_console.cpp app/framing.cpp
  app/piano_sound.cpp app/midi_setup.cpp platform/midi/byte_stream_source.cpp platform/midi/midi_port_choice.cpp
  platform/midi/midi_port_tracker.cpp platform/midi/web/web_midi_source.cpp app/midi_files.cpp app/web/web_midi_page.cpp)
target_include_directories(touchpiano PRIVATE ${TP_WEB_HEADERS})
target_link_libraries(touchpiano PRIVATE tp_components tp_platform_assets tp_platform_web
  tp_platform_render tp_platform tp_web_stb_render)
target_compile_options(touchpiano PRIVATE ${TP_WARNINGS})
# The font, cut to the characters the overlay bakes (U+0020..U+00FF; it draws every other
# one as "?"), without hinting or layout tables, which stb_truetype does not read: 0.76 MB
# becomes a few dozen kB of the first download. The native build keeps the whole file.
find_program(TP_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(TP_WEB_FONT ${CMAKE_BINARY_DIR}/web-font/DejaVuSans.ttf)
add_custom_command(OUTPUT ${TP_WEB_FONT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/web-font
  COMMAND ${TP_PYTHON} -m fontTools.subset ${CMAKE_SOURCE_DIR}/assets/fonts/DejaVuSans.ttf
    --unicodes=U+0020-00FF --layout-features= --no-hinting --notdef-outline --output-file=${TP_WEB_FONT}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/fonts/DejaVuSans.ttf
  COMMENT "Font subset for the web package")
add_custom_target(touchpiano_font DEPENDS ${TP_WEB_FONT})
# The heap at start: 35 MiB is what a session with all 88 recordings decoded and a panorama
# taken grows to (bench/web/page_start.mjs --memory); it grows beyond that if it must.
set(TP_WEB_INITIAL_MEMORY 41943040)
add_dependencies(touchpiano touchpiano_font)
target_link_options(touchpiano PRIVATE -sMAX_WEBGL_VERSION=2 -sMIN_WEBGL_VERSION=2
  -sINITIAL_MEMORY=${TP_WEB_INITIAL_MEMORY}
  "SHELL:--preload-file ${CMAKE_SOURCE_DIR}/scenes@/res/scenes"
  "SHELL:--exclude-file ${CMAKE_SOURCE_DIR}/assets/fonts/DejaVuSans.ttf"
  "SHELL:--exclude-file ${CMAKE_SOURCE_DIR}/assets/recordings/layers"
  "SHELL:--preload-file ${CMAKE_SOURCE_DIR}/assets@/res/assets"
  "SHELL:--preload-file ${TP_WEB_FONT}@/res/assets/fonts/DejaVuSans.ttf")
file(GLOB_RECURSE TP_WEB_PRELOADED CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scenes/* ${CMAKE_SOURCE_DIR}/assets/*)
set_property(TARGET touchpiano APPEND PROPERTY LINK_DEPENDS ${TP_WEB_PRELOADED} ${TP_WEB_FONT})
# build-web/touchpiano.{js,wasm,data} beside the page that loads them.
set_target_properties(touchpiano PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Copied whenever they change, also when the program does not relink.
set(TP_WEB_PAGE_FILES)
foreach(page index.html touchpiano_page.js audio_worklet.js manifest.webmanifest icon-192.png icon-512.png)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${page}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/app/web/${page} ${CMAKE_BINARY_DIR}/${page}
    DEPENDS ${CMAKE_SOURCE_DIR}/app/web/${page})
  list(APPEND TP_WEB_PAGE_FILES ${CMAKE_BINARY_DIR}/${page})
endforeach()
add_custom_target(touchpiano_page ALL DEPENDS ${TP_WEB_PAGE_FILES})
add_dependencies(touchpiano touchpiano_page)
# The piano's velocity layers, kept out of touchpiano.data: the page fetches them in one file
# after its first frame (app/piano_sound.cpp).
file(GLOB TP_WEB_LAYER_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/recordings/layers/*)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/piano_layers.data
  COMMAND ${TP_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/web/package.py layers ${CMAKE_SOURCE_DIR}/assets/recordings/layers
    ${CMAKE_BINARY_DIR}/piano_layers.data
  DEPENDS ${TP_WEB_LAYER_FILES} ${CMAKE_SOURCE_DIR}/scripts/web/package.py)
add_custom_target(touchpiano_layers ALL DEPENDS ${CMAKE_BINARY_DIR}/piano_layers.data)
# The service worker lists the files it finds at the top of build-web/ (the page's types) and
# is named after their contents, so it runs after everything that writes them; a target that
# adds a file there joins the add_dependencies line. It rewrites the worker only on a change.
add_custom_target(touchpiano_offline ALL
  COMMAND ${TP_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/web/package.py offline ${CMAKE_BINARY_DIR}
    ${CMAKE_SOURCE_DIR}/app/web/service_worker.js
  BYPRODUCTS ${CMAKE_BINARY_DIR}/service_worker.js)
add_dependencies(touchpiano_offline touchpiano touchpiano_page touchpiano_layers)

# The mixer again, alone, for the page's AudioWorklet (app/web/audio_worklet.js): a standalone
# module without emscripten's JavaScript, build-web/touchpiano_mixer.wasm.
add_executable(touchpiano_mixer platform/audio/web/worklet_mixer.cpp platform/audio/mixer.cpp)
target_include_directories(touchpiano_mixer PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(touchpiano_mixer PRIVATE ${TP_WARNINGS} -fno-exceptions)
target_link_options(touchpiano_mixer PRIVATE -fno-exceptions --no-entry -sSTANDALONE_WASM
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=1048576 -sTOTAL_STACK=65536 -sFILESYSTEM=0)
set_target_properties(touchpiano_mixer PROPERTIES SUFFIX ".wasm" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(touchpiano touchpiano_mixer)

# The same comparison programs built natively, for the tests and the benchmark.
set(TP_WEB_NATIVE_DIR ${CMAKE_BINARY_DIR}/native)
add_custom_target(tp_web_native_twin ALL
  COMMAND bash ${CMAKE_SOURCE_DIR}/web/native_twin.sh ${CMAKE_SOURCE_DIR} ${TP_WEB_NATIVE_DIR}
  COMMENT "Native twin of the web comparison programs (${TP_WEB_NATIVE_DIR})" USES_TERMINAL)

enable_testing()
add_subdirectory(tests/web)
add_subdirectory(bench/web)

# The page in Debian's chromium, headless, as a touch phone in both orientations, driven by
# playwright-core (scripts/web/deps.sh installs both; the test serves build-web itself).
find_program(TP_CHROMIUM chromium)
if(NOT TP_CHROMIUM)
  message(WARNING "chromium not found: the browser tests will fail (run scripts/web/deps.sh)")
endif()
foreach(orientation portrait landscape)
  add_test(NAME web_page_in_chromium_${orientation}
    COMMAND ${TP_NODE} ${CMAKE_SOURCE_DIR}/app/web/browser_smoke.mjs ${CMAKE_BINARY_DIR} ${orientation})
  # About thirty visits of the page (the MIDI test: ten): two to three minutes on two busy cores.
  set_tests_properties(web_page_in_chromium_${orientation} PROPERTIES
    ENVIRONMENT "TP_NODE_MODULES=${TP_WEB_DEPS}/node" LABELS browser TIMEOUT 420)
endforeach()

# MIDI on the page with a stand-in Web MIDI port: a note moves and sounds its key, ports come
# and go, a dropped .mid plays, "Save MIDI" downloads what was played; without Web MIDI, one notice.
foreach(orientation portrait landscape)
  add_test(NAME web_midi_in_chromium_${orientation}
    COMMAND ${TP_NODE} ${CMAKE_SOURCE_DIR}/app/web/browser_midi.mjs ${CMAKE_BINARY_DIR} ${orientation})
  set_tests_properties(web_midi_in_chromium_${orientation} PROPERTIES
    ENVIRONMENT "TP_NODE_MODULES=${TP_WEB_DEPS}/node" LABELS browser TIMEOUT 420)
endforeach()

# The page served as --serve serves it (packed with .br/.gz copies): first-visit bytes, the
# progress on a start tap during a slow download, manifest and service worker, an offline
# reload that starts and sounds, and a new build taking over at the next visit.
add_test(NAME web_page_as_app_in_chromium
  COMMAND ${TP_NODE} ${CMAKE_SOURCE_DIR}/app/web/browser_app.mjs ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/test-app)
set_tests_properties(web_page_as_app_in_chromium PROPERTIES
  ENVIRONMENT "TP_NODE_MODULES=${TP_WEB_DEPS}/node" LABELS browser TIMEOUT 180)
# The worklet's reading of the shared command ring, with the mixer module, under node.
add_test(NAME web_worklet_ring
  COMMAND ${TP_NODE} ${CMAKE_SOURCE_DIR}/app/web/worklet_ring_check.mjs ${CMAKE_BINARY_DIR})
# The web package's font subset holds every glyph the app can draw.
add_test(NAME web_font_subset
  COMMAND ${TP_PYTHON} ${CMAKE_SOURCE_DIR}/tests/web/font_subset_check.py
    ${CMAKE_SOURCE_DIR}/assets/fonts/DejaVuSans.ttf ${TP_WEB_FONT} ${CMAKE_SOURCE_DIR})
# The packing and the server on a small fake build: the worker's list, the .br/.gz copies,
# the encodings sent, and errors that leave an earlier folder as it was.
add_test(NAME web_package_and_serve
  COMMAND ${TP_PYTHON} ${CMAKE_SOURCE_DIR}/tests/web/package_check.py ${CMAKE_SOURCE_DIR}/scripts/web
    ${CMAKE_SOURCE_DIR}/app/web/service_worker.js)
