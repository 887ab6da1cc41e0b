# The installed layout: the program in its own folder with the runtime beside
# it (the shell looks for runtime/vizo-code next to its executable), a command
# on PATH, the desktop entry and the icons.
#
#   <prefix>/lib/tolvo-code-desktop/tolvo-code-desktop
#   <prefix>/lib/tolvo-code-desktop/tolvo-runtime-supervisor   holds the runtime's processes
#   <prefix>/lib/tolvo-code-desktop/runtime/vizo-code/   from TOLVO_BUNDLED_RUNTIME
#   <prefix>/bin/tolvo-code-desktop -> ../lib/tolvo-code-desktop/tolvo-code-desktop
#   <prefix>/share/applications/com.tolvo.code.desktop
#   <prefix>/share/icons/hicolor/<size>/apps/com.tolvo.code.png
if(WIN32)
  return()
endif()
include(GNUInstallDirs)

set(TOLVO_BUNDLED_RUNTIME "" CACHE PATH
    "A runtime root (node/node, lib/cli-entry.js) to install as runtime/vizo-code beside the program")
set(tolvo_app_dir "${CMAKE_INSTALL_LIBDIR}/tolvo-code-desktop")

install(TARGETS tolvo-code-desktop tolvo-runtime-supervisor RUNTIME DESTINATION "${tolvo_app_dir}")
install(DIRECTORY DESTINATION "${tolvo_app_dir}/runtime")
if(TOLVO_BUNDLED_RUNTIME)
  install(DIRECTORY "${TOLVO_BUNDLED_RUNTIME}/" DESTINATION "${tolvo_app_dir}/runtime/vizo-code"
          USE_SOURCE_PERMISSIONS)
endif()
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"../${tolvo_app_dir}/tolvo-code-desktop\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvo-code-desktop\"
       SYMBOLIC)")

install(FILES "${PROJECT_SOURCE_DIR}/packaging/com.tolvo.code.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
foreach(icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png"
                      "512x512:icon.png")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
          RENAME com.tolvo.code.png)
endforeach()
