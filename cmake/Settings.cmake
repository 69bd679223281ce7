# Product settings compiled into the program. A release build passes the real
# values with -D; the defaults below are the development ones.
set(ZOVRIN_WEB_HOST "app.zovrin.ai" CACHE STRING
  "Product's web origin host: window main opens https://<host>/dashboard")
set(ZOVRIN_SECOND_HOST "zovrin-app.web.app" CACHE STRING
  "Second hosting origin of the web application")
set(ZOVRIN_SIGNIN_HOST "zovrin-app.firebaseapp.com" CACHE STRING
  "Sign-in hosting origin of the web application")
set(ZOVRIN_API_HOST "api.zovrin.ai" CACHE STRING
  "API host for the browser sign-in addresses")
set(ZOVRIN_UPDATE_ENDPOINT "https://updates.zovrin.ai/zovrin-releases/latest.json" CACHE STRING
  "HTTPS address of the release manifest")
set(ZOVRIN_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzQ2M0QyNjM0ODk4MEJCNApSV1MwQzVoSVk5SmpkSi9XQmgzRUV3d1Z4Y2o0ZG1BL0NENGtwYjg5aFRQQndsM3JGTE5vM0xqQgo="
  CACHE STRING "Base64 of the minisign public-key file that signs update archives")
set(ZOVRIN_REPORT_CONTACT "safety@zovrin.ai" CACHE STRING
  "Contact address of the 'Report Inappropriate AI Content' link")

set(_zovrin_host_re "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$")
foreach(var ZOVRIN_WEB_HOST ZOVRIN_SECOND_HOST ZOVRIN_SIGNIN_HOST ZOVRIN_API_HOST)
  if(NOT "${${var}}" MATCHES "${_zovrin_host_re}")
    message(FATAL_ERROR "${var}='${${var}}' is not a lower-case host name")
  endif()
endforeach()
if(NOT ZOVRIN_UPDATE_ENDPOINT MATCHES "^https://[^\"\\\\ ]+$")
  message(FATAL_ERROR "ZOVRIN_UPDATE_ENDPOINT must be an https:// address")
endif()
if(NOT ZOVRIN_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ZOVRIN_UPDATER_PUBKEY must be Base64 text")
endif()
if(NOT ZOVRIN_REPORT_CONTACT MATCHES "^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "ZOVRIN_REPORT_CONTACT must be a plain e-mail address")
endif()

set(ZOVRIN_SCRIPT_TIME_LIMIT "120" CACHE STRING
  "Seconds an osascript run may last before it and its process group are killed")
if(NOT ZOVRIN_SCRIPT_TIME_LIMIT MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "ZOVRIN_SCRIPT_TIME_LIMIT must be a positive whole number of seconds")
endif()
set(ZOVRIN_SCRIPT_MAX_OUTPUT_BYTES "67108864" CACHE STRING
  "Bytes (64 MiB) an osascript run may write to each output before it and its process group are killed")
string(LENGTH "${ZOVRIN_SCRIPT_MAX_OUTPUT_BYTES}" _zovrin_output_digits)
if(NOT ZOVRIN_SCRIPT_MAX_OUTPUT_BYTES MATCHES "^[1-9][0-9]*$" OR _zovrin_output_digits GREATER 15)
  message(FATAL_ERROR "ZOVRIN_SCRIPT_MAX_OUTPUT_BYTES must be a positive whole number of bytes")
endif()
