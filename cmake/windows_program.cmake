# The engine as a Windows program: no console window (it has no window of its own), an
# application manifest and a version resource, the libraries it loads beside it.
set_target_properties(ombrix-ai-engine PROPERTIES WIN32_EXECUTABLE ON)
configure_file(${CMAKE_SOURCE_DIR}/src/platform/windows/engine.rc.in
               ${CMAKE_BINARY_DIR}/generated/engine.rc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/platform/windows/engine.manifest
               ${CMAKE_BINARY_DIR}/generated/engine.manifest @ONLY)
target_sources(ombrix-ai-engine PRIVATE ${CMAKE_BINARY_DIR}/generated/engine.rc)

# The icon is kept as a drawing (engine.svg) and rendered here at every size Windows asks
# for; the 256 px one is stored as PNG, as Windows expects of that size.
find_program(OMBRIX_RSVG rsvg-convert REQUIRED)
find_program(OMBRIX_ICOTOOL icotool REQUIRED)
set(icon_svg ${CMAKE_SOURCE_DIR}/src/platform/windows/engine.svg)
set(OMBRIX_ICON ${CMAKE_BINARY_DIR}/generated/engine.ico)
set(icon_pngs "")
set(icon_commands "")
foreach(size 16 20 24 32 40 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/generated/icon/${size}.png)
  list(APPEND icon_commands COMMAND ${OMBRIX_RSVG} -w ${size} -h ${size} -o ${png} ${icon_svg})
  if(size EQUAL 256)
    list(APPEND icon_pngs -r ${png})
  else()
    list(APPEND icon_pngs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${OMBRIX_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/icon
  ${icon_commands}
  COMMAND ${OMBRIX_ICOTOOL} -c -o ${OMBRIX_ICON} ${icon_pngs}
  DEPENDS ${icon_svg}
  COMMENT "Rendering the program's icon")
add_custom_target(engine-icon DEPENDS ${OMBRIX_ICON})
add_dependencies(ombrix-ai-engine engine-icon)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/engine.rc PROPERTIES OBJECT_DEPENDS ${OMBRIX_ICON})
ombrix_copy_dlls_beside(ombrix-ai-engine)

# make windows: the download, one zip holding the program, its two DLLs, LEEME.txt and the
# licences of what it ships; then the setup program made by NSIS from the same files.
# Both are signed when a certificate is given (scripts/windows-sign.sh). Their name,
# OMBRIX_ZIP_NAME, is set in CMakeLists.txt.
set(OMBRIX_ZIP ${CMAKE_SOURCE_DIR}/dist/${OMBRIX_ZIP_NAME}.zip)
set(stage ${CMAKE_BINARY_DIR}/package/${OMBRIX_ZIP_NAME})
set(OMBRIX_SETUP ${CMAKE_SOURCE_DIR}/dist/${OMBRIX_ZIP_NAME}-setup.exe)
find_program(OMBRIX_MAKENSIS makensis REQUIRED)
# The licences of what the download carries: the two DLLs and what is linked into the
# program. The prefix holds others for the tests alone (cpp-httplib).
set(shipped_licences)
foreach(licence curl libarchive zlib nlohmann-json mingw-w64 gcc-runtime)
  list(APPEND shipped_licences ${OMBRIX_WINDOWS_DEPS}/licenses/${licence}.txt)
endforeach()
add_custom_target(package-windows
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/package
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/licenses ${CMAKE_SOURCE_DIR}/dist
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ombrix-ai-engine> ${OMBRIX_CURL_DLL} ${OMBRIX_ARCHIVE_DLL} ${stage}
  COMMAND ${CMAKE_STRIP} --strip-unneeded ${stage}/ombrix-ai-engine.exe
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows-sign.sh ${stage}/ombrix-ai-engine.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/LEEME.txt ${stage}
  COMMAND ${CMAKE_COMMAND} -E copy ${shipped_licences} ${stage}/licenses
  COMMAND ${CMAKE_COMMAND} -E rm -f ${OMBRIX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar cf ${OMBRIX_ZIP} --format=zip ${OMBRIX_ZIP_NAME}
  COMMAND ${OMBRIX_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage} -DICON=${OMBRIX_ICON}
          -DOUTFILE=${OMBRIX_SETUP} -DSIGN=${CMAKE_SOURCE_DIR}/scripts/windows-sign.sh
          ${CMAKE_SOURCE_DIR}/packaging/windows/setup.nsi
  DEPENDS ombrix-ai-engine ${CMAKE_SOURCE_DIR}/packaging/windows/setup.nsi
          ${CMAKE_SOURCE_DIR}/packaging/windows/LEEME.txt
  COMMENT "Packing ${OMBRIX_ZIP} and ${OMBRIX_SETUP}")
