# Debian libraries the groups use, found through pkg-config. Each group adds its own here.

# playsound: libsndfile decodes, ALSA plays (platform/sound.cc).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(orvexcore PUBLIC PkgConfig::SNDFILE PkgConfig::ALSA)

# D-Bus (dun over NetworkManager on the system bus, the automation server on the session bus):
# sdbus-c++ over libsystemd's sd-bus (platform/dbusconnection.cc).
find_package(sdbus-c++ REQUIRED)
target_link_libraries(orvexcore PUBLIC SDBusCpp::sdbus-c++)

# http: gzip and deflate response bodies are decoded with zlib (groups/http/bodydecoder.cc).
find_package(ZLIB REQUIRED)
target_link_libraries(orvexcore PUBLIC ZLIB::ZLIB)

# TLS for ftp, http and smtp: OpenSSL 3 (platform/tlsengine.cc).
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(orvexcore PUBLIC OpenSSL::SSL OpenSSL::Crypto)
