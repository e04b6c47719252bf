# The test kit: one library that tests, benchmarks, fuzz targets and tools link, and the only target
# that compiles its sources. It holds the machine fixtures and scripted requester and servers
# (tests/support), the terminal driver (tests/console), the authentication kit (tests/auth/kit), the
# independent workstation that drives dsserver (tests/server/kit), the comparison helpers
# (bench/compare), the login-record writer, the lossy proxy and its arguments, and (linked) the
# rule-table encoder. A header of the kit is included as "support/...", "console/...", "kit/...",
# "bench/compare/..." or "tools/...".
find_package(GTest REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)

add_library(dstestkit STATIC
  tests/support/capture_file.cpp
  tests/support/fiber_clients.cpp
  tests/support/lossy_proxy.cpp
  tests/support/machine_fixture.cpp
  tests/support/process_cpu.cpp
  tests/support/scripted_endpoint.cpp
  tests/support/scripted_requester.cpp
  tests/support/scripted_servers.cpp
  tests/support/station_profile.cpp
  tests/support/udp_endpoint.cpp
  tests/console/tmux_session.cpp
  tests/dspasswd/workstation.cpp
  tests/auth/kit/vector_file.cpp
  tests/auth/kit/key_blobs.cpp
  tests/auth/kit/openssl_oracle.cpp
  tests/auth/kit/server_side.cpp
  tests/auth/kit/login_server.cpp
  bench/compare/child_process.cpp
  bench/compare/dspass_runs.cpp
  bench/compare/ldap_connection.cpp
  bench/compare/ldap_message.cpp
  bench/compare/temporary_folder.cpp
  bench/compare/timed_load.cpp
  bench/compare/temporary_slapd.cpp
  tools/login_record/login_record_file.cpp
  tools/udp_proxy/proxy_arguments.cpp
)
if(DSPASS_SERVER)
  target_sources(dstestkit PRIVATE
    tests/server/kit/ncp_client.cpp
    tests/server/kit/toolkit.cpp
    tests/server/kit/directory_client.cpp
    tests/server/kit/server_process.cpp
    tests/server/kit/attacker.cpp
    tests/server/kit/postgres_process.cpp)
  target_link_libraries(dstestkit PUBLIC PostgreSQL::PostgreSQL)
endif()
target_include_directories(dstestkit PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
                                            ${PROJECT_SOURCE_DIR}/tests/auth ${PROJECT_SOURCE_DIR}/tests/server)
target_link_libraries(dstestkit PUBLIC dsclient_testing dsplatform_testing dsdirectory_algorithms dsruletables GTest::gtest
                                       OpenSSL::Crypto Threads::Threads)
target_compile_definitions(dstestkit PUBLIC
  DSPASS_NLS_DIR="${DSPASS_NLS_DIRECTORY}"
  DSPASS_BINARY="$<TARGET_FILE:dspass>"
  DSPASSWD_BINARY="$<TARGET_FILE:dspasswd>"
  DSLOGIN_BINARY="$<TARGET_FILE:dslogin>"
  DSLOGOUT_BINARY="$<TARGET_FILE:dslogout>"
  DSPASS_LOGIN_RECORD="$<TARGET_FILE:login_record>"
  LOGIN_RECORD_BINARY="$<TARGET_FILE:login_record>"
  DSPASS_SAMPLE_STATION="${PROJECT_SOURCE_DIR}/stations/sample")
if(DSPASS_SERVER)
  target_compile_definitions(dstestkit PUBLIC DSSERVER_PATH="$<TARGET_FILE:dsserver_testing>")
endif()
dspass_warnings(dstestkit)

# What the kit runs, built before whatever runs it: dspass_needs_test_programs(<target>).
add_custom_target(dspass_test_programs DEPENDS dspass dspasswd dslogin dslogout login_record rule_tables)
if(DSPASS_SERVER)
  add_dependencies(dspass_test_programs dsserver_testing)
endif()
function(dspass_needs_test_programs target)
  add_dependencies(${target} dspass_test_programs)
endfunction()
