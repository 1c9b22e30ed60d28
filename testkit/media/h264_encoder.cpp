/*
 * Turns RGBA pictures into H.264 access units through OpenH264. H264Stream::encode passes each
 * picture on to an H264Encoder, which converts it to I420, runs the codec and sorts the resulting
 * units into parameter sets and picture data. An encoder's size and frame rate are fixed when it
 * is created, and its clock moves on with every picture it submits, so pictures must come in
 * display order.
 */
#include "testkit/media/h264_encoder.hpp"

#include <fmt/format.h>
#include <wels/codec_api.h>

#include "openh264/sps.hpp"
#include "testkit/media/pictures.hpp"

namespace testkit::media {

base::Bytes EncodedFrame::accessUnit() const {
  // Parameter sets come first because a decoder needs them before the slices that refer to them.
  base::Bytes out = config;
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

base::Result<std::unique_ptr<H264Encoder>> H264Encoder::create(int width, int height, EncoderOptions opts) {
  // I420 halves the chroma planes both ways, so 1280x721 is refused here rather than rounded.
  if (width <= 0 || height <= 0 || width % 2 || height % 2)
    return base::fail(base::Code::Invalid, fmt::format("h264 encoder: bad size {}x{}", width, height));
  // Owned from here on, so each early return below releases the codec through the destructor.
  std::unique_ptr<H264Encoder> self(new H264Encoder());
  if (WelsCreateSVCEncoder(&self->enc_) != 0 || !self->enc_) return base::fail("h264 encoder: create failed");
  int level = WELS_LOG_QUIET;
  self->enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
  SEncParamExt p;
  // Fills the whole structure, so the overrides have to follow it.
  self->enc_->GetDefaultParams(&p);
  p.iUsageType = opts.screenContent ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = width;
  p.iPicHeight = height;
  p.iTargetBitrate = opts.bitrate;
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_QUALITY_MODE;
  p.fMaxFrameRate = opts.fps;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.sSpatialLayers[0].iVideoWidth = width;
  p.sSpatialLayers[0].iVideoHeight = height;
  p.sSpatialLayers[0].fFrameRate = opts.fps;
  p.sSpatialLayers[0].iSpatialBitrate = opts.bitrate;
  p.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  p.iMultipleThreadIdc = 1;
  // Keeps rate control from dropping pictures to hold the bitrate.
  p.bEnableFrameSkip = false;
  // No periodic IDR; a caller who needs one at a given picture passes forceKey.
  p.uiIntraPeriod = 0;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.iEntropyCodingModeFlag = 0;
  p.bEnableAdaptiveQuant = false;
  p.bEnableBackgroundDetection = false;
  if (self->enc_->InitializeExt(&p) != 0) return base::fail("h264 encoder: initialise failed");
  int format = videoFormatI420;
  self->enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  self->width_ = width;
  self->height_ = height;
  self->fps_ = opts.fps;
  return self;
}

H264Encoder::~H264Encoder() {
  if (enc_) {
    enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
  }
}

base::Result<EncodedFrame> H264Encoder::encode(const openh264::RGBAImage& picture, bool forceKey) {
  if (picture.width != width_ || picture.height != height_)
    return base::fail(base::Code::Invalid, "h264 encoder: picture size differs from the encoder's");
  I420Picture yuv = rgbaToI420(picture);
  SSourcePicture src{};
  src.iColorFormat = videoFormatI420;
  src.iPicWidth = width_;
  src.iPicHeight = height_;
  src.iStride[0] = width_;
  // Must match the packed chroma planes of rgbaToI420: a width of 1280 gives 640.
  src.iStride[1] = src.iStride[2] = (width_ + 1) / 2;
  // src only points into yuv, which therefore has to outlive EncodeFrame.
  src.pData[0] = yuv.y.data();
  src.pData[1] = yuv.u.data();
  src.pData[2] = yuv.v.data();
  src.uiTimeStamp = stampMs_;
  // Whole milliseconds: 30 fps steps by 33, giving 0, 33, 66. The clock advances even if this
  // encode fails or is skipped.
  stampMs_ += (long long)(1000 / fps_);
  if (forceKey) enc_->ForceIntraFrame(true);
  SFrameBSInfo info{};
  if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) return base::fail("h264 encoder: encode failed");
  EncodedFrame out;
  // A skip is a success with both byte strings empty, so callers must look at skipped before using
  // the unit.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    out.skipped = true;
    return out;
  }
  out.key = info.eFrameType == videoFrameTypeIDR;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    const std::uint8_t* p = layer.pBsBuf;
    for (int n = 0; n < layer.iNalCount; ++n) {
      base::ByteView nal(p, std::size_t(layer.pNalLengthInByte[n]));
      // A layer's units lie back to back, and each length includes the start code: lengths 14, 8
      // and 900 start at 0, 14 and 22.
      p += layer.pNalLengthInByte[n];
      // Each unit starts with a start code; the type follows it.
      bool isConfig = false;
      openh264::forEachNal(nal, [&](base::ByteView body) {
        // The low five bits are the unit type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS), 0x65 gives
        // 5 (IDR slice).
        int type = body[0] & 0x1f;
        isConfig = type == 7 || type == 8;
      });
      base::Bytes& dst = isConfig ? out.config : out.unit;
      dst.insert(dst.end(), nal.begin(), nal.end());
    }
  }
  return out;
}

base::Result<EncodedFrame> H264Stream::encode(const openh264::RGBAImage& picture, bool forceKey) {
  if (!enc_ || enc_->width() != picture.width || enc_->height() != picture.height) {
    auto made = H264Encoder::create(picture.width, picture.height, opts_);
    // enc_ is replaced only after success, so a refused size leaves the former encoder and its
    // sequence in place.
    if (!made) return std::unexpected(made.error());
    enc_ = std::move(*made);
  }
  return enc_->encode(picture, forceKey);
}

}  // namespace testkit::media
