# Compiled-in resources: kx_add_resources(<target> <folder>) turns a program's resource
# folder (KXSkin.xml as RCDATA 250, KXSkin_asset_map.xml as RCDATA 251, every image the
# asset map names, as "PNG" under its id, and the program icon's sizes in icons/, as "ICON"
# under the size) into a generated table linked into <target>.
set(KX_RESOURCE_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/KXGenerateResources.cmake)

function(kx_add_resources target folder)
  get_filename_component(folder ${folder} ABSOLUTE)
  get_filename_component(name ${folder} NAME)
  file(GLOB inputs CONFIGURE_DEPENDS ${folder}/* ${folder}/icons/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/kx_resources_${name}_${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DKX_RES_DIR=${folder} -DKX_RES_OUT=${out} -P ${KX_RESOURCE_GENERATOR}
    DEPENDS ${inputs} ${KX_RESOURCE_GENERATOR}
    COMMENT "Compiling in the resources of ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
