/*
 * Wraps the OpenH264 decoder object in plain C functions that pass it around as an opaque pointer.
 * A handle comes from oh264dec_new, serves one oh264dec_decode call per access unit and ends in
 * oh264dec_free. Nothing here locks, so the caller must serialise the calls on a handle.
 */
#include "openh264/shim.h"

#include <string.h>
#include <wels/codec_api.h>

void* oh264dec_new(void) {
  ISVCDecoder* dec = NULL;
  if (WelsCreateDecoder(&dec) != 0 || dec == NULL) return NULL;
  SDecodingParam param;
  memset(&param, 0, sizeof param);
  param.eEcActiveIdc = ERROR_CON_SLICE_COPY;
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if ((*dec)->Initialize(dec, &param) != 0) {
    /* Initialize failed, so the object is destroyed without Uninitialize. */
    WelsDestroyDecoder(dec);
    return NULL;
  }
  /* Broken or hostile streams are dropped quietly by the caller; the
   * library's own warnings would only flood standard error. */
  int level = WELS_LOG_QUIET;
  (*dec)->SetOption(dec, DECODER_OPTION_TRACE_LEVEL, &level);
  return dec;
}

int oh264dec_decode(void* h, const uint8_t* data, int32_t len, uint8_t** y, uint8_t** u, uint8_t** v,
                    int* strideY, int* strideUV, int* width, int* height) {
  ISVCDecoder* dec = (ISVCDecoder*)h;
  unsigned char* planes[3] = {NULL, NULL, NULL};
  SBufferInfo info;
  memset(&info, 0, sizeof info);
  (void)(*dec)->DecodeFrameNoDelay(dec, data, len, planes, &info);
  /* The buffer status alone decides: the call's own result is dropped, so a decoding error without
     a picture looks like "needs more data". */
  if (info.iBufferStatus != 1) return 0;
  *y = planes[0];
  *u = planes[1];
  *v = planes[2];
  *strideY = info.UsrData.sSystemBuffer.iStride[0];
  *strideUV = info.UsrData.sSystemBuffer.iStride[1];
  *width = info.UsrData.sSystemBuffer.iWidth;
  *height = info.UsrData.sSystemBuffer.iHeight;
  return 1;
}

void oh264dec_free(void* h) {
  if (h == NULL) return;
  ISVCDecoder* dec = (ISVCDecoder*)h;
  (*dec)->Uninitialize(dec);
  WelsDestroyDecoder(dec);
}
