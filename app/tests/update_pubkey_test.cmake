# cmake -P update_pubkey_test.cmake: the configure-time check of the QUELT_UPDATE_PUBKEY setting,
# case by case. A key file here is "untrusted comment: …", then the key line of a made-up key
# (RWQBAgMEBQYHCGRlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD: "Ed", key id 01…08, key bytes
# 100…131).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/update_pubkey.cmake)

set(not_text "it is not the Base64 of a text file")
set(not_two_lines "it does not hold two lines, an \"untrusted comment:\" line and the key line")
set(not_a_key
    "its key line is not a minisign Ed25519 public key (56 Base64 characters that begin with RW)")
set(failed FALSE)

macro(expect name key expected)
  quelt_update_pubkey_problem("${key}" problem)
  if(NOT problem STREQUAL "${expected}")
    message(SEND_ERROR "${name}: expected \"${expected}\", got \"${problem}\"")
    set(failed TRUE)
  endif()
endmacro()

# What minisign -G writes, as the 152 characters the setting holds.
expect("key file" "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDgwNzA2MDUwNDAzMDIwMQpSV1FCQWdNRUJRWUhDR1JsWm1kb2FXcHJiRzF1YjNCeGNuTjBkWFozZUhsNmUzeDlmbitBZ1lLRAo=" "")
expect("without the last line end" "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDgwNzA2MDUwNDAzMDIwMQpSV1FCQWdNRUJRWUhDR1JsWm1kb2FXcHJiRzF1YjNCeGNuTjBkWFozZUhsNmUzeDlmbitBZ1lLRA==" "")
expect("with CR LF line ends" "dW50cnVzdGVkIGNvbW1lbnQ6IHgNClJXUUJBZ01FQlFZSENHUmxabWRvYVdwcmJHMXViM0J4Y25OMGRYWjNlSGw2ZTN4OWZuK0FnWUtEDQo=" "")

expect("a word" "notakey!" "${not_text}")
expect("padding in the middle" "QUJD=QUJD" "${not_text}")
expect("a length that is not a multiple of four" "QUJDRA=" "${not_text}")
expect("padding bits that are not zero" "QUJDRB==" "${not_text}")
expect("the key line alone" "RWQBAgMEBQYHCGRlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD"
       "it is the key line alone; give the Base64 of the whole key file")
expect("the key line alone, encoded" "UldRQkFnTUVCUVlIQ0dSbFptZG9hV3ByYkcxdWIzQnhjbk4wZFhaM2VIbDZlM3g5Zm4rQWdZS0QK" "${not_two_lines}")
expect("a trusted comment in place of the untrusted one" "dHJ1c3RlZCBjb21tZW50OiB4ClJXUUJBZ01FQlFZSENHUmxabWRvYVdwcmJHMXViM0J4Y25OMGRYWjNlSGw2ZTN4OWZuK0FnWUtECg==" "${not_two_lines}")
expect("a third line" "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRQkFnTUVCUVlIQ0dSbFptZG9hV3ByYkcxdWIzQnhjbk4wZFhaM2VIbDZlM3g5Zm4rQWdZS0QKbW9yZQo=" "${not_two_lines}")
expect("a signature line in place of the key" "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUlVRQkFnTUVCUVlIQ0dSbFptZG9hV3ByYkcxdWIzQnhjbk4wZFhaM2VIbDZlM3g5Zm4rQWdZS0QK" "${not_a_key}")
expect("a key line cut short" "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRQkFnTUVCUVlIQ0dSbFptZG9hV3ByYkcxdWIzQnhjbk4wZFhaM2VIbDZlM3g5Zm4rQQo=" "${not_a_key}")

if(failed)
  message(FATAL_ERROR "the update key check has failing cases")
endif()
message(STATUS "update key check: every case holds")
