# Installs the provisioned resource folder, run by `cmake --install` and by CPack.
# Whatever provisioning puts into the folder is installed, so a file added there later
# needs no rule here; APKDESK_RESOURCES_SKIP names the few that must stay behind.
#   APKDESK_RESOURCES_SOURCE       the build tree's provisioned folder
#   APKDESK_RESOURCES_DESTINATION  its place below the installation prefix
#   APKDESK_RESOURCES_SKIP         file and folder names (relative to the folder) not to install

# Install scripts run without the project's policies.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

if(NOT IS_DIRECTORY "${APKDESK_RESOURCES_SOURCE}")
    message(FATAL_ERROR "No provisioned resource folder at ${APKDESK_RESOURCES_SOURCE}: build first")
endif()

set(dest "${CMAKE_INSTALL_PREFIX}/${APKDESK_RESOURCES_DESTINATION}")
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${APKDESK_RESOURCES_SOURCE}"
     "${APKDESK_RESOURCES_SOURCE}/*")
list(SORT entries)

# The first folder of an absolute path: /usr for /usr/share/...
function(top_folder path out)
    string(REGEX MATCH "^/[^/]*" top "${path}")
    set(${out} "${top}" PARENT_SCOPE)
endfunction()

foreach(entry IN LISTS entries)
    # A folder named in the list stays behind with all it holds.
    string(REGEX MATCH "^[^/]+" first "${entry}")
    if(entry IN_LIST APKDESK_RESOURCES_SKIP OR first IN_LIST APKDESK_RESOURCES_SKIP)
        continue()
    endif()
    set(src "${APKDESK_RESOURCES_SOURCE}/${entry}")
    get_filename_component(subdir "${entry}" DIRECTORY)
    set(dir "${dest}")
    if(subdir)
        string(APPEND dir "/${subdir}")
    endif()

    if(IS_SYMLINK "${src}")
        # Links lead to the system's tools. Debian wants a link within one top-level
        # folder to be relative (/usr/share/... -> ../../../bin/aapt); any other stays
        # absolute, so that a prefix such as /opt/apkdesk still reaches /usr/bin.
        file(READ_SYMLINK "${src}" target)
        if(NOT IS_ABSOLUTE "${target}")
            message(FATAL_ERROR "${src} is a relative link (${target}); provisioning makes absolute ones")
        endif()
        string(FIND "${target}" "${APKDESK_RESOURCES_SOURCE}/" inside)
        if(inside EQUAL 0)
            message(FATAL_ERROR "${src} leads into the build tree (${target})")
        endif()
        top_folder("${target}" target_top)
        top_folder("${dir}" dir_top)
        if(target_top STREQUAL dir_top)
            file(RELATIVE_PATH target "${dir}" "${target}")
        endif()
        get_filename_component(name "${entry}" NAME)
        set(staged "$ENV{DESTDIR}${dir}/${name}")
        message(STATUS "Installing: ${staged} -> ${target}")
        file(MAKE_DIRECTORY "$ENV{DESTDIR}${dir}")
        file(REMOVE "${staged}")
        file(CREATE_LINK "${target}" "${staged}" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}")
    else()
        # Scripts keep their execute bit, data files their plain read permissions.
        file(INSTALL "${src}" DESTINATION "${dir}" USE_SOURCE_PERMISSIONS)
    endif()
endforeach()

cmake_policy(POP)
