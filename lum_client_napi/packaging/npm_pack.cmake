# npm_pack(VAR DIR NAME PACKS CACHE): `npm pack` of the package staged in DIR
# into PACKS/NAME-<version>.tgz, appended to VAR; npm's cache and logs go to
# CACHE in the build tree, not the user's home. Both npm packages' trees use
# it with the host's npm (NPM). The parameters have a prefix of their own, so
# that VAR may be any name of the caller's.
function(npm_pack _np_var _np_dir _np_name _np_packs _np_cache)
  set(_np_tarball ${_np_packs}/${_np_name}-${PROJECT_VERSION}.tgz)
  add_custom_command(OUTPUT ${_np_tarball}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_np_packs}
    COMMAND ${CMAKE_COMMAND} -E env npm_config_cache=${_np_cache} npm_config_update_notifier=false
            npm_config_fund=false npm_config_audit=false ${NPM} pack ${_np_dir} --pack-destination ${_np_packs}
            --loglevel=error
    DEPENDS ${_np_dir}/package.json
    COMMENT "npm pack ${_np_name}"
    VERBATIM)
  set(${_np_var} ${${_np_var}} ${_np_tarball} PARENT_SCOPE)
endfunction()
