# The catalogue verification key's coordinates, checked by value at configure
# time. A base64url text of 43 characters carries 258 bits: 32 bytes and two
# unused bits in the last character. Decoders (the page's and the updater's
# Web Crypto among them) ignore those two bits, so four spellings of every
# coordinate decode to the same bytes and comparing texts misses the others.
# Here both coordinates are decoded, their unused bits must be zero,
# the key must differ from the development key in each coordinate (the point
# with the same x and the other y belongs to the negated private key, just as
# public), and the openssl tool must accept the point as a public key on P-256.
#
#   relaydeck_check_update_key(X Y DEV_X DEV_Y RESULT)
# sets RESULT to "" when the key is good, "DEVELOPMENT" when it is the
# development key by value, and stops the configure for any other fault.

set(_relaydeck_base64url "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
set(_relaydeck_base64 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# The bits of a text of digits from `alphabet` (base64url, hexadecimal), as a
# string of 0 and 1, `width` per digit, most significant first.
function(_relaydeck_digit_bits text alphabet width out)
  set(bits "")
  string(LENGTH "${text}" length)
  math(EXPR last "${length} - 1")
  math(EXPR top "${width} - 1")
  foreach(i RANGE ${last})
    string(SUBSTRING "${text}" ${i} 1 c)
    string(FIND "${alphabet}" "${c}" value)
    if(value LESS 0)
      message(FATAL_ERROR "not a digit of ${alphabet}: '${c}'")
    endif()
    foreach(k RANGE ${top})
      math(EXPR bit "(${value} >> (${top} - ${k})) & 1")
      string(APPEND bits "${bit}")
    endforeach()
  endforeach()
  set(${out} "${bits}" PARENT_SCOPE)
endfunction()

# Whole bytes of bits as standard base64 with "=" padding.
function(_relaydeck_bits_base64 bits out)
  string(LENGTH "${bits}" length)
  math(EXPR pad_bits "(6 - ${length} % 6) % 6")
  string(REPEAT "0" ${pad_bits} zeros)
  string(APPEND bits "${zeros}")
  math(EXPR chunks "(${length} + ${pad_bits}) / 6 - 1")
  set(text "")
  foreach(i RANGE ${chunks})
    math(EXPR at "${i} * 6")
    string(SUBSTRING "${bits}" ${at} 6 chunk)
    set(value 0)
    foreach(k RANGE 5)
      string(SUBSTRING "${chunk}" ${k} 1 bit)
      math(EXPR value "${value} * 2 + ${bit}")
    endforeach()
    string(SUBSTRING "${_relaydeck_base64}" ${value} 1 c)
    string(APPEND text "${c}")
  endforeach()
  # 8 leftover bits make two characters and "==", 16 make three and "=".
  math(EXPR leftover "${length} % 24")
  if(leftover EQUAL 8)
    string(APPEND text "==")
  elseif(leftover EQUAL 16)
    string(APPEND text "=")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The 256 bits of one coordinate; stops on a non-canonical spelling.
function(_relaydeck_coordinate_bits name text out)
  string(LENGTH "${text}" length)
  if(NOT text MATCHES "^[A-Za-z0-9_-]+$" OR NOT length EQUAL 43)
    message(FATAL_ERROR "${name} must be 43 base64url characters")
  endif()
  _relaydeck_digit_bits("${text}" "${_relaydeck_base64url}" 6 bits)
  string(SUBSTRING "${bits}" 256 2 unused)
  if(NOT unused STREQUAL "00")
    message(FATAL_ERROR "${name} is not the canonical base64url spelling of 32 bytes: the two unused bits "
                        "of its last character must be zero")
  endif()
  string(SUBSTRING "${bits}" 0 256 bits)
  set(${out} "${bits}" PARENT_SCOPE)
endfunction()

function(relaydeck_check_update_key x y dev_x dev_y result)
  _relaydeck_coordinate_bits(RELAYDECK_UPDATE_KEY_X "${x}" x_bits)
  _relaydeck_coordinate_bits(RELAYDECK_UPDATE_KEY_Y "${y}" y_bits)
  _relaydeck_coordinate_bits("the development key's x" "${dev_x}" dev_x_bits)
  _relaydeck_coordinate_bits("the development key's y" "${dev_y}" dev_y_bits)

  # SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, uncompressed point.
  _relaydeck_digit_bits("3059301306072a8648ce3d020106082a8648ce3d03010703420004" "0123456789abcdef" 4
                        prefix_bits)
  _relaydeck_bits_base64("${prefix_bits}${x_bits}${y_bits}" der)
  string(REGEX REPLACE "(.{64})" "\\1\n" der "${der}")
  set(pem "${CMAKE_BINARY_DIR}/CMakeFiles/relaydeck-update-key.pem")
  file(WRITE "${pem}" "-----BEGIN PUBLIC KEY-----\n${der}\n-----END PUBLIC KEY-----\n")
  find_program(RELAYDECK_OPENSSL openssl)
  if(NOT RELAYDECK_OPENSSL)
    message(FATAL_ERROR "The openssl tool is needed to check the catalogue key (Debian package openssl)")
  endif()
  execute_process(COMMAND "${RELAYDECK_OPENSSL}" pkey -pubin -in "${pem}" -pubcheck -noout
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE "${pem}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "RELAYDECK_UPDATE_KEY_X and RELAYDECK_UPDATE_KEY_Y are not a public key on P-256")
  endif()

  if(x_bits STREQUAL dev_x_bits OR y_bits STREQUAL dev_y_bits)
    set(${result} "DEVELOPMENT" PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()
