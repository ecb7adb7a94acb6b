# The addon's npm packages, staged in the build tree as npm installs them and
# packed with the host's npm:
#   <tree>/lum_client_napi/node_modules/lum_client_napi            JavaScript entries, types
#   <tree>/lum_client_napi/node_modules/lum_client_napi-<target>   this tree's binary
#   <tree>/lum_client_napi/packs/*.tgz                             npm pack of them
# The win64 tree makes lum_client_napi-win32-x64, the win32 tree
# lum_client_napi-win32-ia32. Both stage the main package beside theirs, so
# that each tree's tests load the binary through index.js as a user does; the
# win64 tree alone packs it. The version is the project's.
find_program(LUM_NAPI_HOST_NODE node)
find_program(LUM_NAPI_HOST_NPM npm)
if(NOT LUM_NAPI_HOST_NODE OR NOT LUM_NAPI_HOST_NPM)
  message(STATUS "lum_client_napi: no node or npm on this host (scripts/dev setup); packages not staged")
  return()
endif()

if(QUARN_WIN64)
  set(LUM_NAPI_TARGET win32-x64)
else()
  set(LUM_NAPI_TARGET win32-ia32)
endif()
set(LUM_NAPI_MODULES ${CMAKE_BINARY_DIR}/lum_client_napi/node_modules)
set(LUM_NAPI_PACKS ${CMAKE_BINARY_DIR}/lum_client_napi/packs)
set(stage ${CMAKE_CURRENT_SOURCE_DIR}/packaging/stage.js)
set(main_dir ${LUM_NAPI_MODULES}/lum_client_napi)
set(platform_name lum_client_napi-${LUM_NAPI_TARGET})
set(platform_dir ${LUM_NAPI_MODULES}/${platform_name})
set(main_sources)
foreach(file package.json index.js index.mjs index.d.ts index.d.mts README.md)
  list(APPEND main_sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
endforeach()

add_custom_command(OUTPUT ${main_dir}/package.json
  COMMAND ${LUM_NAPI_HOST_NODE} ${stage} main ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION} ${main_dir}
  DEPENDS ${stage} ${main_sources}
  COMMENT "Staging the npm package lum_client_napi"
  VERBATIM)
add_custom_command(OUTPUT ${platform_dir}/package.json ${platform_dir}/lum_client_napi.node
  COMMAND ${LUM_NAPI_HOST_NODE} ${stage} platform ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION}
          ${LUM_NAPI_TARGET} $<TARGET_FILE:lum_client_napi> ${platform_dir}
  DEPENDS ${stage} ${CMAKE_CURRENT_SOURCE_DIR}/package.json
          ${CMAKE_CURRENT_SOURCE_DIR}/packaging/platform-README.md lum_client_napi
  COMMENT "Staging the npm package ${platform_name}"
  VERBATIM)

include(${CMAKE_CURRENT_SOURCE_DIR}/packaging/npm_pack.cmake)
set(NPM ${LUM_NAPI_HOST_NPM})
set(packs)
set(npm_cache ${CMAKE_BINARY_DIR}/lum_client_napi/npm-cache)
if(QUARN_WIN64)
  npm_pack(packs ${main_dir} lum_client_napi ${LUM_NAPI_PACKS} ${npm_cache})
endif()
npm_pack(packs ${platform_dir} ${platform_name} ${LUM_NAPI_PACKS} ${npm_cache})
add_custom_target(lum_client_napi_packages ALL DEPENDS ${main_dir}/package.json ${packs})
set(LUM_NAPI_STAGED ON)
