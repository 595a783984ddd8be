# The setup's payload: after KXSetup is linked, kx_setup_pack appends the carried files and
# the carried game's string resources to it. What is carried is configurable; programs
# that are not (yet) targets of this build are left out, so the setup packs whatever exists.
# The programs travel stripped: their debug information stays in the build, beside the
# stripped copies in KX_CARRIED_DIR (<name>.debug, found through the copy's debug link).
set(KX_CARRIED_DIR ${PROJECT_BINARY_DIR}/carried)
set(KX_SETUP_CARRIED_TARGETS KXLauncher KXUpdate KXUninstall VTWebviewWindow
  CACHE STRING "Targets whose files the setup carries into the launcher folder")
set(KX_SETUP_CARRIED_TREES "dest=${PROJECT_SOURCE_DIR}/dest"
  CACHE STRING "Folders the setup carries whole, as <install folder>=<source folder>")
set(KX_SETUP_CARRIED_FILES ""
  CACHE STRING "Further files the setup carries, as <install path>=<source file>")
set(KX_SETUP_GAMEINFO_INI "" CACHE FILEPATH
  "The launcher's enciphered GameInfo.ini, carried as it is (empty: made from the carried programs and files)")
set(KX_LAUNCHER_VERSION "1.0.0" CACHE STRING "Launcher version the generated GameInfo.ini carries")
set(KX_SETUP_APPKEY "1000000000001" CACHE STRING "Application key of the carried game")
set(KX_SETUP_GAME_NAME "Kestrune" CACHE STRING "Name of the carried game")
set(KX_SETUP_GAME_REG_PATH "SOFTWARE\\olvarisgame\\kestrune" CACHE STRING "Registry key of the carried game")
set(KX_SETUP_PACKAGE_SIZE "@carried-size" CACHE STRING "Bytes the installation needs (@carried-size: the carried files and the copies they make of themselves)")
set(KX_SETUP_CPS_ID "" CACHE STRING "Campaign id of the package")

add_executable(kx_setup_pack
  ${PROJECT_SOURCE_DIR}/src/Setup/tools/kx_setup_pack.cpp
  ${PROJECT_SOURCE_DIR}/src/Setup/KXSetupPayload.cpp
  ${PROJECT_SOURCE_DIR}/src/Setup/KXSetupPayloadWriter.cpp)
target_include_directories(kx_setup_pack PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kx_setup_pack PRIVATE ZLIB::ZLIB)

add_executable(kx_launcher_gameinfo ${PROJECT_SOURCE_DIR}/src/Setup/tools/kx_launcher_gameinfo.cpp)
target_include_directories(kx_launcher_gameinfo PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kx_launcher_gameinfo PRIVATE kx_mo)

# The file name a program or module target builds (an output path may not ask the target).
function(kx_program_file_name target out)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(${out} ${name}${CMAKE_EXECUTABLE_SUFFIX} PARENT_SCOPE)
    return()
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(prefix STREQUAL "prefix-NOTFOUND")
    set(prefix ${CMAKE_SHARED_MODULE_PREFIX})
  endif()
  set(${out} ${prefix}${name}${CMAKE_SHARED_MODULE_SUFFIX} PARENT_SCOPE)
endfunction()

# A stripped copy of a built program at copy, and its debug information at copy.debug.
# Executables lose every symbol; a module keeps those its loader needs.
function(kx_strip_command target copy)
  get_target_property(type ${target} TYPE)
  set(mode --strip-all)
  if(type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
    set(mode --strip-unneeded)
  endif()
  add_custom_command(OUTPUT ${copy} ${copy}.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_CARRIED_DIR}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${copy}.debug
    COMMAND ${CMAKE_OBJCOPY} ${mode} --add-gnu-debuglink=${copy}.debug $<TARGET_FILE:${target}> ${copy}
    DEPENDS ${target}
    COMMENT "Stripping ${target} for the setup"
    VERBATIM)
endfunction()

# Runs once every target of the project is known.
function(kx_setup_package_deferred)
  if(NOT TARGET KXSetup)
    return()
  endif()
  set(manifest "# generated: what KXSetup carries\n")
  set(depends)
  set(carried)
  set(stripped)
  foreach(t IN LISTS KX_SETUP_CARRIED_TARGETS)
    if(TARGET ${t})
      kx_program_file_name(${t} name)
      set(copy ${KX_CARRIED_DIR}/${name})
      kx_strip_command(${t} ${copy})
      string(APPEND manifest "file\t${name}\t${copy}\n")
      list(APPEND depends ${copy})
      list(APPEND stripped ${copy} ${copy}.debug)
      list(APPEND carried ${t})
    endif()
  endforeach()
  add_custom_target(kx_carried_programs DEPENDS ${stripped})
  add_dependencies(KXSetup kx_carried_programs)
  # The launcher copies itself beside itself at its first start (its .bin), so that lands too.
  if(KXLauncher IN_LIST carried)
    string(APPEND manifest "copy\tKXLauncher.bin\tKXLauncher\n")
  endif()
  # The launcher's own files: what its update check compares and the uninstaller deletes.
  set(listed)
  foreach(t IN LISTS carried)
    kx_program_file_name(${t} name)
    list(APPEND listed "${name}=${KX_CARRIED_DIR}/${name}")
  endforeach()
  foreach(item IN LISTS KX_SETUP_CARRIED_FILES)
    string(REPLACE "=" ";" pair "${item}")
    list(GET pair 0 rel)
    list(GET pair 1 src)
    string(APPEND manifest "file\t${rel}\t${src}\n")
    list(APPEND depends ${src})
    list(APPEND listed "${rel}=${src}")
  endforeach()
  # The program's icon in the sizes desktops use, which its desktop and menu entries name;
  # beside the programs in the build tree as in the launcher folder.
  file(GLOB program_icons CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/resources/KXLauncher/icons/*.png)
  foreach(icon IN LISTS program_icons)
    get_filename_component(icon_name ${icon} NAME)
    configure_file(${icon} ${PROJECT_BINARY_DIR}/icons/${icon_name} COPYONLY)
    string(APPEND manifest "file\ticons/${icon_name}\t${PROJECT_BINARY_DIR}/icons/${icon_name}\n")
    list(APPEND depends ${PROJECT_BINARY_DIR}/icons/${icon_name})
    list(APPEND listed "icons\\${icon_name}=${PROJECT_BINARY_DIR}/icons/${icon_name}")
  endforeach()
  set(gameinfo "${KX_SETUP_GAMEINFO_INI}")
  if(NOT gameinfo)
    set(gameinfo ${PROJECT_BINARY_DIR}/launcher/GameInfo.ini)
    add_custom_command(OUTPUT ${gameinfo}
      COMMAND kx_launcher_gameinfo ${gameinfo} ${KX_LAUNCHER_VERSION} ${listed}
      DEPENDS kx_launcher_gameinfo kx_carried_programs ${depends}
      COMMENT "Writing the launcher's GameInfo.ini"
      VERBATIM)
    add_custom_target(kx_launcher_gameinfo_ini DEPENDS ${gameinfo})
    add_dependencies(KXSetup kx_launcher_gameinfo_ini)
  endif()
  string(APPEND manifest "file\tGameInfo.ini\t${gameinfo}\n")
  list(APPEND depends ${gameinfo})
  foreach(item IN LISTS KX_SETUP_CARRIED_TREES)
    string(REPLACE "=" ";" pair "${item}")
    list(GET pair 0 rel)
    list(GET pair 1 src)
    string(APPEND manifest "tree\t${rel}\t${src}\n")
    file(GLOB_RECURSE tree_files CONFIGURE_DEPENDS ${src}/*)
    list(APPEND depends ${tree_files})
  endforeach()
  string(APPEND manifest "string\t184\tappkey\t${KX_SETUP_APPKEY}\n")
  string(APPEND manifest "string\t186\tgamename\t${KX_SETUP_GAME_NAME}\n")
  string(APPEND manifest "string\t185\tregeditpath\t${KX_SETUP_GAME_REG_PATH}\n")
  string(APPEND manifest "string\t113\tpackagesize\t${KX_SETUP_PACKAGE_SIZE}\n")
  string(APPEND manifest "string\t111\tcpsid\t${KX_SETUP_CPS_ID}\n")
  set(manifest_file ${PROJECT_BINARY_DIR}/KXSetup.manifest)
  file(GENERATE OUTPUT ${manifest_file} CONTENT "${manifest}")
  if(carried)
    add_dependencies(KXSetup ${carried})
  endif()
  add_dependencies(KXSetup kx_setup_pack)
  # A changed carried file relinks the setup, which packs it again.
  set_property(TARGET KXSetup APPEND PROPERTY LINK_DEPENDS ${depends} ${manifest_file})
  # The setup itself travels stripped as well, its debug information beside it in the build.
  add_custom_command(TARGET KXSetup POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:KXSetup> $<TARGET_FILE:KXSetup>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:KXSetup>.debug $<TARGET_FILE:KXSetup>
    COMMAND kx_setup_pack $<TARGET_FILE:KXSetup> ${manifest_file}
    COMMENT "Appending the carried files to KXSetup"
    VERBATIM)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kx_setup_package_deferred)
