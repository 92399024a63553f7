# Decides which signing keys a deployment's launcher trusts, and refuses to configure a build
# that would trust the wrong ones without anyone noticing:
#  - the development keys (listed in deploy/default/trusted_keys.pub, their secret halves
#    committed beside them) are trusted only by deploy/default itself, and only while every
#    address it names is a loopback one;
#  - a build for players (LAUNCHER_RELEASE) refuses deploy/default altogether;
#  - a deployment without a usable key line would check no signature at all: that takes the
#    explicit setting DEPLOY_UNSIGNED ON in its deployment.cmake.
# Usable in script mode (`cmake -P`), so the rules can be tried on scratch folders quickly.

# The 16 upper-case hex digits minisign prints for the key id of a public key line
# (base64 of "Ed", the id as a little-endian number, the key).
function(launcher_minisign_key_id line out)
    set(_alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    set(_bytes "")
    # The first 16 characters decode to the first 12 bytes: "Ed", the id and two key bytes.
    foreach(_group RANGE 0 12 4)
        set(_value 0)
        foreach(_offset RANGE 0 3)
            math(EXPR _at "${_group} + ${_offset}")
            string(SUBSTRING "${line}" ${_at} 1 _char)
            string(FIND "${_alphabet}" "${_char}" _digit)
            math(EXPR _value "(${_value} << 6) | ${_digit}")
        endforeach()
        math(EXPR _b0 "(${_value} >> 16) & 255" OUTPUT_FORMAT HEXADECIMAL)
        math(EXPR _b1 "(${_value} >> 8) & 255" OUTPUT_FORMAT HEXADECIMAL)
        math(EXPR _b2 "${_value} & 255" OUTPUT_FORMAT HEXADECIMAL)
        list(APPEND _bytes ${_b0} ${_b1} ${_b2})
    endforeach()
    set(_id "")
    foreach(_index RANGE 2 9)
        list(GET _bytes ${_index} _byte)
        string(REGEX REPLACE "^0x" "" _byte "${_byte}")
        string(LENGTH "${_byte}" _digits)
        if(_digits EQUAL 1)
            set(_byte "0${_byte}")
        endif()
        string(TOUPPER "${_byte}" _byte)
        set(_id "${_byte}${_id}")
    endforeach()
    set(${out} "${_id}" PARENT_SCOPE)
endfunction()

# The key lines of a trusted_keys.pub: every line that is not blank or a "#" comment must be
# a minisign public key line ("RW" and 54 more base64 characters).
function(launcher_read_key_lines file out)
    set(_keys "")
    if(EXISTS "${file}")
        file(STRINGS "${file}" _lines)
        foreach(_line IN LISTS _lines)
            string(STRIP "${_line}" _line)
            if(_line STREQUAL "" OR _line MATCHES "^#")
                continue()
            endif()
            string(LENGTH "${_line}" _length)
            if(NOT _line MATCHES "^RW[A-Za-z0-9+/]+$" OR NOT _length EQUAL 56)
                message(FATAL_ERROR "${file}: not a minisign public key line: ${_line}\n"
                                    "A key line is the second line of the .pub file that "
                                    "`launcher-publish keygen` or `minisign -G` writes.")
            endif()
            list(APPEND _keys "${_line}")
        endforeach()
    endif()
    set(${out} "${_keys}" PARENT_SCOPE)
endfunction()

# Every address a url_config.json names, for the loopback check of the development deployment.
function(_launcher_deployment_addresses url_config out)
    file(READ "${url_config}" _json)
    set(_addresses "")
    foreach(_list tavro cdn)
        string(JSON _type ERROR_VARIABLE _missing TYPE "${_json}" urls ${_list})
        if(_type STREQUAL "STRING")
            string(JSON _value GET "${_json}" urls ${_list})
            list(APPEND _addresses "${_value}")
        elseif(_type STREQUAL "ARRAY")
            string(JSON _count LENGTH "${_json}" urls ${_list})
            if(_count GREATER 0)
                math(EXPR _last "${_count} - 1")
                foreach(_index RANGE ${_last})
                    string(JSON _value GET "${_json}" urls ${_list} ${_index})
                    list(APPEND _addresses "${_value}")
                endforeach()
            endif()
        endif()
    endforeach()
    foreach(_path "rum;url" "rum;dump;url")
        string(JSON _value ERROR_VARIABLE _missing GET "${_json}" ${_path})
        if(NOT _missing AND NOT _value STREQUAL "")
            list(APPEND _addresses "${_value}")
        endif()
    endforeach()
    set(${out} "${_addresses}" PARENT_SCOPE)
endfunction()

# Sets `out` to the key lines the launcher of `deploy` trusts, or stops configuring with what
# to do. `source` is the source tree (for deploy/default), `release` whether the build is
# meant for players, `unsigned` the deployment's DEPLOY_UNSIGNED setting.
function(launcher_trusted_keys deploy source release unsigned out)
    set(_development "${source}/deploy/default")
    file(REAL_PATH "${deploy}" _deploy_real)
    file(REAL_PATH "${_development}" _development_real)
    set(_keys_file "${deploy}/trusted_keys.pub")
    set(_new_keys
        "Make keys of your own with `launcher-publish keygen --public release.pub --secret "
        "release.key` (keep release.key off the repository) and put the key line of "
        "release.pub into ${_keys_file}.")

    if(release AND _deploy_real STREQUAL _development_real)
        message(FATAL_ERROR
            "LAUNCHER_RELEASE refuses the development deployment ${deploy}: it trusts the "
            "development keys, whose secret halves are in the repository, and it points at "
            "loopback addresses.\nCopy it to a folder of your own, set your hosts in its "
            "url_config.json, delete the dev_signing*.key files from the copy and replace the "
            "key lines of its trusted_keys.pub by your own (`launcher-publish keygen --public "
            "release.pub --secret release.key` makes a pair; keep release.key off the "
            "repository).\nThen configure with -DLAUNCHER_DEPLOYMENT=<your folder>.")
    endif()

    launcher_read_key_lines("${_keys_file}" _keys)
    if(NOT _keys)
        if(unsigned)
            message(WARNING "Deployment ${deploy} sets DEPLOY_UNSIGNED: its launcher checks no "
                            "signature on manifests, the URL configuration or the routes "
                            "document.")
            set(${out} "" PARENT_SCOPE)
            return()
        endif()
        file(GLOB _other_keys "${deploy}/*.pub" "${deploy}/*.pub.*")
        set(_hint "")
        if(_other_keys)
            string(REPLACE ";" ", " _other_keys "${_other_keys}")
            string(CONCAT _hint "\nOther key files in the folder (only trusted_keys.pub is "
                                "read): ${_other_keys}.")
        endif()
        if(EXISTS "${_keys_file}")
            set(_what "${_keys_file} holds no key line")
        else()
            set(_what "${deploy} has no trusted_keys.pub")
        endif()
        message(FATAL_ERROR
            "${_what}: its launcher would check no signature at all.${_hint}\n" ${_new_keys}
            "\nA launcher that checks no signature on purpose takes set(DEPLOY_UNSIGNED ON) in "
            "${deploy}/deployment.cmake.")
    endif()
    if(unsigned)
        message(FATAL_ERROR "${deploy}/deployment.cmake sets DEPLOY_UNSIGNED but "
                            "${_keys_file} lists keys: remove one of the two.")
    endif()

    if(NOT _deploy_real STREQUAL _development_real)
        launcher_read_key_lines("${_development}/trusted_keys.pub" _development_keys)
        set(_development_ids "")
        foreach(_line IN LISTS _development_keys)
            launcher_minisign_key_id("${_line}" _id)
            list(APPEND _development_ids "${_id}")
        endforeach()
        foreach(_line IN LISTS _keys)
            launcher_minisign_key_id("${_line}" _id)
            if(_id IN_LIST _development_ids)
                message(FATAL_ERROR
                    "${_keys_file} lists the development key ${_id}: its secret half is in the "
                    "repository (deploy/default), so anyone could sign updates this launcher "
                    "installs. Remove the line. " ${_new_keys})
            endif()
        endforeach()
    else()
        _launcher_deployment_addresses("${deploy}/url_config.json" _addresses)
        foreach(_address IN LISTS _addresses)
            if(NOT _address MATCHES
               "^[Hh][Tt][Tt][Pp][Ss]?://(127\\.[0-9.]+|localhost|\\[::1\\])(:[0-9]+)?(/.*)?$")
                message(FATAL_ERROR
                    "${deploy}/url_config.json names ${_address}, which is not a loopback "
                    "address, while the folder trusts the development keys. The development "
                    "deployment stays on this machine; for real hosts make a deployment of "
                    "your own (copy the folder, then replace its keys). " ${_new_keys})
            endif()
        endforeach()
    endif()
    set(${out} "${_keys}" PARENT_SCOPE)
endfunction()
