# Run by CPack on its staging tree before the package is made: compresses every man page as
# Debian does (gzip -9n, so that the package does not change with the time of the build).
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER staged_files INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS staged_files)
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
        message(FATAL_ERROR "gzip ${page}: ${gzip_status}")
    endif()
endforeach()
