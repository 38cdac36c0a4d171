# Debian libraries the groups use, found through pkg-config. Each group adds its own here.

# playsound: libsndfile decodes, ALSA plays (platform/sound.cc).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(orvexcore PUBLIC PkgConfig::SNDFILE PkgConfig::ALSA)
