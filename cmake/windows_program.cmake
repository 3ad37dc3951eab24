# The engine as a Windows program: no console window (it has no window of its own), an
# application manifest and a version resource, the libraries it loads beside it.
set_target_properties(ombrix-ai-engine PROPERTIES WIN32_EXECUTABLE ON)
configure_file(${CMAKE_SOURCE_DIR}/src/platform/windows/engine.rc.in
               ${CMAKE_BINARY_DIR}/generated/engine.rc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/platform/windows/engine.manifest
               ${CMAKE_BINARY_DIR}/generated/engine.manifest @ONLY)
target_sources(ombrix-ai-engine PRIVATE ${CMAKE_BINARY_DIR}/generated/engine.rc)
ombrix_copy_dlls_beside(ombrix-ai-engine)

# make windows: the download, one zip holding the program, its two DLLs and the licences
# of what it ships.
set(OMBRIX_ZIP_NAME ombrix-ai-engine-${PROJECT_VERSION}-windows-x64)
set(OMBRIX_ZIP ${CMAKE_SOURCE_DIR}/dist/${OMBRIX_ZIP_NAME}.zip)
set(stage ${CMAKE_BINARY_DIR}/package/${OMBRIX_ZIP_NAME})
add_custom_target(package-windows
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/package
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/licenses ${CMAKE_SOURCE_DIR}/dist
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ombrix-ai-engine> ${OMBRIX_CURL_DLL} ${OMBRIX_ARCHIVE_DLL} ${stage}
  COMMAND ${CMAKE_STRIP} --strip-unneeded ${stage}/ombrix-ai-engine.exe
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${OMBRIX_WINDOWS_DEPS}/licenses ${stage}/licenses
  COMMAND ${CMAKE_COMMAND} -E rm -f ${OMBRIX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar cf ${OMBRIX_ZIP} --format=zip ${OMBRIX_ZIP_NAME}
  DEPENDS ombrix-ai-engine
  COMMENT "Packing ${OMBRIX_ZIP}")
