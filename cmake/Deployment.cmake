# Turns one deployment folder into what the program compiles in:
#  - the three documents as resources 166, 167, 168 (an .rc file on Windows, byte arrays
#    elsewhere, both reached through the same resource-reading call),
#  - the build-time constants as a generated header,
#  - on Windows also the program's icon and its application manifest.
# A deployment folder holds launcher_version.json, launcher_config.json, url_config.json,
# deployment.cmake (the constants), favicon.ico (the program's icon) and trusted_keys.pub: the
# minisign public keys whose signatures the launcher accepts (a deployment without keys must
# say so with DEPLOY_UNSIGNED ON in its deployment.cmake).

set(_deploy "${LAUNCHER_DEPLOYMENT}")
foreach(_f launcher_version.json launcher_config.json url_config.json deployment.cmake
           favicon.ico)
    if(NOT EXISTS "${_deploy}/${_f}")
        message(FATAL_ERROR "Deployment folder ${_deploy} lacks ${_f}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_deploy}/${_f}")
endforeach()
include("${_deploy}/deployment.cmake")

set(LAUNCHER_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${LAUNCHER_GENERATED_DIR}/deploy")

# Hex text "0a1b..." -> "0x0a, 0x1b, ..." for a C array initialiser.
function(_hex_to_initialiser hex out)
    string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " _list "${hex}")
    set(${out} "${_list}" PARENT_SCOPE)
endfunction()

string(LENGTH "${DEPLOY_TICKET_KEY_PREFIX}" _prefix_len)
if(NOT _prefix_len EQUAL 5)
    message(FATAL_ERROR "DEPLOY_TICKET_KEY_PREFIX must be five characters")
endif()
string(LENGTH "${DEPLOY_TICKET_IV_HEX}" _iv_len)
if(NOT _iv_len EQUAL 32)
    message(FATAL_ERROR "DEPLOY_TICKET_IV_HEX must be 16 bytes written as 32 hex digits")
endif()
_hex_to_initialiser("${DEPLOY_TICKET_IV_HEX}" DEPLOY_TICKET_IV_BYTES)
# A telemetry record byte b goes on the wire as b XOR key; the separator must never be such a
# byte. Compact JSON holds no control characters, so (separator XOR key) must be one.
math(EXPR _separator_source "${DEPLOY_RECORD_SEPARATOR} ^ ${DEPLOY_SCRAMBLE_KEY}")
if(_separator_source GREATER_EQUAL 32)
    message(FATAL_ERROR "DEPLOY_RECORD_SEPARATOR XOR DEPLOY_SCRAMBLE_KEY must be below 0x20, "
                        "otherwise a scrambled record can contain the separator")
endif()
# Trusted signing keys (see DeploymentTrust.cmake for what configuring refuses).
include(DeploymentTrust)
if(EXISTS "${_deploy}/trusted_keys.pub")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_deploy}/trusted_keys.pub")
endif()
if(NOT DEFINED DEPLOY_UNSIGNED)
    set(DEPLOY_UNSIGNED OFF)
endif()
launcher_trusted_keys("${_deploy}" "${CMAKE_SOURCE_DIR}" "${LAUNCHER_RELEASE}"
                      "${DEPLOY_UNSIGNED}" _trusted_key_lines)
set(DEPLOY_TRUSTED_KEYS "")
foreach(_line IN LISTS _trusted_key_lines)
    string(APPEND DEPLOY_TRUSTED_KEYS "\"${_line}\", ")
endforeach()
if(NOT DEFINED DEPLOY_AUTO_REPAIR OR DEPLOY_AUTO_REPAIR)
    set(DEPLOY_AUTO_REPAIR_VALUE true)
else()
    set(DEPLOY_AUTO_REPAIR_VALUE false)
endif()
configure_file("${CMAKE_SOURCE_DIR}/cmake/DeploymentSettings.h.in"
               "${LAUNCHER_GENERATED_DIR}/deploy/DeploymentSettings.h" @ONLY)

set(LAUNCHER_RESOURCE_IDS 166 167 168)
set(_res_166 "${_deploy}/launcher_version.json")
set(_res_167 "${_deploy}/launcher_config.json")
set(_res_168 "${_deploy}/url_config.json")

if(WIN32)
    set(_rc "${LAUNCHER_GENERATED_DIR}/deploy/deployment.rc")
    set(_rc_text "")
    foreach(_id ${LAUNCHER_RESOURCE_IDS})
        string(APPEND _rc_text "${_id} RCDATA \"${_res_${_id}}\"\n")
    endforeach()
    # The icon the shell shows for the program; the window loads its own from the file.
    string(APPEND _rc_text "1 ICON \"${_deploy}/favicon.ico\"\n")
    # Type 24 (RT_MANIFEST), id 1: the manifest the loader reads when the process starts.
    set(_manifest "${CMAKE_SOURCE_DIR}/Launcher/resources/launcher.manifest")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_manifest}")
    string(APPEND _rc_text "1 24 \"${_manifest}\"\n")
    # Written at configure time (not file(GENERATE)), so it is an ordinary source that no
    # target has to produce first.
    file(WRITE "${_rc}.in" "${_rc_text}")
    configure_file("${_rc}.in" "${_rc}" COPYONLY)
    set(LAUNCHER_DEPLOYMENT_SOURCES "${_rc}")
else()
    set(_cpp "${LAUNCHER_GENERATED_DIR}/deploy/EmbeddedResources.cpp")
    set(_cpp_text "// Generated from the deployment folder; do not edit.\n")
    string(APPEND _cpp_text "#include \"deploy/EmbeddedResources.h\"\n\nnamespace {\n")
    set(_table "")
    foreach(_id ${LAUNCHER_RESOURCE_IDS})
        file(READ "${_res_${_id}}" _hex HEX)
        string(LENGTH "${_hex}" _hex_len)
        math(EXPR _size "${_hex_len} / 2")
        _hex_to_initialiser("${_hex}" _bytes)
        string(APPEND _cpp_text "const unsigned char kResource${_id}[] = {${_bytes}0x00};\n")
        string(APPEND _table "        {${_id}, kResource${_id}, ${_size}},\n")
    endforeach()
    string(APPEND _cpp_text "}  // namespace\n\n"
        "const EmbeddedResource* findEmbeddedResource(int id) {\n"
        "    static const EmbeddedResource kTable[] = {\n${_table}    };\n"
        "    for (const auto& r : kTable) {\n"
        "        if (r.id == id) return &r;\n"
        "    }\n"
        "    return nullptr;\n"
        "}\n")
    file(WRITE "${_cpp}.in" "${_cpp_text}")
    configure_file("${_cpp}.in" "${_cpp}" COPYONLY)
    configure_file("${CMAKE_SOURCE_DIR}/cmake/EmbeddedResources.h.in"
                   "${LAUNCHER_GENERATED_DIR}/deploy/EmbeddedResources.h" COPYONLY)
    set(LAUNCHER_DEPLOYMENT_SOURCES "${_cpp}")
endif()
