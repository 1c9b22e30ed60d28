/* The H.264 decoder shim: a three-function C layer over the OpenH264
 * decoder, so the C++ side never touches the library's vtable structs. */
#ifndef VYR_OPENH264_SHIM_H
#define VYR_OPENH264_SHIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a decoder with slice-copy error concealment; NULL on failure. */
void* oh264dec_new(void);

/* Decodes one access unit with the no-delay call. Returns 1 and fills the
 * seven outputs when a picture is ready, else 0 and leaves them untouched. */
int oh264dec_decode(void* h, const uint8_t* data, int32_t len, uint8_t** y, uint8_t** u, uint8_t** v,
                    int* strideY, int* strideUV, int* width, int* height);

/* Uninitialises and destroys the decoder; NULL is ignored. */
void oh264dec_free(void* h);

#ifdef __cplusplus
}
#endif

#endif
