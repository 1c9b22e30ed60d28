# Synthetic pictures, H.264 and JPEG encoding, PCM tones, and the fakes of
# the decoder, sound player and clipboard seams.
target_link_libraries(testkit_media PUBLIC openh264 fmt::fmt PkgConfig::OPENH264 JPEG::JPEG PNG::PNG libyuv::libyuv)
foreach(pkg audioout clipboard)
  if(TARGET ${pkg})
    target_link_libraries(testkit_media PUBLIC ${pkg})
  endif()
endforeach()
