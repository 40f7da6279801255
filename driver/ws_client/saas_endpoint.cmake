# Generates the source that holds the hosted service's endpoint (host, port and the
# embedded root certificates) and adds it to the given target.

set(EOVANTI_SAAS_ENDPOINT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_saas_endpoint.cmake)

function(eovanti_saas_endpoint target)
  if(NOT EOVANTI_SAAS_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.:-]*[A-Za-z0-9])?$")
    message(FATAL_ERROR "EOVANTI_SAAS_HOST: not a host name or address: '${EOVANTI_SAAS_HOST}'")
  endif()
  if(NOT EOVANTI_SAAS_PORT MATCHES "^[0-9]+$" OR EOVANTI_SAAS_PORT LESS 1 OR EOVANTI_SAAS_PORT GREATER 65535)
    message(FATAL_ERROR "EOVANTI_SAAS_PORT: not a TCP port: '${EOVANTI_SAAS_PORT}'")
  endif()
  get_filename_component(roots "${EOVANTI_SAAS_ROOTS}" ABSOLUTE)
  if(NOT EXISTS "${roots}" OR IS_DIRECTORY "${roots}")
    message(FATAL_ERROR "EOVANTI_SAAS_ROOTS: no such PEM file: '${EOVANTI_SAAS_ROOTS}'")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/saas_endpoint_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DHOST=${EOVANTI_SAAS_HOST} -DPORT=${EOVANTI_SAAS_PORT}
            -DROOTS=${roots} -DOUT=${out} -P ${EOVANTI_SAAS_ENDPOINT_SCRIPT}
    DEPENDS ${roots} ${EOVANTI_SAAS_ENDPOINT_SCRIPT}
    COMMENT "Embedding the hosted service's endpoint (${EOVANTI_SAAS_HOST}:${EOVANTI_SAAS_PORT})"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
